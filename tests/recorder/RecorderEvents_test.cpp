// The processor's events and the delivery of results.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using Event = OutboxProcessorEvent;
using namespace std::chrono_literals;

// Runs start() in the constructor, before any test body, so the tests begin with a controller that
// has already launched. DeliveryTest inherits this, and anything that must be in place before the
// launch cannot be set up in a test of either class.
class EventsTest : public RecorderControllerTest {
protected:
    EventsTest() { start(); }
};

// Both kinds of event are sent with real data behind them, a recorded job and a result already in
// the store, so nothing but the deletion flag can explain why they have no effect.
TEST_F(EventsTest, NoEventChangesAnythingWhileEverythingIsBeingDeleted) {
    const Uuid job = recordJob();
    const DeliveredResult result = deliverInStore(job);
    controller->setIsDeletingEverything(true);
    controller->setState(State::idle());
    // Recording and storing the job leave calls in the log. Clearing it here lets the empty log at
    // the end show that the two events did not even read the outbox.
    log.clear();
    finish(controller->handleProcessorEvent(Event::processing(job, OutboxJob::State::uploading)));
    finish(controller->handleProcessorEvent(Event::delivered(result)));
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(controller->activeProcessingJobID());
    EXPECT_TRUE(clipboard->copies.empty());
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(EventsTest, StageAndProgressEventsDescribeTheActiveJob) {
    // This job is put into the store without refreshing the published list. Its retention can
    // therefore be found only by reading all jobs, which is what the counts of outbox.allJobs
    // below measure.
    const OutboxJob saved = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min, OutboxJob::Retention::saved);
    const Uuid id = saved.id;
    finish(controller->handleProcessorEvent(Event::processing(id, OutboxJob::State::uploading)));
    EXPECT_EQ(controller->state(), State::processing(OutboxJob::State::uploading));
    EXPECT_EQ(controller->activeProcessingJobID(), id);
    EXPECT_EQ(controller->processingRetention(), OutboxJob::Retention::saved);
    EXPECT_EQ(controller->activeRetention(), OutboxJob::Retention::saved);

    // Progress alone moves the stage: no processing event has announced transcribing yet, but the
    // state goes from uploading to transcribing. The processing event that follows for the same
    // stage must not reset the 2 of 14 already shown.
    finish(controller->handleProcessorEvent(Event::transcriptionProgress(id, 2, 14)));
    EXPECT_EQ(controller->state(), State::processing(OutboxJob::State::transcribing));
    EXPECT_EQ(controller->processingProgress(), (ProcessingProgress{2, 14}));
    finish(controller->handleProcessorEvent(Event::processing(id, OutboxJob::State::transcribing)));
    EXPECT_EQ(controller->processingProgress(), (ProcessingProgress{2, 14})) << "only cleaning clears it";
    finish(controller->handleProcessorEvent(Event::processing(id, OutboxJob::State::cleaning)));
    EXPECT_FALSE(controller->processingProgress());
    // Four events for this id have arrived by now and caused one read. The log is not cleared in
    // this test, so the counts add up: 1 here, 2 after the other job, and still 2 after the listed
    // one.
    EXPECT_EQ(log.count("outbox.allJobs"), 1u) << "the retention is looked up once per job";

    // This job is not Saved, unlike the first. If the retention remembered for the first job were
    // kept when the active id changes, the check below would still see saved.
    const OutboxJob other = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min);
    finish(controller->handleProcessorEvent(Event::processing(other.id, OutboxJob::State::uploading)));
    EXPECT_EQ(log.count("outbox.allJobs"), 2u);
    EXPECT_EQ(controller->processingRetention(), OutboxJob::Retention::notSaved);

    // A job in the published list is looked up there, without listing every job ever kept.
    const OutboxJob listed = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 3min, OutboxJob::Retention::saved);
    // Publishes the list, so the job made just above can be found there. The refresh itself must
    // not read all jobs either, or the count of 2 below would fail.
    finish(controller->refreshOutbox());
    finish(controller->handleProcessorEvent(Event::processing(listed.id, OutboxJob::State::uploading)));
    EXPECT_EQ(controller->processingRetention(), OutboxJob::Retention::saved);
    EXPECT_EQ(log.count("outbox.allJobs"), 2u);
}

