// Deleting everything: the refusals, the cloud deletion first, the local wipe and its failures.

#include "recorder/SavedControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests compare these sentences by content with what dataLifecycleError() publishes, so a
// change of wording in the controller has to be made here too.
const char* const kFinishRecordingFirst = "Finish the current recording first. Its audio is already safe on this computer.";
const char* const kDeletionStillFinishing = "Deletion is still finishing. Keep orvane open; it retries safely.";
const char* const kDeletionNeedsRepair =
    "Repair Saved access, then delete orvane data again. Local data remains available until Saved deletion is "
    "confirmed.";
// Expected when the deletion breaks off while the local data is still whole. The next sentence is
// for the opposite order of events: the outbox is already emptied and a later step of the wipe
// fails.
const char* const kDeletionDidNotFinish = "Deletion did not finish. Local data remains available so you can retry.";
const char* const kLocalCleanupUnfinished =
    "Saved cloud data was deleted. Quit and reopen orvane to finish local cleanup; some data may still remain on "
    "this computer until then.";

// Gives the tests one job waiting for the network, one delivered Saved result and one queued Saved
// deletion, so a wipe has several kinds of local data to remove and a refusal has several to keep.
class DeleteAllTest : public SavedControllerTest {
protected:
    // The history setting and the two jobs are in place before start(), so the controller comes up
    // with saved retention and finds both jobs in the store.
    DeleteAllTest() {
        defaults->values[settings_keys::saveHistory] = true;
        waiting = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 1min).id;
        delivered = makeJob(OutboxJob::State::delivered, clock.now() - 2min, OutboxJob::Retention::saved).id;
        start();
        // Queued after the start-up pass, which would have sent it.
        store->queueSavedDeletion(Uuid::random(), clock.now());
        // The refresh, the pending count of 1 and the history item give the lists and counters
        // something to lose; without them the checks for empty lists and zero counts would pass
        // even if nothing was reset. The log is cleared last so that set-up calls are not taken
        // for calls of the deletion.
        finish(controller->refreshRecentResults());
        controller->setPendingDeletionCount(1);
        controller->setHistoryItems({historyItem(delivered)});
        log.clear();
    }
    // Not the opposite of localDataGone(). If a wipe removed the jobs but left the queued
    // deletion, both would return false, so a half-done wipe fails whichever of the two a test
    // expects.
    bool localDataRemains() { return fs::exists(store->jobDirectory(waiting)) && !store->pendingSavedDeletions().empty(); }
    bool localDataGone() { return store->allJobs().empty() && store->pendingSavedDeletions().empty(); }

    // The failure table gives waiting a new id after a wipe, and localDataRemains() then looks at
    // the replacement job.
    Uuid waiting, delivered;
};

// The log is cleared once the recording runs, so its being empty at the end shows that the refusal
// comes before any logged call to the processor, the outbox or the Saved service.
TEST_F(DeleteAllTest, ARecordingRunningAtThePressOnlyShowsTheRefusal) {
    startRecording();
    log.clear();
    finish(controller->deleteAllData());
    EXPECT_EQ(controller->dataLifecycleError(), kFinishRecordingFirst);
    EXPECT_FALSE(controller->isDeletingEverything());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(localDataRemains());
}

// Having no account skips deleteAccount but not wipeSavedData. No receipt is published, since no
// account deletion took place, and the processor is still prepared and finished once each.
TEST_F(DeleteAllTest, WithoutASavedAccountOnlyThisComputerIsWiped) {
    saved->setHasAccount(false);
    finish(controller->deleteAllData());
    EXPECT_EQ(saved->calls("deleteAccount"), 0u);
    EXPECT_EQ(saved->calls("wipeSavedData"), 1u);
    EXPECT_TRUE(localDataGone());
    EXPECT_FALSE(controller->deletionReceipt());
    EXPECT_FALSE(controller->dataLifecycleError());
    EXPECT_EQ(processor->preparations(), 1u);
    EXPECT_EQ(processor->finishes(), 1u);
    EXPECT_FALSE(controller->isDeletingEverything());
}

