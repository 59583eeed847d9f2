// The listings, and what the store keeps of them between operations.
#include "outbox/OutboxStoreListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "outbox/OutboxStoreFiles.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;

namespace {

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

namespace outbox_files {

std::optional<FileStamp> stampOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("stat", path, errno);
    }
    return FileStamp{info.st_dev,
                     info.st_ino,
                     static_cast<int64_t>(info.st_size),
                     static_cast<int64_t>(info.st_nlink),
                     nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim),
                     S_ISREG(info.st_mode)};
}

bool isSettled(const FileStamp& stamp) {
    // Against the clock the file system stamps files with, not the store's own clock.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now) - stamp.modifiedNs >= 1'000'000'000;
}

bool hasPendingSavedSync(const OutboxJob& job) {
    using SyncState = OutboxTextVersion::SyncState;
    if (job.state != State::delivered || job.retention != OutboxJob::Retention::saved) return false;
    if (job.baseSyncState == SyncState::pending) return true;
    return std::any_of(job.textVersions.begin(), job.textVersions.end(),
                       [](const OutboxTextVersion& version) { return version.syncState == SyncState::pending; });
}

bool holdsJob(std::string_view folderName, const OutboxJob& job) { return folderName == job.id.upperString(); }

}  // namespace outbox_files

void OutboxStore::ListingDeleter::operator()(Listing* listing) const { delete listing; }

void OutboxStore::classifyLocked(ListedFolder& folder) const {
    if (folder.remembered) {
        listing_->open.erase(&folder);
        return;
    }
    const std::unique_ptr<OutboxJob>& job = folder.job;
    const bool finished = job && folder.stamp && outbox_files::holdsJob(folder.name, *job) &&
                          job->state == State::delivered && job->localAudioPurgedAt &&
                          !outbox_files::hasPendingSavedSync(*job);
    if (finished)
        listing_->open.erase(&folder);
    else
        listing_->open.insert(&folder);
}

void OutboxStore::refreshFolderLocked(ListedFolder& folder, bool needRecord) const {
    const fs::path file = rootURL_ / fs::path(folder.name) / outbox_files::kJobFilename;
    // Taken before reading: a change while reading shows at the next look.
    std::optional<outbox_files::FileStamp> stamp;
    try {
        stamp = outbox_files::stampOf(file);
    } catch (const fs::filesystem_error&) {
    }
    if (folder.stamp && stamp == folder.stamp && (folder.job || !needRecord)) return;
    folder.stamp.reset();
    folder.texts.reset();
    try {
        folder.job = std::make_unique<OutboxJob>(OutboxJob::decodeJson(outbox_files::readStoredFile(file)));
    } catch (const fs::filesystem_error&) {
        folder.job.reset();
    } catch (const JsonDecodeError&) {
        folder.job.reset();
    }
    if (folder.job && stamp && stamp->regular && outbox_files::isSettled(*stamp)) folder.stamp = stamp;
    classifyLocked(folder);
}

void OutboxStore::refreshRootLocked() {
    Listing& listing = *listing_;
    std::optional<outbox_files::FileStamp> rootStamp = outbox_files::stampOf(rootURL_);
    if (!rootStamp) {
        ensureRootDirectoryLocked();
        rootStamp = outbox_files::stampOf(rootURL_);
        if (!rootStamp) outbox_files::fail("stat", rootURL_, ENOENT);
    }

    // The kept stops' entries, met by the first listing of the root.
    std::optional<std::vector<std::string>> keptStops;
    if (!listing.rootStamp || *listing.rootStamp != *rootStamp) {
        listing.rootStamp.reset();
        if (!keptStopsRead_) keptStops.emplace();
        // Read with readdir: a Saved user's root holds a folder per dictation, and this runs
        // after every new recording.
        const uint64_t generation = ++listing.generation;
        const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(rootURL_.c_str()), ::closedir);
        if (!directory) outbox_files::fail("opendir", rootURL_, errno);
        std::string name;
        for (errno = 0; const dirent* entry = ::readdir(directory.get()); errno = 0) {
            name = entry->d_name;
            if (name.empty() || name[0] == '.') {
                if (keptStops && name.starts_with(outbox_files::kKeptStopPrefix)) keptStops->push_back(name);
                continue;
            }
            // The entry itself, not what a link points at, must be a directory.
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isDirectory = ::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(info.st_mode);
            }
            if (!isDirectory) continue;
            auto [known, added] = listing.folders.try_emplace(name);
            if (added) {
                known->second.name = known->first;
                const auto remembered = remembered_.find(name);
                known->second.remembered = remembered != remembered_.end() && !remembered->second.listed;
                classifyLocked(known->second);
                if (!owed_.empty()) folderBackLocked(name);
            }
            known->second.listedIn = generation;
        }
        if (errno != 0) outbox_files::fail("readdir", rootURL_, errno);
        for (auto known = listing.folders.begin(); known != listing.folders.end();) {
            if (known->second.listedIn == generation) {
                ++known;
                continue;
            }
            listing.open.erase(&known->second);
            // Gone: no longer named either.
            folderGoneLocked(known->first);
            known = listing.folders.erase(known);
        }
        if (outbox_files::isSettled(*rootStamp)) listing.rootStamp = rootStamp;
    }
    // The folders known, a stop kept by an earlier run comes before anything takes its job.
    if (keptStops) readKeptStopsLocked(*keptStops);
}

