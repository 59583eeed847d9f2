/*
 * Provides the thread-safe call log and gate that the recorder fakes share, and the fakes for the
 * processor, the service client, the identity and the outbox. A test sets answers or failures, the
 * controller calls the fake, and the test then reads the log, the counters or the recorded
 * arguments. A closed gate stops a call midway so that a test can act during it, which is why the
 * fakes do not hold their own mutex while passing one. The outbox differs from the others: it
 * forwards to an inner outbox, after enter() has logged the call and applied any scripted hold or
 * failure.
 */
#include "support/recorder/FakeRecorderServices.h"

#include <algorithm>
#include <stdexcept>

namespace orvane::testing {

// The log has its own mutex and calls nothing else while holding it, so a fake may add to it with
// its own mutex locked, as the processor's busy path does.
void CallLog::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Compares whole strings: "saved.deleteSavedItem" is counted only when spelled exactly so, with no
// prefix matching.
size_t CallLog::count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void Gate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// The gate stays open for later arrivals until close() is called again; it does not let through
// just one call.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    // Wakes the whole group of waiters, since more than one thread may be held at the same gate.
    changed_.notify_all();
}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    // Arrivals are counted even when the gate is open and are not taken back on leaving. Both
    // counters change under the lock before the wait, so a thread seen in waiting() has already
    // reached the gate.
    ++arrivals_;
    ++waiting_;
    // The condition is checked again on each wake-up, so a spurious wake-up, or a close() that
    // comes before the thread has woken, keeps it waiting.
    changed_.wait(lock, [&] { return !closed_; });
    --waiting_;
}

size_t Gate::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

size_t Gate::waiting() const {
    std::lock_guard lock(mutex_);
    // Woken threads lower the counter one by one as they get the lock, so an open gate reports 0
    // at once instead of a number still falling.
    return closed_ ? waiting_ : 0;
}

// Processor.

void FakeRecorderProcessor::queuePass(Pass pass) {
    // Passes are used up in order, one for each call that is not answered as busy.
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(pass));
}

// The answer of a pass that finds the queue empty. It is read when the pass starts, so a change
// made while the pass is held applies to the next one.
void FakeRecorderProcessor::setIdleAnswer(std::optional<Date> answer) {
    std::lock_guard lock(mutex_);
    idleAnswer_ = answer;
}

void FakeRecorderProcessor::setBusyAnswer(std::optional<Date> answer) {
    std::lock_guard lock(mutex_);
    busyAnswer_ = answer;
}

// Counted when a pass starts, so one held at the gate is already included.
size_t FakeRecorderProcessor::passesRun() const {
    std::lock_guard lock(mutex_);
    return passesRun_;
}

size_t FakeRecorderProcessor::busyAnswers() const {
    std::lock_guard lock(mutex_);
    return busyAnswers_;
}

// Has one entry per call, busy ones included: two passes and one busy answer leave three entries.
std::vector<bool> FakeRecorderProcessor::connectedArguments() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

size_t FakeRecorderProcessor::preparations() const {
    std::lock_guard lock(mutex_);
    return preparations_;
}

size_t FakeRecorderProcessor::finishes() const {
    std::lock_guard lock(mutex_);
    return finishes_;
}

// Allows one pass at a time. The first caller takes a queued pass, waits at the gate, delivers the
// events and returns the pass's answer; a call arriving meanwhile gets the busy answer and leaves
// the queue alone. The cancellation token is ignored, so only opening the gate releases a held
// pass.
std::optional<Date> FakeRecorderProcessor::processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                                              const CancellationToken&) {
    Pass pass;
    {
        std::lock_guard lock(mutex_);
        connected_.push_back(isConnected);
        if (running_) {
            ++busyAnswers_;
            log_.add("processor.busy");
            return busyAnswer_;
        }
        running_ = true;
        ++passesRun_;
        if (!queued_.empty()) {
            pass = std::move(queued_.front());
            queued_.pop_front();
        } else {
            pass.answer = idleAnswer_;
        }
    }
    log_.add("processor.processPendingJobs");
    gate.pass();
    // Events are delivered without the mutex, so a handler may call back into this fake.
    // `running_` is still true here, so a nested processPendingJobs() is answered as busy.
    for (const auto& event : pass.events) onEvent(event);
    std::lock_guard lock(mutex_);
    running_ = false;
    return pass.answer;
}