TEST_F(DeleteAllTest, ACompleteDeletionResetsSavedTheListsAndTheCounts) {
    saved->setHasAccount(true);
    const AccountDeletionReceipt complete = receipt("complete");
    saved->setReceipt(complete);
    // Incognito and a failed state are set on purpose, so that their return to false and idle can
    // be seen as the work of the deletion.
    controller->setIncognitoNext(true);
    controller->setState(State::failed("earlier"));
    finish(controller->deleteAllData());

    EXPECT_TRUE(localDataGone());
    EXPECT_EQ(controller->deletionReceipt(), complete);
    EXPECT_EQ(controller->retention(), OutboxJob::Retention::notSaved);
    EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), false);
    EXPECT_FALSE(controller->incognitoNext());
    EXPECT_TRUE(controller->waitingJobs().empty());
    EXPECT_TRUE(controller->recentResults().empty());
    EXPECT_TRUE(controller->historyItems().empty());
    EXPECT_EQ(controller->pendingCount(), 0);
    EXPECT_EQ(controller->pendingDeletionCount(), 0);
    EXPECT_EQ(controller->pendingSyncCount(), 0);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(controller->isDeletingEverything());
    // The account goes before the outbox, so a failure in the cloud still finds the local data in
    // place. The processor's two calls enclose the whole sequence, which keeps it prepared until
    // the last removal is done.
    const std::vector<std::string> order{"processor.prepareForLocalDeletion", "saved.savedAccountDiffers",
                                         "saved.deleteAccount", "outbox.removeAllData", "saved.wipeSavedData",
                                         "processor.finishLocalDeletion"};
    std::vector<std::string> calls;
    // Other calls in the log are dropped, but repeats of the listed ones are kept. A second
    // outbox.removeAllData, for instance, would make seven entries against six and fail the
    // comparison.
    for (const std::string& call : log.calls())
        if (std::find(order.begin(), order.end(), call) != order.end()) calls.push_back(call);
    EXPECT_EQ(calls, order);
}

// A receipt that is not "complete" counts as an unfinished deletion even though deleteAccount
// returned normally. Nothing local is removed and saved retention stays, yet the processor must
// still get its finish call.
TEST_F(DeleteAllTest, AReceiptNotYetCompleteRemovesNothing) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("pending"));
    finish(controller->deleteAllData());
    EXPECT_EQ(controller->dataLifecycleError(), kDeletionStillFinishing);
    EXPECT_TRUE(localDataRemains());
    EXPECT_EQ(saved->calls("wipeSavedData"), 0u);
    EXPECT_FALSE(controller->deletionReceipt());
    EXPECT_EQ(controller->retention(), OutboxJob::Retention::saved);
    EXPECT_EQ(processor->finishes(), 1u);
    EXPECT_FALSE(controller->isDeletingEverything());
}

// Runs six deletions on one controller, each broken at a different step. The sentence depends on
// how far the deletion got and on the kind of error: refused or missing credentials ask for a
// repair, being offline or a server error does not.
TEST_F(DeleteAllTest, FailuresBeforeAndAfterTheCloudDeletionTellWhatRemains) {
    struct Case {
        const char* name;
        bool account;
        std::function<void()> breakIt;
        const char* sentence;
        bool repair;
        bool localRemains;
    };
    // In the last two rows the outbox is emptied before wipeSavedData fails, hence localRemains is
    // false. The outbox row has no account, so no cloud deletion has happened and its sentence is
    // the one that promises the data is still there.
    const Case cases[] = {
        {"the account question fails", true, [&] { saved->script("savedAccountDiffers", {offline()}); },
         kDeletionDidNotFinish, false, true},
        {"the account deletion is refused", true, [&] { saved->script("deleteAccount", {unauthorized()}); },
         kDeletionNeedsRepair, true, true},
        {"the account deletion fails", true, [&] { saved->script("deleteAccount", {serverError()}); },
         kDeletionDidNotFinish, false, true},
        {"no account, the outbox cannot be removed", false, [&] { outbox->fail("removeAllData"); },
         kDeletionDidNotFinish, false, true},
        {"after the cloud, the Saved keys stay", true, [&] { saved->script("wipeSavedData", {offline()}); },
         kLocalCleanupUnfinished, false, false},
        {"after the cloud, credentials refused", true, [&] { saved->script("wipeSavedData", {missingCredential()}); },
         kDeletionNeedsRepair, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saved->setHasAccount(c.account);
        saved->setReceipt(receipt("complete"));
        c.breakIt();
        finish(controller->deleteAllData());
        // Lifts the failure set by the outbox row. Left in place, it would stop the last two rows
        // at the outbox, before they reach the wipeSavedData error they are about.
        outbox->succeed("removeAllData");
        EXPECT_EQ(controller->dataLifecycleError(), c.sentence);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repair);
        EXPECT_EQ(localDataRemains(), c.localRemains);
        EXPECT_FALSE(controller->deletionReceipt()) << "set only by a wipe that finished";
        EXPECT_EQ(controller->retention(), OutboxJob::Retention::saved) << "the published state waits for a refresh";
        EXPECT_FALSE(controller->isDeletingEverything());
        // The flag would otherwise carry over: the refused account deletion sets it to true, and
        // the row after it expects false.
        controller->setHistoryNeedsAuthorizationRepair(false);
        // Puts a job and a queued deletion back after a row that wiped them. Without them the last
        // row would start empty, and its expectation that no local data remains would hold without
        // any wipe.
        if (!c.localRemains) {
            waiting = makeJob(OutboxJob::State::waitingForNetwork, clock.now()).id;
            store->queueSavedDeletion(Uuid::random(), clock.now());
        }
    }
    // Compares totals over the six runs, so a row that left the processor prepared without
    // finishing it would show up here.
    EXPECT_EQ(processor->preparations(), processor->finishes());
}