void OutboxStore::readRecordsAhead() {
    // An older run's file of kept stops is read before the lock: one of thousands takes seconds
    // to parse.
    std::optional<std::optional<std::vector<std::string>>> older;
    {
        Lock lock(mutex_);
        if (!keptStopsRead_) older.emplace();
    }
    if (older) *older = readOlderKeptStops();
    std::vector<std::string> unread;
    {
        Lock lock(mutex_);
        if (!keptStopsRead_) olderReadAhead_ = std::move(older);
        try {
            refreshRootLocked();
        } catch (...) {
            olderReadAhead_.reset();
            throw;
        }
        olderReadAhead_.reset();
        for (const auto& [name, folder] : listing_->folders)
            if (!folder.job && !folder.stamp) unread.push_back(name);
    }
    takeOverOlderKeptStops();
    // A few records at a time: an operation waiting for the lock waits for these only.
    constexpr size_t kBatch = 64;
    struct Read {
        std::string name;
        std::optional<outbox_files::FileStamp> stamp;
        OutboxJob job;
        std::optional<DeliveredTexts> texts;
    };
    std::vector<Read> batch;
    batch.reserve(kBatch);
    for (size_t start = 0; start < unread.size(); start += kBatch) {
        batch.clear();
        for (size_t i = start; i < std::min(unread.size(), start + kBatch); ++i) {
            const fs::path file = rootURL_ / unread[i] / outbox_files::kJobFilename;
            try {
                // Taken before reading, as a listing takes it.
                std::optional<outbox_files::FileStamp> stamp = outbox_files::stampOf(file);
                batch.push_back({unread[i], stamp, OutboxJob::decodeJson(outbox_files::readStoredFile(file)), {}});
            } catch (const std::exception&) {
                // left to the listing, which reports it
            }
        }
        // The launch lists every result next: the texts are read here too, off the lock.
        for (Read& read : batch) {
            if (read.job.state != State::delivered) continue;
            try {
                read.texts = readDeliveredTexts(read.job);
            } catch (const std::exception&) {
                // read again, and reported, by the listing
            }
        }
        // The records are put in place after the texts, side by side: a finished one is let go
        // once the results are listed, and leaves whole pages behind, not holes between texts.
        Lock lock(mutex_);
        for (Read& read : batch) {
            auto known = listing_->folders.find(read.name);
            // A listing that read the record meanwhile read it as late as this or later.
            if (known == listing_->folders.end() || known->second.job || known->second.stamp) continue;
            ListedFolder& folder = known->second;
            folder.job = std::make_unique<OutboxJob>(std::move(read.job));
            if (read.texts) folder.texts = std::make_unique<DeliveredTexts>(std::move(*read.texts));
            if (read.stamp && read.stamp->regular && outbox_files::isSettled(*read.stamp)) folder.stamp = read.stamp;
            classifyLocked(folder);
        }
    }
}

