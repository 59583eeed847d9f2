// Construction, stored settings, the start-up task, the desktop's signals and the network resume.

#include <QSignalSpy>

#include <fstream>

#include "platform/settings/SettingsFile.h"
#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using ::testing::ElementsAre;

// Compared as the payload of State::failed, where equality includes the text, so a changed word in
// the controller's sentence fails the recovery test.
const char* const kOutboxNeedsAttention = "The audio outbox needs attention. No audio was deleted.";

// Looks at the controller between its constructor and the first progress of the start-up task. The
// gate has to be closed before construct(); otherwise the values could already be results of
// start-up instead of initial ones.
TEST_F(RecorderControllerTest, AFreshControllerShowsItsInitialValues) {
    pipeline->gate.close();  // the start-up task waits at its first call
    RecorderController& c = construct();
    EXPECT_EQ(c.state(), State::idle());
    // The 21 meter levels and the envelope start at the same 0.08, not at zero.
    EXPECT_EQ(c.levels(), std::vector<double>(21, 0.08));
    EXPECT_EQ(c.acousticEnvelope(), 0.08);
    EXPECT_EQ(c.elapsedTime(), 0);
    EXPECT_TRUE(c.waitingJobs().empty());
    EXPECT_TRUE(c.recentResults().empty());
    EXPECT_TRUE(c.pendingAudioBytes().empty());
    EXPECT_TRUE(c.historyItems().empty());
    EXPECT_FALSE(c.exportProgress());
    EXPECT_EQ(c.pendingCount(), 0);
    EXPECT_EQ(c.pendingSyncCount(), 0);
    EXPECT_EQ(c.recordingInteractionPhase(), RecordingInteractionPhase::idle);
    EXPECT_FALSE(c.incognitoNext());
    EXPECT_FALSE(c.hasRecoveredOutbox());
    EXPECT_FALSE(c.activeProcessingJobID());
    EXPECT_FALSE(c.copyReceipt());
    EXPECT_TRUE(c.accessibilityEnabled());
    EXPECT_EQ(c.meteringFramesPerSecond(), 24);
    EXPECT_FALSE(c.isRecording());
    // The network monitor belongs to the end of start-up, so it must not have been started while
    // the task still waits.
    EXPECT_EQ(network->starts, 0);
}

// The setters do no comparison before they emit. Two writes of idle over idle give two
// stateChanged signals, and writing back the current pending count still gives one.
TEST_F(RecorderControllerTest, EveryWriteNotifiesEvenWhenTheValueIsEqual) {
    RecorderController& c = start();
    // The spies are attached after start() has returned, so signals emitted during start-up are
    // not in the counts.
    QSignalSpy stateSpy(&c, &RecorderController::stateChanged);
    QSignalSpy countSpy(&c, &RecorderController::pendingCountChanged);
    c.setState(State::idle());
    c.setState(State::idle());
    c.setPendingCount(c.pendingCount());
    EXPECT_EQ(stateSpy.count(), 2);
    EXPECT_EQ(countSpy.count(), 1);

    QSignalSpy historySpy(&c, &RecorderController::historyItemsChanged);
    QSignalSpy exportSpy(&c, &RecorderController::exportProgressChanged);
    c.setHistoryItems({});
    c.setExportProgress(DataExportProgress::gathering());
    c.setExportProgress(DataExportProgress::gathering());
    EXPECT_EQ(historySpy.count(), 1);
    EXPECT_EQ(exportSpy.count(), 2);
}