TEST_F(EventsTest, ModelPreparationProgressIsClampedToAFraction) {
    const Uuid id = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
    struct Case {
        double sent;
        double shown;
    };
    // NaN needs its own case because it fails every ordered comparison: std::clamp would hand it
    // back unchanged, and NaN is not equal even to itself. The controller has to turn it into 0.0
    // explicitly.
    for (const Case c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{0.25, 0.25}, Case{std::nan(""), 0.0}}) {
        finish(controller->handleProcessorEvent(Event::modelPreparationProgress(id, c.sent)));
        EXPECT_EQ(controller->modelPreparationProgress(), c.shown) << c.sent;
    }
    EXPECT_EQ(controller->state(), State::processing(OutboxJob::State::waitingForModel));
    EXPECT_EQ(controller->activeProcessingStage(), OutboxJob::State::waitingForModel);
    // The first transcription progress means that the model is ready, so the fraction goes away
    // altogether; it does not stay behind at its last value.
    finish(controller->handleProcessorEvent(Event::transcriptionProgress(id, 1, 3)));
    EXPECT_FALSE(controller->modelPreparationProgress());
}

// A changed event names a job. The test sends one for a stranger and then one for the active job,
// to separate what any change clears from what only the active job's own change clears.
TEST_F(EventsTest, AChangedJobEndsTheProcessingDisplay) {
    const Uuid active = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
    finish(controller->handleProcessorEvent(Event::modelPreparationProgress(active, 0.5)));

    // Another job's change clears only the model progress.
    finish(controller->handleProcessorEvent(Event::changed(Uuid::random())));
    EXPECT_EQ(controller->activeProcessingJobID(), active);
    EXPECT_FALSE(controller->modelPreparationProgress());
    EXPECT_EQ(controller->state(), State::safeOnMac()) << "settling waits for the active job";

    // Now the id matches, so the job id, the stage and the retention are all cleared together and
    // the state can settle to idle. One of them left behind would describe a job that is no longer
    // being processed.
    finish(controller->handleProcessorEvent(Event::changed(active)));
    EXPECT_FALSE(controller->activeProcessingJobID());
    EXPECT_FALSE(controller->activeProcessingStage());
    EXPECT_FALSE(controller->processingRetention());
    EXPECT_EQ(controller->state(), State::idle());
}

// The state belongs to the recording, while the record of the active job is kept separately. So
// the queued job's id is taken over from the event, but the display goes on showing the recording.
TEST_F(EventsTest, DuringARecordingEventsNeverChangeTheState) {
    const Uuid queued = recordJob();
    startRecording();
    finish(controller->handleProcessorEvent(Event::processing(queued, OutboxJob::State::uploading)));
    EXPECT_EQ(controller->state(), State::recording());
    EXPECT_EQ(controller->activeProcessingJobID(), queued);
    EXPECT_EQ(controller->activeRetention(), OutboxJob::Retention::notSaved);
    finish(controller->handleProcessorEvent(Event::changed(queued)));
    // Outside a recording this event replaces even a delivered state with safeOnMac, as the next
    // test shows. Here it must leave the recording alone.
    finish(controller->handleProcessorEvent(Event::credentialRequired()));
    EXPECT_EQ(controller->state(), State::recording());
}

// A delivered result stays on display while work goes on behind it. The next job's events still
// update the active stage, so the stage and the state may disagree: transcribing in one, delivered
// in the other.
TEST_F(EventsTest, ADeliveredStateStaysWhileTheNextJobIsProcessed) {
    const DeliveredResult result = deliverInStore(makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id);
    const State delivered = State::delivered(result, DeliveryMethod::copied);
    controller->setState(delivered);
    const Uuid next = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min).id;
    finish(controller->handleProcessorEvent(Event::processing(next, OutboxJob::State::uploading)));
    finish(controller->handleProcessorEvent(Event::transcriptionProgress(next, 1, 2)));
    EXPECT_EQ(controller->state(), delivered);
    EXPECT_EQ(controller->activeProcessingStage(), OutboxJob::State::transcribing);

    // Unlike the progress of another job, a needed credential does end the delivered display.
    finish(controller->handleProcessorEvent(Event::credentialRequired()));
    EXPECT_EQ(controller->state(), State::safeOnMac());
}

