// The press, the start road and the ends of a recording.

#include "pipeline/routing/PipelineRoutingPolicy.h"
#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using Phase = RecordingInteractionPhase;

// The two sentences mark different ends of a failed start. The second is shown when the recorder
// refused to begin and the job could be marked as needing action. The first covers the other
// failures in the table of failed starts.
const char* const kStartFailed = "Recording could not start. Any outbox entry remains safe on this computer.";
const char* const kProtectedEntry = "Recording could not start. Its protected outbox entry needs attention.";
const char* const kMicrophoneSentence =
    "Microphone permission did not finish. No recording was started. Open Microphone Settings, allow orvane, then "
    "record again.";

// The controller is started and idle, and by default nothing stands in the way of a recording.
// Tests that need a refusal set up the disclosure, the permission or the free space themselves.
class RecordingTest : public RecorderControllerTest {
protected:
    RecordingTest() { start(); }
    // Counts what the store holds in whatever state, including a job in state recording, which the
    // controller's own list leaves out.
    size_t jobCount() { return store->allJobs().size(); }
};

// Both transitions are frozen halfway by holding one store call, once while starting and once
// while stopping. A second press in either window has to return at once without a second job, a
// second recorder or a queued action.
TEST_F(RecordingTest, APressWhileStartingOrStoppingChangesNothing) {
    outbox->hold("prepareRecording");
    outbox->gate.close();
    auto first = launch(controller->toggleRecording());
    // Waits until the press is really inside the held call. A check made earlier could find the
    // phase still idle.
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::starting);
    finish(controller->toggleRecording());  // returns at once
    EXPECT_EQ(log.count("outbox.prepareRecording"), 1u);
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *first; }));
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::recording);

    outbox->hold("markWaitingForNetwork");
    outbox->gate.close();
    // Two seconds make this an ordinary stop. At zero it would go through the empty-capture road
    // and never reach the held call.
    recorders->last().currentTime = 2;
    auto stop = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::stopping);
    finish(controller->toggleRecording());
    // Still one: the press during the stop did not start a recording, and none follows once the
    // gate opens.
    EXPECT_EQ(log.count("outbox.prepareRecording"), 1u);
    EXPECT_EQ(recorders->made.size(), 1u);
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *stop; }));
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::waitingForNetwork);
}

// The phase is set by hand to a combination that has no recorder behind it. The press would take
// the stopping road, finds nothing to stop and must leave the phase, the state and the store as
// they were.
TEST_F(RecordingTest, APressInTheRecordingPhaseWithoutARecorderChangesNothing) {
    controller->setRecordingInteractionPhase(Phase::recording);
    finish(controller->toggleRecording());
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::recording);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(jobCount(), 0u);
}

TEST_F(RecordingTest, TheDisclosureIsAcceptedByTheSecondPress) {
    // Removes the stored acceptance of the disclosure. The first press shows it without recording
    // that it was accepted; pressing again is what stores the acceptance, and that same press goes
    // on to start the recording.
    defaults->values.clear();
    finish(controller->toggleRecording());
    EXPECT_EQ(controller->state(), State::permissionRequired());
    EXPECT_FALSE(defaults->hasValue(settings_keys::processingDisclosure));
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);

    finish(controller->toggleRecording());
    EXPECT_EQ(defaults->boolValue(settings_keys::processingDisclosure), true);
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(controller->state(), State::recording());
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::recording);
    EXPECT_EQ(announcer->announcements.back(), "Recording started.");
}