// The deletion holds the wake-up of the work left while it runs. When it does not finish and no
// pass ended meanwhile to set it again, that work still comes due when it would have.
TEST_F(DeleteAllTest, ADeletionThatDoesNotFinishKeepsTheWakeUpOfTheWorkLeft) {
    // Ends a pass with the next attempt due in 30 seconds, which is the wake-up the deletion must
    // give back.
    runPass({OutboxProcessorEvent::changed(waiting)}, clock.now() + 30s);
    const size_t passes = processor->passesRun();
    saved->setHasAccount(true);
    saved->script("savedAccountDiffers", {offline()});
    finish(controller->deleteAllData());
    ASSERT_EQ(controller->dataLifecycleError(), kDeletionDidNotFinish);
    // A pass run during the deletion could have set a new wake-up itself, and the last check would
    // then prove nothing about the old one.
    ASSERT_EQ(processor->passesRun(), passes) << "a pass ended meanwhile";

    advance(30s);
    EXPECT_EQ(processor->passesRun(), passes + 1) << "the wake-up was lost";
}

TEST_F(DeleteAllTest, ASecondDeletionAndRecordingPressesWhileOneRunsAreIgnored) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("complete"));
    saved->hold("deleteAccount");
    // With the call held and the gate closed, the deletion parks inside deleteAccount. Waiting
    // until the gate counts one caller makes sure that what follows happens in the middle of the
    // deletion.
    saved->gate.close();
    auto deletion = launch(controller->deleteAllData());
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    EXPECT_TRUE(controller->isDeletingEverything());
    // Both calls finish while the first deletion is still parked, so they are dropped at once and
    // do not queue up behind it. No recorder is even created for the press.
    finish(controller->deleteAllData());
    finish(controller->toggleRecording());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(recorders->made.empty());
    saved->gate.open();
    ASSERT_TRUE(runUntil([&] { return *deletion; }));
    settle();
    EXPECT_EQ(saved->calls("deleteAccount"), 1u);
    EXPECT_EQ(processor->preparations(), 1u);
    EXPECT_TRUE(localDataGone());
}

// Uses two gates to interleave a press and a deletion. The press is parked in prepareRecording, so
// the deletion passes its first check for a running recording; the recording then starts while
// deleteAccount is parked, and the check made after the account deletion has to catch it.
TEST_F(DeleteAllTest, ARecordingThatBeginsDuringTheAccountDeletionKeepsTheLocalData) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("complete"));
    // A press made just before the deletion: the recording starts while the account goes.
    outbox->hold("prepareRecording");
    outbox->gate.close();
    auto press = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    saved->hold("deleteAccount");
    saved->gate.close();
    auto deletion = launch(controller->deleteAllData());
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *press; }));
    ASSERT_TRUE(controller->isRecording());
    saved->gate.open();
    ASSERT_TRUE(runUntil([&] { return *deletion; }));
    settle();

    EXPECT_EQ(controller->dataLifecycleError(), kFinishRecordingFirst);
    EXPECT_EQ(saved->calls("wipeSavedData"), 0u);
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u);
    EXPECT_TRUE(localDataRemains());
    // The waiting job, the delivered one and the one just recorded make three.
    EXPECT_EQ(store->allJobs().size(), 3u) << "the new recording's job included";
    EXPECT_TRUE(controller->isRecording());
    EXPECT_FALSE(controller->isDeletingEverything());
}

