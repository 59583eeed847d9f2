// Stops the person pressed whose records could not be written yet, kept in the root beside the
// deletion queue so that a quit and a launch keep them whatever their folders' state. Each is an
// empty file of its own named for its job's folder: making one takes a name and no room for
// data, so a stop is kept on a disk filled to the last byte too, and it is made or removed in one
// step, with nothing of another stop to read or write again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "common/UniqueFd.h"
#include "common/Uuid.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Beside an entry at a kept stop's name, or at the file of an older run, that the program has no
// use for and cannot remove.
constexpr const char* kNotNeeded = "not needed by orvane; it cannot be removed: ";

std::string entryName(const std::string& folder) { return std::string(outbox_files::kKeptStopPrefix) + folder; }

// The folder name a kept stop's entry names, if it is one.
std::optional<std::string> folderOfEntry(const std::string& name) {
    if (!name.starts_with(outbox_files::kKeptStopPrefix)) return std::nullopt;
    const std::string folder = name.substr(outbox_files::kKeptStopPrefix.size());
    const std::optional<Uuid> id = Uuid::parse(folder);
    if (!id || id->upperString() != folder) return std::nullopt;
    return folder;
}

// Removes the entry `name` of the root as what it is: a link (never followed) or any other file by
// its name, a folder with everything in it (links in it removed as themselves). Answers what stopped
// it, none when it is gone.
std::error_code removeEntry(const fs::path& root, const std::string& name) {
    const fs::path path = root / name;
    std::error_code error;
    if (::unlink(path.c_str()) != 0) {
        const int failed = errno;
        struct stat info {};
        // A read-only disk refuses to remove even what is not there.
        if (failed == ENOENT || (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)) return {};
        if (failed != EISDIR) return {failed, std::generic_category()};
        fs::remove_all(path, error);
        if (error) return error;
    }
    try {
        syncDirectory(root);
    } catch (const fs::filesystem_error& failure) {
        return failure.code();
    }
    return {};
}

