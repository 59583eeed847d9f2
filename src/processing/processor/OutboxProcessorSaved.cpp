// Saved sync of delivered results: the base, then each pending version, each body built once,
// stored with the job before it is sent, and sent again byte for byte until the service has
// accepted it.
#include "common/Cancellation.h"
#include "processing/processor/OutboxProcessor.h"

namespace orvane {

namespace {

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string_view asText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

SavedCommitSource commitSource(const OutboxJob& job) {
    return {job.id, job.createdAt, job.transcriptionMetadata, job.cleanupMetadata, job.cleanupFallback};
}

SavedVersionSource versionSource(const DeliveredTextVersion& version) {
    return {version.metadata.id, version.metadata.kind, version.metadata.createdAt, version.metadata.provenance,
            version.text};
}

}  // namespace

void OutboxProcessor::activateSavedEnrollment() {
    PipelineIdentity& identity = client_->identity();
    if (!identity.hasSavedAccount()) {
        client_->invalidateServiceSessions();
        return;
    }
    SavedEnrollment enrollment = identity.enableSaved(true);
    client_->activateContentKey(enrollment);
}

void OutboxProcessor::throwIfDeletingLocalData() {
    std::lock_guard lock(mutex_);
    if (localDeletionInProgress_) throw CancellationError();
}

DeliveredResult OutboxProcessor::syncSavedResult(const DeliveredResult& result) {
    throwIfDeletingLocalData();
    DeliveredResult current = result;
    const Uuid& id = result.job.id;

    if (result.job.baseSyncState == OutboxTextVersion::SyncState::pending) {
        std::optional<Bytes> body = outbox_->pendingBaseMutation(id);
        if (!body)
            body = outbox_->storeBaseMutation(
                toBytes(client_->makeSavedCommitPayload(result.raw, result.cleaned, commitSource(result.job))), id);
        client_->commitSaved(asText(*body), id);
        throwIfDeletingLocalData();
        current = outbox_->markBaseSynced(id);
    }

    // The versions as they stand once the base is through, one at a time, in list order.
    const std::vector<DeliveredTextVersion> versions = current.versions;
    for (const auto& version : versions) {
        if (version.metadata.syncState != OutboxTextVersion::SyncState::pending) continue;
        const Uuid& versionID = version.metadata.id;
        std::optional<Bytes> body = outbox_->pendingVersionMutation(versionID, id);
        if (!body)
            body = outbox_->storeVersionMutation(toBytes(client_->makeSavedVersionPayload(id, versionSource(version))),
                                                 versionID, id);
        client_->uploadSavedVersion(asText(*body), id, versionID);
        throwIfDeletingLocalData();
        current = outbox_->markTextVersionSynced(versionID, id);
    }
    return current;
}

}  // namespace orvane