// Differs from the test above in that no recording is running yet when the account deletion
// returns. A start under way is enough to refuse the wipe, and the deletion ends without waiting
// for that start, as the outbox gate is still closed when finish() returns.
TEST_F(DeleteAllTest, AStartStillUnderWayWhenTheAccountIsGoneKeepsTheLocalData) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("complete"));
    // A press made just before the deletion, its recording still being prepared when the
    // account deletion comes back.
    outbox->hold("prepareRecording");
    outbox->gate.close();
    auto press = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    finish(controller->deleteAllData());
    EXPECT_EQ(controller->dataLifecycleError(), kFinishRecordingFirst);
    EXPECT_EQ(saved->calls("deleteAccount"), 1u);
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u);
    EXPECT_TRUE(localDataRemains());

    // The refused wipe must not harm the parked press: it goes on, gets its job and records.
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *press; }));
    settle();
    EXPECT_TRUE(controller->isRecording());
    EXPECT_EQ(store->allJobs().size(), 3u) << "the new recording's job included";
    finish(controller->toggleRecording());
}

// Unlike a running recording or a start under way, a stop under way does not refuse the deletion
// but delays it. The wipe runs after the record is written, so it removes that job as well.
TEST_F(DeleteAllTest, AStopStillSecuringItsRecordingIsWaitedForBeforeTheWipe) {
    saved->setHasAccount(false);
    startRecording().currentTime = 5;
    const size_t jobsBefore = store->allJobs().size();
    outbox->hold("markWaitingForNetwork");
    outbox->gate.close();
    auto stop = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    auto deletion = launch(controller->deleteAllData());
    // Lets the deletion run as far as it can. If it did not wait for the stop, the outbox removal
    // would already be in the log.
    settle();
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u) << "not while the stop writes the recording's record";
    EXPECT_EQ(store->allJobs().size(), jobsBefore);

    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *stop && *deletion; }));
    settle();
    EXPECT_FALSE(controller->dataLifecycleError());
    EXPECT_TRUE(localDataGone());
    EXPECT_TRUE(controller->state().is(State::Case::idle)) << describe(controller->state());
}

// The progress event makes the waiting job the active one. After the wipe that id no longer
// belongs to any job in the store, so the id, stage and progress must be cleared, and so must the
// id in the quit protection snapshot.
TEST_F(DeleteAllTest, TheWipeLeavesNoJobShownAsBeingProcessed) {
    runPass({OutboxProcessorEvent::transcriptionProgress(waiting, 1, 3)});
    ASSERT_EQ(controller->activeProcessingJobID(), waiting);
    saved->setHasAccount(false);
    finish(controller->deleteAllData());
    ASSERT_TRUE(localDataGone());
    EXPECT_EQ(controller->activeProcessingJobID(), std::nullopt);
    EXPECT_EQ(controller->activeProcessingStage(), std::nullopt);
    EXPECT_EQ(controller->processingProgress(), std::nullopt);
    EXPECT_EQ(controller->quitProtectionSnapshot().activeProcessingJobID, std::nullopt);
}

TEST_F(DeleteAllTest, APublishedExportIsRemovedByTheWipe) {
    finish(controller->exportData());
    // If nothing was exported the path is empty, fs::exists() returns false and the test stops
    // here.
    const fs::path archive = controller->exportURL().value_or(fs::path());
    ASSERT_TRUE(fs::exists(archive));
    saved->setHasAccount(false);
    finish(controller->deleteAllData());
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(controller->exportURL());
    // Ten minutes later the archive has still been removed just once, so no timer tried to remove
    // it a second time.
    advance(600s);
    EXPECT_EQ(log.count("export.removeOwnedArchive"), 1u) << "its expiry went with it";
}

TEST_F(DeleteAllTest, PassesDoNothingWhileEverythingIsBeingDeleted) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("complete"));
    saved->hold("deleteAccount");
    saved->gate.close();
    auto deletion = launch(controller->deleteAllData());
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    // Counted after the deletion is parked, so passes from set-up do not matter. The pass asked
    // for next returns without running, although the deletion has not ended.
    const size_t passes = processor->passesRun();
    finish(controller->runProcessingPass());
    EXPECT_EQ(processor->passesRun(), passes);
    saved->gate.open();
    ASSERT_TRUE(runUntil([&] { return *deletion; }));
}

}  // namespace
using ResumedDeletionTest = SavedControllerTest;