// Makes the empty entry at `path` (below `directory`, a descriptor or AT_FDCWD); answers the errno
// that stopped it, 0 when it is there. Whatever stands at the name already (an entry of an
// earlier stop, or one put there by another hand) keeps the stop as well: it is never opened, and
// goes with the stop.
int makeEntryAt(int directory, const fs::path& path) {
    const UniqueFd made(::openat(directory, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return made.get() >= 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

fs::path OutboxStore::keptStopsFile() const { return rootURL_ / outbox_files::kKeptStopsFile; }

std::optional<std::vector<std::string>> OutboxStore::readOlderKeptStops() const {
    const fs::path file = keptStopsFile();
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    std::vector<std::string> older;
    if (!S_ISREG(info.st_mode)) return older;
    if ((info.st_mode & 07777) != 0600) ::fchmodat(AT_FDCWD, file.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    try {
        const Json document = parseJson(outbox_files::readStoredFile(file));
        for (const std::string& raw : json::requireStringArray(requireObject(document), "jobs"))
            if (const std::optional<Uuid> id = Uuid::parse(raw)) older.push_back(id->upperString());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane: the kept stops in %s cannot be read and are left out: %s\n", file.c_str(),
                     error.what());
        older.clear();
    }
    return older;
}

void OutboxStore::readKeptStopsLocked(const std::vector<std::string>& entries) {
    keptStopsRead_ = true;
    std::vector<std::string> read;
    for (const std::string& name : entries)
        if (const std::optional<std::string> folder = folderOfEntry(name)) {
            keptStops_.names.insert(*folder);
            read.push_back(*folder);
        }
    takeOverOlderKeptStopsLocked(read);
    for (const std::string& name : read) {
        if (listing_->folders.contains(name))
            rememberLocked(name, {.stop = true});
        else
            oweLocked(name, {.stop = true});
    }
}

void OutboxStore::takeOverOlderKeptStopsLocked(std::vector<std::string>& read) {
    std::optional<std::vector<std::string>> older =
        olderReadAhead_ ? std::move(*olderReadAhead_) : readOlderKeptStops();
    olderReadAhead_.reset();
    if (!older) return;
    OlderKeptStops takeOver;
    for (std::string& name : *older) {
        // A stop of a job whose folder is gone has nothing left to stop.
        if (!listing_->folders.contains(name)) continue;
        const bool added = keptStops_.names.insert(name).second;
        if (added) read.push_back(name);
        // One whose entry stands already (made by a launch cut off while taking over) needs none.
        if (added || keptStops_.unsaved.contains(name)) takeOver.unmade.push_back(std::move(name));
    }
    olderKeptStops_ = std::move(takeOver);
    if (olderKeptStops_->unmade.empty()) finishOlderKeptStopsLocked();
}

void OutboxStore::takeOverOlderKeptStops() {
    // A share's entries are made outside the lock: a start of recording or a quit waits for one
    // short look at the kept stops, never for thousands of entries.
    constexpr size_t kShare = 512;
    std::vector<std::string> share;
    std::vector<int> failures;
    for (;;) {
        share.clear();
        {
            Lock lock(mutex_);
            if (!olderKeptStops_) return;
            OlderKeptStops& older = *olderKeptStops_;
            while (share.size() < kShare && older.next < older.unmade.size()) {
                const std::string& name = older.unmade[older.next++];
                // Given way meanwhile (written, queued again): no entry.
                if (keptStops_.names.contains(name)) share.push_back(name);
            }
            if (share.empty()) {
                if (older.out == 0) finishOlderKeptStopsLocked();
                return;
            }
            ++older.out;
        }
        failures.assign(share.size(), 0);
        {
            const UniqueFd root(::open(rootURL_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int unopened = root.get() < 0 ? errno : 0;
            for (size_t i = 0; i < share.size(); ++i)
                failures[i] = unopened ? unopened : makeEntryAt(root.get(), entryName(share[i]));
        }
        {
            Lock lock(mutex_);
            size_t unkept = 0;
            int failure = 0;
            for (size_t i = 0; i < share.size(); ++i) {
                const std::string& name = share[i];
                if (!keptStops_.names.contains(name)) {
                    // Given way while its entry was being made.
                    if (failures[i] == 0) removeKeptStopEntryLocked(entryName(name));
                    continue;
                }
                if (failures[i] != 0) {
                    ++unkept;
                    failure = failures[i];
                }
                // Kept by its entry, or else by the older file, which the next launch reads again.
                if (keptStops_.unsaved.erase(name) > 0) rememberedPaths_.reset();
            }
            if (unkept > 0)
                std::fprintf(stderr, "orvane: %zu stops cannot be kept in entries of their own in %s: %s; %s keeps them\n",
                             unkept, rootURL_.c_str(), std::strerror(failure), keptStopsFile().c_str());
            if (olderKeptStops_) {
                --olderKeptStops_->out;
                if (unkept > 0) olderKeptStops_->allKept = false;
            }
        }
        tookOverKeptStops(share.size());
    }
}

void OutboxStore::finishOlderKeptStopsLocked() {
    const bool allKept = olderKeptStops_->allKept;
    olderKeptStops_.reset();
    if (!allKept) return;
    // The entries are empty: one sync of the root keeps every one of them, those a launch cut off
    // before made too, and only then can the file go.
    try {
        syncDirectory(rootURL_);
    } catch (const fs::filesystem_error& failure) {
        std::fprintf(stderr, "orvane: the kept stops taken over from %s cannot be synced; it stays: %s\n",
                     keptStopsFile().c_str(), failure.what());
        return;
    }
    removeKeptStopEntryLocked(outbox_files::kKeptStopsFile);
}

bool OutboxStore::saveKeptStopLocked(const std::string& name) {
    const fs::path entry = rootURL_ / entryName(name);
    int error = makeEntryAt(AT_FDCWD, entry);
    if (!error) {
        try {
            syncDirectory(rootURL_);
        } catch (const fs::filesystem_error& failure) {
            error = failure.code().value();
        }
    }
    if (error) {
        if (keptStops_.unsaved.insert(name).second) {
            rememberedPaths_.reset();
            std::fprintf(stderr,
                         "orvane: the stop of %s cannot be kept in %s: %s; it is lost if orvane quits before its "
                         "record can be written\n",
                         name.c_str(), entry.c_str(), std::strerror(error));
        }
        return false;
    }
    if (keptStops_.unsaved.erase(name) > 0) rememberedPaths_.reset();
    // Wanted again, no longer in the way.
    if (keptStops_.unremoved.erase(entryName(name)) > 0) rememberedPaths_.reset();
    return true;
}

bool OutboxStore::removeKeptStopEntryLocked(const std::string& name) {
    const std::error_code error = removeEntry(rootURL_, name);
    if (!error) {
        if (keptStops_.unremoved.erase(name) > 0) rememberedPaths_.reset();
        return true;
    }
    std::string obstacle = kNotNeeded + error.message();
    auto& named = keptStops_.unremoved[name];
    if (named != obstacle) {
        std::fprintf(stderr, "orvane: %s is %s\n", (rootURL_ / name).c_str(), obstacle.c_str());
        named = std::move(obstacle);
        rememberedPaths_.reset();
    }
    return false;
}

bool OutboxStore::retryKeptStopsLocked() {
    bool changed = false;
    for (const std::string& name : std::vector<std::string>(keptStops_.unsaved.begin(), keptStops_.unsaved.end()))
        changed = saveKeptStopLocked(name) || changed;
    std::vector<std::string> unremoved;
    for (const auto& [name, obstacle] : keptStops_.unremoved) unremoved.push_back(name);
    for (const std::string& name : unremoved) changed = removeKeptStopEntryLocked(name) || changed;
    return changed;
}

void OutboxStore::keepStopLocked(const std::string& name) {
    if (keptStops_.names.insert(name).second || keptStops_.unsaved.contains(name)) saveKeptStopLocked(name);
}

void OutboxStore::dropKeptStopLocked(const std::string& name) {
    const bool kept = keptStops_.names.erase(name) > 0;
    const bool unsaved = keptStops_.unsaved.erase(name) > 0;
    if (unsaved) {
        rememberedPaths_.reset();
        return;  // no entry was made
    }
    // One of an earlier run not read yet goes too.
    if (kept || !keptStopsRead_) removeKeptStopEntryLocked(entryName(name));
}

void OutboxStore::endKeptStopLocked(const std::string& name) {
    const auto kept = remembered_.find(name);
    if (kept != remembered_.end() && kept->second.stop) {
        kept->second.stop = false;
        rememberedPaths_.reset();
        if (kept->second.swept) forgetLocked(kept);
    }
    dropKeptStopLocked(name);
}

void OutboxStore::forgetRemovedLocked(const std::string& name) {
    heldBack_.erase(name);
    if (owed_.erase(name) > 0) rememberedPaths_.reset();
    const auto remembered = remembered_.find(name);
    if (remembered != remembered_.end()) forgetLocked(remembered);
    dropKeptStopLocked(name);
}

}  // namespace orvane
