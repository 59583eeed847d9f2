// Keeping Saved in step after processing: the queued cloud deletions and the sync of delivered
// Saved results and their text versions.

#include "recorder/RecorderController.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Failed Saved steps come back after a fixed delay, not a growing one.
constexpr auto kSavedRetryDelay = 15s;

// How one step ended: its error, or none. (A coroutine cannot answer an exception_ptr itself.)
struct StepOutcome {
    std::exception_ptr error;
};

const char* const kDeletionNeedsAttention = "A saved deletion needs attention. No text was restored.";
const char* const kSyncNeedsRepair =
    "Saved text is safe on this computer, but access needs repair before it can sync. Choose Repair access once; "
    "routine recording will not ask again.";

}  // namespace

// Queued Saved deletions.

QCoro::Task<std::optional<Date>> RecorderController::sendPendingSavedDeletions() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    auto saved = services_.saved;
    // The date is worked out when the lambda is called, so the delay counts from the end of a run:
    // one that ends at 10:00:20 answers 10:00:35. It reads the controller's clock, so self must be
    // tested first.
    auto retryDate = [this] { return std::optional<Date>(platform_.clock->now() + kSavedRetryDelay); };

    // Empty means that listing failed, which asks for a retry; a list with no entries means there
    // is nothing to send.
    std::optional<std::vector<PendingSavedDeletion>> queued;
    try {
        auto list = onWorker([outbox] { return outbox->pendingSavedDeletions(); });
        queued = co_await list;
    } catch (...) {
    }
    if (!self) co_return std::nullopt;
    if (!queued) {
        setState(State::failed(kDeletionNeedsAttention));
        co_return retryDate();
    }
    setPendingDeletionCount(static_cast<int>(queued->size()));

    std::set<Uuid> ids;
    for (const PendingSavedDeletion& deletion : *queued) ids.insert(deletion.id);
    bool uncached = true;
    try {
        // All queued items leave the cached history before the first one is sent. If this fails,
        // the run ends with a retry date and nothing has been sent.
        auto uncache = onWorker([saved, ids] { saved->removeCachedHistoryItems(ids); });
        co_await uncache;
    } catch (...) {
        uncached = false;
    }
    if (!self) co_return std::nullopt;
    if (!uncached) {
        setState(State::failed(kDeletionNeedsAttention));
        co_return retryDate();
    }
    if (queued->empty()) co_return std::nullopt;

    // The outcome of the last item that failed decides whether to come back.
    bool retry = false;
    for (const PendingSavedDeletion& deletion : *queued) {
        const Uuid id = deletion.id;
        // Runs overlap (a pass and a deletion action, or several deletions): one sends each item.
        if (!savedDeletionsSending_.insert(id).second) continue;
        // Releases the id however the iteration ends, including each continue and early return; a
        // leftover id would make later runs skip that item. The set belongs to the controller, so
        // the owner is tested before it is touched.
        struct Sending {
            const decltype(self)& owner;
            std::set<Uuid>& sending;
            Uuid id;
            ~Sending() {
                if (owner) sending.erase(id);
            }
        } sendingGuard{self, savedDeletionsSending_, id};
        // Captures by reference, which holds because each call is awaited inside this iteration.
        // It is a lambda so that the same step can run a second time after a renewal.
        auto sendOne = [&]() -> QCoro::Task<StepOutcome> {
            std::exception_ptr error;
            try {
                auto send = onWorker([saved, outbox, id] {
                    // A run that listed the queue earlier may reach an item another run has sent since.
                    const std::vector<PendingSavedDeletion> still = outbox->pendingSavedDeletions();
                    // An item no longer queued ends without an error and is counted as a success.
                    if (std::none_of(still.begin(), still.end(), [&](const auto& d) { return d.id == id; })) return;
                    // The service deletes first and the queue entry goes second. If the deletion
                    // throws, the entry remains for a later run; the other way round, the request
                    // would be lost.
                    saved->deleteSavedItem(id);
                    outbox->removePendingSavedDeletion(id);
                });
                co_await send;
            } catch (...) {
                error = std::current_exception();
            }
            co_return StepOutcome{error};
        };
        StepOutcome outcome = co_await sendOne();
        std::exception_ptr failure = outcome.error;
        if (!self) co_return std::nullopt;
        // A refused item gets one renewal and one second try. Only a failed renewal or a second
        // refusal leads to the repair state; another error on the second try asks for a retry
        // below.
        if (failure && isSavedAuthorizationFailure(failure)) {
            const bool renewed = co_await renewInstallationCredentials();
            if (!self) co_return std::nullopt;
            if (!renewed) {
                markSavedAccessNeedsRepair(kSyncNeedsRepair);
                // Overrides a retry wanted by an earlier item. If A fails on the network and B
                // then needs repair, the run answers no date; in the reverse order it answers one.
                // Successes leave the value alone.
                retry = false;
                continue;
            }
            outcome = co_await sendOne();
            failure = outcome.error;
            if (!self) co_return std::nullopt;
            if (failure && isSavedAuthorizationFailure(failure)) {
                markSavedAccessNeedsRepair(kSyncNeedsRepair);
                retry = false;
                continue;
            }
        }
        if (failure) {
            retry = true;
            continue;
        }
        setPendingDeletionCount(std::max(0, pendingDeletionCount_ - 1));
    }

    // Runs overlap (a pass and a deletion action), and each counts its own successes down:
    // the count the page shows is taken from what is still queued.
    std::optional<size_t> remaining;
    try {
        auto recount = onWorker([outbox] { return outbox->pendingSavedDeletions().size(); });
        remaining = co_await recount;
    } catch (...) {
    }
    if (!self) co_return std::nullopt;
    // When the recount fails, the value counted down in the loop stays.
    if (remaining) setPendingDeletionCount(static_cast<int>(*remaining));
    co_return retry ? retryDate() : std::nullopt;
}

