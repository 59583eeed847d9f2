// Crash-safe removal of job directories and of the whole outbox, and the launch sweep of what
// an interrupted process leaves behind.
//
// Removing a live folder file by file (remove_all) and being killed part-way leaves a job
// directory without its record, or a record whose texts are gone, and one such directory
// fails every listing. So a removal first renames the folder in one step to a hidden name,
// which no listing reads, and removes it from there.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"
#include "common/UniqueFd.h"
#include "common/Uuid.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// `name` is `prefix` followed by a UUID.
bool isPrefixedUuid(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && Uuid::parse(name.substr(prefix.size())).has_value();
}

// The entry itself (not what a link points at).
fs::file_status entryStatus(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) outbox_files::fail("status", path, error.value());
    return status;
}

std::vector<fs::path> entriesOf(const fs::path& directory) {
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return entries;
        outbox_files::fail("list", directory, error.value());
    }
    for (const fs::directory_entry& entry : it) entries.push_back(entry.path());
    return entries;
}

// Calls `visit` with each entry of the open folder `fd` but "." and "..", read straight from the
// folder: a directory stream over it would cost three more system calls per folder, and the
// sweep opens one folder per dictation.
template <class Visit>
void forEachEntry(int fd, const fs::path& path, Visit&& visit) {
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            outbox_files::fail("list", path, errno);
        }
        if (length == 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") visit(*entry);
        }
    }
}

// How many entries lie below `folder`, the folders that cannot be listed counted as empty; none
// when it cannot be looked at. What a removal that failed took tells by it.
std::optional<size_t> entriesBelow(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    size_t count = 0;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) ++count;
    if (error) return std::nullopt;
    return count;
}

// Whether an entry met in a listing is gone, or no longer the folder it was, when reached.
bool vanished(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

// The mode is looked at first: a chmod that changes nothing still writes the inode.
void makeFolderPrivate(int fd, const fs::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) outbox_files::fail("status", path, errno);
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) outbox_files::fail("chmod", path, errno);
}

// The entry `name` of the open folder `at` made 0600, or, with no failure, left alone when it
// is gone or is no longer a regular file (a link put in its place since it was looked at is
// never followed: glibc refuses a link with EOPNOTSUPP). False with errno on a failure.
bool makeFilePrivate(int at, const char* name) {
    if (::fchmodat(at, name, 0600, AT_SYMLINK_NOFOLLOW) == 0 || errno == ENOENT) return true;
    if (errno != EOPNOTSUPP) return false;
    struct stat info {};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    errno = EOPNOTSUPP;
    return !S_ISREG(info.st_mode);
}

enum class Sweep {
    root,         // removal and staging folders and temporaries; in the folders below as chosen
    temporaries,  // temporaries of interrupted atomic writes directly inside
    none,
};

void sweepAndMakePrivate(const UniqueFd& fd, const fs::path& path, Sweep sweep);

// The folder `name` of the open folder `at`, at `path`, made private and swept as `sweep` says;
// a folder gone meanwhile is no failure.
void sweepFolder(int at, const char* name, const fs::path& path, Sweep sweep) {
    UniqueFd folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (vanished(errno)) return;
        outbox_files::fail("list", path, errno);
    }
    makeFolderPrivate(folder.get(), path);
    sweepAndMakePrivate(folder, path, sweep);
}

// Folders 0700 and files 0600 below the open folder `fd` at `path`, as an older
// run may have left them readable by other users; links are neither followed nor changed.
// A Saved user's outbox holds tens of thousands of folders and every launch walks them: so
// each folder is read once with its entries' types, one pass does both the sweep and the
// modes, a file is stat'ed only for its mode, and all is reached from the open folder, not by
// a path walked again from the root.
// In the root, an entry that cannot be swept (a folder left 0000 by a backup tool or another
// user's chmod) is handed to `skip` with the failure, and the others are swept all the same;
// below it, the first failure ends the sweep of the root's entry it is in.
void sweepAndMakePrivate(const UniqueFd& fd, const fs::path& path, Sweep sweep,
                         const std::function<void(std::string_view, const fs::filesystem_error&)>& skip) {
    const int at = fd.get();
    const auto sweepEntry = [&](const dirent64& entry) {
        const std::string_view name(entry.d_name);
        // The entry itself, never what a link points at.
        struct stat info {};
        bool stated = false;
        bool isFolder = entry.d_type == DT_DIR;
        bool isFile = entry.d_type == DT_REG;
        if (entry.d_type == DT_UNKNOWN) {
            if (::fstatat(at, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return;
                outbox_files::fail("status", path / name, errno);
            }
            stated = true;
            isFolder = S_ISDIR(info.st_mode);
            isFile = S_ISREG(info.st_mode);
        }

        if (isFolder) {
            Sweep inner = Sweep::none;
            if (sweep == Sweep::root) {
                if (isPrefixedUuid(name, outbox_files::kRemovalPrefix) ||
                    isPrefixedUuid(name, outbox_files::kStagingPrefix)) {
                    outbox_files::removeDirectoryIfPresent(path / name);
                    return;
                }
                if (name == outbox_files::kDeletionsFolder || !name.starts_with('.')) inner = Sweep::temporaries;
            }
            sweepFolder(at, entry.d_name, path / name, inner);
        } else if (isFile) {
            if (sweep != Sweep::none && isAtomicWriteTemporaryName(name)) {
                if (::unlinkat(at, entry.d_name, 0) == 0)
                    syncDirectory(path);
                else if (errno != ENOENT)
                    outbox_files::fail("remove", path / name, errno);
                return;
            }
            if (!stated && ::fstatat(at, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return;
                outbox_files::fail("status", path / name, errno);
            }
            if (S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600 && !makeFilePrivate(at, entry.d_name))
                outbox_files::fail("chmod", path / name, errno);
        }
    };
    forEachEntry(at, path, [&](const dirent64& entry) {
        if (!skip) return sweepEntry(entry);
        try {
            sweepEntry(entry);
        } catch (const fs::filesystem_error& error) {
            skip(entry.d_name, error);
        }
    });
}

void sweepAndMakePrivate(const UniqueFd& fd, const fs::path& path, Sweep sweep) { sweepAndMakePrivate(fd, path, sweep, {}); }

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
            cut = *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), kLongest));
        }
        name = name.substr(0, cut) + "\u2026";
    }
    return "\u2026/" + name;
}