// The receipt is in place before construct(), so start-up finds the account already deleted and
// goes on to the wipe, where the closed gate parks it. The controller must count as deleting from
// then until the wipe ends, with no call to deleteAllData().
TEST_F(ResumedDeletionTest, AnAccountDeletionResumedAtStartUpIgnoresRecordingPressesUntilItsWipeEnds) {
    const AccountDeletionReceipt complete = receipt("complete");
    identity->setReceipt(complete);
    saved->hold("wipeSavedData");
    saved->gate.close();
    construct();
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    EXPECT_TRUE(controller->isDeletingEverything());
    finish(controller->toggleRecording());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(recorders->made.empty());
    saved->gate.open();
    // The outbox counts as recovered once the resumed wipe is over, which makes this the point to
    // check that the deletion has ended.
    ASSERT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
    EXPECT_FALSE(controller->isDeletingEverything());
    EXPECT_EQ(controller->deletionReceipt(), std::optional<AccountDeletionReceipt>(complete));
}

TEST_F(ResumedDeletionTest, APendingDeletionFoundAtStartUpTurnsPressesAwayWhileItsReceiptIsAwaited) {
    identity->setPending(true);  // the service is still deleting: no receipt comes
    // Parks start-up at the question to the identity service, before it is known whether a receipt
    // will come. A press made now is dropped, not kept for later.
    identity->gate.close();
    construct();
    ASSERT_TRUE(runUntil([&] { return identity->gate.waiting() == 1; }));
    finish(controller->toggleRecording());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(recorders->made.empty());

    identity->gate.open();
    ASSERT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
    settle();
    // With no receipt there is no wipe to wait for, so recording has to work again once start-up
    // is over. The second press ends the recording before the test does.
    startRecording();
    finish(controller->toggleRecording());
}

TEST_F(ResumedDeletionTest, ARecordingPressedBeforeThePendingDeletionWasFoundIsSecuredBeforeTheWipe) {
    const AccountDeletionReceipt complete = receipt("complete");
    identity->setReceipt(complete);
    identity->gate.close();
    construct();
    // The press queued for the first turn of the event loop, before start-up has looked.
    auto press = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return *press; }));
    ASSERT_TRUE(controller->isRecording());
    recorders->last().currentTime = 5;
    // The test creates no job of its own, so the first one in the store belongs to the press.
    const Uuid recording = store->allJobs()[0].id;

    identity->gate.open();
    // The deletion has reached the processor's preparation but must stop there while the recording
    // runs: no wipe, and start-up stays unfinished.
    ASSERT_TRUE(runUntil([&] { return processor->preparations() == 1; }));
    settle();
    EXPECT_EQ(saved->calls("wipeSavedData"), 0u);
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u);
    EXPECT_TRUE(std::filesystem::exists(store->jobDirectory(recording)));
    EXPECT_TRUE(controller->isRecording());
    EXPECT_FALSE(controller->hasRecoveredOutbox());

    // The stop secures the recording first; the account is gone, so the wipe then follows.
    outbox->hold("markWaitingForNetwork");
    outbox->gate.close();
    auto stop = launch(controller->toggleRecording());
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    settle();
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u) << "not while the stop writes the recording's record";
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *stop && controller->hasRecoveredOutbox(); }));
    settle();
    auto calls = log.calls();
    // Gives the position of the first such call, or the length of the log if there is none. A
    // missing markWaitingForNetwork therefore fails the comparison, and the empty store checked
    // next shows that the removal ran. The log is copied first so that both iterators belong to
    // the same vector.
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("outbox.markWaitingForNetwork"), at("outbox.removeAllData"));
    EXPECT_TRUE(store->allJobs().empty());
    EXPECT_EQ(saved->calls("wipeSavedData"), 1u);
    EXPECT_EQ(controller->deletionReceipt(), std::optional<AccountDeletionReceipt>(complete));
    EXPECT_TRUE(controller->state().is(State::Case::idle)) << describe(controller->state());
    EXPECT_FALSE(controller->isDeletingEverything());
}

}  // namespace orvane::testing