// Each row fills the store, builds a controller and compares both the values it reports and the
// complete store afterwards. Comparing the whole map also shows that defaults are not written
// back: with nothing stored, the map stays empty.
TEST_F(RecorderControllerTest, StoredSettingsAreReadOnceAtConstruction) {
    using Value = InMemoryUserDefaults::Value;
    struct Case {
        const char* name;
        std::map<std::string, Value> stored;
        OutboxJob::Retention retention;
        ProcessingPrivacy privacy;
        Shortcut shortcut;
        bool paste;
        // False only for the row that already holds a launch-at-login choice; once a choice is
        // stored, the offer is not made again.
        bool offerLaunchAtLogin;
        std::map<std::string, Value> storedAfterwards;
    };
    // Invalid values are treated differently by key. An unknown privacy is erased and reads as
    // automatic, while the unknown "optionspace" reads as the default optionSpace shortcut but
    // stays in the store as it was written.
    const Case cases[] = {
        {"nothing stored", {}, OutboxJob::Retention::notSaved, ProcessingPrivacy::automatic, Shortcut::optionSpace, true,
         true, {}},
        {"every setting",
         {{"save-history", true},
          {"processing-privacy", std::string("onDeviceOnly")},
          {"global-shortcut", std::string("commandDoubleTap")},
          {"paste-at-cursor", false},
          {"launch-at-login-choice-v1", true}},
         OutboxJob::Retention::saved,
         ProcessingPrivacy::onDeviceOnly,
         Shortcut::commandDoubleTap,
         false,
         false,
         {{"save-history", true},
          {"processing-privacy", std::string("onDeviceOnly")},
          {"global-shortcut", std::string("commandDoubleTap")},
          {"paste-at-cursor", false},
          {"launch-at-login-choice-v1", true}}},
        {"an unknown privacy is removed",
         {{"processing-privacy", std::string("cloudOnly")}},
         OutboxJob::Retention::notSaved,
         ProcessingPrivacy::automatic,
         Shortcut::optionSpace,
         true,
         true,
         {}},
        {"an unknown shortcut is kept",
         {{"global-shortcut", std::string("optionspace")}},
         OutboxJob::Retention::notSaved,
         ProcessingPrivacy::automatic,
         Shortcut::optionSpace,
         true,
         true,
         {{"global-shortcut", std::string("optionspace")}}},
        {"the obsolete Wi-Fi preference is removed",
         {{"prefer-wifi-large-uploads", true}, {"paste-at-cursor", true}},
         OutboxJob::Retention::notSaved,
         ProcessingPrivacy::automatic,
         Shortcut::optionSpace,
         true,
         true,
         {{"paste-at-cursor", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning the whole map drops whatever the previous row left behind, so rows do not
        // depend on their order.
        defaults->values = c.stored;
        construct();
        EXPECT_EQ(controller->retention(), c.retention);
        EXPECT_EQ(controller->processingPrivacy(), c.privacy);
        EXPECT_EQ(controller->shortcut(), c.shortcut);
        EXPECT_EQ(controller->pasteAtCursorEnabled(), c.paste);
        EXPECT_EQ(controller->shouldOfferLaunchAtLogin(), c.offerLaunchAtLogin);
        // Compared before settle() lets the start-up work run on, so the clean-up of old or
        // unknown keys has to belong to construction.
        EXPECT_EQ(defaults->values, c.storedAfterwards);
        settle();
        // The controller is destroyed and its remaining work drained before the next row replaces
        // the stored values, so no old task runs against the new row.
        controller.reset();
        settle();
    }
}

// A settings file that cannot be read may have said "On device only": it is set aside, and until
// the person has closed the notice naming it (across restarts too) recordings are processed on
// this computer only; then the stored choice applies, the default unless they chose meanwhile.
// A missing file is simply the defaults.
TEST_F(RecorderControllerTest, UnreadableSettingsKeepProcessingOnThisComputerUntilTheNoticeIsClosed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Empty means the person only closes the notice, and the default then applies. With a
        // value, that choice is written while the forced setting is still in effect.
        std::optional<ProcessingPrivacy> chosenMeanwhile;
        ProcessingPrivacy afterwards;
    };
    const Case cases[] = {
        {"closed without a choice", std::nullopt, ProcessingPrivacy::automatic},
        {"chosen in the settings first", ProcessingPrivacy::onDeviceOnly, ProcessingPrivacy::onDeviceOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the set-aside file of one case from being found by the
        // next.
        const fs::path config = folder / "config" / c.name;
        fs::create_directories(config);
        const fs::path path = config / "settings.json";
        // The text breaks off inside its second key, so it is not valid JSON even though a
        // complete privacy value stands before the break.
        const std::string damaged = R"({"processing-privacy": "onDeviceOnly", "save-hist)";
        std::ofstream(path) << damaged;
        // A restart is imitated by dropping the controller, draining its work and reading the same
        // path through a new SettingsFile. Only what reached the disk can carry over, which is
        // what the later launches rely on.
        const auto relaunch = [&] {
            controller.reset();
            settle();
            realDefaults = std::make_shared<SettingsFile>(path);
            construct();
        };

        relaunch();
        const std::string keptAs = path.string() + ".unreadable";
        EXPECT_EQ(controller->unreadableSettingsKeptAs(), keptAs);
        EXPECT_EQ(controller->processingPrivacy(), ProcessingPrivacy::onDeviceOnly);
        // Stream buffer iterators skip no whitespace, so this compares the kept file character by
        // character with the damaged text.
        std::ifstream kept(keptAs);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged) << "set aside untouched";

        relaunch();  // not closed yet
        // This launch has a new settings object, so the pending notice and its file name must have
        // been persisted by the first launch.
        EXPECT_EQ(controller->unreadableSettingsKeptAs(), keptAs);
        EXPECT_EQ(controller->processingPrivacy(), ProcessingPrivacy::onDeviceOnly);

        // The choice is made before the notice is closed, so closing it must reveal this value and
        // not reset it to the default.
        if (c.chosenMeanwhile) controller->setProcessingPrivacy(*c.chosenMeanwhile);
        controller->acknowledgeUnreadableSettings();
        EXPECT_FALSE(controller->unreadableSettingsKeptAs());
        EXPECT_EQ(controller->processingPrivacy(), c.afterwards);

        relaunch();
        // The second restart checks that closing the notice was stored too; if it lived only in
        // memory, the notice would come back here.
        EXPECT_FALSE(controller->unreadableSettingsKeptAs());
        EXPECT_EQ(controller->processingPrivacy(), c.afterwards);
        settle();
    }

    // Only the folder is created, so opening the settings meets a missing file and not an
    // unreadable one.
    fs::create_directories(folder / "config" / "missing");
    realDefaults = std::make_shared<SettingsFile>(folder / "config" / "missing" / "settings.json");
    controller.reset();
    settle();
    construct();
    EXPECT_FALSE(controller->unreadableSettingsKeptAs());
    EXPECT_EQ(controller->processingPrivacy(), ProcessingPrivacy::automatic);
    settle();
}

// The closed processor gate holds start-up inside its first pass. At that point every earlier step
// is in the log, while the recovered flag and the network monitor must still be untouched.
TEST_F(RecorderControllerTest, StartUpRunsItsStepsInOrderAndStartsTheMonitorLast) {
    processor->gate.close();
    construct();
    ASSERT_TRUE(runUntil([&] { return processor->gate.waiting() == 1; }));
    EXPECT_FALSE(controller->hasRecoveredOutbox());
    EXPECT_EQ(network->starts, 0);
    // ElementsAre fixes the order and also rejects extra calls. The account deletion is resumed
    // before the outbox is recovered, so that a finished deletion can wipe local data before any
    // job is picked up again.
    EXPECT_THAT(log.calls(),
                ElementsAre("export.removeLeftovers", "pipeline.fetchRoutingPolicy", "identity.resumeAccountDeletion",
                            "outbox.recoverInterruptedJobs", "outbox.scheduleAuthorizationRefresh",
                            "outbox.unfinishedJobs", "outbox.pendingSavedSyncCount", "outbox.purgeExpiredLocalData",
                            "outbox.deliveredResults", "outbox.nextAudioPurgeDates",
                            "processor.processPendingJobs"));
    processor->gate.open();
    ASSERT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
    EXPECT_EQ(network->starts, 1);
    // Start-up runs a single pass and tells it that the network is connected.
    EXPECT_EQ(processor->connectedArguments(), std::vector<bool>{true});
}

// A failed policy fetch is not an outbox failure: the state stays idle and the first pass still
// runs.
TEST_F(RecorderControllerTest, AnUnreachableServiceAtStartUpIsIgnored) {
    pipeline->setReachable(false);
    start();
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(processor->passesRun(), 1u);
    // The path monitor says the network is usable, so the pass asks nothing more.
    EXPECT_EQ(pipeline->fetches(), 1u);
}

TEST_F(RecorderControllerTest, AFailedRecoveryShowsTheOutboxSentenceAndRunsNoPass) {
    // The store holds a waiting job, so the empty lists checked below mean that they were not
    // filled after the failure, not that there was nothing to show.
    makeJob(OutboxJob::State::waitingForNetwork, clock.now() - std::chrono::hours{1});
    // This call comes directly after recoverInterruptedJobs, so the recovery breaks off halfway
    // and the job lists are not read.
    outbox->fail("scheduleAuthorizationRefresh");
    start();
    EXPECT_EQ(controller->state(), State::failed(kOutboxNeedsAttention));
    // The flag means that the recovery has ended, not that it succeeded. The monitor below is
    // started after a failure as well, which leaves a later network change able to run a pass.
    EXPECT_TRUE(controller->hasRecoveredOutbox());
    EXPECT_TRUE(controller->waitingJobs().empty());
    EXPECT_TRUE(controller->recentResults().empty());
    EXPECT_EQ(processor->passesRun(), 0u);
    EXPECT_EQ(network->starts, 1);
    // Later network changes still run passes.
    network->send(NetworkPathStatus::satisfied);
    settle();
    EXPECT_EQ(processor->passesRun(), 1u);
}

// When a crash cut the earlier run, after the whole second the clock starts at, and when this
// run is launched. Stored dates keep whole seconds, so a recording cut in the launch's own second
// looks no older than one this run starts in that second: only this run's own are left alone.
struct EarlierRun {
    const char* name;
    // Added to the whole second, so a negative value lies before it. With a cut at 200 ms and a
    // launch at 700 ms, both dates are stored as the same second.
    std::chrono::milliseconds cut;
    std::chrono::milliseconds launch;
};

class RecorderRecoveryTest : public RecorderControllerTest, public ::testing::WithParamInterface<EarlierRun> {};

// Covers one job cut while recording, one cut while uploading and one that this run starts before
// the recovery reaches the outbox. The first two must be recovered and the third left alone, even
// when all three carry the same stored date.
TEST_P(RecorderRecoveryTest, RecoveryTouchesOnlyJobsOfEarlierRuns) {
    const Date second = clock.now();
    const OutboxJob crashed = makeJob(OutboxJob::State::recording, second + GetParam().cut);
    const OutboxJob interrupted = makeJob(OutboxJob::State::uploading, second + GetParam().cut);
    // The clock moves only after the two old jobs are stored, so the controller is launched later
    // than the cut.
    clock.set(second + GetParam().launch);
    pipeline->gate.close();  // start-up waits for the service while the user starts recording
    construct();
    FakeAudioRecorder& recorder = startRecording();
    std::optional<Uuid> recordingNow;
    // The new job's id is not handed out here, so it is found as the stored job that is neither of
    // the two made above.
    for (const OutboxJob& job : store->allJobs())
        if (job.id != crashed.id && job.id != interrupted.id) recordingNow = job.id;
    ASSERT_TRUE(recordingNow);
    // The dates can coincide only when the cut falls in the launch's second. The check makes sure
    // that this case really tests equal dates; for the cut an hour earlier it would not hold.
    if (GetParam().cut > std::chrono::milliseconds{0}) {
        ASSERT_EQ(stored(*recordingNow).createdAt, crashed.createdAt) << "both stored with the launch's second";
    }
    pipeline->gate.open();
    ASSERT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
    settle();
    // Audio cut off while recording needs a decision from the person, whereas an interrupted
    // upload simply goes back to waiting for the network.
    EXPECT_EQ(stored(crashed.id).state, OutboxJob::State::actionRequired);
    EXPECT_EQ(stored(crashed.id).failureStage, OutboxJob::FailureStage::capture);
    EXPECT_EQ(stored(interrupted.id).state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(stored(*recordingNow).state, OutboxJob::State::recording);
    EXPECT_TRUE(controller->isRecording());
    // The stored state alone would not show a recorder that had been stopped, so the running
    // recorder is checked as well.
    EXPECT_EQ(recorder.stopCalls, 0);
}

// The last argument builds the test names from the parameter, and GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    CutByACrash, RecorderRecoveryTest,
    ::testing::Values(EarlierRun{"AnHourBeforeTheLaunch", -std::chrono::hours{1}, std::chrono::milliseconds{0}},
                      EarlierRun{"InTheLaunchsOwnSecond", std::chrono::milliseconds{200}, std::chrono::milliseconds{700}}),
    [](const ::testing::TestParamInfo<EarlierRun>& info) { return std::string(info.param.name); });

class RecorderStartupDeletionTest : public RecorderControllerTest {
protected:
    RecorderStartupDeletionTest() {
        // A random id makes the later comparison meaningful: the wipe must be given this very
        // receipt.
        receipt.operationId = Uuid::random();
        receipt.status = "complete";
    }
    AccountDeletionReceipt receipt;
};

// The log has to show prepare, wipe, finish and then recovery. If the recovery came first, it
// would work on jobs that the wipe is about to remove.
TEST_F(RecorderStartupDeletionTest, ACompletedAccountDeletionWipesLocalDataBeforeTheRecovery) {
    identity->setReceipt(receipt);
    start();
    ASSERT_EQ(observed->wipes.size(), 1u);
    EXPECT_EQ(observed->wipes[0], receipt);
    // A copy of the log, so that the search and both iterators in the lambda below refer to the
    // same container.
    auto calls = log.calls();
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("processor.prepareForLocalDeletion"), at("controller.wipeLocalData"));
    EXPECT_LT(at("controller.wipeLocalData"), at("processor.finishLocalDeletion"));
    EXPECT_LT(at("processor.finishLocalDeletion"), at("outbox.recoverInterruptedJobs"));
    EXPECT_FALSE(controller->dataLifecycleError());
    EXPECT_FALSE(controller->isDeletingEverything());
}