TEST_F(EventsTest, EventsOfAPassReachTheControllerInOrder) {
    const Uuid id = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
    // The slot reads the state at the moment of the signal and writes it into the shared log. The
    // connection has no receiver object, so it lasts as long as the controller.
    QObject::connect(controller.get(), &RecorderController::stateChanged,
                     [&] { log.add("state:" + describe(controller->state())); });
    runPass({Event::processing(id, OutboxJob::State::uploading), Event::transcriptionProgress(id, 1, 1),
             Event::processing(id, OutboxJob::State::cleaning), Event::changed(id)});
    std::vector<std::string> states;
    // The log also holds the calls of the fakes. Only entries that begin with the prefix come from
    // the slot above; rfind with position 0 tests just the start of the string.
    for (const auto& call : log.calls())
        if (call.rfind("state:", 0) == 0) states.push_back(call);
    // Four events give five states, since settling passes through safeOnMac before it reaches
    // idle. Comparing the whole list also catches a stage that is skipped, swapped or signalled
    // twice.
    EXPECT_EQ(states, (std::vector<std::string>{"state:processing(uploading)", "state:processing(transcribing)",
                                                "state:processing(cleaning)", "state:safeOnMac", "state:idle"}));
}

TEST_F(EventsTest, AnEventForAControllerThatIsGoneIsDropped) {
    const Uuid id = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
    // The closed gate holds the pass inside the processor, before its events go out. It has to be
    // closed before the launch, or the pass could finish while the controller still exists.
    processor->gate.close();
    processor->queuePass({{Event::processing(id, OutboxJob::State::uploading), Event::changed(id)}, std::nullopt});
    launch(controller->runProcessingPass());
    // The controller may be destroyed only once the pass is really waiting at the gate; otherwise
    // the test would not cover events that arrive after their receiver has gone.
    ASSERT_TRUE(runUntil([&] { return processor->gate.waiting() == 1; }));
    controller.reset();
    processor->gate.open();
    // Lets the held pass go on and send its two events. No controller is left to inspect, so the
    // test relies on getting through this without touching the destroyed object, and on the
    // processor's count of passes.
    settle();
    EXPECT_EQ(processor->passesRun(), 2u);
}

// Delivery.

class DeliveryTest : public EventsTest {
protected:
    // Looks up the current target on each call, so it follows a test that swaps
    // textInsertion->target. The returned pointer shares ownership, which keeps an earlier window
    // usable after the swap.
    std::shared_ptr<FakeTextInsertionTarget> target() { return textInsertion->target; }
};