// The time limit of eight seconds decides the outcome, but the press cannot end before the prompt
// is answered. Until then the phase stays at starting. The late yes gives a failure for this
// press, and the permission helps the next one.
TEST_F(RecordingTest, APermissionAnsweredAfterEightSecondsStartsNothing) {
    microphone->current = MicrophonePermissionState::undetermined;
    auto press = launch(controller->toggleRecording());
    // Lets the press run as far as the permission prompt before the clock moves, so that the eight
    // seconds are counted from the question.
    settle();
    EXPECT_EQ(controller->state(), State::permissionRequired());
    advance(std::chrono::seconds{8});
    // The prompt cannot be withdrawn: the press ends only once it is answered.
    EXPECT_FALSE(*press);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::starting);
    advance(std::chrono::seconds{1});
    microphone->answer(true);
    ASSERT_TRUE(runUntil([&] { return *press; }));
    EXPECT_EQ(controller->state(), State::failed(kMicrophoneSentence));
    EXPECT_EQ(controller->failedPrivacySettingsDestination(), PrivacySettingsDestination::microphone);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);

    finish(controller->toggleRecording());
    EXPECT_TRUE(controller->isRecording());
    // The next press records straight away. The count stays at 1 because the permission is known
    // by now and is not asked for again.
    EXPECT_EQ(microphone->requests, 1);
}

TEST_F(RecordingTest, APermissionAnsweredInTimeDecidesTheStart) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        microphone->current = MicrophonePermissionState::undetermined;
        auto press = launch(controller->toggleRecording());
        // One millisecond below the limit, so the answer still counts, whichever way it goes.
        advance(std::chrono::milliseconds{7999});
        microphone->answer(granted);
        ASSERT_TRUE(runUntil([&] { return *press; }));
        EXPECT_EQ(controller->isRecording(), granted);
        EXPECT_EQ(controller->state(), granted ? State::recording() : State::permissionDenied());
        if (granted) {
            // Ends the granted round with a real recording of one second, so that the refused
            // round begins from idle.
            recorders->last().currentTime = 1;
            finish(controller->toggleRecording());
        }
    }
    microphone->current = MicrophonePermissionState::denied;
    finish(controller->toggleRecording());
    EXPECT_EQ(controller->state(), State::permissionDenied());
    // Two prompts, one per round of the loop. With the permission already denied, the last press
    // reports that without asking.
    EXPECT_EQ(microphone->requests, 2);
}

// The limit is inclusive: 16 * 1'048'576 = 16'777'216 bytes start a recording and 16'777'215 do
// not.
TEST_F(RecordingTest, SixteenMebibytesOfFreeSpaceAreEnoughAndOneByteLessIsNot) {
    // Saving has to be on here, because an incognito request has no effect while recordings are
    // not saved.
    controller->setRetention(OutboxJob::Retention::saved);
    controller->setIncognitoNext(true);
    freeBytes = 16'777'215;
    finish(controller->toggleRecording());
    EXPECT_EQ(controller->state(), State::failed("Storage is too low to start safely. Free some space, then record again."));
    EXPECT_EQ(jobCount(), 0u);
    // The space is checked before the store is touched, so a refused start does not leave even an
    // empty job folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(store->rootURL()));
    EXPECT_TRUE(controller->incognitoNext()) << "no job consumed it";
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);

    freeBytes = 16'777'216;
    finish(controller->toggleRecording());
    EXPECT_TRUE(controller->isRecording());
    ASSERT_EQ(jobCount(), 1u);
    EXPECT_EQ(store->allJobs()[0].retention, OutboxJob::Retention::incognito);
    // The incognito choice holds for one job. It is used up when that job is made, not when the
    // button is pressed, which is why it outlived the refused start.
    EXPECT_FALSE(controller->incognitoNext());
    EXPECT_EQ(controller->recordingRetention(), OutboxJob::Retention::incognito);
}

