// Saved sync bookkeeping: write-once upload payloads, sync states, and the queue of Saved
// deletions under the hidden folder ".deletions" of the root.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using SyncState = OutboxTextVersion::SyncState;
using Code = OutboxStoreError::Code;

namespace {

bool isSavedDelivery(const OutboxJob& job) {
    return job.state == State::delivered && job.retention == OutboxJob::Retention::saved;
}

// The job's version with that id, or null; `Job` is OutboxJob or const OutboxJob.
template <class Job>
auto findVersion(Job& job, const Uuid& versionID) -> decltype(&job.textVersions.front()) {
    auto it = std::find_if(job.textVersions.begin(), job.textVersions.end(),
                           [&](const OutboxTextVersion& version) { return version.id == versionID; });
    return it == job.textVersions.end() ? nullptr : &*it;
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::optional<Bytes> readBytesIfExists(const fs::path& path) {
    auto text = outbox_files::readStoredFileIfExists(path);
    if (!text) return std::nullopt;
    return asBytes(*text);
}

// The folder itself, not a link put in its place: files are written into it and removed from
// it by name, and none of that may reach a folder outside the outbox.
bool isOwnFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(folder, error));
}

// The stored payload when there is one, else `payload`, written now. Files are never replaced.
Bytes storeOnce(const fs::path& path, const Bytes& payload) {
    if (auto stored = readBytesIfExists(path)) return *stored;
    if (!writeFileOnce(path, asText(payload))) return asBytes(outbox_files::readStoredFile(path));
    return payload;
}

// The stamps of the texts the record names, in its order, taken before they are read; none
// when one is missing, no regular file, too recent to be known by its stamp, or cannot be
// looked at.
std::optional<std::vector<outbox_files::FileStamp>> settledTextStamps(const fs::path& directory, const OutboxJob& job) {
    std::vector<std::string> names{job.rawTranscriptFilename, job.cleanedTextFilename};
    for (const OutboxTextVersion& version : job.textVersions) names.push_back(version.filename);
    std::vector<outbox_files::FileStamp> stamps;
    stamps.reserve(names.size());
    try {
        for (const std::string& name : names) {
            const std::optional<outbox_files::FileStamp> stamp = outbox_files::stampOf(outbox_files::fileIn(directory, name));
            if (!stamp || !stamp->regular || !outbox_files::isSettled(*stamp)) return std::nullopt;
            stamps.push_back(*stamp);
        }
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    return stamps;
}

}  // namespace

fs::path OutboxStore::baseMutationURL(const Uuid& id) const { return jobDirectory(id) / "saved-base-mutation-v1.json"; }

fs::path OutboxStore::versionMutationURL(const Uuid& id, const Uuid& versionID) const {
    return jobDirectory(id) / ("saved-version-" + versionID.lowerString() + "-mutation-v1.json");
}

fs::path OutboxStore::deletionsDirectory() const { return rootURL_ / outbox_files::kDeletionsFolder; }

fs::path OutboxStore::deletionFile(const Uuid& id) const { return deletionsDirectory() / (id.lowerString() + ".json"); }

// Base payload.

std::optional<Bytes> OutboxStore::pendingBaseMutation(const Uuid& id) {
    Lock lock(mutex_);
    if (!isSavedDelivery(readJob(id))) throw OutboxStoreError(Code::resultNotDelivered);
    return readBytesIfExists(baseMutationURL(id));
}

Bytes OutboxStore::storeBaseMutation(const Bytes& payload, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (!isSavedDelivery(job) || job.baseSyncState != SyncState::pending) throw OutboxStoreError(Code::resultNotDelivered);
    return storeOnce(baseMutationURL(id), payload);
}

DeliveredResult OutboxStore::markBaseSynced(const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::delivered) throw OutboxStoreError(Code::resultNotDelivered);
    if (job.baseSyncState == SyncState::pending) {
        job.baseSyncState = SyncState::synced;
        job.updatedAt = clock_->now();
        writeJob(job);
    }
    outbox_files::removeFileIfPresent(baseMutationURL(id));
    return deliveredResultLocked(id);
}

// Version payloads.

std::optional<Bytes> OutboxStore::pendingVersionMutation(const Uuid& versionID, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (!isSavedDelivery(job) || !findVersion(job, versionID)) throw OutboxStoreError(Code::textVersionNotFound);
    return readBytesIfExists(versionMutationURL(id, versionID));
}

Bytes OutboxStore::storeVersionMutation(const Bytes& payload, const Uuid& versionID, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    const OutboxTextVersion* version = isSavedDelivery(job) ? findVersion(job, versionID) : nullptr;
    if (!version || version->syncState != SyncState::pending) throw OutboxStoreError(Code::textVersionNotFound);
    return storeOnce(versionMutationURL(id, versionID), payload);
}

DeliveredResult OutboxStore::markTextVersionSynced(const Uuid& versionID, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::delivered) throw OutboxStoreError(Code::resultNotDelivered);
    OutboxTextVersion* version = findVersion(job, versionID);
    if (!version) throw OutboxStoreError(Code::textVersionNotFound);
    if (version->syncState == SyncState::pending) {
        version->syncState = SyncState::synced;
        job.updatedAt = clock_->now();
        writeJob(job);
    }
    outbox_files::removeFileIfPresent(versionMutationURL(id, versionID));
    return deliveredResultLocked(id);
}

