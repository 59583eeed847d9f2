/*
 * Carries out the export's file work with POSIX calls and std::filesystem; a failed system call
 * here becomes a filesystem_error through one helper. Creating a folder first checks the temporary
 * directory, then makes and checks one level at a time below it. Writing and moving create no
 * folders, so the target's folder must exist beforehand.
 */
#include "export/ExportFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Paths.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Takes the error code as an argument because errno may change before the exception is built, for
// instance through a close.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A folder the export may keep readable texts in: a real directory of this user that no one
// else can enter. An own folder left open by someone's umask is closed.
void requirePrivateDirectory(const fs::path& folder) {
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link, and the link test below could not
    // match.
    if (::lstat(folder.c_str(), &info) != 0) fail("stat", folder, errno);
    if (S_ISLNK(info.st_mode)) fail("private folder is a link", folder, ELOOP);
    if (!S_ISDIR(info.st_mode)) fail("private folder is not a directory", folder, ENOTDIR);
    if (info.st_uid != ::geteuid()) fail("private folder belongs to another user", folder, EPERM);
    // The mask covers the set-id and sticky bits too, so both 0755 and 02700 are reset to 0700,
    // while an exact 0700 needs no chmod.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail("chmod", folder, errno);
}

}  // namespace

ExportFileManager::ExportFileManager(std::optional<fs::path> temporaryDirectory)
    : temporaryDirectory_(std::move(temporaryDirectory)) {}

fs::path ExportFileManager::temporaryDirectory() const {
    fs::path directory = (temporaryDirectory_ ? *temporaryDirectory_ : privateTemporaryDirectory()).lexically_normal();
    // With a trailing separator lstat would follow a link at this path and the link check would
    // miss it: "/a/tmp/" becomes "/a/tmp".
    if (!directory.has_filename()) directory = directory.parent_path();  // no trailing separator
    requirePrivateDirectory(directory);
    return directory;
}

void ExportFileManager::createPrivateDirectory(const fs::path& folder) {
    const fs::path base = temporaryDirectory();
    const fs::path relative = folder.lexically_normal().lexically_relative(base);
    // Both paths are normalized first, so with base "/t" the folder "/t/a/../../x" becomes "../x"
    // and is refused. The base itself gives ".", which the loop skips.
    if (relative.empty() || *relative.begin() == "..") fail("folder outside the temporary directory", folder, EINVAL);
    fs::path current = base;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        current /= part;
        // EEXIST only says that something has this name, so the check that follows decides whether
        // it is a usable folder. It runs before the next level is created inside.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", current, errno);
        requirePrivateDirectory(current);
    }
}

void ExportFileManager::writeFile(const fs::path& path, std::string_view contents) {
    // A scratch file is read back once by the ZIP writer and removed with its folder; a crash
    // loses the whole export anyway, so only the finished archive is flushed to storage.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("open", path, errno);
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
    // remaining 6. Empty contents skip the loop and leave an empty file.
    for (size_t written = 0; written < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before the close, which could overwrite errno.
            const int error = errno;
            ::close(fd);
            fail("write", path, error);
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) fail("close", path, errno);
}

bool ExportFileManager::fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::vector<std::string> ExportFileManager::folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(fs::symlink_status(folder))) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

void ExportFileManager::removeItem(const fs::path& path) {
    // remove_all treats a missing path as success, so absence is reported here explicitly.
    if (!fileExists(path)) fail("remove", path, ENOENT);
    fs::remove_all(path);
}

void ExportFileManager::moveItem(const fs::path& from, const fs::path& to) {
    // A file already at `to` is replaced. The folder is synced after the rename, because the new
    // name is an entry in that folder.
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", to, errno);
    syncDirectory(to.parent_path());
}

}  // namespace orvane