// The cached policy is taken whole or not at all. An absent file, a different API version, a
// policy that fails its checks or text that is not JSON each lead to the built-in one, and the
// recording starts in each case.
TEST_F(RecordingTest, ANewJobTakesTheCachedPolicyOnlyWhenItIsUsable) {
    PipelineRoutingPolicy published = PipelineRoutingPolicy::builtIn();
    published.version = "service-policy-7";
    const auto cache = PipelineRoutingPolicy::cacheURL(folder.path());
    auto write = [&](const std::string& text) {
        std::filesystem::create_directories(cache.parent_path());
        std::ofstream(cache) << text;
    };
    auto policyJson = [&](const PipelineRoutingPolicy& p) { return p.toJson().dump(); };
    // Differs from the valid policy in one value, so its rejection can be put down to the zero
    // token limit.
    PipelineRoutingPolicy invalid = published;
    invalid.maximumLocalCleanupTokens = 0;
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string version;
    };
    const Case cases[] = {
        {"no cache", std::nullopt, "apple-local-v1"},
        {"valid", R"({"apiVersion":"v1","policy":)" + policyJson(published) + "}", "service-policy-7"},
        {"another API version", R"({"apiVersion":"v2","policy":)" + policyJson(published) + "}", "apple-local-v1"},
        {"invalid policy", R"({"apiVersion":"v1","policy":)" + policyJson(invalid) + "}", "apple-local-v1"},
        {"not JSON", std::string("{"), "apple-local-v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the previous case. For the case without a cache this is the whole
        // setup.
        std::filesystem::remove(cache);
        if (c.file) write(*c.file);
        FakeAudioRecorder& recorder = startRecording();
        const OutboxJob job = store->allJobs().back();
        EXPECT_EQ(job.routingPolicyVersion, c.version);
        ASSERT_TRUE(job.routingPolicy);
        // The job stores the policy itself beside the version name, so both places are checked for
        // agreement.
        EXPECT_EQ(job.routingPolicy->version, c.version);
        recorder.currentTime = 1;
        finish(controller->toggleRecording());
        // Leaves the store empty for the next round, so back() can only be the job just made.
        store->removeJobDirectory(job.id);
    }
}

TEST_F(RecordingTest, AReducePressRecordsAReduceJob) {
    startRecording(true);
    EXPECT_EQ(controller->activeRequestedOutput(), OutboxJob::RequestedOutput::reduce);
    EXPECT_EQ(store->allJobs()[0].requestedOutput, OutboxJob::RequestedOutput::reduce);
    // Compared with the default settings as a whole first, then value by value below. The second
    // part would catch a change of the defaults that the first would follow silently.
    EXPECT_EQ(recorders->last().settings, AudioRecorderSettings{});
    // The recording format itself, not only whatever the defaults are.
    const AudioRecorderSettings& settings = recorders->last().settings;
    EXPECT_EQ(settings.formatId, AudioRecorderSettings::kFormatMpeg4Aac);
    EXPECT_EQ(settings.sampleRate, 24000);
    EXPECT_EQ(settings.channels, 1);
    EXPECT_EQ(settings.bitRate, 64000);
    EXPECT_EQ(recorders->last().file, store->jobDirectory(store->allJobs()[0].id) / "audio.m4a");
}

// The second argument asks for incognito. As recordings are not being saved here, the job is
// stored as notSaved and no incognito choice is left over for the next press.
TEST_F(RecordingTest, AnIncognitoPressCountsOnlyWhileRecordingsAreSaved) {
    finish(controller->toggleRecording(false, true));
    EXPECT_FALSE(controller->incognitoNext());
    EXPECT_EQ(store->allJobs()[0].retention, OutboxJob::Retention::notSaved);
}

