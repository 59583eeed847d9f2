/*
 * Passes the controller's outbox calls on to the shared OutboxStore, whose answers and exceptions
 * go back unchanged. Two calls do more: a creation and the launch recovery exclude each other
 * through one mutex, and the creation notes the ids of jobs made before the recovery has
 * succeeded, which the recovery then hands to the store. The other calls take no lock here, so
 * they can run beside either of the two.
 */
#include "recorder/RecorderOutbox.h"

namespace orvane {

PreparedRecording StoreRecorderOutbox::prepareRecording(OutboxJob::Retention retention,
                                                        OutboxJob::RequestedOutput requestedOutput,
                                                        ProcessingPrivacy processingPrivacy,
                                                        const std::string& localeIdentifier,
                                                        const PipelineRoutingPolicy& routingPolicy) {
    // Taken before the store makes the job, not just around the insert: otherwise a recovery could
    // run between the two and meet the new job with its id still missing from the set. If the
    // store throws, no id is noted.
    std::lock_guard lock(recovery_);
    PreparedRecording prepared =
        store_->prepareRecording(retention, requestedOutput, processingPrivacy, localeIdentifier, routingPolicy);
    // Ids are noted only until a recovery has succeeded. With jobs A and B made before it and C
    // after, the recovery gets {A, B} and C is never added.
    if (!recovered_) startedBeforeRecovery_.insert(prepared.job.id);
    return prepared;
}

std::vector<OutboxJob> StoreRecorderOutbox::allJobs() { return store_->allJobs(); }
std::vector<OutboxJob> StoreRecorderOutbox::unfinishedJobs() { return store_->unfinishedJobs(); }
void StoreRecorderOutbox::readRecordsAhead() { store_->readRecordsAhead(); }
OutboxStore::EntryList StoreRecorderOutbox::unreadableEntries() { return store_->sharedUnreadableEntries(); }
bool StoreRecorderOutbox::retryUnreadableEntries() { return store_->retryUnreadableEntries(); }
int64_t StoreRecorderOutbox::pendingSavedSyncCount() { return store_->pendingSavedSyncCount(); }
int64_t StoreRecorderOutbox::audioFileSize(const Uuid& id) { return store_->audioFileSize(id); }

void StoreRecorderOutbox::markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                                                std::optional<OutboxJob::FailureStage> failureStage,
                                                std::optional<OutboxJob::ProcessingReason> reason) {
    store_->markWaitingForNetwork(id, durationSeconds, failureStage, std::move(reason));
}

void StoreRecorderOutbox::markEmptyCapture(const Uuid& id, double durationSeconds) {
    store_->markEmptyCapture(id, durationSeconds);
}

void StoreRecorderOutbox::markActionRequired(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                                             std::optional<OutboxJob::ProcessingReason> reason) {
    store_->markActionRequired(id, failureStage, std::move(reason));
}

void StoreRecorderOutbox::removeJobDirectory(const Uuid& id) { store_->removeJobDirectory(id); }
void StoreRecorderOutbox::useAutomaticProcessing(const Uuid& id) { store_->useAutomaticProcessing(id); }
void StoreRecorderOutbox::cancel(const Uuid& id) { store_->cancel(id); }
std::filesystem::path StoreRecorderOutbox::audioURL(const Uuid& id) { return store_->audioURL(id); }
void StoreRecorderOutbox::deleteDeliveredJob(const Uuid& id) { store_->deleteDeliveredJob(id); }
void StoreRecorderOutbox::queueSavedDeletion(const Uuid& id, Date queuedAt) { store_->queueSavedDeletion(id, queuedAt); }

void StoreRecorderOutbox::recoverInterruptedJobs() {
    std::lock_guard lock(recovery_);
    store_->recoverInterruptedJobs(startedBeforeRecovery_);
    // The flag and the set change only once the store has returned. If it throws, recovered_ stays
    // false and the ids stay, so a second call still passes them, along with those of jobs made in
    // between.
    recovered_ = true;
    startedBeforeRecovery_.clear();
}

void StoreRecorderOutbox::scheduleAuthorizationRefresh() { store_->scheduleAuthorizationRefresh(); }
std::vector<Uuid> StoreRecorderOutbox::purgeExpiredLocalData(Date now) { return store_->purgeExpiredLocalData(now); }
std::vector<DeliveredResult> StoreRecorderOutbox::deliveredResults() { return store_->deliveredResults(); }
std::vector<DeliveredResult> StoreRecorderOutbox::deliveredResults(const std::vector<Uuid>& ids) {
    return store_->deliveredResults(ids);
}
std::optional<Date> StoreRecorderOutbox::nextAudioPurgeDates() { return store_->nextAudioPurgeDates(); }
std::vector<PendingSavedDeletion> StoreRecorderOutbox::pendingSavedDeletions() { return store_->pendingSavedDeletions(); }
void StoreRecorderOutbox::removePendingSavedDeletion(const Uuid& id) { store_->removePendingSavedDeletion(id); }
std::vector<DeliveredResult> StoreRecorderOutbox::pendingSavedSyncResults() { return store_->pendingSavedSyncResults(); }
void StoreRecorderOutbox::requeueAuthorizationFailures() { store_->requeueAuthorizationFailures(); }
std::vector<LocalExportItem> StoreRecorderOutbox::localExportItems() { return store_->localExportItems(); }
// Takes no recovery_ lock and leaves the noted ids as they are; the controller's deletion starts
// its wipe only after recordingEnded has returned.
void StoreRecorderOutbox::removeAllData() { store_->removeAllData(); }

}  // namespace orvane