// Only logged and counted: a pass that is under way or held carries on.
void FakeRecorderProcessor::prepareForLocalDeletion() {
    log_.add("processor.prepareForLocalDeletion");
    std::lock_guard lock(mutex_);
    ++preparations_;
}

void FakeRecorderProcessor::finishLocalDeletion() {
    log_.add("processor.finishLocalDeletion");
    std::lock_guard lock(mutex_);
    ++finishes_;
}

bool FakeRecorderProcessor::isCanceled(const Uuid& id) const {
    std::lock_guard lock(mutex_);
    return canceled_.count(id) > 0;
}

std::vector<std::set<Uuid>> FakeRecorderProcessor::cacheRemovals() const {
    std::lock_guard lock(mutex_);
    return cacheRemovals_;
}

// Passing false is a full reset that also forgets the ids given to failCacheRemovalFor().
void FakeRecorderProcessor::setCacheRemovalFails(bool fails) {
    std::lock_guard lock(mutex_);
    cacheRemovalFails_ = fails;
    if (!fails) cacheRemovalFailing_.clear();
}

// The id keeps failing on later removals as well, until setCacheRemovalFails(false).
void FakeRecorderProcessor::failCacheRemovalFor(const Uuid& id) {
    std::lock_guard lock(mutex_);
    cacheRemovalFailing_.insert(id);
}

void FakeRecorderProcessor::markCanceled(const Uuid& jobID) {
    log_.add("processor.markCanceled");
    std::lock_guard lock(mutex_);
    canceled_.insert(jobID);
}

// Clearing an id that was not marked changes nothing but is still logged.
void FakeRecorderProcessor::clearCanceled(const Uuid& jobID) {
    log_.add("processor.clearCanceled");
    std::lock_guard lock(mutex_);
    canceled_.erase(jobID);
}

void FakeRecorderProcessor::removeCachedHistoryItems(const std::set<Uuid>& ids) {
    log_.add("processor.removeCachedHistoryItems");
    std::lock_guard lock(mutex_);
    // The attempt is recorded before it can fail. With B set to fail, removing {A, B} stores both
    // ids and then throws for the set as a whole.
    cacheRemovals_.push_back(ids);
    bool fails = cacheRemovalFails_;
    for (const Uuid& id : ids) fails = fails || cacheRemovalFailing_.count(id) > 0;
    if (fails) throw std::runtime_error("the history cache could not be written");
}

// Service client and identity.

void FakeRecorderPipeline::setReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
}

size_t FakeRecorderPipeline::fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
}

void FakeRecorderPipeline::fetchRoutingPolicy() {
    log_.add("pipeline.fetchRoutingPolicy");
    gate.pass();
    std::lock_guard lock(mutex_);
    // Counted after the gate and before the failure: a held fetch is not yet included, an
    // unreachable one is. Reachability is also read here, so a test can change it while the fetch
    // is held.
    ++fetches_;
    if (!reachable_) throw std::runtime_error("the service is not reachable");
}

void FakeRecorderIdentity::setReceipt(std::optional<AccountDeletionReceipt> receipt) {
    std::lock_guard lock(mutex_);
    receipt_ = std::move(receipt);
}

void FakeRecorderIdentity::setFails(bool fails) {
    std::lock_guard lock(mutex_);
    fails_ = fails;
}

void FakeRecorderIdentity::setPending(bool pending) {
    std::lock_guard lock(mutex_);
    pending_ = pending;
}