// Each row breaks the start at a later point. The expected values tell how far the job got: not
// made, made and marked as needing action, or made and stuck in state recording because the
// marking failed too.
TEST_F(RecordingTest, EveryFailedStartShowsItsSentenceAndLeavesTheJobSafe) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* sentence;
        std::optional<OutboxJob::State> jobState;  // none: no job at all
        bool listReloaded;
        // Counts the attempts to mark the job, failed ones included. In the last row it is 2: the
        // first attempt throws, the general failure road tries once more, and the job keeps the
        // state recording.
        size_t markings;
    };
    const Case cases[] = {
        {"the store cannot make the job", [&] { outbox->fail("prepareRecording"); }, kStartFailed, std::nullopt, true, 0},
        {"the recorder cannot be made",
         [&] { recorders->onMake = [](FakeAudioRecorder&) { throw std::runtime_error("no device"); }; },
         kStartFailed, OutboxJob::State::actionRequired, true, 1},
        {"recording does not begin",
         [&] { recorders->onMake = [](FakeAudioRecorder& r) { r.recordResult = false; }; }, kProtectedEntry,
         OutboxJob::State::actionRequired, false, 1},
        {"recording does not begin and the marking fails",
         [&] {
             recorders->onMake = [](FakeAudioRecorder& r) { r.recordResult = false; };
             outbox->fail("markActionRequired");
         },
         kStartFailed, OutboxJob::State::recording, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const OutboxJob& job : store->allJobs()) store->removeJobDirectory(job.id);
        // Undoes the arrangement of the previous row. A leftover recorder hook or failing store
        // call would make the next row fail for the wrong reason.
        recorders->onMake = nullptr;
        outbox->succeed("prepareRecording");
        outbox->succeed("markActionRequired");
        c.arrange();
        // Cleared after the arrangement and right before the press, so the counts below belong to
        // this start alone.
        log.clear();
        finish(controller->toggleRecording());
        EXPECT_EQ(controller->state(), State::failed(c.sentence));
        EXPECT_FALSE(controller->isRecording());
        EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
        // The retention, the requested output and the delivery target belong to a recording in
        // progress, so a failed start must clear them together with the phase.
        EXPECT_FALSE(controller->recordingRetention());
        EXPECT_FALSE(controller->activeRequestedOutput());
        EXPECT_FALSE(controller->activeDeliveryTargetName());
        EXPECT_EQ(log.count("outbox.markActionRequired"), c.markings);
        EXPECT_EQ(log.count("outbox.unfinishedJobs"), c.listReloaded ? 1u : 0u);
        const auto jobs = store->allJobs();
        // An ASSERT, because the checks below read jobs[0].
        ASSERT_EQ(jobs.size(), c.jobState ? 1u : 0u);
        if (c.jobState) {
            EXPECT_EQ(jobs[0].state, *c.jobState);
            if (*c.jobState == OutboxJob::State::actionRequired) {
                EXPECT_EQ(jobs[0].failureStage, OutboxJob::FailureStage::capture);
            }
        }
    }
}

// A capture of 0.44 s is kept but not processed: the job needs action, its duration is stored, and
// no pass runs. The spoken sentence is shorter than the one shown on screen.
TEST_F(RecordingTest, AStopBelowFortyFiveHundredthsOfASecondIsAnEmptyCapture) {
    FakeAudioRecorder& recorder = startRecording();
    recorder.currentTime = 0.44;
    const size_t passes = processor->passesRun();
    finish(controller->toggleRecording());
    const OutboxJob job = store->allJobs()[0];
    EXPECT_EQ(job.state, OutboxJob::State::actionRequired);
    EXPECT_EQ(job.failureStage, OutboxJob::FailureStage::emptyCapture);
    EXPECT_EQ(job.durationSeconds, 0.44);
    EXPECT_EQ(controller->state(),
              State::failed("Nothing was recorded. The audio file is safe in Activity\u2014play it or delete it."));
    EXPECT_EQ(announcer->announcements.back(), "Nothing was recorded. Audio remains safe in Activity.");
    EXPECT_EQ(processor->passesRun(), passes);
    // The job is already in the published list without a separate refresh, so the user can find
    // the audio the message speaks of.
    EXPECT_EQ(controller->waitingJobs().size(), 1u);
    EXPECT_EQ(recorder.stopCalls, 1);
}

