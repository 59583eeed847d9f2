// Deleting recordings, results and Saved items, and clearing Activity.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;

// Which of these two sentences appears depends on how many recordings were to be deleted, not on
// how many failed: one failure out of two gives the second.
const char* const kDeleteOneFailed = "The recording could not be deleted. It remains safe on this computer.";
const char* const kDeleteSomeFailed =
    "Some recordings could not be deleted. Anything still shown remains safe on this computer.";
const char* const kDeleteResultFailed = "This result could not be deleted. Nothing was removed.";
// For a result whose local files are already gone when the Saved part fails. The sentence before
// it covers the case where nothing was removed at all.
const char* const kResultDeletedSavedCopyKept =
    "This result was deleted from this computer, but its Saved copy was not. A saved deletion needs attention.";
const char* const kQueueDeletionFailed = "The deletion could not be queued. Nothing was removed.";
const char* const kActivityClean = "Activity is clean. A background sync will finish any saved deletion still waiting.";

// Carries little more than the id, which is what links a Saved item to a local result with the
// same id in these tests.
PipelineHistoryItem historyItem(const Uuid& id) {
    PipelineHistoryItem item;
    item.id = id;
    item.cleaned = "Saved text.";
    return item;
}

std::vector<Uuid> idsOf(const std::vector<OutboxJob>& jobs) {
    std::vector<Uuid> ids;
    for (const OutboxJob& job : jobs) ids.push_back(job.id);
    return ids;
}

// The controller starts before a test creates its jobs. They are in the store at once but reach
// the controller's lists with reload(), and several tests rely on that gap.
class DeletionTest : public RecorderControllerTest {
protected:
    DeletionTest() { start(); }

    // Writes 100 bytes of audio as well, so the job has something to play and to be counted in
    // pendingAudioBytes().
    OutboxJob waiting(std::chrono::minutes age) {
        const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - age);
        writeAudio(job.id, 100);
        return job;
    }
    // A delivered Saved result whose base text reached the service.
    OutboxJob syncedSaved(std::chrono::minutes age) {
        const OutboxJob job = makeJob(OutboxJob::State::delivered, clock.now() - age, OutboxJob::Retention::saved);
        store->markBaseSynced(job.id);
        // markBaseSynced() is given the id and updates the stored job, so the local copy is out of
        // date and the job is loaded again.
        return store->loadJob(job.id);
    }
    void reload() {
        finish(controller->refreshOutbox());
        finish(controller->refreshRecentResults());
    }
    std::vector<Uuid> queuedDeletions() {
        std::vector<Uuid> ids;
        for (const PendingSavedDeletion& deletion : store->pendingSavedDeletions()) ids.push_back(deletion.id);
        return ids;
    }
    bool exists(const Uuid& id) { return std::filesystem::exists(store->jobDirectory(id)); }
};

// Recordings.

TEST_F(DeletionTest, RecordingsNoLongerListedAreIgnored) {
    const OutboxJob listed = waiting(3min);
    reload();
    finish(controller->playRecording(listed.id));
    const OutboxJob unlisted = waiting(2min);  // arrived after the last reload
    controller->setActivityCleanupNotice(std::string("earlier notice"));
    log.clear();
    finish(controller->deleteRecordings({unlisted}));
    EXPECT_FALSE(controller->activityCleanupNotice());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(controller->playingJobID(), listed.id) << "playback goes on";
    EXPECT_TRUE(exists(unlisted.id));
}

// Parks the deletion at the removal of the directory. Whatever holds before the gate opens must
// have been done first: playback stopped, the playing id cleared, the job marked as canceled for
// the processor.
TEST_F(DeletionTest, ThePlayingRecordingStopsBeforeAnythingIsRemoved) {
    const OutboxJob job = waiting(3min);
    reload();
    finish(controller->playRecording(job.id));
    outbox->hold("removeJobDirectory");
    outbox->gate.close();
    auto done = launch(controller->deleteRecordings({job}));
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    EXPECT_EQ(players->last().stopCalls, 1);
    EXPECT_FALSE(controller->playingJobID());
    EXPECT_TRUE(processor->isCanceled(job.id)) << "marked before its directory goes";
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *done; }));
    settle();
    EXPECT_FALSE(exists(job.id));
    EXPECT_TRUE(controller->waitingJobs().empty());
    EXPECT_TRUE(controller->pendingAudioBytes().empty());
}