std::vector<OutboxStore::ListedFolder*> OutboxStore::listedJobsLocked(bool everyRecord) {
    Listing& listing = *listing_;
    refreshRootLocked();
    // Before anything is listed, a few folders left out are tried again in turn: one mended by
    // hand comes back with the listings that follow, and none of them pays for thousands.
    constexpr size_t kTriedPerListing = 8;
    tryRememberedLocked(kTriedPerListing);
    std::vector<ListedFolder*> looked;
    if (everyRecord) {
        looked.reserve(listing.folders.size());
        for (auto& [name, folder] : listing.folders)
            if (!folder.remembered) looked.push_back(&folder);
    } else {
        looked.assign(listing.open.begin(), listing.open.end());
    }
    std::vector<ListedFolder*> jobs;
    for (ListedFolder* folder : looked) {
        refreshFolderLocked(*folder, true);
        const std::unique_ptr<OutboxJob>& job = folder->job;
        // A folder whose record names another id (a copy of a job folder, a record put there
        // by hand) is no job, whether or not a folder of that id exists: every operation
        // reaches a job through the folder its id names.
        if (job && outbox_files::holdsJob(folder->name, *job)) {
            jobs.push_back(folder);
            continue;
        }
        std::fprintf(stderr, "orvane: outbox entry %s has no readable record of its own; "
                             "it is left alone and out of every list\n",
                     (rootURL_ / fs::path(folder->name)).c_str());
        rememberLocked(std::string(folder->name), {});
    }
    // A job whose stop could not be written yet shows stopped meanwhile; no pass takes it.
    listKeptStopsLocked(jobs);
    // Equal creation dates keep the folder names' order.
    std::sort(jobs.begin(), jobs.end(), [](const ListedFolder* a, const ListedFolder* b) {
        return std::tie(a->job->createdAt, a->name) < std::tie(b->job->createdAt, b->name);
    });
    return jobs;
}

std::vector<OutboxStore::ListedFolder*> OutboxStore::listedFoldersLocked(const std::vector<Uuid>& ids) {
    refreshRootLocked();
    std::vector<ListedFolder*> jobs;
    for (const Uuid& id : ids) {
        auto known = listing_->folders.find(id.upperString());
        if (known == listing_->folders.end()) continue;
        ListedFolder& folder = known->second;
        if (folder.remembered) continue;
        refreshFolderLocked(folder, true);
        if (folder.job && outbox_files::holdsJob(folder.name, *folder.job)) jobs.push_back(&folder);
    }
    return jobs;
}

std::vector<OutboxJob> OutboxStore::openJobsWhere(const std::function<bool(const OutboxJob&)>& keep) {
    std::vector<OutboxJob> jobs;
    for (const ListedFolder* folder : listedJobsLocked(false))
        if (keep(*folder->job)) jobs.push_back(*folder->job);
    return jobs;
}

std::vector<OutboxJob> OutboxStore::allJobsLocked() {
    const std::vector<ListedFolder*> folders = listedJobsLocked(true);
    std::vector<OutboxJob> jobs;
    jobs.reserve(folders.size());
    for (const ListedFolder* folder : folders) jobs.push_back(*folder->job);
    releaseFinishedLocked(folders);
    return jobs;
}

void OutboxStore::releaseFinishedLocked(const std::vector<ListedFolder*>& folders) const {
    for (ListedFolder* folder : folders) {
        if (listing_->open.contains(folder)) continue;
        folder->job.reset();
        folder->texts.reset();
    }
}

std::vector<OutboxJob> OutboxStore::unfinishedJobsLocked() {
    std::vector<OutboxJob> jobs = openJobsWhere(
        [](const OutboxJob& job) { return job.state != State::recording && job.state != State::delivered; });
    if (!heldBack_.empty())
        for (OutboxJob& job : jobs) showHeldBackLocked(job);
    return jobs;
}

void OutboxStore::forgetRecordLocked(const Uuid& id) const {
    auto known = listing_->folders.find(id.upperString());
    if (known == listing_->folders.end()) return;
    known->second.stamp.reset();
    if (!known->second.remembered) listing_->open.insert(&known->second);
}

// Read afresh each time, unless read ahead with the record: the controller keeps the results it
// listed, and a copy of every text here too would double what a long history holds in memory.
DeliveredResult OutboxStore::listedResultLocked(ListedFolder& folder) const {
    if (!folder.texts) return deliveredResultOf(*folder.job);
    const std::unique_ptr<DeliveredTexts> texts = std::move(folder.texts);
    // A finished record is let go after the listing: the result takes what it holds.
    if (!listing_->open.contains(&folder)) {
        const std::unique_ptr<OutboxJob> job = std::move(folder.job);
        return withTexts(std::move(*job), std::move(*texts));
    }
    return withTexts(*folder.job, std::move(*texts));
}

}  // namespace orvane