// A stored receipt alone counts as pending. setPending(true) without a receipt gives a deletion
// that is pending but whose resumption returns nullopt. This query is not logged.
bool FakeRecorderIdentity::hasPendingAccountDeletion() {
    std::lock_guard lock(mutex_);
    return pending_ || receipt_.has_value();
}

std::optional<AccountDeletionReceipt> FakeRecorderIdentity::resumeAccountDeletion() {
    log_.add("identity.resumeAccountDeletion");
    gate.pass();
    std::lock_guard lock(mutex_);
    // Failure takes precedence over a stored receipt. The receipt is not used up, so a later
    // successful resumption returns it again.
    if (fails_) throw std::runtime_error("the deletion receipt could not be fetched");
    return receipt_;
}

// Outbox.

void ScriptedRecorderOutbox::fail(const std::string& operation) {
    failWith(operation, std::make_exception_ptr(std::runtime_error("scripted failure of " + operation)));
}

// Fails each later call of the operation until succeed(), unlike failOnCall(), which fails one
// call.
void ScriptedRecorderOutbox::failWith(const std::string& operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failing_[operation] = std::move(error);
}

// Counts from the next call on: 1 fails the next call, 3 lets two through and fails the third.
// `call` must be at least 1, because the count is lowered before it is compared with zero.
void ScriptedRecorderOutbox::failOnCall(const std::string& operation, size_t call) {
    std::lock_guard lock(mutex_);
    failingCall_[operation] = call;
}

// Clears both the lasting failure and the counted one, but leaves a hold in place.
void ScriptedRecorderOutbox::succeed(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failing_.erase(operation);
    failingCall_.erase(operation);
}

void ScriptedRecorderOutbox::hold(const std::string& operation) {
    std::lock_guard lock(mutex_);
    held_ = operation;
}

// Runs before the inner outbox is reached, so a scripted failure leaves the stored data untouched.
// The outcome is chosen before the gate, so succeed() called during a hold does not save the
// waiting call.
void ScriptedRecorderOutbox::enter(const std::string& operation) {
    log_.add("outbox." + operation);
    std::exception_ptr error;
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = held_ == operation;
        auto found = failing_.find(operation);
        if (found != failing_.end()) error = found->second;
        auto counted = failingCall_.find(operation);
        // The count goes down even on calls that a lasting failure already ends. Once it reaches
        // zero the entry is erased, so later calls are not affected, and its error replaces the
        // lasting one for this call.
        if (counted != failingCall_.end() && --counted->second == 0) {
            failingCall_.erase(counted);
            error = std::make_exception_ptr(std::runtime_error("scripted failure of " + operation));
        }
    }
    if (held) gate.pass();
    if (error) std::rethrow_exception(error);
}

PreparedRecording ScriptedRecorderOutbox::prepareRecording(OutboxJob::Retention retention,
                                                           OutboxJob::RequestedOutput requestedOutput,
                                                           ProcessingPrivacy processingPrivacy,
                                                           const std::string& localeIdentifier,
                                                           const PipelineRoutingPolicy& routingPolicy) {
    enter("prepareRecording");
    return inner_->prepareRecording(retention, requestedOutput, processingPrivacy, localeIdentifier, routingPolicy);
}

std::vector<OutboxJob> ScriptedRecorderOutbox::allJobs() {
    enter("allJobs");
    return inner_->allJobs();
}

std::vector<OutboxJob> ScriptedRecorderOutbox::unfinishedJobs() {
    enter("unfinishedJobs");
    return inner_->unfinishedJobs();
}

int64_t ScriptedRecorderOutbox::pendingSavedSyncCount() {
    enter("pendingSavedSyncCount");
    return inner_->pendingSavedSyncCount();
}

int64_t ScriptedRecorderOutbox::audioFileSize(const Uuid& id) {
    enter("audioFileSize");
    return inner_->audioFileSize(id);
}

void ScriptedRecorderOutbox::markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                                                   std::optional<OutboxJob::FailureStage> failureStage,
                                                   std::optional<OutboxJob::ProcessingReason> reason) {
    enter("markWaitingForNetwork");
    inner_->markWaitingForNetwork(id, durationSeconds, failureStage, std::move(reason));
}

