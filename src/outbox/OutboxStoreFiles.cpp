/*
 * Checks, reads and removes the files of a job folder, and words a failed removal for display.
 * Trouble found here is thrown through one helper as a filesystem_error holding the path and the
 * error code. The expiry catches such errors and hands both to the wording functions at the end,
 * which shorten the path and look at who owns the entry.
 */
#include "outbox/OutboxStoreFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"

namespace orvane::outbox_files {

namespace fs = std::filesystem;

// The path becomes path1() of the exception, which the expiry needs to say what stood in the way.
void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

fs::path fileIn(const fs::path& directory, const std::string& name) {
    // Only a single plain name may pass: "..", or "a/b", would lead out of the folder or deeper
    // into it, and a null byte would end the path early in system calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        fail("file name outside the job directory", directory / name, EINVAL);
    return directory / name;
}

std::string readStoredFile(const fs::path& path) { return readFile(path, kMaximumStoredFileBytes, FinalLink::refuse); }

std::optional<std::string> readStoredFileIfExists(const fs::path& path) {
    return readFileIfExists(path, kMaximumStoredFileBytes, FinalLink::refuse);
}

std::string readText(const fs::path& path) {
    std::string text = readStoredFile(path);
    if (!isValidUtf8(text)) fail("read UTF-8 text", path, EILSEQ);
    return text;
}

std::optional<std::string> readTextIfExists(const fs::path& path) {
    auto text = readStoredFileIfExists(path);
    // An absent file stays an empty optional; only text that was read can fail the check.
    if (text && !isValidUtf8(*text)) fail("read UTF-8 text", path, EILSEQ);
    return text;
}

bool exists(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    // A missing entry may set the error too, so that one code is let through to answer false.
    // Other failures throw, so that an unreadable folder does not pass for an absent entry. A
    // dangling link counts as present, since the link itself is examined.
    if (error && error != std::errc::no_such_file_or_directory) fail("status", path, error.value());
    return fs::exists(status);
}

void removeFileIfPresent(const fs::path& path) {
    std::error_code error;
    bool removed = fs::remove(path, error);
    if (error) fail("remove", path, error.value());
    // Syncing the parent folder makes the removal last through a crash; when nothing was there,
    // there is nothing to sync.
    if (removed) syncDirectory(path.parent_path());
}

void removeDirectoryIfPresent(const fs::path& path) {
    std::error_code error;
    auto removed = fs::remove_all(path, error);
    // A failure can come after part of the tree is already gone.
    if (error) fail("remove directory", path, error.value());
    if (removed > 0) syncDirectory(path.parent_path());
}

namespace {

// Where `path` lies in `folder`, as the card says it: the path below the folder while it is
// short, else the entry's own name alone, itself shortened, so the card stays a sentence.
std::string placeIn(const fs::path& path, const fs::path& folder) {
    constexpr size_t kLongest = 40;
    std::string place = path.lexically_relative(folder).string();
    if (place.size() <= kLongest) return place;
    std::string name = path.filename().string();
    if (name.size() > kLongest) {
        size_t cut = kLongest;
        if (isValidUtf8(name)) {
            // Never inside a character.
            const std::vector<size_t> boundaries = graphemeBoundaries(name);
            // Takes the last boundary at or below 40 bytes: with boundaries at 39 and 42, the cut
            // is 39. The list must hold one that low, or the step back would leave it. A name that
            // is not valid UTF-8 is cut at byte 40.
            cut = *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), kLongest));
        }
        name = name.substr(0, cut) + "\u2026";
    }
    return "\u2026/" + name;
}

bool ownedByAnotherUser(const fs::path& path) {
    struct stat info {};
    // A failed lstat answers false, so the caller falls back to the system's error message.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

}  // namespace

std::string obstacleTo(const fs::path& path, const std::error_code& error, const fs::path& folder,
                       const char* ofAnotherUser, const char* failed) {
    const std::string what = path == folder ? std::string("it") : placeIn(path, folder) + " in it";
    // Another owner is named in place of the system's message, whatever the error was.
    if (ownedByAnotherUser(path)) return what + " belongs to another user and cannot be " + ofAnotherUser;
    return what + " cannot be " + failed + ": " + error.message();
}

std::string removalObstacle(const fs::path& path, const std::error_code& error, const fs::path& folder) {
    // Deleting an entry depends on rights to the folder holding it, so that folder's owner is
    // looked at first. If "chunks" belongs to another user, a failure on "chunks/a" is reported as
    // "chunks in it". For the job folder itself, its parent is not considered.
    const fs::path holder = path == folder ? path : path.parent_path();
    return obstacleTo(ownedByAnotherUser(holder) ? holder : path, error, folder, "removed", "removed");
}

}  // namespace orvane::outbox_files
