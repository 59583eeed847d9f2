// Crash-safe removal of job directories and of the whole outbox, and the launch sweep of what
// an interrupted process leaves behind.
//
// Removing a live folder file by file (remove_all) and being killed part-way leaves a job
// directory without its record, or a record whose texts are gone, and one such directory
// fails every listing. So a removal first renames the folder in one step to a hidden name,
// which no listing reads, and removes it from there.
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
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

// The temporary files of interrupted atomic writes directly inside `directory`.
void sweepTemporaryFiles(const fs::path& directory) {
    for (const fs::path& entry : entriesOf(directory))
        if (isAtomicWriteTemporaryName(entry.filename().string()) && fs::is_regular_file(entryStatus(entry)))
            outbox_files::removeFileIfPresent(entry);
}

// Folders 0700 and files 0600 from `directory` down, as an older run may have left them
// readable by other users. Links are neither followed nor changed.
void makePrivate(const fs::path& directory) {
    if (::chmod(directory.c_str(), 0700) != 0) outbox_files::fail("chmod", directory, errno);
    for (const fs::path& entry : entriesOf(directory)) {
        const fs::file_status status = entryStatus(entry);
        if (fs::is_directory(status)) {
            makePrivate(entry);
        } else if (fs::is_regular_file(status) && (status.permissions() & fs::perms::all) != fs::perms(0600)) {
            if (::chmod(entry.c_str(), 0600) != 0 && errno != ENOENT) outbox_files::fail("chmod", entry, errno);
        }
    }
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

void OutboxStore::removeDirectoryCrashSafely(const fs::path& directory) {
    fs::path hidden = rootURL_ / (std::string(outbox_files::kRemovalPrefix) + Uuid::random().lowerString());
    if (::rename(directory.c_str(), hidden.c_str()) != 0) {
        if (errno == ENOENT) return;
        outbox_files::fail("rename for removal", directory, errno);
    }
    syncDirectory(rootURL_);
    removeHiddenDirectory(hidden);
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

void OutboxStore::sweepCrashLeftoversLocked() {
    // The whole outbox set aside by an interrupted removal of all data, beside the root.
    const std::string wholeOutboxPrefix = wholeOutboxRemovalPrefix(rootURL_);
    for (const fs::path& entry : entriesOf(rootParent(rootURL_)))
        if (isPrefixedUuid(entry.filename().string(), wholeOutboxPrefix) && fs::is_directory(entryStatus(entry)))
            outbox_files::removeDirectoryIfPresent(entry);

    ensureRootDirectoryLocked();
    for (const fs::path& entry : entriesOf(rootURL_)) {
        const std::string name = entry.filename().string();
        const fs::file_status status = entryStatus(entry);
        if (fs::is_directory(status)) {
            if (isPrefixedUuid(name, outbox_files::kRemovalPrefix) || isPrefixedUuid(name, outbox_files::kStagingPrefix))
                outbox_files::removeDirectoryIfPresent(entry);
            else if (name == outbox_files::kDeletionsFolder || !name.starts_with('.'))
                sweepTemporaryFiles(entry);
        } else if (fs::is_regular_file(status) && isAtomicWriteTemporaryName(name)) {
            outbox_files::removeFileIfPresent(entry);
        }
    }
    makePrivate(rootURL_);
}

}  // namespace orvane