TEST_F(RecorderStartupDeletionTest, AFailedWipeIsShownAndTheProcessorLeavesItsDeletionMode) {
    identity->setReceipt(receipt);
    // The init-capture copies the fixture's factory before the assignment replaces it, so the
    // wrapper calls the former factory and not itself.
    makeController = [this, inner = makeController](RecorderServices s, RecorderPlatform p) {
        auto made = inner(std::move(s), std::move(p));
        observed->wipeFails = true;
        return made;
    };
    start();
    EXPECT_EQ(controller->dataLifecycleError(),
              "Saved cloud data was deleted. Local cleanup still needs to finish; some data may remain on this "
              "computer.");
    // The deletion mode is left although the wipe failed, and the pass checked next shows that
    // start-up carries on with the processor usable.
    EXPECT_EQ(processor->finishes(), 1u);
    EXPECT_EQ(processor->passesRun(), 1u);
}

// No receipt is set in either round. The first gets an answer without one, the second a failed
// request, and neither may prepare a deletion or wipe anything.
TEST_F(RecorderStartupDeletionTest, NoReceiptOrAFailedRequestChangesNothingLocal) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "request failed" : "deletion still running");
        identity->setFails(fails);
        // This job is the witness that local data survived: it must still be listed after
        // start-up.
        const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - std::chrono::minutes{5});
        start();
        EXPECT_TRUE(observed->wipes.empty());
        EXPECT_EQ(processor->preparations(), 0u);
        EXPECT_FALSE(controller->dataLifecycleError());
        ASSERT_EQ(controller->waitingJobs().size(), 1u);
        controller.reset();
        settle();
        // Removes the job so that the second round also expects exactly one waiting job.
        store->removeJobDirectory(job.id);
    }
}

