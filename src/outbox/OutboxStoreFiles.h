#pragma once
// File helpers of the outbox store. Internal to the outbox.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::outbox_files {

inline constexpr const char* kJobFilename = "job.json";
inline constexpr const char* kDeletionsFolder = ".deletions";
// The chunker's folder in a job's folder, of audio cut from the recording (AudioChunker).
inline constexpr const char* kChunkFolder = "upload-chunks";
// A stop the person pressed whose record could not be written yet: an empty entry in the root
// named this and the job's folder name (a hidden name, so no listing takes it for a job folder).
inline constexpr std::string_view kKeptStopPrefix = ".kept-stop-";
// Where an older run kept all of them in one file.
inline constexpr const char* kKeptStopsFile = ".kept-stops.json";
// Hidden names in the root, each followed by a lower-case UUID: a job directory being made
// (given its record before it is renamed into place), and a folder set aside for removal.
// The whole outbox is set aside beside the root as "." + root name + kRemovalPrefix + UUID.
inline constexpr std::string_view kStagingPrefix = ".new-";
inline constexpr std::string_view kRemovalPrefix = ".removing-";

// `name` inside `directory`. A record names its files; a name that is not one plain path
// component (empty, ".", "..", or holding "/" or NUL) would reach outside the job directory
// and throws filesystem_error instead.
std::filesystem::path fileIn(const std::filesystem::path& directory, const std::string& name);

// The whole file at `path` in the outbox, where other hands can put anything: only a regular
// file is read, never through a final link, and nothing waits for a FIFO's writer (see
// readFile). A missing file throws as any failure does.
std::string readStoredFile(const std::filesystem::path& path);
// nullopt when nothing is at `path`; otherwise as readStoredFile.
std::optional<std::string> readStoredFileIfExists(const std::filesystem::path& path);

// The whole file as UTF-8 text, read as readStoredFile reads; a missing or unreadable file, or
// bytes that are not UTF-8, throw filesystem_error.
std::string readText(const std::filesystem::path& path);
// nullopt when the file does not exist; otherwise as readText.
std::optional<std::string> readTextIfExists(const std::filesystem::path& path);
// Whether something exists at `path` (a failing check throws).
bool exists(const std::filesystem::path& path);
// Removes a file when present; a failing removal throws.
void removeFileIfPresent(const std::filesystem::path& path);
// Removes a directory with everything in it when present; a failing removal throws.
void removeDirectoryIfPresent(const std::filesystem::path& path);

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error);

// What stands in the way of the clean-up (or the removal) of `folder`, in words, from the failure
// at `path`: what cannot be done to an entry of another user, else what failed and why.
std::string obstacleTo(const std::filesystem::path& path, const std::error_code& error,
                       const std::filesystem::path& folder, const char* ofAnotherUser = "made private",
                       const char* failed = "cleaned up");
// The same for a removal in `folder` that failed at `path`: an entry goes or stays by the folder
// that holds it, so one of another user's is named.
std::string removalObstacle(const std::filesystem::path& path, const std::error_code& error,
                            const std::filesystem::path& folder);

}  // namespace orvane::outbox_files
