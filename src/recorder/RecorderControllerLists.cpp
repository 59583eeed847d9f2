// The published copy of the outbox (unfinished jobs, counts, audio sizes), the recent results
// and the wake-up of the local purge.

#include "recorder/RecorderController.h"

#include <algorithm>

namespace orvane {

namespace {

const char* const kOutboxNeedsAttention = "The audio outbox needs attention. No audio was deleted.";
const char* const kRecentResultsFailed = "Recent clean text could not be loaded. No recording was deleted.";

}  // namespace

QCoro::Task<> RecorderController::refreshOutbox() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    JobList jobs;
    bool listed = true;
    try {
        auto work1 = onWorker([outbox] { return outbox->unfinishedJobs(); });
        jobs = co_await work1;
    } catch (...) {
        listed = false;
    }
    if (!self) co_return;
    if (!listed) {
        setState(State::failed(kOutboxNeedsAttention));
        co_return;
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const OutboxJob& a, const OutboxJob& b) { return a.createdAt > b.createdAt; });
    setWaitingJobs(std::move(jobs));
    setPendingCount(static_cast<int>(waitingJobs_.size()));

    std::optional<int64_t> syncCount;
    try {
        auto work2 = onWorker([outbox] { return outbox->pendingSavedSyncCount(); });
        syncCount = co_await work2;
    } catch (...) {
    }
    if (!self) co_return;
    if (!syncCount) {
        setState(State::failed(kOutboxNeedsAttention));
        co_return;
    }
    setPendingSyncCount(static_cast<int>(*syncCount));
    AudioSizes sizes = co_await measurePendingAudio(waitingJobs_);
    if (!self) co_return;
    setPendingAudioBytes(std::move(sizes));
}

// One size at a time, in list order; a size that cannot be read is left out.
QCoro::Task<RecorderController::AudioSizes> RecorderController::measurePendingAudio(JobList jobs) {
    auto outbox = services_.outbox;
    auto work3 = onWorker([outbox, jobs = std::move(jobs)] {
        AudioSizes sizes;
        for (const OutboxJob& job : jobs) {
            try {
                sizes[job.id] = outbox->audioFileSize(job.id);
            } catch (...) {
            }
        }
        return sizes;
    });
    co_return co_await work3;
}

void RecorderController::scheduleLocalExpiry(std::optional<Date> date) {
    if (localExpiryTask_) localExpiryTask_->cancel();
    if (!date) return;
    auto slot = std::make_shared<TaskHandle>();
    localExpiryTask_ = slot;
    runLocalExpiry(slot, delayUntil(*date));
}

QCoro::Task<> RecorderController::runLocalExpiry(TaskSlot slot, std::chrono::nanoseconds delay) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(delay, token);
    if (slot->cancellation.isCancelled() || !self) co_return;
    localExpiryTask_.reset();
    co_await refreshRecentResults();
}

QCoro::Task<> RecorderController::refreshRecentResults() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    const Date now = platform_.clock->now();
    bool ok = true;
    try {
        auto work4 = onWorker([outbox, now] { outbox->purgeExpiredLocalData(now); });
        co_await work4;
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (!ok) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    std::optional<ResultList> results;
    try {
        auto work5 = onWorker([outbox] { return outbox->deliveredResults(); });
        results = co_await work5;
    } catch (...) {
    }
    if (!self) co_return;
    if (!results) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    setRecentResults(std::move(*results));
    std::optional<Date> next;
    try {
        auto work6 = onWorker([outbox] { return outbox->nextAudioPurgeDates(); });
        next = co_await work6;
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (!ok) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    scheduleLocalExpiry(next);
}

}  // namespace orvane
