// Processing passes, the retry wake-up and the processor's events.

#include "recorder/RecorderController.h"

#include <atomic>

namespace orvane {

QCoro::Task<> RecorderController::runProcessingPass() {
    OwnerGuard self(this);
    if (isDeletingEverything_) co_return;
    if (retryTask_) retryTask_->cancel();
    co_await retryRecordUpdates();
    if (!self) co_return;
    const bool connected = co_await isNetworkSatisfied();
    if (!self) co_return;

    const Date passStart = platform_.clock->now();
    const uint64_t deletionsBegun = deletionsBegun_;
    auto eventCount = std::make_shared<std::atomic<int64_t>>(0);
    auto processor = services_.processor;
    auto channel = events_;
    auto work1 = onWorker([processor, channel, connected, eventCount] {
        return processor->processPendingJobs(
            connected,
            [channel, eventCount](const OutboxProcessorEvent& event) {
                ++*eventCount;
                deliverEvent(channel, event);
            },
            CancellationToken{});
    });
    // The running pass listed its due jobs when it began; what asked for this one (a recording
    // stopped meanwhile) is taken by a pass right after it, not left until some later trigger.
    if (processorPassesInFlight_ > 0) passAgain_ = true;
    ++processorPassesInFlight_;
    std::optional<Date> processorDate = co_await work1;
    if (!self) co_return;
    --processorPassesInFlight_;
    ++processorPassesEnded_;
    forgetJobShownAfterDeletion(deletionsBegun);
    // A job stopped or deleted during this pass ended it early, a listing found a job it did not
    // take, or a pass was asked for while this one ran: the due jobs get the next one.
    const bool passAgain = passAgain_ && processorPassesInFlight_ == 0;
    if (passAgain) passAgain_ = false;
    if (isDeletingEverything_) co_return;

    const std::optional<Date> deletionsDate = co_await sendPendingSavedDeletions();
    if (!self) co_return;
    const std::optional<Date> syncDate = co_await syncSavedResults();
    if (!self) co_return;
    co_await refreshOutbox();
    if (!self) co_return;
    settleIdleState();

    // A date that had already come when this pass began, from a pass that processed nothing,
    // made no job runnable: the answer of a pass that overlapped a running one (which sets its
    // own wake-up when it ends) or a stale next attempt. A wake-up for it would only repeat
    // this pass back to back.
    if (processorDate && *processorDate <= passStart && eventCount->load() == 0) processorDate.reset();
    scheduleRetryTask(earliestDate(processorDate, earliestDate(deletionsDate, syncDate)));
    if (passAgain) co_await runProcessingPass();
}

QCoro::Task<bool> RecorderController::isNetworkSatisfied() {
    if (platform_.network->currentStatus() == NetworkPathStatus::satisfied) co_return true;
    auto pipeline = services_.pipeline;
    try {
        auto work2 = onWorker([pipeline] { pipeline->fetchRoutingPolicy(); });
        co_await work2;
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void RecorderController::settleIdleState() {
    if (activeRecorder_ || activeProcessingJobID_) return;
    if (state_.is(State::Case::safeOnMac) || state_.is(State::Case::processing)) setState(State::idle());
}

void RecorderController::forgetJobShownAfterDeletion(uint64_t deletionsBegunBefore) {
    if (deletionsBegun_ == deletionsBegunBefore || processorPassesInFlight_ > 0) return;
    clearActiveProcessingJob();
    setProcessingRetention(std::nullopt);
    processingRetentionJobID_.reset();
}

void RecorderController::clearActiveProcessingJob() {
    setActiveProcessingJobID(std::nullopt);
    setActiveProcessingStage(std::nullopt);
    setProcessingProgress(std::nullopt);
    setModelPreparationProgress(std::nullopt);
}

void RecorderController::scheduleRetryTask(std::optional<Date> date) {
    if (!date) return;
    auto slot = std::make_shared<TaskHandle>();
    slot->wakeUp = date;
    retryTask_ = slot;  // the task held before is replaced, not cancelled
    runWakeUp(slot, delayUntil(*date));
}

QCoro::Task<> RecorderController::runWakeUp(TaskSlot slot, std::chrono::nanoseconds delay) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(delay, token);
    if (slot->cancellation.isCancelled() || !self) co_return;
    // Another pass may have put a newer wake-up here; that one stays cancellable.
    if (retryTask_ == slot) retryTask_.reset();
    co_await runProcessingPass();
}

// Processor events.

QCoro::Task<> RecorderController::handleProcessorEvent(OutboxProcessorEvent event) {
    OwnerGuard self(this);
    if (isDeletingEverything_) co_return;
    noteProcessorEventForDeliveryTargets(event);
    using Kind = OutboxProcessorEvent::Kind;
    // The person's Stop ended the work on this job; the processor, yet to give it up, still
    // reports it at work.
    const bool underWay = event.kind == Kind::processing || event.kind == Kind::transcriptionProgress ||
                          event.kind == Kind::modelPreparationProgress;
    if (underWay && stoppedJobIDs_.contains(event.jobID)) co_return;
    switch (event.kind) {
        case Kind::changed:
            if (activeProcessingJobID_ == event.jobID) {
                setActiveProcessingJobID(std::nullopt);
                setActiveProcessingStage(std::nullopt);
            }
            if (processingRetentionJobID_ == event.jobID) {
                setProcessingRetention(std::nullopt);
                processingRetentionJobID_.reset();
            }
            if (!activeRecorder_ && state_.is(State::Case::processing)) setState(State::safeOnMac());
            setModelPreparationProgress(std::nullopt);
            co_await refreshOutbox();
            if (!self) co_return;
            settleIdleState();
            co_return;

        case Kind::processing:
            setActiveProcessingJobID(event.jobID);
            setActiveProcessingStage(event.stage);
            co_await trackProcessingRetention(event.jobID);
            if (!self) co_return;
            if (event.stage == OutboxJob::State::cleaning) setProcessingProgress(std::nullopt);
            setModelPreparationProgress(std::nullopt);
            if (!activeRecorder_ && !state_.is(State::Case::delivered)) setState(State::processing(event.stage));
            co_await refreshOutbox();
            co_return;

        case Kind::transcriptionProgress:
            setActiveProcessingJobID(event.jobID);
            setActiveProcessingStage(OutboxJob::State::transcribing);
            co_await trackProcessingRetention(event.jobID);
            if (!self) co_return;
            setProcessingProgress(ProcessingProgress{event.completed, event.total});
            setModelPreparationProgress(std::nullopt);
            if (!activeRecorder_ && !state_.is(State::Case::delivered))
                setState(State::processing(OutboxJob::State::transcribing));
            co_await refreshOutbox();
            co_return;

        case Kind::modelPreparationProgress: {
            setActiveProcessingJobID(event.jobID);
            setActiveProcessingStage(OutboxJob::State::waitingForModel);
            co_await trackProcessingRetention(event.jobID);
            if (!self) co_return;
            setProcessingProgress(std::nullopt);
            // NaN is not a fraction of anything: it shows as no progress yet.
            const double progress = event.progress >= 0 ? std::min(event.progress, 1.0) : 0.0;
            setModelPreparationProgress(progress);
            if (!activeRecorder_ && !state_.is(State::Case::delivered))
                setState(State::processing(OutboxJob::State::waitingForModel));
            co_await refreshOutbox();
            co_return;
        }

        case Kind::delivered:
            if (event.result) co_await handleDelivered(std::move(*event.result));
            co_return;

        case Kind::credentialRequired:
            if (!activeRecorder_) setState(State::safeOnMac());
            co_await refreshOutbox();
            co_return;
    }
}

QCoro::Task<> RecorderController::trackProcessingRetention(Uuid jobID) {
    OwnerGuard self(this);
    if (processingRetentionJobID_ == jobID) co_return;
    auto find = [&jobID](const JobList& jobs) -> const OutboxJob* {
        for (const OutboxJob& job : jobs)
            if (job.id == jobID) return &job;
        return nullptr;
    };
    // The job being processed is nearly always waiting in the published list; the whole
    // outbox, finished records included, is listed only when it is not.
    if (const OutboxJob* waiting = find(waitingJobs_)) {
        setProcessingRetention(waiting->retention);
        processingRetentionJobID_ = jobID;
        co_return;
    }
    JobList listed;
    auto outbox = services_.outbox;
    try {
        auto work3 = onWorker([outbox] { return outbox->allJobs(); });
        listed = co_await work3;
    } catch (...) {
        // counts as an empty listing
    }
    if (!self) co_return;
    const OutboxJob* job = find(waitingJobs_);
    if (!job) job = find(listed);
    if (!job) co_return;
    setProcessingRetention(job->retention);
    processingRetentionJobID_ = jobID;
}

}  // namespace orvane