// What stands in the way of the clean-up of `folder`, in words, from the failure that ended it.
std::string obstacleTo(const fs::filesystem_error& error, const fs::path& folder) {
    const fs::path& path = error.path1();
    const std::string what = path == folder ? std::string("it") : placeIn(path, folder) + " in it";
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        return what + " belongs to another user and cannot be made private";
    return what + " cannot be cleaned up: " + error.code().message();
}

std::string rootName(const fs::path& root) {
    fs::path name = root.filename();
    return name.empty() ? root.parent_path().filename().string() : name.string();
}

// ".outbox.removing-": the name the whole outbox is set aside under, less its UUID.
std::string wholeOutboxRemovalPrefix(const fs::path& root) {
    std::string prefix(".");
    prefix += rootName(root);
    prefix += outbox_files::kRemovalPrefix;
    return prefix;
}

fs::path rootParent(const fs::path& root) {
    return root.filename().empty() ? root.parent_path().parent_path() : root.parent_path();
}

}  // namespace

void OutboxStore::removeHiddenDirectory(const fs::path& hidden) { outbox_files::removeDirectoryIfPresent(hidden); }

void OutboxStore::removeDirectoryCrashSafely(const fs::path& directory, bool putBackUntouched) {
    const std::optional<size_t> before = putBackUntouched ? entriesBelow(directory) : std::nullopt;
    fs::path hidden = rootURL_ / (std::string(outbox_files::kRemovalPrefix) + Uuid::random().lowerString());
    if (::rename(directory.c_str(), hidden.c_str()) != 0) {
        if (errno == ENOENT) return;
        outbox_files::fail("rename for removal", directory, errno);
    }
    syncDirectory(rootURL_);
    try {
        removeHiddenDirectory(hidden);
    } catch (const fs::filesystem_error&) {
        if (!putBackUntouched) throw;
        // Part of it went: what is left is no longer what it was, and the launch's sweep removes
        // it. Nothing went: it is put back whole, and the failure stands.
        if (entriesBelow(hidden) != before) return;
        if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, directory.c_str(), RENAME_NOREPLACE) != 0) return;
        syncDirectory(rootURL_);
        throw;
    }
}

bool OutboxStore::removeRootCrashSafely() {
    const fs::path parent = rootParent(rootURL_);
    fs::path hidden = parent / (wholeOutboxRemovalPrefix(rootURL_) + Uuid::random().lowerString());
    if (::rename(rootURL_.c_str(), hidden.c_str()) != 0) {
        if (errno == ENOENT) return false;
        outbox_files::fail("rename for removal", rootURL_, errno);
    }
    syncDirectory(parent);
    removeHiddenDirectory(hidden);
    return true;
}

std::vector<std::string> OutboxStore::sweepCrashLeftoversLocked() {
    // The whole outbox set aside by an interrupted removal of all data, beside the root.
    const std::string wholeOutboxPrefix = wholeOutboxRemovalPrefix(rootURL_);
    for (const fs::path& entry : entriesOf(rootParent(rootURL_)))
        if (isPrefixedUuid(entry.filename().string(), wholeOutboxPrefix) && fs::is_directory(entryStatus(entry)))
            outbox_files::removeDirectoryIfPresent(entry);

    ensureRootDirectoryLocked();
    // Opened through a link, as the root's path may be one.
    UniqueFd root(::open(rootURL_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) outbox_files::fail("list", rootURL_, errno);
    makeFolderPrivate(root.get(), rootURL_);
    // A hidden entry left unswept (a removal's leftover) is no job and is tried again at the
    // next launch.
    std::vector<std::string> unswept;
    sweepAndMakePrivate(root, rootURL_, Sweep::root, [&](std::string_view name, const fs::filesystem_error& error) {
        std::fprintf(stderr, "orvane: outbox entry %s is left as it is at launch: %s\n", (rootURL_ / name).c_str(),
                     error.what());
        if (!name.starts_with('.')) unswept.emplace_back(name);
    });
    return unswept;
}

std::optional<std::string> OutboxStore::sweepJobFolderLocked(int folder, const std::string& name) const {
    const fs::path path = rootURL_ / name;
    try {
        makeFolderPrivate(folder, path);
        // Through a descriptor of its own: the sweep reads the folder's entries from it.
        UniqueFd entries(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (entries.get() < 0) outbox_files::fail("list", path, errno);
        sweepAndMakePrivate(entries, path, Sweep::temporaries);
        return std::nullopt;
    } catch (const fs::filesystem_error& error) {
        return obstacleTo(error, path);
    }
}

}  // namespace orvane
