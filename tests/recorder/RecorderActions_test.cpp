// The Activity page's actions on recordings in the outbox: queue, retry, stop and play.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;
using Reason = OutboxJob::ProcessingReason;
using Stage = OutboxJob::FailureStage;

// The tests compare these sentences whole with the controller's state, so a change of wording in
// the controller has to be made here too.
const char* const kQueueSelectedFailed =
    "Selected recordings could not be queued yet. Their audio remains safe on this computer.";
const char* const kRetryAllFailed = "Some recordings could not be queued yet. Their audio remains safe on this computer.";
const char* const kQueueOneFailed = "This recording could not be queued yet. Its audio remains safe on this computer.";
const char* const kSwitchFailed =
    "This recording could not switch to Automatic yet. Its audio remains safe on this computer.";
const char* const kStopFailed = "Processing could not be stopped. The recording remains safe on this computer.";
const char* const kPlayFailed = "This recording could not be played. Its audio remains safe on this computer.";

// Jobs are written straight into the store after the controller has started, so it does not hear
// of them. A test of an action that works from the controller's own list, such as retryAll,
// therefore calls refreshOutbox first; actions that take an id or a record do not need it.
class ActionsTest : public RecorderControllerTest {
protected:
    ActionsTest() { start(); }

    // A job that needs the user: stopped, or with no speech heard at `stage`.
    OutboxJob needingAttention(Date createdAt) { return makeJob(OutboxJob::State::canceled, createdAt); }
    // The record from makeJob was read before the mark, so the job is loaded again; returning the
    // first one would show it as still waiting.
    OutboxJob noSpeech(Stage stage) {
        const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min);
        store->markActionRequired(job.id, stage, Reason::noSpeechDetected);
        return store->loadJob(job.id);
    }
    // An on-device-only job held up for `reason`.
    OutboxJob keptOnDevice(Reason reason) {
        // makeJob prepares its jobs with automatic privacy, so this one is prepared by hand.
        PreparedRecording prepared = store->prepareRecording(OutboxJob::Retention::notSaved,
                                                             OutboxJob::RequestedOutput::clean,
                                                             ProcessingPrivacy::onDeviceOnly, "en_US",
                                                             PipelineRoutingPolicy::builtIn());
        store->markWaitingForNetwork(prepared.job.id, 3.0, std::nullopt, Reason::queued);
        store->markActionRequired(prepared.job.id, Stage::transcription, reason);
        return store->loadJob(prepared.job.id);
    }
    // The calls of the log named in `names`, in order.
    std::vector<std::string> callsOf(const std::vector<std::string>& names) {
        // Repeated calls are kept, so comparing the result with a list also proves that none of
        // the named calls ran twice.
        std::vector<std::string> picked;
        for (const std::string& call : log.calls())
            if (std::find(names.begin(), names.end(), call) != names.end()) picked.push_back(call);
        return picked;
    }
};

// Each case is refused for a different cause, and all share one controller and one processor. What
// a case leaves behind must therefore be reset or measured as a difference.
TEST_F(ActionsTest, EachFailedActionShowsItsOwnSentenceAndRunsNoPass) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> act;
        const char* sentence;
    };
    const OutboxJob delivered = makeJob(OutboxJob::State::delivered, clock.now() - 5min);
    const OutboxJob waiting = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 4min);
    const OutboxJob canceled = makeJob(OutboxJob::State::canceled, clock.now() - 3min);
    // The page's record says the job needs attention; the store knows it was delivered since.
    OutboxJob staleRecord = delivered;
    // The change is made to the copy alone. queueSelected chooses by the state in the records it
    // is given, so this one passes that choice and the refusal comes from the store.
    staleRecord.state = OutboxJob::State::canceled;
    // The lambdas are not coroutines themselves: they just return the controller's task. What they
    // capture by reference lives in the test body, which outlasts the task because finish waits
    // for it.
    const Case cases[] = {
        {"queue a delivered job", [&] { return controller->queueRecording(delivered.id); }, kQueueOneFailed},
        {"queue a stale selection", [&] { return controller->queueSelected({staleRecord}); }, kQueueSelectedFailed},
        {"switch a job that waits for the network", [&] { return controller->switchToAutomatic(waiting.id); },
         kSwitchFailed},
        {"stop a stopped job", [&] { return controller->stopProcessing(canceled.id); }, kStopFailed},
        {"play a job that is gone", [&] { return controller->playRecording(Uuid::random()); }, kPlayFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from idle keeps the sentence of the case before from being taken for this
        // one's.
        controller->setState(State::idle());
        // Compared as a difference, because the count runs on over the cases.
        const size_t passes = processor->passesRun();
        finish(c.act());
        EXPECT_EQ(controller->state(), State::failed(c.sentence));
        EXPECT_EQ(processor->passesRun(), passes);
        EXPECT_FALSE(controller->playingJobID());
    }
    // makeJob cancels through the store and leaves the processor alone, so this mark can only have
    // come from the stop that was refused above.
    EXPECT_TRUE(processor->isCanceled(canceled.id)) << "the mark of a refused stop stays";
}