TEST_F(RecorderControllerTest, AUsableNetworkFetchesThePolicyAndRunsAPass) {
    start();
    // Drops the calls made by start-up, so only reactions to the network changes below are
    // counted.
    log.clear();
    network->send(NetworkPathStatus::unsatisfied);
    settle();
    EXPECT_TRUE(log.calls().empty());
    network->send(NetworkPathStatus::satisfied);
    network->send(NetworkPathStatus::satisfied);
    settle();
    // Two equal usable reports are not merged: each one fetches the policy.
    EXPECT_EQ(log.count("pipeline.fetchRoutingPolicy"), 2u);
    // A pass each; when the second came while the first one's processor ran, one more follows it.
    const size_t passes = log.count("processor.processPendingJobs") + log.count("processor.busy");
    EXPECT_GE(passes, 2u);
    EXPECT_LE(passes, 3u);
}

// The permission is withdrawn behind the controller's back, and becoming active is the moment at
// which it is looked up again.
TEST_F(RecorderControllerTest, BecomingActiveReadsThePastePermissionAgain) {
    start();
    accessibility->trusted = false;
    controller->applicationDidBecomeActive();
    EXPECT_FALSE(controller->accessibilityEnabled());
}

// The thermal state sets a limit of 24, 12 or 8 frames per second, and low power lowers it to at
// most 12. Critical with low power therefore stays at 8 and is not raised to 12.
TEST_F(RecorderControllerTest, TheMeterRateFollowsPowerAndThermalState) {
    struct Case {
        ThermalState thermal;
        bool lowPower;
        double rate;
    };
    const Case cases[] = {
        {ThermalState::nominal, false, 24}, {ThermalState::nominal, true, 12}, {ThermalState::fair, false, 24},
        {ThermalState::fair, true, 12},     {ThermalState::serious, false, 12}, {ThermalState::serious, true, 12},
        {ThermalState::critical, false, 8}, {ThermalState::critical, true, 8},
    };
    start();
    for (const Case& c : cases) {
        // The pure calculation is checked first, then the same pair is sent through the power
        // signal to show that the controller applies it.
        EXPECT_EQ(RecorderController::meterRate(c.thermal, c.lowPower), c.rate);
        power->change(c.thermal, c.lowPower);
        EXPECT_EQ(controller->meteringFramesPerSecond(), c.rate);
        EXPECT_EQ(scheduler.pendingCount(), 0u) << "no meter runs without a recording";
    }
}

}  // namespace
}  // namespace orvane::testing