// Sync of delivered Saved results.

QCoro::Task<std::optional<Date>> RecorderController::syncSavedResults() {
    OwnerGuard self(this);
    if (historyNeedsAuthorizationRepair_) co_return std::nullopt;
    auto saved = services_.saved;
    auto outbox = services_.outbox;
    auto retryDate = [this] { return std::optional<Date>(platform_.clock->now() + kSavedRetryDelay); };

    // Set by a flush that reports a change or by any result synced below; it decides whether
    // history is refreshed once at the end.
    bool changed = false;
    bool retry = false;
    std::exception_ptr flushFailure;
    try {
        auto flush = onWorker([saved] { return saved->flushPendingSavedVersions(); });
        changed = co_await flush;
    } catch (...) {
        flushFailure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    if (flushFailure) {
        const bool renewed = co_await renewCredentialsIfUnauthorized(flushFailure);
        if (!self) co_return std::nullopt;
        if (renewed) {
            // The flush is not repeated with the new credentials in this run; the returned date
            // brings it back.
            retry = true;
        } else if (isSavedAuthorizationFailure(flushFailure)) {
            markSavedAccessNeedsRepair(kSyncNeedsRepair);
            retry = false;
        } else {
            retry = true;
        }
    }

    std::optional<std::vector<DeliveredResult>> pending;
    try {
        auto list = onWorker([outbox] { return outbox->pendingSavedSyncResults(); });
        pending = co_await list;
    } catch (...) {
    }
    if (!self) co_return std::nullopt;
    if (!pending) co_return retryDate();

    for (const DeliveredResult& result : *pending) {
        auto syncOne = [&]() -> QCoro::Task<StepOutcome> {
            std::exception_ptr error;
            try {
                auto sync = onWorker([saved, result] { return saved->syncSavedResult(result); });
                DeliveredResult synced = co_await sync;
                // Tested inside the lambda as well, because the lines below change the controller
                // right after an await.
                if (self) {
                    replaceDeliveredResult(synced);
                    changed = true;
                }
            } catch (...) {
                error = std::current_exception();
            }
            co_return StepOutcome{error};
        };
        StepOutcome outcome = co_await syncOne();
        std::exception_ptr failure = outcome.error;
        if (!self) co_return std::nullopt;
        if (!failure) continue;
        if (!isSavedAuthorizationFailure(failure)) {
            retry = true;
            continue;
        }
        const bool renewed = co_await renewInstallationCredentials();
        if (!self) co_return std::nullopt;
        if (renewed) {
            outcome = co_await syncOne();
            failure = outcome.error;
            if (!self) co_return std::nullopt;
            if (!failure) continue;
        }
        // Reached when the renewal failed or when the second try failed with an error of any kind.
        markSavedAccessNeedsRepair(kSyncNeedsRepair);
        retry = false;
    }

    if (changed) {
        // One refresh covers all the results synced above. If the loop left the repair flag set,
        // refreshHistory returns without fetching.
        co_await refreshHistory(true);
        if (!self) co_return std::nullopt;
    }
    co_return retry ? retryDate() : std::nullopt;
}

// Swaps in the synced copy where the result is already shown. One that has left the recent list
// during the sync is not put back, and the delivered state changes only if it holds the same job,
// keeping its method.
void RecorderController::replaceDeliveredResult(const DeliveredResult& result) {
    const bool listed = std::any_of(recentResults_.begin(), recentResults_.end(),
                                    [&](const DeliveredResult& entry) { return entry.job.id == result.job.id; });
    if (listed) putRecentResult(result);
    if (state_.is(State::Case::delivered) && state_.result() && state_.result()->job.id == result.job.id)
        setState(State::delivered(result, state_.method()));
}

}  // namespace orvane
