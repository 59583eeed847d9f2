#pragma once
// Fakes of the services the controller reaches, for its tests: each records its calls in a
// shared call log, answers what the test scripted, and can hold a call open on a gate until
// the test opens it, so interleavings are tested deliberately. The outbox is the real store
// (through ScriptedRecorderOutbox, which can fail chosen operations).

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recorder/RecorderOutbox.h"
#include "recorder/RecorderProcessor.h"
#include "recorder/RecorderServiceClient.h"

namespace orvane::testing {

// The calls of every fake in the order they happened (any thread).
class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;
    void clear();
    size_t count(const std::string& call) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Holds the calls that pass it while it is closed.
class Gate {
public:
    void close();
    void open();
    // Called inside a faked operation: counts the arrival and waits while the gate is closed.
    void pass();
    size_t arrivals() const;
    size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    size_t arrivals_ = 0;
    size_t waiting_ = 0;
};

class FakeRecorderProcessor final : public RecorderProcessor {
public:
    struct Pass {
        std::vector<OutboxProcessorEvent> events;
        std::optional<Date> answer;
    };

    explicit FakeRecorderProcessor(CallLog& log) : log_(log) {}

    // Taken by the next pass that runs the processor; a pass with nothing queued sends no
    // event and answers `idleAnswer`.
    void queuePass(Pass pass);
    void setIdleAnswer(std::optional<Date> answer);
    // What a call answers while another pass runs (as the real processor: at once).
    void setBusyAnswer(std::optional<Date> answer);

    // A running pass waits here before it sends its events.
    Gate gate;

    size_t passesRun() const;
    size_t busyAnswers() const;
    std::vector<bool> connectedArguments() const;
    size_t preparations() const;
    size_t finishes() const;
    bool isCanceled(const Uuid& id) const;
    // The id sets handed to removeCachedHistoryItems, failed calls included.
    std::vector<std::set<Uuid>> cacheRemovals() const;
    // Every cache removal fails; false also forgets failCacheRemovalFor.
    void setCacheRemovalFails(bool fails);
    // A cache removal that names `id` fails.
    void failCacheRemovalFor(const Uuid& id);

    std::optional<Date> processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                           const CancellationToken& task) override;
    void prepareForLocalDeletion() override;
    void finishLocalDeletion() override;
    void markCanceled(const Uuid& jobID) override;
    void clearCanceled(const Uuid& jobID) override;
    void removeCachedHistoryItems(const std::set<Uuid>& ids) override;

private:
    CallLog& log_;
    mutable std::mutex mutex_;
    std::set<Uuid> canceled_;
    std::vector<std::set<Uuid>> cacheRemovals_;
    bool cacheRemovalFails_ = false;
    std::set<Uuid> cacheRemovalFailing_;
    std::deque<Pass> queued_;
    std::optional<Date> idleAnswer_;
    std::optional<Date> busyAnswer_;
    bool running_ = false;
    size_t passesRun_ = 0;
    size_t busyAnswers_ = 0;
    std::vector<bool> connected_;
    size_t preparations_ = 0;
    size_t finishes_ = 0;
};

class FakeRecorderPipeline final : public RecorderPipeline {
public:
    explicit FakeRecorderPipeline(CallLog& log) : log_(log) {}
    void setReachable(bool reachable);
    size_t fetches() const;
    Gate gate;

    void fetchRoutingPolicy() override;

private:
    CallLog& log_;
    mutable std::mutex mutex_;
    bool reachable_ = true;
    size_t fetches_ = 0;
};

class FakeRecorderIdentity final : public RecorderIdentity {
public:
    explicit FakeRecorderIdentity(CallLog& log) : log_(log) {}
    void setReceipt(std::optional<AccountDeletionReceipt> receipt);
    void setFails(bool fails);

    // A deletion begun and awaiting its receipt (a receipt set implies one).
    void setPending(bool pending);

    std::optional<AccountDeletionReceipt> resumeAccountDeletion() override;
    bool hasPendingAccountDeletion() override;

    // The receipt's request waits here.
    Gate gate;

private:
    CallLog& log_;
    std::mutex mutex_;
    std::optional<AccountDeletionReceipt> receipt_;
    bool pending_ = false;
    bool fails_ = false;
};

// The real outbox, with chosen operations failing (std::runtime_error, or a given error) and
// one operation that can be held on a gate. Operations are named as in the interface.
class ScriptedRecorderOutbox final : public RecorderOutbox {
public:
    ScriptedRecorderOutbox(std::shared_ptr<RecorderOutbox> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}

    void fail(const std::string& operation);
    void failWith(const std::string& operation, std::exception_ptr error);
    // The `call`-th call of `operation` from now fails (counted from 1); the others succeed.
    void failOnCall(const std::string& operation, size_t call);
    void succeed(const std::string& operation);
    // Holds `operation` on `gate` (one operation at a time).
    void hold(const std::string& operation);
    Gate gate;

    PreparedRecording prepareRecording(OutboxJob::Retention retention, OutboxJob::RequestedOutput requestedOutput,
                                       ProcessingPrivacy processingPrivacy, const std::string& localeIdentifier,
                                       const PipelineRoutingPolicy& routingPolicy) override;
    std::vector<OutboxJob> allJobs() override;
    std::vector<OutboxJob> unfinishedJobs() override;
    // What the inner outbox's last listing left out; not logged, as it reads no file.
    OutboxStore::EntryList unreadableEntries() override { return inner_->unreadableEntries(); }
    bool retryUnreadableEntries() override { return inner_->retryUnreadableEntries(); }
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
    // Logged as "outbox.deliveredResultsOf".
    std::vector<DeliveredResult> deliveredResults(const std::vector<Uuid>& ids) override;
    std::optional<Date> nextAudioPurgeDates() override;
    std::vector<PendingSavedDeletion> pendingSavedDeletions() override;
    void removePendingSavedDeletion(const Uuid& id) override;
    std::vector<DeliveredResult> pendingSavedSyncResults() override;
    void requeueAuthorizationFailures() override;
    std::vector<LocalExportItem> localExportItems() override;
    void removeAllData() override;

private:
    void enter(const std::string& operation);

    std::shared_ptr<RecorderOutbox> inner_;
    CallLog& log_;
    std::mutex mutex_;
    std::map<std::string, std::exception_ptr> failing_;
    std::map<std::string, size_t> failingCall_;
    std::string held_;
};

}  // namespace orvane::testing