// The limit itself belongs to the accepted side. With 0.45 s the job is queued and one pass
// follows, where 0.44 s gives an empty capture and none.
TEST_F(RecordingTest, AStopAtFortyFiveHundredthsQueuesTheJobAndStartsAPass) {
    FakeAudioRecorder& recorder = startRecording();
    recorder.currentTime = 0.45;
    const size_t passes = processor->passesRun();
    finish(controller->toggleRecording());
    const OutboxJob job = store->allJobs()[0];
    EXPECT_EQ(job.state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(job.processingReason, OutboxJob::ProcessingReason::queued);
    EXPECT_EQ(job.durationSeconds, 0.45);
    EXPECT_EQ(announcer->announcements.back(), "Recording stopped. Audio is safe. Processing started.");
    EXPECT_EQ(haptics->performed.back(), HapticPattern::levelChange);
    EXPECT_EQ(processor->passesRun(), passes + 1);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
    // The values tied to the running recording are cleared by a successful stop just as by a
    // failed start.
    EXPECT_FALSE(controller->recordingRetention());
    EXPECT_FALSE(controller->activeRequestedOutput());
    EXPECT_EQ(controller->levels(), RecorderController::restingLevels());
}

// When the store refuses the update at the end of a recording, the controller has to remember what
// it wanted to write. Each pass tries again until it succeeds, and then the memory is dropped.
TEST_F(RecordingTest, AnEndedRecordingWhoseRecordCannotBeWrittenIsWrittenAtTheNextPass) {
    struct Case {
        const char* name;
        const char* failing;  // the record update a full disk refuses
        std::function<void(FakeAudioRecorder&)> end;
        OutboxJob::State written;
        std::optional<OutboxJob::FailureStage> stage;
    };
    const Case cases[] = {
        {"stopped", "markWaitingForNetwork", [&](FakeAudioRecorder&) { finish(controller->toggleRecording()); },
         OutboxJob::State::waitingForNetwork, std::nullopt},
        {"stopped at once", "markEmptyCapture",
         [&](FakeAudioRecorder& r) {
             r.currentTime = 0.2;
             finish(controller->toggleRecording());
         },
         OutboxJob::State::actionRequired, OutboxJob::FailureStage::emptyCapture},
        {"cut by the recorder", "markActionRequired",
         [&](FakeAudioRecorder& r) {
             r.finishUnexpectedly();
             settle();
         },
         OutboxJob::State::actionRequired, OutboxJob::FailureStage::capture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const OutboxJob& job : store->allJobs()) store->removeJobDirectory(job.id);
        FakeAudioRecorder& recorder = startRecording();
        // Three seconds suit the ordinary stop. The second case lowers it to 0.2 to reach the
        // empty-capture road.
        recorder.currentTime = 3;
        outbox->fail(c.failing);
        c.end(recorder);
        EXPECT_TRUE(controller->state().is(State::Case::failed));
        ASSERT_EQ(store->allJobs().size(), 1u);
        const Uuid id = store->allJobs()[0].id;
        // The record on disk lags behind: the recording has ended, yet the job still says
        // recording because its update was refused.
        EXPECT_EQ(stored(id).state, OutboxJob::State::recording);

        // A retry that fails must not lose the pending update, or the pass after it would have
        // nothing left to write.
        finish(controller->runProcessingPass());  // still no space
        EXPECT_EQ(stored(id).state, OutboxJob::State::recording);

        outbox->succeed(c.failing);
        finish(controller->runProcessingPass());
        // The job gets the state its own kind of ending called for, not one common recovery state.
        // A normal stop becomes waitingForNetwork without a failure stage, and the other two
        // become actionRequired with theirs.
        EXPECT_EQ(stored(id).state, c.written);
        EXPECT_EQ(stored(id).failureStage, c.stage);
        log.clear();
        finish(controller->runProcessingPass());
        // A third pass makes no further call, which shows the pending update was dropped once it
        // was written.
        EXPECT_EQ(log.count(std::string("outbox.") + c.failing), 0u) << "written once";
    }
}

// With no recording, finishing just accepts the quit. With one, it stops and queues the job but
// leaves out the announcement and the pass, so the processing is left for later.
TEST_F(RecordingTest, FinishingBeforeQuitQueuesSilently) {
    finish(controller->finishRecordingBeforeQuit());
    EXPECT_TRUE(controller->quitConfirmationAccepted());
    EXPECT_EQ(controller->state(), State::idle());

    startRecording().currentTime = 5;
    // Accepted by the first call, the flag is taken back when a new recording starts. Otherwise an
    // earlier yes would let the app quit over a recording it was not given for.
    EXPECT_FALSE(controller->quitConfirmationAccepted());
    const size_t announcements = announcer->announcements.size();
    const size_t passes = processor->passesRun();
    finish(controller->finishRecordingBeforeQuit());
    EXPECT_EQ(controller->state(), State::safeOnMac());
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(announcer->announcements.size(), announcements);
    EXPECT_EQ(processor->passesRun(), passes);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
}

// Whether there is something to secure must be decided by the live recorder, not by the shown
// state, since an unrelated failure can replace that state during a recording.
TEST_F(RecordingTest, FinishingBeforeQuitSecuresTheLiveRecordingWhateverTheStateShows) {
    startRecording().currentTime = 5;
    const Uuid id = store->allJobs()[0].id;
    // A list refresh that fails during the recording replaces the shown state.
    outbox->fail("unfinishedJobs");
    finish(controller->refreshOutbox());
    // The store works again before the finish, so the only thing left of the failure is the state
    // on display.
    outbox->succeed("unfinishedJobs");
    ASSERT_TRUE(controller->state().is(State::Case::failed));
    ASSERT_TRUE(controller->isRecording());

    finish(controller->finishRecordingBeforeQuit());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(stored(id).state, OutboxJob::State::waitingForNetwork);

    // The next launch processes it instead of asking the user about an interrupted recording.
    controller.reset();
    settle();
    // A second controller on the same store plays the part of the next launch. The job must still
    // be waiting after this start and be ready to run.
    start();
    EXPECT_EQ(stored(id).state, OutboxJob::State::waitingForNetwork);
    const std::vector<OutboxJob> runnable = store->runnableJobs(clock.now());
    ASSERT_EQ(runnable.size(), 1u);
    EXPECT_EQ(runnable[0].id, id);
}

// The press's job may already be on disk, in state "recording", before its recorder exists: the
// finish waits for the start to end and secures what it started.
TEST_F(RecordingTest, FinishingBeforeQuitWhileARecordingStartsSecuresItOnceStarted) {
    outbox->hold("prepareRecording");
    outbox->gate.close();
    // The recorder is made after the gate opens, and the waiting finish may stop it right away.
    // The test has no moment in between to set the time, so the hook gives it two seconds as it is
    // made.
    recorders->onMake = [](FakeAudioRecorder& recorder) { recorder.currentTime = 2; };
    auto press = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    // Asked for while the press is still held in the store. Finishing now would find no recorder
    // and let the app quit with a job left in state recording.
    auto finishing = launch(controller->finishRecordingBeforeQuit());
    settle();
    EXPECT_FALSE(*finishing) << "finished while the recording was still starting";

    outbox->gate.open();
    // Both must end: the press completes its start first, and the finish then stops the recorder
    // and queues the job.
    ASSERT_TRUE(runUntil([&] { return *press && *finishing; }));
    settle();
    EXPECT_TRUE(controller->quitConfirmationAccepted());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
    ASSERT_EQ(jobCount(), 1u);
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::waitingForNetwork);
}