// Walks down the order of preference: paste, then copy, then leave the text in Activity. Each case
// removes one condition and states the method, the announcement and how often each way was tried.
TEST_F(DeliveryTest, AResultOfThisRunIsPastedCopiedOrLeftInActivity) {
    struct Case {
        const char* name;
        bool thisRun;
        bool paste;
        bool targetAvailable;
        bool insertSucceeds;
        bool copySucceeds;
        DeliveryMethod method;
        std::optional<std::string> announcement;
        size_t inserts;
        size_t copies;
    };
    // The last two numbers count attempts, not successes. In "both failed" the paste and the copy
    // are each tried once and refused, which gives 1 and 1. A result from an earlier run gives 0
    // and 0, although paste, target and clipboard would all have worked.
    const Case cases[] = {
        {"pasted", true, true, true, true, true, DeliveryMethod::insertedOnly, std::nullopt, 1, 0},
        {"paste off", true, false, true, true, true, DeliveryMethod::copied,
         "Could not paste at the cursor. Clean text is copied.", 0, 1},
        {"no paste target (not trusted)", true, true, false, true, true, DeliveryMethod::copied,
         "Could not paste at the cursor. Clean text is copied.", 0, 1},
        {"the paste failed", true, true, true, false, true, DeliveryMethod::copied,
         "Could not paste at the cursor. Clean text is copied.", 1, 1},
        {"both failed", true, true, true, false, false, DeliveryMethod::readyInActivity, "Text is ready in Activity.", 1,
         1},
        {"recorded in an earlier run", false, true, true, true, true, DeliveryMethod::readyInActivity,
         "Text is ready in Activity.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is the same when the recording stops and when its result arrives.
        textInsertion->available = c.targetAvailable;
        // recordJob() goes through a dictation in this run, so the controller knows where it was
        // stopped. makeJob() only puts a job into the store, as an earlier run would have left it.
        const Uuid id = c.thisRun ? recordJob() : makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
        const DeliveredResult result = deliverInStore(id, std::string("Text of ") + c.name);
        // Set after the recording on purpose: the setting counts when the result arrives. The
        // "paste off" job is recorded with paste still on from the case before, and its result is
        // copied all the same.
        controller->setPasteAtCursorEnabled(c.paste);
        target()->result = c.insertSucceeds;
        clipboard->succeeds = c.copySucceeds;
        // The fakes are shared by all cases and keep adding to their lists. They are emptied after
        // the recording, so the counts below belong to this delivery alone.
        target()->inserted.clear();
        clipboard->copies.clear();
        announcer->announcements.clear();
        runPass({Event::delivered(result)});
        EXPECT_EQ(controller->state(), State::delivered(result, c.method));
        EXPECT_EQ(target()->inserted.size(), c.inserts);
        EXPECT_EQ(clipboard->copies.size(), c.copies);
        if (c.inserts) {
            EXPECT_EQ(target()->inserted[0], result.currentText());
        }
        if (c.announcement) {
            EXPECT_EQ(announcer->announcements, std::vector<std::string>{*c.announcement});
        } else {
            EXPECT_TRUE(announcer->announcements.empty());
        }
        // A receipt stands for text that reached the clipboard. A successful paste leaves none,
        // and neither does a copy that was tried and failed.
        const bool copied = c.method == DeliveryMethod::copied;
        EXPECT_EQ(controller->copyReceipt(), copied ? std::optional(CopyReceipt{id, CopyVariant::delivery}) : std::nullopt);
        EXPECT_FALSE(controller->activeDeliveryTargetName());
        ASSERT_FALSE(controller->recentResults().empty());
        EXPECT_EQ(controller->recentResults()[0].job.id, id);
        // Lets the three seconds of a copy receipt run out. Without this, the receipt of "the
        // paste failed" would still be there in "both failed", which expects none.
        advance(3s);
    }
}

// The target is remembered per job, not once for the controller: two dictations end in different
// windows, and each result is compared with its own window.
TEST_F(DeliveryTest, AResultIsPastedOnlyIntoTheWindowItWasDictatedIntoWhileThatWindowHasTheFocus) {
    const auto firstWindow = target();
    const Uuid first = recordJob();  // stopped while the first window had the focus
    advance(1s);
    const auto secondWindow = std::make_shared<FakeTextInsertionTarget>();
    textInsertion->target = secondWindow;
    const Uuid second = recordJob();  // and this one in the second window, which keeps the focus
    advance(1s);
    const DeliveredResult firstResult = deliverInStore(first, "For the first window.");
    const DeliveredResult secondResult = deliverInStore(second, "For the second window.");

    // The results arrive in the reverse order of the dictations. The second is pasted because its
    // window still has the focus; the first belongs to a window without it and is copied. As the
    // first is delivered last, it also gives the final state.
    runPass({Event::delivered(secondResult), Event::delivered(firstResult)});

    EXPECT_EQ(secondWindow->inserted, std::vector<std::string>{"For the second window."});
    EXPECT_TRUE(firstWindow->inserted.empty());
    EXPECT_EQ(clipboard->copies, std::vector<std::string>{"For the first window."});
    EXPECT_EQ(controller->state(), State::delivered(firstResult, DeliveryMethod::copied));
    EXPECT_EQ(announcer->announcements.back(), "Could not paste at the cursor. Clean text is copied.");

    // Back in the first window, its next result is pasted there again.
    textInsertion->target = firstWindow;
    advance(3s);
    const Uuid third = recordJob();
    runPass({Event::delivered(deliverInStore(third, "Again for the first window."))});
    EXPECT_EQ(firstWindow->inserted, std::vector<std::string>{"Again for the first window."});
}

// Where the session cannot say which window has the focus, every target looks like the one the
// text was dictated into: only a result that comes straight after its dictation is pasted.
TEST_F(DeliveryTest, WhereWindowsCannotBeToldApartOnlyAResultThatCameStraightIsPasted) {
    struct Case {
        const char* name;
        bool distinct;  // the session tells windows apart (X11)
        // Receives the id of the job just recorded. Some cases ignore it, because what breaks the
        // straight path there is another job, another dictation or our own window.
        std::function<void(const Uuid&)> between;  // what happens between the stop and the result
        bool pasted;
    };
    const Uuid older = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1h).id;
    // The first case sends processing without a changed event, so the job is still the active one
    // when its result comes. Adding changed(id) means that the pass left it without a result. The
    // last case repeats exactly those events with windows told apart and is pasted, so only the
    // distinct flag makes the difference.
    const Case cases[] = {
        {"straight", false,
         [&](const Uuid& id) { runPass({Event::processing(id, OutboxJob::State::uploading)}); }, true},
        {"it waited for a later pass (offline, service busy)", false,
         [&](const Uuid& id) { runPass({Event::processing(id, OutboxJob::State::uploading), Event::changed(id)}); },
         false},
        {"it waited behind another job", false,
         [&](const Uuid&) { runPass({Event::processing(older, OutboxJob::State::uploading), Event::changed(older)}); },
         false},
        {"another dictation began", false,
         [&](const Uuid&) {
             // Two seconds are recorded and then discarded. Merely beginning another dictation is
             // enough to stop the earlier result from being pasted.
             startRecording().currentTime = 2;
             finish(controller->discardRecording());
         },
         false},
        {"the person came to our window", false, [&](const Uuid&) { controller->applicationDidBecomeActive(); },
         false},
        {"waited, where windows are told apart", true,
         [&](const Uuid& id) { runPass({Event::processing(id, OutboxJob::State::uploading), Event::changed(id)}); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_shared<FakeTextInsertionTarget>();
        window->distinct = c.distinct;
        textInsertion->target = window;
        const Uuid id = recordJob();
        c.between(id);
        clipboard->copies.clear();
        announcer->announcements.clear();
        // The target the session shows by then is, as far as it can tell, the same window.
        textInsertion->target = c.distinct ? window : std::make_shared<FakeTextInsertionTarget>();
        textInsertion->target->distinct = c.distinct;
        const DeliveredResult result = deliverInStore(id, std::string("Text of ") + c.name);
        runPass({Event::delivered(result)});
        // Where windows look alike, this target is a new object and not the one from the stop. The
        // text must go into the target the session shows at delivery, so the insert is counted
        // there.
        EXPECT_EQ(textInsertion->target->inserted.size(), c.pasted ? 1u : 0u);
        EXPECT_EQ(clipboard->copies.size(), c.pasted ? 0u : 1u);
        EXPECT_EQ(controller->state(),
                  State::delivered(result, c.pasted ? DeliveryMethod::insertedOnly : DeliveryMethod::copied));
        if (!c.pasted) {
            EXPECT_EQ(announcer->announcements,
                      std::vector<std::string>{"Could not paste at the cursor. Clean text is copied."});
        }
        advance(3s);
    }
}

// The user is speaking, so nothing may be typed into the window and the state must stay with the
// recording. The result goes to the clipboard, and a notice beside the state tells of it.
TEST_F(DeliveryTest, AResultDuringARecordingIsCopiedButNeverPasted) {
    const Uuid id = recordJob();
    const DeliveredResult result = deliverInStore(id);
    startRecording();
    runPass({Event::delivered(result)});
    EXPECT_EQ(controller->state(), State::recording());
    EXPECT_EQ(controller->priorResultNotice(), PriorResultNotice::readyInActivity);
    EXPECT_TRUE(target()->inserted.empty());
    EXPECT_EQ(clipboard->copies, std::vector<std::string>{"Clean text."});
    EXPECT_EQ(announcer->announcements.back(), "Previous text is ready in Activity. Recording continues.");

    // Gives the recording a length of one second before it is stopped, so that the next start is a
    // new recording and not the end of this one.
    recorders->last().currentTime = 1;
    finish(controller->toggleRecording());
    startRecording();
    EXPECT_FALSE(controller->priorResultNotice()) << "a new recording clears the notice";
}

// A paste is awaited, and the state may change during the wait. If the outcome were chosen before
// the paste, the delivered state would overwrite the recording begun in the meantime.
TEST_F(DeliveryTest, TheOutcomeIsDecidedAfterTheAwaitedPaste) {
    const Uuid id = recordJob();
    const DeliveredResult result = deliverInStore(id);
    target()->hold = true;
    textInsertion->applicationName = "Notes";
    // The pass is queued and launched by hand because the test has to act in the middle of it,
    // while the held insert is pending.
    processor->queuePass({{Event::delivered(result)}, std::nullopt});
    auto pass = launch(controller->runProcessingPass());
    ASSERT_TRUE(runUntil([&] { return target()->pendingInserts() == 1; }));
    EXPECT_EQ(controller->activeDeliveryTargetName(), "Notes");
    // The user starts the next recording while the paste runs (the pass waits for the delivery).
    auto press = launch(controller->toggleRecording());
    // The press finishes while the insert is still held, so starting a recording does not wait for
    // the delivery.
    ASSERT_TRUE(runUntil([&] { return *press; }));
    EXPECT_TRUE(controller->isRecording());
    target()->release();
    ASSERT_TRUE(runUntil([&] { return *pass; }));
    settle();
    EXPECT_EQ(controller->state(), State::recording());
    EXPECT_EQ(controller->priorResultNotice(), PriorResultNotice::readyInActivity);
    EXPECT_FALSE(controller->activeDeliveryTargetName());
}

// In time from the first copy: the first receipt would expire at 3 s, but the second replaces it
// at 2 s and lasts until 5 s. The checks are made at 3 s, at 4.999 s and at 5 s.
TEST_F(DeliveryTest, TheCopyReceiptLastsThreeSecondsFromTheLatestCopy) {
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    controller->setCopyReceipt(first, CopyVariant::delivery);
    advance(2s);
    controller->setCopyReceipt(second, CopyVariant::raw);
    advance(1s);
    EXPECT_EQ(controller->copyReceipt(), (CopyReceipt{second, CopyVariant::raw})) << "the first expiry changes nothing";
    advance(1999ms);
    EXPECT_TRUE(controller->copyReceipt());
    advance(1ms);
    EXPECT_FALSE(controller->copyReceipt());
}

TEST_F(DeliveryTest, AnUpdatedVersionIsCopiedAndPutFirst) {
    const DeliveredResult listed = deliverInStore(makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id);
    finish(controller->refreshRecentResults());
    // Made after the refresh, so the published list does not hold it yet. That is why the delivery
    // below has to insert it at the front, while the listed one is later replaced at its own
    // place.
    DeliveredResult updated = deliverInStore(makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 2min).id);

    EXPECT_TRUE(controller->deliverUpdatedVersion("Shorter.", updated, CopyVariant::reduced));
    EXPECT_EQ(clipboard->copies.back(), "Shorter.");
    ASSERT_EQ(controller->recentResults().size(), 2u);
    EXPECT_EQ(controller->recentResults()[0], updated);
    EXPECT_EQ(controller->state(), State::delivered(updated, DeliveryMethod::copied));
    EXPECT_EQ(controller->copyReceipt(), (CopyReceipt{updated.job.id, CopyVariant::reduced}));
    EXPECT_EQ(announcer->announcements.back(), "Updated text copied.");
    EXPECT_EQ(haptics->performed.back(), HapticPattern::alignment);

    DeliveredResult replaced = listed;
    replaced.cleaned = "Replaced.";
    clipboard->succeeds = false;
    // The return value tells whether the copy succeeded. When it fails, the list and the state are
    // still updated, and only the method and the announcement differ.
    EXPECT_FALSE(controller->deliverUpdatedVersion("Replaced.", replaced, CopyVariant::current));
    EXPECT_EQ(controller->recentResults()[1], replaced) << "replaced where it was";
    EXPECT_EQ(controller->state(), State::delivered(replaced, DeliveryMethod::readyInActivity));
    EXPECT_EQ(announcer->announcements.back(), "Updated text is ready in Activity.");

    startRecording();
    clipboard->succeeds = true;
    EXPECT_TRUE(controller->deliverUpdatedVersion("Again.", updated, CopyVariant::current));
    EXPECT_EQ(controller->state(), State::recording());
    EXPECT_EQ(controller->priorResultNotice(), PriorResultNotice::copied);
    EXPECT_EQ(announcer->announcements.back(), "Previous text copied. Recording continues.");
}

// A Saved user keeps a result per dictation: a delivery reads again only the results it
// changed (its own and those the purge took), and shows what a whole reload would.
TEST_F(DeliveryTest, ADeliveryReadsAgainOnlyTheResultsItChanged) {
    using S = OutboxJob::State;
    using R = OutboxJob::Retention;
    const Uuid expiring = deliverInStore(makeJob(S::waitingForNetwork, clock.now() - 2min).id).job.id;
    const Uuid savedOld = deliverInStore(makeJob(S::waitingForNetwork, clock.now() - 2min, R::saved).id).job.id;
    // Places the deliveries on both sides of the 24 hour limit. When the new result comes, the
    // first two are 24 hours and 1 second old, while the one delivered next is only 1 hour and 1
    // second old and keeps its audio.
    clock.advance(23h);
    const Uuid kept = deliverInStore(makeJob(S::waitingForNetwork, clock.now() - 1min, R::saved).id).job.id;
    finish(controller->refreshRecentResults());
    ASSERT_EQ(controller->recentResults().size(), 3u);
    clock.advance(1h + 1s);  // the first two are past their 24 hours

    const DeliveredResult result = deliverInStore(makeJob(S::waitingForNetwork, clock.now() - 1min, R::saved).id);
    log.clear();
    runPass({Event::delivered(result)});
    EXPECT_EQ(log.count("outbox.deliveredResults"), 0u) << "the whole list is not read again";
    // One call fetches the delivered result together with those the purge changed, instead of one
    // call for each.
    EXPECT_EQ(log.count("outbox.deliveredResultsOf"), 1u);
    std::vector<Uuid> ids;
    for (const DeliveredResult& listed : controller->recentResults()) ids.push_back(listed.job.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{result.job.id, kept, savedOld})) << "the expired one that was not Saved is gone";
    // The list put together from single results has to equal a full read of the store, in content
    // and in order. This guards the shortcut against drifting away from what a reload would show.
    EXPECT_EQ(controller->recentResults(), store->deliveredResults());
    EXPECT_TRUE(controller->recentResults()[2].job.localAudioPurgedAt) << "the purged one is shown as it is now";
    (void)expiring;
}

TEST_F(DeliveryTest, OnlyASavedResultRefreshesTheSavedHistory) {
    for (auto retention : {OutboxJob::Retention::notSaved, OutboxJob::Retention::incognito, OutboxJob::Retention::saved}) {
        const DeliveredResult result =
            deliverInStore(makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min, retention).id);
        log.clear();
        runPass({Event::delivered(result)});
        const auto calls = log.calls();
        const auto refresh = std::find(calls.begin(), calls.end(), "controller.refreshHistory");
        if (retention != OutboxJob::Retention::saved) {
            EXPECT_EQ(refresh, calls.end());
            continue;
        }
        ASSERT_NE(refresh, calls.end());
        // Compares positions in the log. If the purge dates were never read, find would return the
        // end, which is not before the refresh, so a missing call fails here too.
        EXPECT_LT(std::find(calls.begin(), calls.end(), "outbox.nextAudioPurgeDates"), refresh)
            << "after the recent results";
        EXPECT_EQ(observed->historyRefreshes, std::vector<bool>{true});
    }
}

}  // namespace
}  // namespace orvane::testing
