// Local data expiry 24 hours after delivery, and the removal operations.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "common/AtomicFile.h"
#include "outbox/OutboxDates.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using Code = OutboxStoreError::Code;

namespace {

// Beside a finished job's folder, or its audio, that the expiry could not remove when due.
constexpr const char* kDue = "due for removal from this computer; ";
constexpr const char* kAudioDue = "its audio is due for removal from this computer; ";

}  // namespace

std::vector<Uuid> OutboxStore::purgeExpiredLocalData(Date now) {
    Lock lock(mutex_);
    std::vector<Uuid> changed;
    std::vector<OutboxJob> due = openJobsWhere([](const OutboxJob& job) {
        return job.state == State::delivered && !job.localAudioPurgedAt;
    });
    // What was named for a job no longer due (gone, or purged by now) is named no more.
    std::set<std::string> stillDue;
    for (const OutboxJob& job : due) stillDue.insert(job.id.upperString());
    if (std::erase_if(overdue_, [&](const auto& entry) { return !stillDue.contains(entry.first); }) > 0)
        rememberedPaths_.reset();

    for (OutboxJob& job : due) {
        if (!job.deliveredAt) throw OutboxStoreError(Code::resultNotDelivered);
        if (addingClamped(*job.deliveredAt, localRetention) > now) continue;
        const std::string name = job.id.upperString();
        const auto overdue = overdue_.find(name);
        if (overdue != overdue_.end() && addingClamped(overdue->second.triedAt, expiryRetryInterval) > now) continue;
        fs::path directory = jobDirectory(job.id);
        // What cannot be removed now stays as it is, named, and is tried again later; the
        // other jobs go on.
        bool removing = true;
        try {
            if (job.retention != OutboxJob::Retention::saved) {
                try {
                    removeDirectoryCrashSafely(job);
                } catch (const OutboxStoreError& error) {
                    // Gone all the same; what is left of it is named as the rest of a removal.
                    if (error.code() != Code::removalUnfinished) throw;
                }
                changed.push_back(job.id);
                continue;
            }
            // A Saved job keeps its texts and record; its audio goes, and with it the chunks cut
            // from it for the upload, which are the same audio.
            outbox_files::removeFileIfPresent(outbox_files::fileIn(directory, job.audioFilename));
            outbox_files::removeDirectoryIfPresent(directory / outbox_files::kChunkFolder);
            removing = false;
            job.localAudioPurgedAt = now;
            job.updatedAt = now;
            writeJob(job);
            if (overdue_.erase(name) > 0) rememberedPaths_.reset();
            changed.push_back(job.id);
        } catch (const fs::filesystem_error& error) {
            const std::string what = job.retention == OutboxJob::Retention::saved ? kAudioDue : kDue;
            const std::string obstacle =
                removing ? outbox_files::removalObstacle(error.path1(), error.code(), directory)
                         : outbox_files::obstacleTo(error.path1(), error.code(), directory, "written", "written");
            overdue_[name] = Overdue{what + obstacle, now};
            rememberedPaths_.reset();
        }
    }
    return changed;
}

std::optional<Date> OutboxStore::nextAudioPurgeDates() {
    Lock lock(mutex_);
    std::optional<Date> earliest;
    for (const OutboxJob& job : openJobsWhere([](const OutboxJob& job) { return job.state == State::delivered; })) {
        if (job.localAudioPurgedAt || !job.deliveredAt) continue;
        Date due = addingClamped(*job.deliveredAt, localRetention);
        // One the expiry could not remove is tried again a while after.
        const auto overdue = overdue_.find(job.id.upperString());
        if (overdue != overdue_.end()) due = std::max(due, addingClamped(overdue->second.triedAt, expiryRetryInterval));
        if (!earliest || due < *earliest) earliest = due;
    }
    return earliest;
}

int64_t OutboxStore::audioFileSize(const Uuid& id) {
    Lock lock(mutex_);
    // The controller asks this of every waiting job after each event of a pass: the record a
    // listing holds is taken while its stamp says it is the one on disk, so the question costs
    // no read of every record again.
    const fs::path record = jobDirectory(id) / outbox_files::kJobFilename;
    const auto known = listing_->folders.find(id.upperString());
    const bool held = known != listing_->folders.end() && !known->second.remembered && known->second.job &&
                      known->second.stamp && outbox_files::holdsJob(known->second.name, *known->second.job) &&
                      outbox_files::stampOf(record) == known->second.stamp;
    const std::string audioFilename = held ? known->second.job->audioFilename : readJob(id).audioFilename;
    fs::path audio = outbox_files::fileIn(jobDirectory(id), audioFilename);
    // The entry itself: what a link put in its place points at is not its size.
    struct stat info {};
    if (::lstat(audio.c_str(), &info) != 0) outbox_files::fail("stat", audio, errno);
    if (!S_ISREG(info.st_mode)) outbox_files::fail("stat (not a regular file)", audio, EINVAL);
    if (info.st_size < 0) throw OutboxStoreError(Code::audioSizeUnavailable);
    return static_cast<int64_t>(info.st_size);
}

void OutboxStore::removeJobDirectory(const Uuid& id) {
    Lock lock(mutex_);
    if (!outbox_files::exists(jobDirectory(id))) {
        // Already away or gone: nothing of it is awaited or named any more.
        forgetRemovedLocked(id.upperString());
        if (overdue_.erase(id.upperString()) > 0) rememberedPaths_.reset();
        return;
    }
    // Only the folder that holds this job goes: one whose record cannot be read or names
    // another job is left as it is, as the listings leave it.
    const std::optional<OutboxJob> job = heldJobLocked(id);
    if (!job) {
        // Looked at again by the next listing of any kind, which names it, even when it was
        // finished and so out of sight of the listings of unfinished work.
        forgetRecordLocked(id);
        throw OutboxStoreError(Code::jobNotFound);
    }
    removeDirectoryCrashSafely(*job);
}

std::optional<OutboxJob> OutboxStore::heldJobLocked(const Uuid& id) const {
    try {
        return readJob(id);
    } catch (const fs::filesystem_error&) {
    } catch (const JsonDecodeError&) {
    } catch (const OutboxStoreError&) {
    }
    return std::nullopt;
}

void OutboxStore::removeAllData() {
    Lock lock(mutex_);
    // What went with the root is neither named nor awaited, nor kept.
    const auto forgetEverything = [this] {
        for (auto entry = remembered_.begin(); entry != remembered_.end();) entry = forgetLocked(entry);
        owed_.clear();
        heldBack_.clear();
        keptStops_.clear();
        olderKeptStops_.reset();
        leftovers_.clear();
        overdue_.clear();
        rememberedPaths_.reset();
    };
    try {
        if (removeRootCrashSafely()) ensureRootDirectoryLocked();
    } catch (...) {
        if (!outbox_files::exists(rootURL_)) forgetEverything();
        throw;
    }
    forgetEverything();
}

}  // namespace orvane
