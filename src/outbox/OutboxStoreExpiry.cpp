// Local data expiry 24 hours after delivery, and the removal operations.
#include <sys/stat.h>

#include <cerrno>

#include "common/AtomicFile.h"
#include "outbox/OutboxDates.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using Code = OutboxStoreError::Code;

std::vector<Uuid> OutboxStore::purgeExpiredLocalData(Date now) {
    Lock lock(mutex_);
    std::vector<Uuid> changed;
    std::vector<OutboxJob> due = openJobsWhere([](const OutboxJob& job) {
        return job.state == State::delivered && !job.localAudioPurgedAt;
    });
    for (OutboxJob& job : due) {
        if (!job.deliveredAt) throw OutboxStoreError(Code::resultNotDelivered);
        if (addingClamped(*job.deliveredAt, localRetention) > now) continue;
        fs::path directory = jobDirectory(job.id);
        changed.push_back(job.id);
        if (job.retention != OutboxJob::Retention::saved) {
            removeDirectoryCrashSafely(directory);
            continue;
        }
        // A Saved job keeps its texts and record; only the audio goes.
        outbox_files::removeFileIfPresent(outbox_files::fileIn(directory, job.audioFilename));
        job.localAudioPurgedAt = now;
        job.updatedAt = now;
        writeJob(job);
    }
    return changed;
}

std::optional<Date> OutboxStore::nextAudioPurgeDates() {
    Lock lock(mutex_);
    std::optional<Date> earliest;
    for (const OutboxJob& job : openJobsWhere([](const OutboxJob& job) { return job.state == State::delivered; })) {
        if (job.localAudioPurgedAt || !job.deliveredAt) continue;
        Date due = addingClamped(*job.deliveredAt, localRetention);
        if (!earliest || due < *earliest) earliest = due;
    }
    return earliest;
}

int64_t OutboxStore::audioFileSize(const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    fs::path audio = outbox_files::fileIn(jobDirectory(id), job.audioFilename);
    // The entry itself: what a link put in its place points at is not its size.
    struct stat info {};
    if (::lstat(audio.c_str(), &info) != 0) outbox_files::fail("stat", audio, errno);
    if (!S_ISREG(info.st_mode)) outbox_files::fail("stat (not a regular file)", audio, EINVAL);
    if (info.st_size < 0) throw OutboxStoreError(Code::audioSizeUnavailable);
    return static_cast<int64_t>(info.st_size);
}

void OutboxStore::removeJobDirectory(const Uuid& id) {
    Lock lock(mutex_);
    const fs::path directory = jobDirectory(id);
    // Only the folder that holds this job goes: one whose record cannot be read or names
    // another job is left as it is, as the listings leave it.
    if (outbox_files::exists(directory) && !holdsItsJobLocked(id)) {
        // Looked at again by the next listing of any kind, which names it, even when it was
        // finished and so out of sight of the listings of unfinished work.
        forgetRecordLocked(id);
        throw OutboxStoreError(Code::jobNotFound);
    }
    removeDirectoryCrashSafely(directory, true);
    forgetRemovedLocked(id.upperString());
}

bool OutboxStore::holdsItsJobLocked(const Uuid& id) const {
    try {
        readJob(id);
        return true;
    } catch (const fs::filesystem_error&) {
    } catch (const JsonDecodeError&) {
    } catch (const OutboxStoreError&) {
    }
    return false;
}

void OutboxStore::removeAllData() {
    Lock lock(mutex_);
    // What went with the root is neither named nor awaited, nor kept.
    const auto forgetEverything = [this] {
        for (auto entry = remembered_.begin(); entry != remembered_.end();) entry = forgetLocked(entry);
        owed_.clear();
        heldBack_.clear();
        keptStops_.clear();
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
