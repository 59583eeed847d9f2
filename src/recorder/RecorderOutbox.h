#pragma once
// What the controller uses of the outbox store, and the adapter over the real store. Every
// operation blocks and is called from a worker thread, never from the main thread; failures
// are the store's own exceptions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/OutboxStore.h"

namespace orvane {

class RecorderOutbox {
public:
    virtual ~RecorderOutbox() = default;

    virtual PreparedRecording prepareRecording(OutboxJob::Retention retention,
                                               OutboxJob::RequestedOutput requestedOutput,
                                               ProcessingPrivacy processingPrivacy,
                                               const std::string& localeIdentifier,
                                               const PipelineRoutingPolicy& routingPolicy) = 0;
    virtual std::vector<OutboxJob> allJobs() = 0;
    virtual std::vector<OutboxJob> unfinishedJobs() = 0;
    // Reads ahead what the listings will ask for (OutboxStore::readRecordsAhead); an outbox
    // that reads nothing ahead does nothing.
    virtual void readRecordsAhead() {}
    // The job folders left out of the listings because they could not be used, in path order;
    // never null. The same list is handed out until it changes.
    virtual OutboxStore::EntryList unreadableEntries() = 0;
    // Tries those folders again; answers whether any of them is no longer left out.
    virtual bool retryUnreadableEntries() = 0;
    virtual int64_t pendingSavedSyncCount() = 0;
    virtual int64_t audioFileSize(const Uuid& id) = 0;

    virtual void markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                                       std::optional<OutboxJob::FailureStage> failureStage,
                                       std::optional<OutboxJob::ProcessingReason> reason) = 0;
    virtual void markEmptyCapture(const Uuid& id, double durationSeconds) = 0;
    virtual void markActionRequired(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                                    std::optional<OutboxJob::ProcessingReason> reason) = 0;
    virtual void removeJobDirectory(const Uuid& id) = 0;
    virtual void useAutomaticProcessing(const Uuid& id) = 0;
    virtual void cancel(const Uuid& id) = 0;
    // The job directory joined with the record's audio file name; existence is not tested.
    virtual std::filesystem::path audioURL(const Uuid& id) = 0;
    // Removes a delivered job, queueing the deletion of its Saved copy first when one may exist.
    virtual void deleteDeliveredJob(const Uuid& id) = 0;
    // The first queueing of an id wins.
    virtual void queueSavedDeletion(const Uuid& id, Date queuedAt) = 0;

    // The launch recovery: a job this outbox created is never taken for one a crash interrupted,
    // whatever its date (dates are stored to the second, and a recording cut by a crash may be
    // stored with the launch's own second).
    virtual void recoverInterruptedJobs() = 0;
    virtual void scheduleAuthorizationRefresh() = 0;

    // Answers the jobs whose local data it took.
    virtual std::vector<Uuid> purgeExpiredLocalData(Date now) = 0;
    virtual std::vector<DeliveredResult> deliveredResults() = 0;
    // The delivered results among `ids` only, in the order of the whole list.
    virtual std::vector<DeliveredResult> deliveredResults(const std::vector<Uuid>& ids) = 0;
    virtual std::optional<Date> nextAudioPurgeDates() = 0;

    // Saved bookkeeping and the data lifecycle.
    virtual std::vector<PendingSavedDeletion> pendingSavedDeletions() = 0;
    virtual void removePendingSavedDeletion(const Uuid& id) = 0;
    virtual std::vector<DeliveredResult> pendingSavedSyncResults() = 0;
    virtual void requeueAuthorizationFailures() = 0;
    virtual std::vector<LocalExportItem> localExportItems() = 0;
    virtual void removeAllData() = 0;
};

// The controller's outbox over the application's OutboxStore.
class StoreRecorderOutbox final : public RecorderOutbox {
public:
    explicit StoreRecorderOutbox(std::shared_ptr<OutboxStore> store) : store_(std::move(store)) {}

    const std::shared_ptr<OutboxStore>& store() const { return store_; }

    PreparedRecording prepareRecording(OutboxJob::Retention retention, OutboxJob::RequestedOutput requestedOutput,
                                       ProcessingPrivacy processingPrivacy, const std::string& localeIdentifier,
                                       const PipelineRoutingPolicy& routingPolicy) override;
    std::vector<OutboxJob> allJobs() override;
    std::vector<OutboxJob> unfinishedJobs() override;
    void readRecordsAhead() override;
    OutboxStore::EntryList unreadableEntries() override;
    bool retryUnreadableEntries() override;
    int64_t pendingSavedSyncCount() override;
    int64_t audioFileSize(const Uuid& id) override;
    void markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                               std::optional<OutboxJob::FailureStage> failureStage,
                               std::optional<OutboxJob::ProcessingReason> reason) override;
    void markEmptyCapture(const Uuid& id, double durationSeconds) override;
    void markActionRequired(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                            std::optional<OutboxJob::ProcessingReason> reason) override;
    void removeJobDirectory(const Uuid& id) override;
    void useAutomaticProcessing(const Uuid& id) override;
    void cancel(const Uuid& id) override;
    std::filesystem::path audioURL(const Uuid& id) override;
    void deleteDeliveredJob(const Uuid& id) override;
    void queueSavedDeletion(const Uuid& id, Date queuedAt) override;
    void recoverInterruptedJobs() override;
    void scheduleAuthorizationRefresh() override;
    std::vector<Uuid> purgeExpiredLocalData(Date now) override;
    std::vector<DeliveredResult> deliveredResults() override;
    std::vector<DeliveredResult> deliveredResults(const std::vector<Uuid>& ids) override;
    std::optional<Date> nextAudioPurgeDates() override;
    std::vector<PendingSavedDeletion> pendingSavedDeletions() override;
    void removePendingSavedDeletion(const Uuid& id) override;
    std::vector<DeliveredResult> pendingSavedSyncResults() override;
    void requeueAuthorizationFailures() override;
    std::vector<LocalExportItem> localExportItems() override;
    void removeAllData() override;

private:
    std::shared_ptr<OutboxStore> store_;
    // Held across a creation and across the recovery, so no job is made while the recovery
    // looks and each job made before it is known to it.
    std::mutex recovery_;
    std::set<Uuid> startedBeforeRecovery_;
    bool recovered_ = false;
};

}  // namespace orvane