void ScriptedRecorderOutbox::markEmptyCapture(const Uuid& id, double durationSeconds) {
    enter("markEmptyCapture");
    inner_->markEmptyCapture(id, durationSeconds);
}

void ScriptedRecorderOutbox::markActionRequired(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                                                std::optional<OutboxJob::ProcessingReason> reason) {
    enter("markActionRequired");
    inner_->markActionRequired(id, failureStage, std::move(reason));
}

void ScriptedRecorderOutbox::removeJobDirectory(const Uuid& id) {
    enter("removeJobDirectory");
    inner_->removeJobDirectory(id);
}

void ScriptedRecorderOutbox::useAutomaticProcessing(const Uuid& id) {
    enter("useAutomaticProcessing");
    inner_->useAutomaticProcessing(id);
}

void ScriptedRecorderOutbox::cancel(const Uuid& id) {
    enter("cancel");
    inner_->cancel(id);
}

std::filesystem::path ScriptedRecorderOutbox::audioURL(const Uuid& id) {
    enter("audioURL");
    return inner_->audioURL(id);
}

void ScriptedRecorderOutbox::deleteDeliveredJob(const Uuid& id) {
    enter("deleteDeliveredJob");
    inner_->deleteDeliveredJob(id);
}

void ScriptedRecorderOutbox::queueSavedDeletion(const Uuid& id, Date queuedAt) {
    enter("queueSavedDeletion");
    inner_->queueSavedDeletion(id, queuedAt);
}

void ScriptedRecorderOutbox::recoverInterruptedJobs() {
    enter("recoverInterruptedJobs");
    inner_->recoverInterruptedJobs();
}

void ScriptedRecorderOutbox::scheduleAuthorizationRefresh() {
    enter("scheduleAuthorizationRefresh");
    inner_->scheduleAuthorizationRefresh();
}

std::vector<Uuid> ScriptedRecorderOutbox::purgeExpiredLocalData(Date now) {
    enter("purgeExpiredLocalData");
    return inner_->purgeExpiredLocalData(now);
}

std::vector<DeliveredResult> ScriptedRecorderOutbox::deliveredResults() {
    enter("deliveredResults");
    return inner_->deliveredResults();
}

std::vector<DeliveredResult> ScriptedRecorderOutbox::deliveredResults(const std::vector<Uuid>& ids) {
    // Has a name of its own, so a test can fail, hold or count this overload apart from the one
    // that returns all results.
    enter("deliveredResultsOf");
    return inner_->deliveredResults(ids);
}

std::optional<Date> ScriptedRecorderOutbox::nextAudioPurgeDates() {
    enter("nextAudioPurgeDates");
    return inner_->nextAudioPurgeDates();
}

std::vector<PendingSavedDeletion> ScriptedRecorderOutbox::pendingSavedDeletions() {
    enter("pendingSavedDeletions");
    return inner_->pendingSavedDeletions();
}

void ScriptedRecorderOutbox::removePendingSavedDeletion(const Uuid& id) {
    enter("removePendingSavedDeletion");
    inner_->removePendingSavedDeletion(id);
}

std::vector<DeliveredResult> ScriptedRecorderOutbox::pendingSavedSyncResults() {
    enter("pendingSavedSyncResults");
    return inner_->pendingSavedSyncResults();
}

void ScriptedRecorderOutbox::requeueAuthorizationFailures() {
    enter("requeueAuthorizationFailures");
    inner_->requeueAuthorizationFailures();
}

std::vector<LocalExportItem> ScriptedRecorderOutbox::localExportItems() {
    enter("localExportItems");
    return inner_->localExportItems();
}

void ScriptedRecorderOutbox::removeAllData() {
    // A failure scripted here stands for a wipe that did not start: the inner outbox still has its
    // data afterwards.
    enter("removeAllData");
    inner_->removeAllData();
}

}  // namespace orvane::testing