TEST_F(ActionsTest, AFailedRetryOfEverythingShowsItsSentence) {
    needingAttention(clock.now() - 1min);
    finish(controller->refreshOutbox());
    // The failure is scripted on the wrapper the controller writes through. makeJob uses the store
    // beneath it and is not affected.
    outbox->fail("markWaitingForNetwork");
    const size_t passes = processor->passesRun();
    // Launched rather than finished: the task sleeps on the fake scheduler until its hold is over,
    // and finish, which never advances it, would run into its time limit.
    auto done = launch(controller->retryAll());
    settle();
    EXPECT_EQ(controller->state(), State::failed(kRetryAllFailed));
    EXPECT_EQ(processor->passesRun(), passes);
    EXPECT_TRUE(controller->isRetryingAll()) << "the hold still runs";
    // No fake time has passed since the launch, so these two seconds are the whole hold.
    advance(2s);
    EXPECT_FALSE(controller->isRetryingAll());
    EXPECT_TRUE(*done);
}

TEST_F(ActionsTest, QueueingSelectedJobsTakesOnlyThoseNeedingAttentionAndStopsAtTheFirstRefusal) {
    // An uploading job does not need attention. As the selection holds nothing else, the action
    // has to end before it calls any service.
    const OutboxJob uploading = makeJob(OutboxJob::State::uploading, clock.now() - 1min);
    log.clear();
    finish(controller->queueSelected({uploading}));
    EXPECT_TRUE(log.calls().empty()) << "no store call, no reload, no pass";

    // The store accepts the first job, refuses the second and is never asked about the third. The
    // first stays queued although the action fails, and no pass is started for it.
    const OutboxJob first = needingAttention(clock.now() - 3min);
    OutboxJob second = makeJob(OutboxJob::State::delivered, clock.now() - 2min);
    second.state = OutboxJob::State::canceled;  // as the page still lists it
    const OutboxJob third = needingAttention(clock.now() - 1min);
    const size_t passes = processor->passesRun();
    finish(controller->queueSelected({first, second, third}));
    EXPECT_EQ(controller->state(), State::failed(kQueueSelectedFailed));
    EXPECT_EQ(stored(first.id).state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(stored(third.id).state, OutboxJob::State::canceled);
    EXPECT_EQ(processor->passesRun(), passes);
}

// The processor and the outbox write to the same log, which is what lets the test check the order
// of calls between them. The log is cleared before each action so that its list holds that
// action's calls alone.
TEST_F(ActionsTest, EveryRoadBackIntoTheQueueClearsTheCancelMarkBeforeTheStore) {
    const OutboxJob stopped = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min);
    log.clear();
    finish(controller->stopProcessing(stopped.id));
    EXPECT_EQ(stored(stopped.id).state, OutboxJob::State::canceled);
    EXPECT_TRUE(processor->isCanceled(stopped.id));
    // The mark comes before the write, so the processor already knows of the stop while the store
    // is still being changed.
    EXPECT_EQ(callsOf({"processor.markCanceled", "outbox.cancel"}),
              (std::vector<std::string>{"processor.markCanceled", "outbox.cancel"}));
    EXPECT_EQ(log.count("processor.processPendingJobs"), 0u) << "a stop runs no pass";

    log.clear();
    finish(controller->queueRecording(stopped.id));
    EXPECT_FALSE(processor->isCanceled(stopped.id));
    // The pass has to come last: the job must be unmarked and waiting in the store before the
    // processor looks for work.
    EXPECT_EQ(callsOf({"processor.clearCanceled", "outbox.markWaitingForNetwork", "processor.processPendingJobs"}),
              (std::vector<std::string>{"processor.clearCanceled", "outbox.markWaitingForNetwork",
                                        "processor.processPendingJobs"}));
    EXPECT_EQ(stored(stopped.id).state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(stored(stopped.id).processingReason, Reason(Reason::queued));

    const OutboxJob onDevice = keptOnDevice(Reason::transcriptTooLong);
    processor->markCanceled(onDevice.id);  // an earlier stop of a pass left its mark
    log.clear();
    finish(controller->switchToAutomatic(onDevice.id));
    EXPECT_FALSE(processor->isCanceled(onDevice.id));
    EXPECT_EQ(stored(onDevice.id).processingPrivacy, ProcessingPrivacy::automatic);
    // The switch leaves the job in another state than queueRecording does: retryScheduled here,
    // waitingForNetwork above.
    EXPECT_EQ(stored(onDevice.id).state, OutboxJob::State::retryScheduled);
    EXPECT_EQ(callsOf({"processor.clearCanceled", "outbox.useAutomaticProcessing", "processor.processPendingJobs"}),
              (std::vector<std::string>{"processor.clearCanceled", "outbox.useAutomaticProcessing",
                                        "processor.processPendingJobs"}));
}

// Stop on the job being sent ends its work for every surface at the press, whether its record
// could be written or not (a full or read-only disk: the store keeps the stop itself). What the
// processor, yet to give the job up, still sends of it shows it under way no more; once the
// person puts it back in the queue, its work shows again.
TEST_F(ActionsTest, AStopEndsTheWorkShownOnTheJobWhetherOrNotItIsWritten) {
    using Event = OutboxProcessorEvent;
    const struct {
        const char* name;
        bool written;
        State said;
    } cases[] = {
        {"written", true, State::idle()},
        {"not written", false,
         State::failed("The recording will be stopped once its folder can be written. It remains safe on this "
                       "computer.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutboxJob job = makeJob(OutboxJob::State::uploading, clock.now() - 1min, OutboxJob::Retention::saved);
        finish(controller->refreshOutbox());
        // These events stand for a processor at work on the job: first its stage, then part 1 of
        // 3.
        finish(controller->handleProcessorEvent(Event::processing(job.id, OutboxJob::State::uploading)));
        finish(controller->handleProcessorEvent(Event::transcriptionProgress(job.id, 1, 3)));
        // Without a job shown at work beforehand, the checks for empty values below would pass
        // even if the stop cleared nothing.
        ASSERT_EQ(controller->activeProcessingJobID(), job.id);
        if (!c.written) outbox->fail("cancel");

        finish(controller->stopProcessing(job.id));
        // finish has already seen the stop through, so the scripted failure covers that one call
        // and the requeue below can write.
        outbox->succeed("cancel");
        // Each late event carries something one of the checks below would find: progress of 2 of
        // 3, the transcribing stage, and a model half prepared.
        for (const Event& late : {Event::transcriptionProgress(job.id, 2, 3),
                                  Event::processing(job.id, OutboxJob::State::transcribing),
                                  Event::modelPreparationProgress(job.id, 0.5)})
            finish(controller->handleProcessorEvent(late));
        EXPECT_EQ(controller->activeProcessingJobID(), std::nullopt);
        EXPECT_EQ(controller->activeProcessingStage(), std::nullopt);
        EXPECT_EQ(controller->processingProgress(), std::nullopt);
        EXPECT_EQ(controller->modelPreparationProgress(), std::nullopt);
        EXPECT_EQ(controller->processingRetention(), std::nullopt);
        EXPECT_EQ(controller->state(), c.said);

        // Queueing is what lets events count again. The same kind of processing event that was
        // ignored after the stop now makes the job active.
        finish(controller->queueRecording(job.id));
        finish(controller->handleProcessorEvent(Event::processing(job.id, OutboxJob::State::uploading)));
        EXPECT_EQ(controller->activeProcessingJobID(), job.id) << "put back in the queue, it shows at work again";
        finish(controller->handleProcessorEvent(Event::changed(job.id)));
        controller->setState(State::idle());
    }
}

TEST_F(ActionsTest, RetryAllRequeuesWhatNeedsAttentionIncludingRecordingsWithoutSpeech) {
    // These two differ only in the stage at which no speech was found, and that alone decides: the
    // empty capture is queued again, the compatibility stage stays as it is.
    const OutboxJob empty = noSpeech(Stage::emptyCapture);
    const OutboxJob outdated = noSpeech(Stage::clientCompatibility);
    const OutboxJob stopped = needingAttention(clock.now() - 2min);
    const OutboxJob uploading = makeJob(OutboxJob::State::uploading, clock.now() - 3min);
    finish(controller->refreshOutbox());
    // The returned flag is dropped, which is harmless because the coroutine holds its own share of
    // it. The end of the retry is read from isRetryingAll instead.
    launch(controller->retryAll());
    settle();
    advance(2s);
    EXPECT_FALSE(controller->isRetryingAll());
    EXPECT_EQ(stored(empty.id).state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(stored(stopped.id).state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(stored(outdated.id).state, OutboxJob::State::actionRequired) << "a client update is needed first";
    EXPECT_EQ(stored(uploading.id).state, OutboxJob::State::uploading);
    EXPECT_EQ(controller->state(), State::idle());
}

TEST_F(ActionsTest, RetryAllHoldsItsFlagAtLeastTwoSecondsButNotPastALongPass) {
    // The store is still empty. finish never advances the scheduler, so its return also shows that
    // no two-second hold was begun.
    finish(controller->retryAll());
    EXPECT_FALSE(controller->isRetryingAll()) << "nothing to retry raises nothing";

    // One pass is shorter than the hold and one is longer. With 500 ms the flag must outlast the
    // pass; with 5000 ms the two seconds are over before the pass ends, so the flag falls as soon
    // as the gate opens.
    for (const auto passTime : {500ms, 5000ms}) {
        SCOPED_TRACE(passTime.count());
        // The job of the round before has been queued again and no longer needs attention, so each
        // round makes a new one.
        needingAttention(clock.now() - 1min);
        finish(controller->refreshOutbox());
        // The closed gate keeps the pass inside the processor, so the test decides how much fake
        // time it takes.
        processor->gate.close();
        auto done = launch(controller->retryAll());
        ASSERT_TRUE(runUntil([&] { return processor->gate.waiting() == 1; }));
        EXPECT_TRUE(controller->isRetryingAll());

        const size_t passes = processor->passesRun();
        // finish can be used here although the first retry is still held: the second call returns
        // without waiting for the gate or the hold.
        finish(controller->retryAll());
        EXPECT_EQ(processor->passesRun(), passes) << "a second retry of everything returns at once";

        advance(passTime);
        processor->gate.open();
        settle();
        if (passTime < 2s) {
            EXPECT_TRUE(controller->isRetryingAll());
            // For the 500 ms pass this advances 2000 - 500 - 1 = 1499 ms, to 1999 ms after the
            // press. The flag must still be up there and fall with the last millisecond.
            advance(2s - passTime - 1ms);
            EXPECT_TRUE(controller->isRetryingAll());
            advance(1ms);
        }
        EXPECT_FALSE(controller->isRetryingAll());
        EXPECT_TRUE(*done);
    }
}

TEST_F(ActionsTest, PlayingTogglesAndOnlyTheInstalledPlayerClearsItsEnd) {
    const OutboxJob a = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min);
    const OutboxJob b = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min);
    finish(controller->playRecording(a.id));
    EXPECT_EQ(controller->playingJobID(), a.id);
    EXPECT_EQ(players->last().file, store->audioURL(a.id));
    // Taken right after the start, because last() names another player once the next playback
    // begins. The reference is read again after the controller has let this player go.
    FakeAudioPreviewPlayer& first = players->last();
    finish(controller->playRecording(a.id));
    EXPECT_FALSE(controller->playingJobID()) << "a second press stops it";
    EXPECT_EQ(first.stopCalls, 1);
    EXPECT_TRUE(first.destroyed);

    finish(controller->playRecording(a.id));
    FakeAudioPreviewPlayer& second = players->last();
    finish(controller->playRecording(b.id));
    EXPECT_EQ(second.stopCalls, 1) << "the other recording stops first";
    EXPECT_EQ(controller->playingJobID(), b.id);
    FakeAudioPreviewPlayer& third = players->last();

    // The replaced player reports an end after the fact: the new playback stays.
    second.playing = true;
    // If the handler did not check which player reported the end, this would clear the playback of
    // the other recording. The settle below matters: without it the check would run before the
    // handler had its turn.
    second.finishPlayback();
    settle();
    EXPECT_EQ(controller->playingJobID(), b.id);

    // Nothing turns the event loop between this call and the next check, so the job must still be
    // shown as playing; settle then lets the handler run.
    third.finishPlayback();
    EXPECT_EQ(controller->playingJobID(), b.id) << "the end is handled on a later turn";
    settle();
    EXPECT_FALSE(controller->playingJobID());
    EXPECT_TRUE(third.destroyed);
}

TEST_F(ActionsTest, APlayerThatCannotOpenOrStartLeavesNothingPlaying) {
    const OutboxJob a = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min);
    const OutboxJob b = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min);
    struct Case {
        const char* name;
        std::function<void(FakeAudioPreviewPlayer&)> onMake;
    };
    // The first case throws while the player is being made, so the controller never gets one. The
    // second hands over a player whose start answers false. Both must end in the same state and
    // sentence.
    const Case cases[] = {
        {"cannot open", [](FakeAudioPreviewPlayer&) { throw std::runtime_error("unreadable audio"); }},
        {"does not start", [](FakeAudioPreviewPlayer& player) { player.playResult = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook of the case before would also break the first playback, which has to succeed
        // here.
        players->onMake = nullptr;
        finish(controller->playRecording(a.id));
        FakeAudioPreviewPlayer& playing = players->last();
        players->onMake = c.onMake;
        finish(controller->playRecording(b.id));
        // The recording that was playing is stopped even though its successor fails, and it does
        // not come back: no job is left playing.
        EXPECT_EQ(playing.stopCalls, 1);
        EXPECT_FALSE(controller->playingJobID());
        EXPECT_EQ(controller->state(), State::failed(kPlayFailed));
        controller->setState(State::idle());
    }
}

}  // namespace
}  // namespace orvane::testing