// Pending work.

std::vector<DeliveredResult> OutboxStore::pendingSavedSyncResults() {
    Lock lock(mutex_);
    std::vector<DeliveredResult> results;
    for (ListedFolder* folder : listedJobsLocked(false)) {
        // Only a record with something to send makes a result with something to send.
        if (!outbox_files::hasPendingSavedSync(*folder->job)) continue;
        // One whose texts cannot be read cannot be sent; it holds back no other.
        std::optional<DeliveredResult> result;
        try {
            result = listedResultLocked(*folder);
        } catch (const fs::filesystem_error&) {
            continue;
        }
        if (result->hasPendingSavedSync()) results.push_back(std::move(*result));
    }
    return results;
}

int64_t OutboxStore::pendingSavedSyncCount() {
    Lock lock(mutex_);
    int64_t count = 0;
    for (ListedFolder* folder : listedJobsLocked(false)) {
        if (!outbox_files::hasPendingSavedSync(*folder->job)) continue;
        // As the list leaves it out, a result whose texts cannot be read is no work waiting.
        // Texts read ahead stay for the listing of results that takes them; texts that read
        // whole before are not read again while their stamps hold.
        if (!folder->texts) {
            const auto stamps = settledTextStamps(jobDirectory(folder->job->id), *folder->job);
            if (!stamps || stamps != folder->readableTexts) {
                folder->readableTexts.reset();
                try {
                    readDeliveredTexts(*folder->job);
                } catch (const fs::filesystem_error&) {
                    continue;
                }
                folder->readableTexts = stamps;
            }
        }
        ++count;
    }
    return count;
}

// Deletion.

void OutboxStore::deleteDeliveredJob(const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::delivered) throw OutboxStoreError(Code::resultNotDelivered);
    // Once the base upload may have started, the service may hold a copy: queue its deletion
    // before the local payload, the only trace of that upload, goes with the directory.
    bool mayBeOnService = job.baseSyncState == SyncState::synced || outbox_files::exists(baseMutationURL(id));
    const bool queues = job.retention == OutboxJob::Retention::saved && mayBeOnService;
    const bool queuedHere = queues && !outbox_files::exists(deletionFile(id));
    if (queues) queueSavedDeletionLocked(id, clock_->now());
    try {
        removeDirectoryCrashSafely(job);
    } catch (const fs::filesystem_error&) {
        // Nothing of the result went: its Saved copy stays as well, unless queued before.
        if (queuedHere) {
            try {
                outbox_files::removeFileIfPresent(deletionFile(id));
            } catch (const fs::filesystem_error&) {
                // Left queued: the copy goes with the next sync, as a later Delete would have it.
            }
        }
        throw;
    }
}

void OutboxStore::queueSavedDeletion(const Uuid& id, Date queuedAt) {
    Lock lock(mutex_);
    queueSavedDeletionLocked(id, queuedAt);
}

void OutboxStore::queueSavedDeletionLocked(const Uuid& id, Date queuedAt) {
    ensureRootDirectoryLocked();
    createPrivateDirectories(deletionsDirectory());
    if (!isOwnFolder(deletionsDirectory())) outbox_files::fail("deletions folder", deletionsDirectory(), ENOTDIR);
    fs::path file = deletionFile(id);
    if (outbox_files::exists(file)) return;  // the first queuing, with its time, stays
    writeFileAtomically(file, PendingSavedDeletion{id, queuedAt}.encodeJson());
}

std::vector<PendingSavedDeletion> OutboxStore::pendingSavedDeletions() {
    Lock lock(mutex_);
    ensureRootDirectoryLocked();
    std::vector<PendingSavedDeletion> deletions;
    if (!outbox_files::exists(deletionsDirectory())) return deletions;
    if (!isOwnFolder(deletionsDirectory())) outbox_files::fail("deletions folder", deletionsDirectory(), ENOTDIR);
    for (const fs::directory_entry& entry : fs::directory_iterator(deletionsDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || entry.path().extension() != ".json") continue;
        std::string stored;
        try {
            stored = outbox_files::readStoredFile(entry.path());
        } catch (const fs::filesystem_error&) {
            // Not a regular file of the queue's own (a FIFO, a link, a folder): left alone, and
            // every deletion beside it is answered.
            continue;
        }
        deletions.push_back(PendingSavedDeletion::decodeJson(stored));
    }
    std::stable_sort(deletions.begin(), deletions.end(),
                     [](const PendingSavedDeletion& a, const PendingSavedDeletion& b) { return a.queuedAt < b.queuedAt; });
    return deletions;
}

void OutboxStore::removePendingSavedDeletion(const Uuid& id) {
    Lock lock(mutex_);
    if (isOwnFolder(deletionsDirectory())) outbox_files::removeFileIfPresent(deletionFile(id));
}

}  // namespace orvane