TEST_F(DeletionTest, AFailedRemovalStopsWithTheSingularOrPluralSentence) {
    struct Case {
        size_t jobs;
        size_t failingCall;  // the removal that fails, counted from 1
        const char* sentence;
    };
    // The second row deletes two recordings and fails on the second removal. The first is gone and
    // keeps its canceled mark; the second still exists and loses the mark, so the processor can
    // take it up again.
    const Case cases[] = {{1, 1, kDeleteOneFailed}, {2, 2, kDeleteSomeFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobs);
        std::vector<OutboxJob> jobs;
        for (size_t i = 0; i < c.jobs; ++i) jobs.push_back(waiting(std::chrono::minutes(10 - i)));
        reload();
        outbox->failOnCall("removeJobDirectory", c.failingCall);
        finish(controller->deleteRecordings(jobs));
        EXPECT_EQ(controller->state(), State::failed(c.sentence));
        // With failingCall 2, index 0 gives 1 >= 2, so it must be gone, and index 1 gives 2 >= 2,
        // so it must still exist.
        for (size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(exists(jobs[i].id), i + 1 >= c.failingCall) << i;
        // The mark goes with the removal that failed.
        for (size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(processor->isCanceled(jobs[i].id), i + 1 < c.failingCall) << i;
        EXPECT_EQ(idsOf(controller->waitingJobs()).size(), c.jobs) << "the lists wait for the next reload";
        // Removes what the failure left and reloads, so the next row starts with empty lists and
        // its count of waiting jobs is its own.
        outbox->succeed("removeJobDirectory");
        for (const OutboxJob& job : jobs) store->removeJobDirectory(job.id);
        reload();
        controller->setState(State::idle());
    }
}

// The progress event puts the controller in the transcribing state for this job. Deleting the job
// has to undo that as well, or the state would go on showing work on a recording that no longer
// exists.
TEST_F(DeletionTest, DeletingTheJobBeingProcessedClearsItsProgressAndSettlesTheState) {
    const OutboxJob job = waiting(3min);
    reload();
    finish(controller->handleProcessorEvent(OutboxProcessorEvent::transcriptionProgress(job.id, 1, 4)));
    ASSERT_EQ(controller->state(), State::processing(OutboxJob::State::transcribing));
    finish(controller->deleteRecordings({job}));
    EXPECT_FALSE(controller->activeProcessingJobID());
    EXPECT_FALSE(controller->activeProcessingStage());
    EXPECT_FALSE(controller->processingProgress());
    EXPECT_FALSE(controller->modelPreparationProgress());
    EXPECT_FALSE(controller->processingRetention());
    EXPECT_EQ(controller->state(), State::idle());
}

// The state returns to idle after a deletion only if nothing else holds it; here a recording does,
// and it must stay shown.
TEST_F(DeletionTest, DeletingDuringARecordingLeavesTheRecordingShown) {
    const OutboxJob job = waiting(3min);
    reload();
    startRecording();
    finish(controller->deleteRecordings({job}));
    EXPECT_FALSE(exists(job.id));
    EXPECT_EQ(controller->state(), State::recording());
}

// Results and Saved items.

TEST_F(DeletionTest, DeletingAResultPrunesBothListsAndLeavesOtherStatesAlone) {
    const OutboxJob shown = makeJob(OutboxJob::State::delivered, clock.now() - 3min);
    const OutboxJob other = makeJob(OutboxJob::State::delivered, clock.now() - 2min);
    reload();
    controller->setHistoryItems({historyItem(other.id), historyItem(shown.id)});
    controller->setState(State::delivered(store->deliveredResult(shown.id), DeliveryMethod::copied));

    // The other result goes first, to show that the delivered state is tied to the id it displays.
    // It turns idle when that very result is deleted.
    finish(controller->deleteResult(other.id));
    EXPECT_EQ(controller->state().kind(), State::Case::delivered) << "another result leaves the state";
    finish(controller->deleteResult(shown.id));
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_TRUE(controller->recentResults().empty());
    EXPECT_TRUE(controller->historyItems().empty());
    // Two separate cache removals of one id each, in the order of the deletions.
    EXPECT_EQ(processor->cacheRemovals(), (std::vector<std::set<Uuid>>{{other.id}, {shown.id}}));
}

// Deletes a local and a synced Saved result in turn. Both must send the pending deletions and move
// the wake-up, although the local one adds nothing to the queue.
TEST_F(DeletionTest, ASyncedSavedResultQueuesItsCloudDeletionAndEveryDeletionRestartsTheRetry) {
    const OutboxJob saved = syncedSaved(3min);
    const OutboxJob local = makeJob(OutboxJob::State::delivered, clock.now() - 2min);
    reload();
    for (const OutboxJob& job : {local, saved}) {
        // Cleared before the pass, because the 60 seconds set in the first round would otherwise
        // come before the hour the second round expects.
        observed->deletionsDate = std::nullopt;
        runPass({}, clock.now() + 1h);  // a wake-up for the next attempt waits
        ASSERT_EQ(scheduler.nextDueIn(), std::optional<std::chrono::nanoseconds>(1h));
        const size_t timers = scheduler.pendingCount();
        observed->deletionsDate = clock.now() + 60s;
        log.clear();
        finish(controller->deleteResult(job.id));
        EXPECT_EQ(log.count("controller.sendPendingSavedDeletions"), 1u);
        EXPECT_EQ(scheduler.nextDueIn(), std::optional<std::chrono::nanoseconds>(60s));
        // The wake-up moves from one hour to 60 seconds while the number of timers stays the same.
        // Adding a new timer without cancelling the old one would make it one more.
        EXPECT_EQ(scheduler.pendingCount(), timers) << "the old wake-up is cancelled";
    }
    EXPECT_EQ(queuedDeletions(), std::vector<Uuid>{saved.id}) << "only the synced Saved result queues one";
}

TEST_F(DeletionTest, AResultThatIsNotDeliveredOrWhoseCacheFailsKeepsTheLists) {
    const OutboxJob job = makeJob(OutboxJob::State::delivered, clock.now() - 3min);
    const OutboxJob pending = waiting(2min);
    reload();
    controller->setHistoryItems({historyItem(job.id)});

    // A job still waiting for the network is not a result, so deleteResult() refuses it and its
    // directory stays.
    finish(controller->deleteResult(pending.id));
    EXPECT_EQ(controller->state(), State::failed(kDeleteResultFailed));
    EXPECT_TRUE(exists(pending.id));

    // The result is removed and only its Saved copy stays: the sentence says so.
    processor->setCacheRemovalFails(true);
    log.clear();
    // The local result is removed before the cache fails, and that is not rolled back. The recent
    // results lose the entry while the Saved list keeps it, and the pending deletions are sent in
    // spite of the failure.
    finish(controller->deleteResult(job.id));
    EXPECT_EQ(controller->state(), State::failed(kResultDeletedSavedCopyKept));
    EXPECT_FALSE(exists(job.id)) << "the removal stays done";
    EXPECT_TRUE(controller->recentResults().empty());
    EXPECT_EQ(controller->historyItems().size(), 1u) << "the Saved copy is still there";
    EXPECT_EQ(log.count("controller.sendPendingSavedDeletions"), 1u);
}

TEST_F(DeletionTest, EveryDeletionKeepsTheWakeUpOfAJobInBackOff) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(const Uuid&)> remove;
    };
    // The last entry ignores the id, since clearActivity() takes whatever the lists show, here the
    // same single result.
    const Case cases[] = {
        {"a result", [&](const Uuid& id) { return controller->deleteResult(id); }},
        {"a Saved item", [&](const Uuid& id) { return controller->deleteHistoryItem(id); }},
        {"everything", [&](const Uuid&) { return controller->clearActivity(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutboxJob result = makeJob(OutboxJob::State::delivered, clock.now() - 3min);
        reload();
        controller->setHistoryItems({historyItem(result.id)});
        observed->deletionsDate = std::nullopt;
        runPass({}, clock.now() + 1h);  // a job in back-off is due in an hour
        finish(c.remove(result.id));
        // Read after the deletion, so a pass that the deletion itself might start is not mistaken
        // for the retry an hour later.
        const size_t passes = processor->passesRun();
        advance(1h);
        EXPECT_EQ(processor->passesRun(), passes + 1) << "the job is retried at its date";
    }
}

// The item already has a queued deletion from an hour ago. Deleting it again must leave a single
// entry with the first date, and the local result of the same id stays listed.
TEST_F(DeletionTest, DeletingAHistoryItemQueuesOnceAndNeverTouchesTheResults) {
    const OutboxJob result = makeJob(OutboxJob::State::delivered, clock.now() - 3min, OutboxJob::Retention::saved);
    reload();
    const Date first = clock.now() - 1h;
    store->queueSavedDeletion(result.id, first);
    controller->setHistoryItems({historyItem(result.id)});
    finish(controller->deleteHistoryItem(result.id));
    ASSERT_EQ(store->pendingSavedDeletions().size(), 1u);
    EXPECT_EQ(store->pendingSavedDeletions()[0].queuedAt, first);
    EXPECT_TRUE(controller->historyItems().empty());
    EXPECT_EQ(controller->recentResults().size(), 1u);
    EXPECT_EQ(processor->cacheRemovals(), (std::vector<std::set<Uuid>>{{result.id}}));
    EXPECT_FALSE(controller->historyError());
}

TEST_F(DeletionTest, AHistoryItemThatCannotBeQueuedOrUncachedStaysWithItsNotice) {
    const Uuid id = Uuid::random();
    struct Case {
        const char* name;
        bool queueFails;
        size_t queuedAfterwards;
    };
    // The order of the rows matters because they share one id and one store. A failed queueing
    // leaves 0 entries; a failed cache comes after the queueing and leaves 1. The other way round,
    // that entry would still be there when the first count is checked.
    for (const Case& c : {Case{"queueing fails", true, 0}, Case{"the cache fails", false, 1}}) {
        SCOPED_TRACE(c.name);
        controller->setHistoryItems({historyItem(id)});
        if (c.queueFails) outbox->fail("queueSavedDeletion");
        // One of the two steps fails in each row, never both, so the row shows which of them
        // produced the error.
        processor->setCacheRemovalFails(!c.queueFails);
        finish(controller->deleteHistoryItem(id));
        EXPECT_EQ(controller->historyError(), std::optional<std::string>(kQueueDeletionFailed));
        EXPECT_EQ(controller->historyItems().size(), 1u);
        EXPECT_EQ(store->pendingSavedDeletions().size(), c.queuedAfterwards);
        outbox->succeed("queueSavedDeletion");
        controller->setHistoryError(std::nullopt);
    }
}

// Clearing Activity.

TEST_F(DeletionTest, ClearingNothingOnlyClearsTheNotice) {
    const OutboxJob job = makeJob(OutboxJob::State::uploading, clock.now() - 1min);
    reload();
    finish(controller->playRecording(job.id));
    runPass({}, clock.now() + 1h);
    // With this list emptied by hand, the lists have nothing to clear although the job still
    // exists and is playing. Clearing must then leave the playback and the one-hour wake-up alone.
    controller->setWaitingJobs({});  // as if it had finished since the last reload
    controller->setActivityCleanupNotice(std::string("earlier notice"));
    log.clear();
    finish(controller->clearActivity());
    EXPECT_FALSE(controller->activityCleanupNotice());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(controller->playingJobID(), job.id);
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "the wake-up stays";
}

// Covers an item in each position: a waiting recording, one whose directory has vanished, a result
// also shown as Saved, a local result, and a Saved item without a local result.
TEST_F(DeletionTest, ClearingEverythingRemovesEachItemOnceAndRestartsTheRetry) {
    const OutboxJob job = waiting(5min);
    const OutboxJob alreadyGone = waiting(4min);
    const OutboxJob both = syncedSaved(3min);
    const OutboxJob result = makeJob(OutboxJob::State::delivered, clock.now() - 2min);
    const Uuid savedOnly = Uuid::random();
    reload();
    controller->setHistoryItems({historyItem(both.id), historyItem(savedOnly)});
    // Removed after the reload, so the controller still lists it. A directory that is already gone
    // must not count as a failure, and the job is marked as canceled all the same.
    store->removeJobDirectory(alreadyGone.id);
    finish(controller->playRecording(job.id));
    log.clear();

    finish(controller->clearActivity());
    EXPECT_FALSE(controller->playingJobID());
    EXPECT_FALSE(exists(job.id));
    EXPECT_FALSE(exists(both.id));
    EXPECT_FALSE(exists(result.id));
    EXPECT_TRUE(processor->isCanceled(job.id));
    EXPECT_TRUE(processor->isCanceled(alreadyGone.id));
    // The two calls are for the synced result and the local one. The Saved-only item has no local
    // job to delete and goes to the queue instead.
    EXPECT_EQ(log.count("outbox.deleteDeliveredJob"), 2u) << "the item listed twice is cleared once, as a result";
    EXPECT_EQ(queuedDeletions().size(), 2u) << "the synced result (by the store) and the Saved-only item";
    EXPECT_TRUE(controller->waitingJobs().empty());
    EXPECT_TRUE(controller->recentResults().empty());
    EXPECT_TRUE(controller->historyItems().empty());
    EXPECT_EQ(controller->pendingCount(), 0);
    EXPECT_FALSE(controller->activityCleanupNotice());
    EXPECT_EQ(log.count("controller.sendPendingSavedDeletions"), 1u);
}

// The number in the notice comes from what is still listed after clearing, not from the failed
// steps. In the second row a cache removal fails, yet the result itself is gone and the sentence
// carries no number.
TEST_F(DeletionTest, TheNoticeCountsWhatTheListsStillShowAfterAFailure) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string notice;
    };
    const Case cases[] = {
        {"a Saved result that cannot be deleted is queued and stays",
         [&] {
             makeJob(OutboxJob::State::delivered, clock.now() - 3min, OutboxJob::Retention::saved);
             outbox->fail("deleteDeliveredJob");
         },
         "Deleted what was available. 1 item still need attention here."},
        {"only a Saved deletion failed",
         [&] {
             makeJob(OutboxJob::State::delivered, clock.now() - 3min);
             const Uuid item = Uuid::random();
             controller->setHistoryItems({historyItem(item)});
             processor->failCacheRemovalFor(item);
         },
         kActivityClean},
        {"three recordings stay",
         [&] {
             // Three recordings whose removal fails give "3 items", against "1 item" in the first
             // row, so both forms of the noun are covered.
             for (int i = 0; i < 3; ++i) waiting(std::chrono::minutes(5 + i));
             outbox->fail("removeJobDirectory");
         },
         "Deleted what was available. 3 items still need attention here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        reload();
        finish(controller->clearActivity());
        EXPECT_EQ(controller->activityCleanupNotice(), std::optional<std::string>(c.notice));
        // Picks the first row by the start of its name, since rfind() with position 0 matches
        // nowhere else. If that row is renamed, these two checks are skipped without a word.
        if (std::string(c.name).rfind("a Saved result", 0) == 0) {
            EXPECT_EQ(queuedDeletions().size(), 1u) << "its cloud copy is queued all the same";
            EXPECT_EQ(controller->recentResults().size(), 1u) << "it is listed again";
        }
        // The failures are lifted before the clean-up, which then empties the store, the queue and
        // the lists. The rows share one controller, so a recording or result left over would be
        // counted in the next notice.
        outbox->succeed("deleteDeliveredJob");
        outbox->succeed("removeJobDirectory");
        processor->setCacheRemovalFails(false);
        for (const OutboxJob& job : store->allJobs()) store->removeJobDirectory(job.id);
        for (const PendingSavedDeletion& deletion : store->pendingSavedDeletions())
            store->removePendingSavedDeletion(deletion.id);
        controller->setHistoryItems({});
        reload();
    }
}

}  // namespace
}  // namespace orvane::testing
