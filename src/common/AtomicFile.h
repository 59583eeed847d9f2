#pragma once
// Durable file writes. A file is written to a temporary file in the same directory, flushed
// with fsync, renamed over the target, and the directory is fsynced, so a crash leaves the old
// file or the new one, never a torn one. Files are created 0600, directories 0700.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/UniqueFd.h"

namespace orvane {

// Whether the new name is durable when a write returns. A file that only records which step is
// under way may leave that to the next synced change of its directory: a power failure then
// brings back the previous file, whole, and the step runs again.
enum class RenameDurability { synced, deferred };

// Throws std::filesystem::filesystem_error on any failure; the previous file then stays.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         RenameDurability durability = RenameDurability::synced);

// The same guarantee for a file made in pieces, so a large one need not exist whole in memory:
// nothing replaces `path` until commit(); a writer dropped before that removes its temporary
// file. Every failure throws std::filesystem::filesystem_error.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void append(std::string_view contents);
    // Flushes, replaces `path` and, unless deferred, makes the new name durable.
    void commit(RenameDurability durability = RenameDurability::synced);

private:
    void flushBuffer();
    void write(std::string_view contents);

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::string buffer_;  // small pieces gathered into larger writes
    off_t written_ = 0;
};

// Writes only when the file does not exist yet (no replace). Returns false when it existed.
// The file appears whole or not at all.
bool writeFileOnce(const std::filesystem::path& path, std::string_view contents);

// Creates the directory and any missing parents with mode 0700 (existing ones are left alone).
void createPrivateDirectories(const std::filesystem::path& path);

// Far above any file the program stores; a larger one is damaged or not ours.
inline constexpr size_t kMaximumStoredFileBytes = 256u * 1024 * 1024;

// With FinalLink::refuse a link at `path` is not followed: it fails (ELOOP) like any other
// entry that is not a regular file.
enum class FinalLink { follow, refuse };
// The whole file; throws std::filesystem::filesystem_error when it cannot be read. Only a
// regular file is read (a FIFO, a device or a directory fails at once with EINVAL, without
// waiting for a writer), and only up to `maximumBytes` (EFBIG beyond it).
std::string readFile(const std::filesystem::path& path, size_t maximumBytes = kMaximumStoredFileBytes,
                     FinalLink finalLink = FinalLink::follow);
// nullopt when the file does not exist; other failures throw.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path,
                                            size_t maximumBytes = kMaximumStoredFileBytes,
                                            FinalLink finalLink = FinalLink::follow);

// A file opened for reading and its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    uint64_t size = 0;
};
// The file at `path` opened as readFile opens it (non-blocking, a regular file only, checked on
// the descriptor), for a reader that reads the descriptor itself: whatever is put at `path`
// after the open, the descriptor reads the file that was checked. nullopt when nothing is at
// `path`; other failures throw std::filesystem::filesystem_error.
std::optional<OpenedFile> openFileIfExists(const std::filesystem::path& path, FinalLink finalLink);
// As openFileIfExists; a missing file throws as any failure does.
OpenedFile openFile(const std::filesystem::path& path, FinalLink finalLink);

// The same two through a directory already open (`directory`, a descriptor), for a caller that
// must never reach another directory put in place of the one it opened: `name` is one entry in
// it, never a link followed. `shownAs` names the file in failures.
void writeFileAtomicallyAt(int directory, const std::string& name, std::string_view contents,
                           const std::filesystem::path& shownAs, RenameDurability durability = RenameDurability::synced);
std::string readFileAt(int directory, const std::string& name, const std::filesystem::path& shownAs,
                       size_t maximumBytes = kMaximumStoredFileBytes);

// Whether `name` is the temporary file of one of the writes above (".<target>.<uuid>.tmp"),
// which a crash mid-write leaves behind; nothing else matches.
bool isAtomicWriteTemporaryName(std::string_view name);

// fsync of a directory, so a rename or removal inside it is durable.
void syncDirectory(const std::filesystem::path& directory);
// How many directory fsyncs this process has made.
uint64_t directorySyncCount();

}  // namespace orvane
