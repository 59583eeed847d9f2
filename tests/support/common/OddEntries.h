#pragma once
// What other processes of the same user can put where the program keeps a file: a FIFO, a
// socket, a folder, a link to a file, a FIFO or a folder elsewhere, a second name of a file
// elsewhere. Shared by the tests of each road that reads files under the data folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

enum class OddEntry { fifo, socket, folder, fileLink, fifoLink, folderLink, hardLink };

inline constexpr OddEntry kOddEntries[] = {OddEntry::fifo,     OddEntry::socket,     OddEntry::folder,  OddEntry::fileLink,
                                           OddEntry::fifoLink, OddEntry::folderLink, OddEntry::hardLink};

// Those a reader refuses by their kind: all but a second name, which is a regular file.
inline constexpr OddEntry kOddKinds[] = {OddEntry::fifo,     OddEntry::socket,   OddEntry::folder,
                                         OddEntry::fileLink, OddEntry::fifoLink, OddEntry::folderLink};

// "a FIFO", "a link to a file outside", ...
std::string describe(OddEntry entry);
// "Fifo", "LinkToAFile", ...: a test's name.
std::string oddEntryName(OddEntry entry);

// Puts `entry` at `at` (nothing may be there). What a link points at, or what a second name
// is given to, is made in the folder `outside` under the name of `at`: a file holding
// `contents`, a FIFO, or a folder. Answers that outside path (empty for the kinds that have
// none).
std::filesystem::path putOddEntry(OddEntry entry, const std::filesystem::path& at, const std::filesystem::path& outside,
                                  std::string_view contents = "A file of the person's, outside the program's folder.\n");

// The FIFO that a reader of `at` would wait on once `entry` is there, if any.
std::filesystem::path fifoOf(OddEntry entry, const std::filesystem::path& at, const std::filesystem::path& outside);

// Runs `call` on a thread of its own and waits for it up to `limit`. True when it returned by
// then. Otherwise every FIFO of `fifos` is opened for writing and closed again, so a reader
// waiting in its open goes on and reads its end, the call is waited for, and false comes back.
bool returnsOnItsOwn(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                     std::chrono::milliseconds limit);

}  // namespace orvane::testing