// The silence before quitting covers the normal stop only. At 0.1 s there is nothing to process,
// and the user is told so even then.
TEST_F(RecordingTest, AnEmptyCaptureIsAnnouncedEvenBeforeQuitting) {
    startRecording().currentTime = 0.1;
    finish(controller->finishRecordingBeforeQuit());
    EXPECT_EQ(announcer->announcements.back(), "Nothing was recorded. Audio remains safe in Activity.");
}

// Three cases in turn: nothing to discard, a discard that works, and one in which the store cannot
// remove the folder.
TEST_F(RecordingTest, DiscardingRemovesTheJobAndItsAudio) {
    finish(controller->discardRecording());
    EXPECT_EQ(controller->state(), State::idle());
    // Without a recording there must be no sign of a discard either, so no haptic is played.
    EXPECT_TRUE(haptics->performed.empty());

    FakeAudioRecorder& recorder = startRecording();
    finish(controller->discardRecording());
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_EQ(recorder.stopCalls, 1);
    EXPECT_EQ(haptics->performed.back(), HapticPattern::alignment);
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
    EXPECT_TRUE(controller->waitingJobs().empty());

    startRecording();
    outbox->fail("removeJobDirectory");
    finish(controller->discardRecording());
    EXPECT_EQ(controller->state(),
              State::failed("The recording stopped, but could not be discarded. Its audio remains safe in Activity."));
    // As the folder could not be removed, the job is marked as needing action with the stage
    // capture. Left in state recording, it would claim a recording that has already stopped.
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::actionRequired);
    EXPECT_EQ(store->allJobs()[0].failureStage, OutboxJob::FailureStage::capture);
}

