// Saved access: the user's repair, the history check, the history refresh with its retry, the
// credential renewal and the repair state.

#include "recorder/RecorderController.h"

#include <algorithm>
#include <set>

#include "outbox/OutboxStoreError.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The delay is fixed: runHistoryRetry waits this long before each automatic check, however many
// checks have failed before it.
constexpr auto kHistoryRetryDelay = 15s;

const char* const kAccessStillNeedsAttention =
    "Access still needs attention. Nothing was lost; choose Repair access when you are ready to try again.";
const char* const kHistoryNotChecked = "Saved history could not be checked. It will try again automatically.";
const char* const kHistoryNeedsRepair = "Saved history is still safe, but access needs repair before it can refresh.";
const char* const kHistoryNotRefreshed = "Saved history could not finish refreshing. It will try again automatically.";
const char* const kHistoryFromCache =
    "Saved history could not finish refreshing. Showing the last available copy and trying again automatically.";

}  // namespace

// Repair and check.

QCoro::Task<> RecorderController::repairSavedAccess() {
    OwnerGuard self(this);
    // isConfiguringSaved_ is the busy flag that this method shares with enableSaved and
    // switchSavedPasskey. Each exit below that still finds the controller there must clear it,
    // otherwise all three would return at once from then on.
    if (isConfiguringSaved_) co_return;
    setIsConfiguringSaved(true);
    setSavedSetupError(std::nullopt);

    auto saved = services_.saved;
    bool enrolled = true;
    try {
        auto activate = onWorker([saved] { saved->activateSavedEnrollment(); });
        co_await activate;
    } catch (...) {
        enrolled = false;
    }
    if (!self) co_return;
    if (!enrolled) {
        setSavedSetupError(std::string(kAccessStillNeedsAttention));
        setIsConfiguringSaved(false);
        co_return;
    }
    // Has to come before checkSavedHistory below, because refreshHistory loads nothing while this
    // flag is set.
    setHistoryNeedsAuthorizationRepair(false);

    auto outbox = services_.outbox;
    bool requeued = true;
    try {
        auto requeue = onWorker([outbox] { outbox->requeueAuthorizationFailures(); });
        co_await requeue;
    } catch (...) {
        requeued = false;
    }
    if (!self) co_return;
    if (!requeued) {
        setSavedSetupError(std::string(kAccessStillNeedsAttention));
        setIsConfiguringSaved(false);
        co_return;
    }

    // The order matters: the failed jobs are requeued in the outbox first, and only then is the
    // outbox read again and a pass run over it.
    co_await refreshOutbox();
    if (!self) co_return;
    co_await runProcessingPass();
    if (!self) co_return;
    co_await checkSavedHistory();
    if (!self) co_return;
    setIsConfiguringSaved(false);
}

// Has three endings. Without an answer it shows a notice and schedules a retry; on true it runs a
// full refresh that may renew credentials once; on false it clears the error and drops a waiting
// retry. The answer is read as whether a Saved account is stored.
QCoro::Task<> RecorderController::checkSavedHistory() {
    OwnerGuard self(this);
    auto saved = services_.saved;
    // Stays empty only when the question threw, which keeps a failed check apart from a plain
    // false.
    std::optional<bool> stored;
    try {
        auto ask = onWorker([saved] { return saved->savedAccountDiffers(); });
        stored = co_await ask;
    } catch (...) {
        // answered by the retry below
    }
    if (!self) co_return;
    if (!stored) {
        setHasLoadedHistory(true);
        setHistoryNeedsAuthorizationRepair(false);
        setHistoryError(std::string(kHistoryNotChecked));
        scheduleHistoryRetry();
        co_return;
    }
    if (*stored) {
        co_await refreshHistory(true);
        co_return;
    }
    setHasLoadedHistory(true);
    setHistoryNeedsAuthorizationRepair(false);
    setHistoryError(std::nullopt);
    if (historyRetryTask_) {
        // Cancelling comes before the reset because runHistoryRetry holds its own copy of the
        // slot: emptying the member alone would let the sleep end and the check run anyway.
        historyRetryTask_->cancel();
        historyRetryTask_.reset();
    }
}

// History refresh.

QCoro::Task<> RecorderController::refreshHistory(bool allowCredentialReset) {
    OwnerGuard self(this);
    // In the repair state nothing is fetched, so no automatic path can clear that state by
    // loading. It takes one of the methods that reset the flag, such as repairSavedAccess.
    if (historyNeedsAuthorizationRepair_) {
        setHasLoadedHistory(true);
        co_return;
    }
    setIsLoadingHistory(true);
    std::exception_ptr failure;
    try {
        co_await loadHistory();
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept here and the
        // renewal runs after the block.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        setIsLoadingHistory(false);
        co_return;
    }

    if (isSavedAuthorizationFailure(failure)) {
        // This flag bounds the recursion. A call with true that is refused renews the credentials
        // and calls itself with false; if that load is refused too, it goes straight to the repair
        // state. One call thus makes at most two loads and one renewal.
        if (allowCredentialReset) {
            const bool renewed = co_await renewInstallationCredentials();
            if (!self) co_return;
            if (renewed) {
                co_await refreshHistory(false);
                if (!self) co_return;
                setIsLoadingHistory(false);
                co_return;
            }
        }
        setHasLoadedHistory(true);
        markSavedAccessNeedsRepair(kHistoryNeedsRepair);
        setIsLoadingHistory(false);
        co_return;
    }

    // Failures other than authorization are treated as passing: the repair flag is cleared and a
    // retry is scheduled, whereas the branch above stops retries.
    setHasLoadedHistory(true);
    setHistoryNeedsAuthorizationRepair(false);
    setHistoryError(std::string(kHistoryNotRefreshed));
    scheduleHistoryRetry();
    setIsLoadingHistory(false);
}

