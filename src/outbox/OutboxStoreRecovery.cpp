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

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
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

// Where a removal could not go on, and why.
struct RemovalFailure {
    fs::path path;
    int error = 0;
};

// Removes everything below the open folder `fd` at `path` that can go, going on past what
// cannot, so what is left does not depend on the order the entries are listed in; links are
// removed, never followed. Answers the first failure, none when the folder is empty now.
std::optional<RemovalFailure> emptyFolder(int fd, const fs::path& path) {
    std::vector<std::pair<std::string, bool>> entries;
    try {
        forEachEntry(fd, path, [&](const dirent64& entry) {
            bool isFolder = entry.d_type == DT_DIR;
            struct stat info {};
            if (entry.d_type == DT_UNKNOWN && ::fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                isFolder = S_ISDIR(info.st_mode);
            entries.emplace_back(entry.d_name, isFolder);
        });
    } catch (const fs::filesystem_error& error) {
        return RemovalFailure{path, error.code().value()};
    }
    std::optional<RemovalFailure> first;
    const auto failed = [&](const std::string& name, int error) {
        if (!first) first = RemovalFailure{path / name, error};
    };
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            const UniqueFd inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0) {
                if (errno == ENOENT) continue;
                if (errno != ENOTDIR && errno != ELOOP) {
                    failed(name, errno);
                    continue;
                }
                // No longer a folder: removed as what it is now.
            } else if (std::optional<RemovalFailure> below = emptyFolder(inner.get(), path / name)) {
                if (!first) first = std::move(below);
                continue;
            }
        }
        const int flags = isFolder ? AT_REMOVEDIR : 0;
        if (::unlinkat(fd, name.c_str(), flags) != 0 && errno != ENOENT) {
            // Met as a folder but replaced by a file meanwhile, or the other way round.
            if ((errno == ENOTDIR || errno == EISDIR) && ::unlinkat(fd, name.c_str(), flags ^ AT_REMOVEDIR) == 0)
                continue;
            failed(name, errno);
        }
    }
    return first;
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

// Beside what is left of a recording whose removal could not finish.
constexpr const char* kLeftOfDeleted = "left of a deleted recording; ";

// Whether `folder` still holds any file of the job's own: its record, its audio, the audio cut
// from it, its texts.
bool holdsOwnFiles(const fs::path& folder, const OutboxJob& job) {
    std::vector<std::string> names{outbox_files::kJobFilename, job.audioFilename, outbox_files::kChunkFolder,
                                   job.rawTranscriptFilename, job.cleanedTextFilename};
    for (const OutboxTextVersion& version : job.textVersions) names.push_back(version.filename);
    for (const std::string& name : names) {
        // A name that is no entry of the folder names nothing there.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) == 0 || errno != ENOENT) return true;
    }
    return false;
}

fs::path rootParent(const fs::path& root) {
    return root.filename().empty() ? root.parent_path().parent_path() : root.parent_path();
}

}  // namespace

void OutboxStore::removeHiddenDirectory(const fs::path& hidden) { outbox_files::removeDirectoryIfPresent(hidden); }

void OutboxStore::removeDirectoryCrashSafely(const OutboxJob& job) {
    const std::string folderName = job.id.upperString();
    const fs::path directory = jobDirectory(job.id);
    const std::string name = std::string(outbox_files::kRemovalPrefix) + Uuid::random().lowerString();
    const fs::path hidden = rootURL_ / name;
    if (::rename(directory.c_str(), hidden.c_str()) != 0) {
        if (errno != ENOENT) outbox_files::fail("rename for removal", directory, errno);
        forgetRemovedLocked(folderName);
        if (overdue_.erase(folderName) > 0) rememberedPaths_.reset();
        return;
    }
    syncDirectory(rootURL_);
    // The record goes first. While it cannot, nothing else goes either: the folder is put back
    // whole under its name, the job as it was, and the failure is thrown.
    const fs::path record = hidden / outbox_files::kJobFilename;
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, directory.c_str(), RENAME_NOREPLACE) == 0) {
            syncDirectory(rootURL_);
            outbox_files::fail("remove", directory / outbox_files::kJobFilename, error);
        }
        // Its name was taken meanwhile: the job is no longer there, and what was set aside is
        // named below as the rest of a removal.
    }
    forgetRemovedLocked(folderName);
    if (overdue_.erase(folderName) > 0) rememberedPaths_.reset();
    try {
        removeHiddenDirectory(hidden);
    } catch (const fs::filesystem_error&) {
        // What can go goes now, whatever order the folder's entries came in.
        std::optional<std::string> obstacle = removeLeftoverLocked(name);
        if (!obstacle) return;
        // What is left is named, and goes as soon as it can.
        leftovers_[name] = std::move(*obstacle);
        rememberedPaths_.reset();
        // The job went all the same, but not whole while something of its own is left.
        if (holdsOwnFiles(hidden, job)) throw OutboxStoreError(OutboxStoreError::Code::removalUnfinished);
    }
}

std::optional<std::string> OutboxStore::removeLeftoverLocked(const std::string& name) noexcept {
    const fs::path path = rootURL_ / name;
    std::optional<RemovalFailure> failure;
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        failure = RemovalFailure{path, errno};
    } else {
        failure = emptyFolder(folder.get(), path);
        if (!failure && ::rmdir(path.c_str()) != 0 && errno != ENOENT) failure = RemovalFailure{path, errno};
    }
    try {
        if (!failure) {
            syncDirectory(rootURL_);
            return std::nullopt;
        }
        return kLeftOfDeleted + outbox_files::removalObstacle(
                                    failure->path, std::error_code(failure->error, std::generic_category()), path);
    } catch (const std::exception&) {
        // Out of memory, or the root's sync failed: gone or not, the next try tells.
        return std::string();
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
    std::vector<std::string> leftovers;
    sweepAndMakePrivate(root, rootURL_, Sweep::root, [&](std::string_view name, const fs::filesystem_error& error) {
        std::fprintf(stderr, "orvane: outbox entry %s is left as it is at launch: %s\n", (rootURL_ / name).c_str(),
                     error.what());
        if (!name.starts_with('.')) unswept.emplace_back(name);
        if (isPrefixedUuid(name, outbox_files::kRemovalPrefix)) leftovers.emplace_back(name);
    });
    // What is left of a removal is named, and goes as soon as it can.
    for (const std::string& name : leftovers) {
        std::optional<std::string> obstacle = removeLeftoverLocked(name);
        if (!obstacle) continue;
        leftovers_[name] = std::move(*obstacle);
        rememberedPaths_.reset();
    }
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
        return outbox_files::obstacleTo(error.path1(), error.code(), path);
    }
}

}  // namespace orvane
