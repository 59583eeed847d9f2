// The Activity page's actions: queue, retry, stop and play recordings still in the outbox;
// delete recordings, results and Saved items; clear Activity. Each handles its own failures
// and reports them through the published state.

#include "recorder/RecorderController.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "outbox/presentation/OutboxActivityPresentation.h"

namespace orvane {

namespace {

const char* const kQueueSelectedFailed =
    "Selected recordings could not be queued yet. Their audio remains safe on this computer.";
const char* const kRetryAllFailed = "Some recordings could not be queued yet. Their audio remains safe on this computer.";
const char* const kQueueOneFailed = "This recording could not be queued yet. Its audio remains safe on this computer.";
const char* const kSwitchFailed =
    "This recording could not switch to Automatic yet. Its audio remains safe on this computer.";
const char* const kStopFailed = "Processing could not be stopped. The recording remains safe on this computer.";
const char* const kStopKept =
    "The recording will be stopped once its folder can be written. It remains safe on this computer.";
const char* const kPlayFailed = "This recording could not be played. Its audio remains safe on this computer.";
const char* const kDeleteOneFailed = "The recording could not be deleted. It remains safe on this computer.";
const char* const kDeleteSomeFailed =
    "Some recordings could not be deleted. Anything still shown remains safe on this computer.";
const char* const kDeleteResultFailed = "This result could not be deleted. Nothing was removed.";
const char* const kResultDeletedSavedCopyKept =
    "This result was deleted from this computer, but its Saved copy was not. A saved deletion needs attention.";
const char* const kQueueDeletionFailed = "The deletion could not be queued. Nothing was removed.";
const char* const kActivityClean = "Activity is clean. A background sync will finish any saved deletion still waiting.";

// Runs a removal of the store's. One that failed only in part is done all the same: the job is
// gone, and what is left of it is named on the card, which says so.
template <class Removal>
void removeEvenInPart(Removal&& removal) {
    try {
        removal();
    } catch (const OutboxStoreError& error) {
        if (error.code() != OutboxStoreError::Code::removalUnfinished) throw;
    }
}

// A retry of everything shows as running at least this long, so a quick pass does not flicker.
constexpr std::chrono::seconds kRetryAllHold{2};

std::vector<OutboxJob> jobsNeedingAttention(const std::vector<OutboxJob>& jobs) {
    std::vector<OutboxJob> kept;
    std::copy_if(jobs.begin(), jobs.end(), std::back_inserter(kept),
                 [](const OutboxJob& job) { return needsAttention(job); });
    return kept;
}

// History items that are not also listed as a recent result (one recording listed twice).
size_t countSavedOnly(const std::vector<PipelineHistoryItem>& items, const std::set<Uuid>& resultIDs) {
    return static_cast<size_t>(std::count_if(items.begin(), items.end(),
                                             [&](const PipelineHistoryItem& item) { return !resultIDs.count(item.id); }));
}

std::set<Uuid> resultIDsOf(const std::vector<DeliveredResult>& results) {
    std::set<Uuid> ids;
    for (const DeliveredResult& result : results) ids.insert(result.job.id);
    return ids;
}

}  // namespace

// Queue, retry and stop.

QCoro::Task<bool> RecorderController::requeueJob(Uuid id) {
    // The cancel mark goes first: a stale mark would make the next pass give the job up again.
    stoppedJobIDs_.erase(id);
    auto processor = services_.processor;
    auto outbox = services_.outbox;
    auto clearMark = onWorker([processor, id] { processor->clearCanceled(id); });
    auto queue = onWorker([outbox, id] {
        outbox->markWaitingForNetwork(id, std::nullopt, std::nullopt, OutboxJob::ProcessingReason::queued);
    });
    try {
        co_await clearMark;
        co_await queue;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RecorderController::queueSelected(std::vector<OutboxJob> jobs) {
    OwnerGuard self(this);
    const std::vector<OutboxJob> kept = jobsNeedingAttention(jobs);
    if (kept.empty()) co_return;
    for (const OutboxJob& job : kept) {
        const bool queued = co_await requeueJob(job.id);
        if (!self) co_return;
        if (!queued) {
            setState(State::failed(kQueueSelectedFailed));
            co_return;
        }
    }
    co_await refreshOutbox();
    if (!self) co_return;
    co_await runProcessingPass();
}

QCoro::Task<> RecorderController::retryAll() {
    OwnerGuard self(this);
    if (isRetryingAll_) co_return;
    const std::vector<OutboxJob> kept = jobsNeedingAttention(waitingJobs_);
    if (kept.empty()) co_return;
    setIsRetryingAll(true);
    const Clock::MonotonicTime started = platform_.clock->monotonicNow();

    bool allQueued = true;
    for (const OutboxJob& job : kept) {
        const bool queued = co_await requeueJob(job.id);
        if (!self) co_return;
        if (!queued) {
            setState(State::failed(kRetryAllFailed));
            allQueued = false;
            break;
        }
    }
    if (allQueued) {
        co_await refreshOutbox();
        if (!self) co_return;
        co_await runProcessingPass();
        if (!self) co_return;
    }
    // Measured on the monotonic clock: a change of the wall clock neither stretches nor
    // skips the hold.
    const auto remaining = kRetryAllHold - (platform_.clock->monotonicNow() - started);
    if (remaining > std::chrono::nanoseconds::zero()) {
        Scheduler& scheduler = *platform_.scheduler;
        const CancellationToken token = retryAllHold_.token();
        co_await scheduler.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining), token);
        if (!self) co_return;
    }
    setIsRetryingAll(false);
}

QCoro::Task<> RecorderController::queueRecording(Uuid id) {
    OwnerGuard self(this);
    const bool queued = co_await requeueJob(id);
    if (!self) co_return;
    if (!queued) {
        setState(State::failed(kQueueOneFailed));
        co_return;
    }
    co_await refreshOutbox();
    if (!self) co_return;
    co_await runProcessingPass();
}

QCoro::Task<> RecorderController::switchToAutomatic(Uuid id) {
    OwnerGuard self(this);
    // Like every road back into the queue, the cancel mark of an earlier stop is cleared first.
    stoppedJobIDs_.erase(id);
    auto processor = services_.processor;
    auto outbox = services_.outbox;
    auto clearMark = onWorker([processor, id] { processor->clearCanceled(id); });
    auto useAutomatic = onWorker([outbox, id] { outbox->useAutomaticProcessing(id); });
    bool switched = true;
    try {
        co_await clearMark;
        co_await useAutomatic;
    } catch (...) {
        switched = false;
    }
    if (!self) co_return;
    if (!switched) {
        setState(State::failed(kSwitchFailed));
        co_return;
    }
    co_await refreshOutbox();
    if (!self) co_return;
    co_await runProcessingPass();
}

QCoro::Task<> RecorderController::stopProcessing(Uuid id) {
    OwnerGuard self(this);
    const uint64_t passesEnded = processorPassesEnded_;
    // The work under way on the job ends at the press, whether or not the stop can be written:
    // the processor gives the job up at its next checkpoint either way, and what it still sends
    // of it meanwhile shows nothing.
    stoppedJobIDs_.insert(id);
    if (activeProcessingJobID_ == id) clearActiveProcessingJob();
    if (processingRetentionJobID_ == id) {
        setProcessingRetention(std::nullopt);
        processingRetentionJobID_.reset();
    }
    auto processor = services_.processor;
    auto outbox = services_.outbox;
    auto mark = onWorker([processor, id] { processor->markCanceled(id); });
    auto cancel = onWorker([outbox, id] { outbox->cancel(id); });
    bool stopped = true;
    bool kept = false;
    try {
        co_await mark;
        co_await cancel;
    } catch (const OutboxStoreError&) {
        // Refused (delivered or stopped already, or not this job): the mark stays all the same.
        stopped = false;
    } catch (...) {
        // Not written: the mark stays, so the job is given up at its next reload, and the store
        // keeps the stop, lists the job stopped, and writes it once it can.
        stopped = false;
        kept = true;
    }
    // Kept by this run only when nothing could be written that keeps it past a quit.
    bool heldUntilQuit = false;
    if (kept) {
        try {
            auto named = onWorker([outbox] { return outbox->unreadableEntries(); });
            const OutboxStore::EntryList entries = co_await named;
            const std::vector<std::filesystem::path>& lost = entries->stopsLostByAQuit;
            heldUntilQuit = std::any_of(lost.begin(), lost.end(), [&](const std::filesystem::path& folder) {
                return folder.filename() == id.upperString();
            });
        } catch (...) {
            // told by the notice once the outbox is listed
        }
    }
    if (!self) co_return;
    if (!stopped) {
        const std::string said = !kept ? kStopFailed : heldUntilQuit ? std::string(kStopHeldUntilQuit) : kStopKept;
        setState(State::failed(said));
        // Activity shows the job stopped now, and the notice names its folder saying why.
        if (kept) co_await refreshOutbox();
        if (!self) co_return;
        co_await passAfterGivingUp(passesEnded);
        co_return;
    }
    co_await refreshOutbox();
    if (!self) co_return;
    settleIdleState();
    co_await passAfterGivingUp(passesEnded);
}

QCoro::Task<> RecorderController::passAfterGivingUp(uint64_t passesEndedBefore) {
    // A pass working on the job ends early when it gives it up; the jobs behind it go on in
    // the pass that follows.
    if (processorPassesInFlight_ > 0) {
        passAgain_ = true;
        co_return;
    }
    if (processorPassesEnded_ != passesEndedBefore) co_await runProcessingPass();
}

// Playback.

QCoro::Task<> RecorderController::playRecording(Uuid id) {
    OwnerGuard self(this);
    if (playingJobID_ == id) {
        stopPlayback();
        co_return;
    }
    stopPlayback();

    auto outbox = services_.outbox;
    std::optional<std::filesystem::path> location;
    try {
        auto find = onWorker([outbox, id] { return outbox->audioURL(id); });
        location = co_await find;
    } catch (...) {
    }
    if (!self) co_return;

    std::unique_ptr<AudioPreviewPlaying> player;
    if (location) {
        try {
            player = platform_.previewPlayers->makePlayer(*location);
        } catch (...) {
        }
    }
    if (!player || !startPreview(*player)) {
        setState(State::failed(kPlayFailed));
        co_return;
    }
    previewPlayer_ = std::move(player);
    setPlayingJobID(id);
}

bool RecorderController::startPreview(AudioPreviewPlaying& player) {
    // The player reports its end while it is still calling out, so the clean-up runs later on
    // the main thread, and only if this player is still the one installed. A generation number
    // (not the player's address, which a new player may reuse) tells.
    const uint64_t generation = ++previewGeneration_;
    player.setOnFinish([self = OwnerGuard(this), generation] {
        postToMainThread([self, generation] {
            if (self) self->previewPlayerDidFinish(generation);
        });
    });
    return player.play();
}

void RecorderController::previewPlayerDidFinish(uint64_t generation) {
    if (!previewPlayer_ || generation != previewGeneration_) return;
    previewPlayer_.reset();
    ++previewGeneration_;
    setPlayingJobID(std::nullopt);
}

void RecorderController::stopPlayback() {
    if (previewPlayer_) previewPlayer_->stop();
    previewPlayer_.reset();
    ++previewGeneration_;
    setPlayingJobID(std::nullopt);
}

// Deleting.

QCoro::Task<> RecorderController::deleteRecordings(std::vector<OutboxJob> jobs) {
    OwnerGuard self(this);
    const uint64_t passesEnded = processorPassesEnded_;
    setActivityCleanupNotice(std::nullopt);
    std::set<Uuid> listed;
    for (const OutboxJob& job : waitingJobs_) listed.insert(job.id);
    std::vector<Uuid> kept;
    for (const OutboxJob& job : jobs)
        if (listed.count(job.id)) kept.push_back(job.id);
    if (kept.empty()) co_return;
    const std::set<Uuid> ids(kept.begin(), kept.end());
    if (playingJobID_ && ids.count(*playingJobID_)) stopPlayback();

    auto processor = services_.processor;
    auto outbox = services_.outbox;
    for (const Uuid& id : kept) {
        auto mark = onWorker([processor, id] { processor->markCanceled(id); });
        auto remove = onWorker([outbox, id] { removeEvenInPart([&] { outbox->removeJobDirectory(id); }); });
        bool removed = true;
        try {
            co_await mark;
            co_await remove;
        } catch (...) {
            removed = false;
        }
        if (!self) co_return;
        if (!removed) {
            co_await withdrawCancelMark(id);
            if (!self) co_return;
            sayDeletionFailed(kept.size() == 1 ? kDeleteOneFailed : kDeleteSomeFailed);
            // While marked, the job ended any pass that reached it.
            co_await passAfterGivingUp(passesEnded);
            co_return;
        }
    }

    JobList remaining;
    std::copy_if(waitingJobs_.begin(), waitingJobs_.end(), std::back_inserter(remaining),
                 [&](const OutboxJob& job) { return !ids.count(job.id); });
    setWaitingJobs(std::move(remaining));
    AudioSizes sizes = pendingAudioBytes_;
    for (const Uuid& id : ids) sizes.erase(id);
    setPendingAudioBytes(std::move(sizes));
    co_await refreshOutbox();
    if (!self) co_return;
    cleanUpRemovedItems(ids, {});
    // A pass reaching a deleted job gives it up as it does a stopped one.
    co_await passAfterGivingUp(passesEnded);
}

void RecorderController::sayDeletionFailed(const std::string& text) {
    // What another item of the same Delete left is not to be hidden by this one's failure: the
    // card says both, and follows the notice from here on.
    if (!outboxNoticeShown() || reportedUnreadableEntries_->leftovers == 0 || !outboxAttention_) {
        setState(State::failed(text));
        return;
    }
    // The notice alone: a failure said before it gives way to this one.
    outboxNoticeState_ = text + " " + *outboxAttention_;
    setState(State::failed(*outboxNoticeState_));
}

bool RecorderController::isDeletionFailure(const std::string& text) {
    return text == kDeleteOneFailed || text == kDeleteSomeFailed || text == kDeleteResultFailed;
}

QCoro::Task<> RecorderController::withdrawCancelMark(Uuid id) {
    // A mark applies to one removal. The job stays listed as it was, so a mark left behind
    // would make every pass that reaches it end early, holding up the older jobs.
    auto processor = services_.processor;
    auto clear = onWorker([processor, id] { processor->clearCanceled(id); });
    try {
        co_await clear;
    } catch (...) {
    }
}

QCoro::Task<> RecorderController::deleteResult(Uuid id) {
    OwnerGuard self(this);
    setActivityCleanupNotice(std::nullopt);
    auto processor = services_.processor;
    auto outbox = services_.outbox;
    auto remove = onWorker([outbox, id] { removeEvenInPart([&] { outbox->deleteDeliveredJob(id); }); });
    auto uncache = onWorker([processor, id] { processor->removeCachedHistoryItems({id}); });
    bool removed = true;
    try {
        co_await remove;
    } catch (...) {
        removed = false;
    }
    if (!self) co_return;
    if (!removed) {
        sayDeletionFailed(kDeleteResultFailed);
        co_return;
    }
    bool uncached = true;
    try {
        co_await uncache;
    } catch (...) {
        uncached = false;
    }
    if (!self) co_return;
    removeRecentResults({id});
    if (uncached) {
        HistoryList items;
        std::copy_if(historyItems_.begin(), historyItems_.end(), std::back_inserter(items),
                     [&](const PipelineHistoryItem& item) { return item.id != id; });
        setHistoryItems(std::move(items));
    }
    cleanUpRemovedItems({}, {id});
    // The result is gone either way; only its Saved copy stayed behind.
    if (!uncached) setState(State::failed(kResultDeletedSavedCopyKept));
    startSavedDeletionRetry();
}

QCoro::Task<> RecorderController::deleteHistoryItem(Uuid id) {
    OwnerGuard self(this);
    setActivityCleanupNotice(std::nullopt);
    const Date now = platform_.clock->now();
    auto processor = services_.processor;
    auto outbox = services_.outbox;
    auto queue = onWorker([outbox, id, now] { outbox->queueSavedDeletion(id, now); });
    auto uncache = onWorker([processor, id] { processor->removeCachedHistoryItems({id}); });
    bool queued = true;
    try {
        co_await queue;
        co_await uncache;
    } catch (...) {
        queued = false;
    }
    if (!self) co_return;
    if (!queued) {
        setHistoryError(std::string(kQueueDeletionFailed));
        co_return;
    }
    HistoryList items;
    std::copy_if(historyItems_.begin(), historyItems_.end(), std::back_inserter(items),
                 [&](const PipelineHistoryItem& item) { return item.id != id; });
    setHistoryItems(std::move(items));
    startSavedDeletionRetry();
}

void RecorderController::cleanUpRemovedItems(const std::set<Uuid>& jobIDs, const std::set<Uuid>& resultIDs) {
    for (const Uuid& id : jobIDs) automaticDeliveryJobIDs_.erase(id);
    if (activeProcessingJobID_ && jobIDs.count(*activeProcessingJobID_)) clearActiveProcessingJob();
    if (processingRetentionJobID_ && jobIDs.count(*processingRetentionJobID_)) {
        setProcessingRetention(std::nullopt);
        processingRetentionJobID_.reset();
    }
    if (state_.is(State::Case::delivered) && state_.result() && resultIDs.count(state_.result()->job.id))
        setState(State::idle());
    if (activeRecorder_ || activeProcessingJobID_) return;
    if (waitingJobs_.empty() && (state_.is(State::Case::processing) || state_.is(State::Case::safeOnMac)))
        setState(State::idle());
}

void RecorderController::startSavedDeletionRetry() {
    auto slot = std::make_shared<TaskHandle>();
    // The retry task is also the processing wake-up: a job in back-off or waiting for a model
    // keeps its date through the retry that replaces the task.
    if (retryTask_ && !retryTask_->cancellation.isCancelled()) slot->wakeUp = retryTask_->wakeUp;
    if (retryTask_) retryTask_->cancel();
    retryTask_ = slot;
    runSavedDeletionRetry(slot);
}

QCoro::Task<> RecorderController::runSavedDeletionRetry(TaskSlot slot) {
    OwnerGuard self(this);
    const std::optional<Date> next = co_await sendPendingSavedDeletions();
    if (!self) co_return;
    co_await refreshOutbox();
    if (!self) co_return;
    // A pass or a newer retry that cancelled this task sets the wake-up itself.
    if (slot->cancellation.isCancelled()) co_return;
    if (retryTask_ == slot) retryTask_.reset();
    scheduleRetryTask(earliestDate(next, slot->wakeUp));
}

// Clearing Activity.

QCoro::Task<> RecorderController::clearActivity() {
    OwnerGuard self(this);
    setActivityCleanupNotice(std::nullopt);
    const JobList jobs = waitingJobs_;
    // Only the ids and retentions: the texts of a long history are not copied for this.
    std::vector<std::pair<Uuid, OutboxJob::Retention>> results;
    results.reserve(recentResults_.size());
    for (const DeliveredResult& result : recentResults_) results.emplace_back(result.job.id, result.job.retention);
    const std::set<Uuid> resultIDs = resultIDsOf(recentResults_);
    HistoryList savedOnly;
    std::copy_if(historyItems_.begin(), historyItems_.end(), std::back_inserter(savedOnly),
                 [&](const PipelineHistoryItem& item) { return !resultIDs.count(item.id); });
    if (jobs.empty() && results.empty() && savedOnly.empty()) co_return;

    std::set<Uuid> jobIDs;
    for (const OutboxJob& job : jobs) jobIDs.insert(job.id);
    std::set<Uuid> savedOnlyIDs;
    for (const PipelineHistoryItem& item : savedOnly) savedOnlyIDs.insert(item.id);
    stopPlayback();

    auto processor = services_.processor;
    auto outbox = services_.outbox;
    int failures = 0;

    for (const OutboxJob& job : jobs) {
        const Uuid id = job.id;
        auto mark = onWorker([processor, id] { processor->markCanceled(id); });
        auto remove = onWorker([outbox, id] { removeEvenInPart([&] { outbox->removeJobDirectory(id); }); });
        bool removed = true;
        try {
            co_await mark;
            co_await remove;
        } catch (...) {
            removed = false;
            ++failures;
        }
        if (!self) co_return;
        if (removed) continue;
        co_await withdrawCancelMark(id);
        if (!self) co_return;
    }

    for (const auto& [id, retention] : results) {
        auto remove = onWorker([outbox, id] { removeEvenInPart([&] { outbox->deleteDeliveredJob(id); }); });
        auto uncache = onWorker([processor, id] { processor->removeCachedHistoryItems({id}); });
        bool failed = false;
        try {
            co_await remove;
            co_await uncache;
        } catch (...) {
            failed = true;
        }
        if (!self) co_return;
        if (!failed) continue;
        ++failures;
        // Whatever step failed, the cloud copy of a Saved result is still to go.
        if (retention != OutboxJob::Retention::saved) continue;
        const Date now = platform_.clock->now();
        auto queue = onWorker([outbox, id, now] { outbox->queueSavedDeletion(id, now); });
        try {
            co_await queue;
        } catch (...) {
        }
        if (!self) co_return;
    }

    for (const PipelineHistoryItem& item : savedOnly) {
        const Uuid id = item.id;
        const Date now = platform_.clock->now();
        auto queue = onWorker([outbox, id, now] { outbox->queueSavedDeletion(id, now); });
        auto uncache = onWorker([processor, id] { processor->removeCachedHistoryItems({id}); });
        try {
            co_await queue;
            co_await uncache;
        } catch (...) {
            ++failures;
        }
        if (!self) co_return;
    }

    JobList keptJobs;
    std::copy_if(waitingJobs_.begin(), waitingJobs_.end(), std::back_inserter(keptJobs),
                 [&](const OutboxJob& job) { return !jobIDs.count(job.id); });
    setWaitingJobs(std::move(keptJobs));
    removeRecentResults(resultIDs);
    HistoryList keptItems;
    std::copy_if(historyItems_.begin(), historyItems_.end(), std::back_inserter(keptItems),
                 [&](const PipelineHistoryItem& item) { return !resultIDs.count(item.id) && !savedOnlyIDs.count(item.id); });
    setHistoryItems(std::move(keptItems));
    AudioSizes sizes = pendingAudioBytes_;
    for (const Uuid& id : jobIDs) sizes.erase(id);
    setPendingAudioBytes(std::move(sizes));
    setPendingCount(static_cast<int>(waitingJobs_.size()));

    co_await refreshOutbox();
    if (!self) co_return;
    co_await refreshRecentResults();
    if (!self) co_return;

    std::set<Uuid> removedResults = resultIDs;
    removedResults.insert(savedOnlyIDs.begin(), savedOnlyIDs.end());
    cleanUpRemovedItems(jobIDs, removedResults);

    if (failures > 0) {
        const size_t remaining = waitingJobs_.size() + recentResults_.size() +
                                 countSavedOnly(historyItems_, resultIDsOf(recentResults_));
        if (remaining == 0) {
            setActivityCleanupNotice(std::string(kActivityClean));
        } else {
            setActivityCleanupNotice("Deleted what was available. " + std::to_string(remaining) +
                                     (remaining == 1 ? " item" : " items") + " still need attention here.");
        }
    }
    startSavedDeletionRetry();
}

}  // namespace orvane