// Throws the first error met; the lists change only once the fetch and the removals of the
// recordings the service reports deleted have succeeded. A folder of such a recording whose
// record no longer holds it is no failure: removal leaves it, and the outbox's notice names it.
QCoro::Task<> RecorderController::loadHistory() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    auto saved = services_.saved;

    // Read before the fetch, so an item whose queued deletion is sent while the fetch runs is
    // still in queuedIDs and stays hidden if the fetched copy contains it.
    auto listQueued = onWorker([outbox] { return outbox->pendingSavedDeletions(); });
    const std::vector<PendingSavedDeletion> queued = co_await listQueued;
    if (!self) co_return;
    std::set<Uuid> queuedIDs;
    for (const PendingSavedDeletion& deletion : queued) queuedIDs.insert(deletion.id);

    auto fetch = onWorker([saved] { return saved->refreshHistory(); });
    DecryptedHistory history = co_await fetch;
    if (!self) co_return;

    const std::set<Uuid> deletedIDs = history.deletedIDs;
    auto removeDeleted = onWorker([outbox, deletedIDs] {
        for (const Uuid& id : deletedIDs) {
            try {
                outbox->removeJobDirectory(id);
            } catch (const OutboxStoreError& error) {
                // Not this job's folder, or gone with what is left of it named: the others go on.
                if (error.code() != OutboxStoreError::Code::jobNotFound &&
                    error.code() != OutboxStoreError::Code::removalUnfinished)
                    throw;
            }
        }
    });
    co_await removeDeleted;
    if (!self) co_return;

    // An item deleted on this computer stays hidden while its deletion is queued, even when
    // the service still returns it.
    std::vector<PipelineHistoryItem> items;
    // Items are moved out, so history.items must not be read after this loop. With A, B and C
    // fetched and B queued for deletion, the list becomes A, C.
    for (PipelineHistoryItem& item : history.items)
        if (!queuedIDs.count(item.id)) items.push_back(std::move(item));
    setHistoryItems(std::move(items));

    removeRecentResults(deletedIDs);
    JobList jobs = waitingJobs_;
    std::erase_if(jobs, [&](const OutboxJob& job) { return deletedIDs.count(job.id) > 0; });
    setWaitingJobs(std::move(jobs));
    // A delivered state whose recording was just removed would go on presenting a deleted result,
    // so it returns to idle.
    if (state_.is(State::Case::delivered) && state_.result() && deletedIDs.count(state_.result()->job.id))
        setState(State::idle());

    co_await refreshOutbox();
    if (!self) co_return;
    std::vector<Uuid> removed(deletedIDs.begin(), deletedIDs.end());
    co_await refreshRecentResults(std::move(removed));
    if (!self) co_return;

    setHasLoadedHistory(true);
    setHistoryNeedsAuthorizationRepair(false);
    // A cached copy does not count as a failure: refreshHistory sees no exception and schedules
    // nothing, so the notice and the retry have to be set here.
    if (history.fromCache) {
        setHistoryError(std::string(kHistoryFromCache));
        scheduleHistoryRetry();
        co_return;
    }
    setHistoryError(std::nullopt);
    if (historyRetryTask_) historyRetryTask_->cancel();
    historyRetryTask_.reset();
}

// Credentials and the repair state.

QCoro::Task<bool> RecorderController::renewInstallationCredentials() {
    OwnerGuard self(this);
    auto saved = services_.saved;
    bool renewed = true;
    try {
        auto reset = onWorker([saved] { saved->resetInstallationCredentials(); });
        co_await reset;
    } catch (...) {
        renewed = false;
    }
    // False means either that the reset threw or that the controller is gone, so callers test
    // their own guard before acting on the answer.
    if (!self || !renewed) co_return false;
    setHistoryNeedsAuthorizationRepair(false);
    setHistoryError(std::nullopt);
    co_return true;
}

// False covers both another kind of error and a failed renewal; syncSavedResults tells them apart
// by testing the error again.
QCoro::Task<bool> RecorderController::renewCredentialsIfUnauthorized(std::exception_ptr error) {
    if (!isSavedAuthorizationFailure(error)) co_return false;
    co_return co_await renewInstallationCredentials();
}

// Enters the repair state and drops a waiting retry, so that no timed check runs until something
// schedules one again.
void RecorderController::markSavedAccessNeedsRepair(const std::string& message) {
    setHistoryNeedsAuthorizationRepair(true);
    setHasLoadedHistory(true);
    setHistoryError(message);
    if (historyRetryTask_) {
        historyRetryTask_->cancel();
        historyRetryTask_.reset();
    }
}

void RecorderController::scheduleHistoryRetry() {
    // A filled slot means a retry is already waiting, so repeated failures never stack up several
    // timers.
    if (historyRetryTask_) return;
    auto slot = std::make_shared<TaskHandle>();
    historyRetryTask_ = slot;
    // The slot is stored before this call because the coroutine compares itself with the member.
    // The returned task is dropped; a QCoro task starts at once and runs on without it.
    runHistoryRetry(slot);
}

QCoro::Task<> RecorderController::runHistoryRetry(TaskSlot slot) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(kHistoryRetryDelay, token);
    // The cancel flag is read from the slot, which the coroutine owns by value, so it can be
    // tested even when the controller is gone.
    if (slot->cancellation.isCancelled() || !self) co_return;
    // Cleared before the check, so a check that fails can store the next retry.
    if (historyRetryTask_ == slot) historyRetryTask_.reset();
    co_await checkSavedHistory();
}

}  // namespace orvane