// The recorder reports its own end through a callback, which the controller handles on a later
// turn of the event loop, hence the settle(). The outcome is a job that needs action, not one
// queued for processing, because the audio may be incomplete.
TEST_F(RecordingTest, ARecorderThatEndsByItselfLeavesThePartialAudioForTheUser) {
    FakeAudioRecorder& recorder = startRecording();
    recorder.finishUnexpectedly();
    settle();
    EXPECT_EQ(controller->state(), State::failed("Recording was interrupted. Your partial audio is safe on this computer."));
    EXPECT_EQ(controller->recordingInteractionPhase(), Phase::idle);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(controller->levels(), RecorderController::restingLevels());
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::actionRequired);
    EXPECT_EQ(store->allJobs()[0].failureStage, OutboxJob::FailureStage::capture);
    EXPECT_EQ(controller->waitingJobs().size(), 1u);

    // The failure message must not block the next press: a new recording starts and its state
    // replaces the message.
    startRecording();
    EXPECT_EQ(controller->state(), State::recording());
}

// Reports carry the id of the recorder they come from, and one that does not match the running
// recording is ignored. Without that check a late report could mark a queued job as interrupted or
// end a recording that is still going.
TEST_F(RecordingTest, AnEndReportedAfterTheStopOrByAnEarlierRecorderChangesNothing) {
    FakeAudioRecorder& first = startRecording();
    first.currentTime = 2;
    finish(controller->toggleRecording());
    // Taken after the stop and its pass have finished, so any later difference comes from the late
    // report.
    const State afterStop = controller->state();
    first.onFinish({first.id, false});  // a late report of the stopped recorder
    settle();
    EXPECT_EQ(controller->state(), afterStop);
    EXPECT_EQ(store->allJobs()[0].state, OutboxJob::State::waitingForNetwork);

    FakeAudioRecorder& second = startRecording();
    // The dangerous order: a recording is running, so a handler that looked only at whether
    // something records would end the second one for the first one's report.
    first.onFinish({first.id, false});  // the earlier recorder's report during a newer recording
    settle();
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(controller->state(), State::recording());
    // The newer recorder was never told to stop. The state alone would not show that.
    EXPECT_EQ(second.stopCalls, 0);
}

// The destination is kept only when opening it fails, so that the failure can name the page. Both
// attempts reach the opener, in order, whether or not they succeed.
TEST_F(RecordingTest, OpeningThePrivacySettingsReportsAFailureOnly) {
    controller->openPrivacySettings(PrivacySettingsDestination::microphone);
    EXPECT_FALSE(controller->failedPrivacySettingsDestination());
    settingsOpener->succeeds = false;
    controller->openPrivacySettings(PrivacySettingsDestination::accessibility);
    EXPECT_EQ(controller->failedPrivacySettingsDestination(), PrivacySettingsDestination::accessibility);
    EXPECT_EQ(settingsOpener->opened,
              (std::vector{PrivacySettingsDestination::microphone, PrivacySettingsDestination::accessibility}));
}

}  // namespace
}  // namespace orvane::testing
