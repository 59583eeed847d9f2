/*
 * Drives the Activity page's actions against a fake controller, clipboard and haptics, with time
 * moved by hand. A test presses an action with the page as it stands, then reads the controller's
 * call log and the shared page state. The state changes at the press, while the controller calls
 * of a delete follow one another in a task. controller.hold sets how long a call stays open, and
 * advancing the scheduler shows what lies between two calls. Where no hold is set, deletes and row
 * actions are finished when the action returns, so those tests read the log without advancing.
 */
#include "activity/ActivityPageActions.h"

#include <gtest/gtest.h>

#include "activity/ActivityTexts.h"
#include "activity/FakeActivityController.h"
#include "support/async/QtMainThread.h"
#include "support/platform_fakes/FakeDesktop.h"

namespace orvane {
namespace {

using namespace activity_test;
using namespace std::chrono_literals;
using State = OutboxJob::State;
using Strings = std::vector<std::string>;

// A recording the page counts as retryable. Changing its state to uploading is enough to end that,
// which the retry test uses for job 3.
OutboxJob retryable(int id, Date createdAt) {
    OutboxJob j = job(id, State::waitingForNetwork, createdAt);
    j.processingPrivacy = ProcessingPrivacy::automatic;
    return j;
}

class ActivityPageActionsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::QtMainThread::application(); }
    // Lets every task still waiting on a held call finish, so no coroutine frame outlives the test.
    void TearDown() override { scheduler.advance(std::chrono::hours(1)); }

    // Built anew at each call from the present sources, state and clock, so change those first and
    // call this last. It dereferences state and must not be called once a test has reset that
    // pointer.
    ActivityPage<SavedItem> page() const { return {sources, *state, clock.now(), calendar}; }

    testing::FakeClock clock{at("2026-05-02T12:00:00Z")};
    testing::ManualScheduler scheduler{clock};
    FakeActivityController controller{scheduler};
    testing::FakeClipboard clipboard;
    testing::FakeHapticFeedback haptics;
    // Shared so that a test can drop the last strong reference while tasks are still running and
    // see whether one of them keeps the state alive.
    std::shared_ptr<ActivityPageState> state = std::make_shared<ActivityPageState>();
    ActivitySources<SavedItem> sources;
    ActivityCalendar calendar = ActivityCalendar::inZone("UTC");
    // Optional so that a test can destroy the actions early. Declared last because it is built
    // from the members above: they must exist before it, and it is destroyed before they are.
    std::optional<ActivityPageActions<SavedItem>> actions{std::in_place, state, controller, scheduler, clipboard, haptics};

    // Ids tell the kinds apart in the call log: 1 to 10 are recordings, 21 and 22 results, 31 and
    // 32 Saved items. Job 1 is the newest at 09:59 and job 10 the oldest at 09:50, so the visible
    // eight are 1 to 8. Three of the four texts contain "note"; "delta" is the one a search for it
    // must leave out.
    void fill() {
        // Ten waiting jobs: 8 visible, 2 beyond the limit.
        for (int i = 1; i <= 10; ++i) sources.waitingJobs.push_back(retryable(i, at("2026-05-01T10:00:00Z") - i * 1min));
        sources.recentResults = {result(21, at("2026-05-01T09:00:00Z"), "alpha note"),
                                 result(22, at("2026-05-01T08:00:00Z"), "beta note")};
        sources.historyItems = {saved(31, at("2026-05-01T07:00:00Z"), "gamma note"),
                                saved(32, at("2026-05-01T06:00:00Z"), "delta")};
    }
};

TEST_F(ActivityPageActionsTest, DeleteSelectedDeletesRecordingsInOneCallThenResultsThenSavedItems) {
    fill();
    state->isSelectingActivity = true;
    state->selectedActivityIDs = {uuid(2), uuid(1), uuid(21), uuid(22), uuid(31), uuid(10) /* beyond the limit */};
    controller.hold = 1s;
    actions->deleteSelected(page());

    EXPECT_FALSE(state->isSelectingActivity);
    EXPECT_TRUE(state->selectedActivityIDs.empty());
    // Two recordings, two results and one Saved item make 5. The sixth selected id, job 10, is not
    // visible and is neither counted nor deleted.
    EXPECT_EQ(state->activityMutation, ActivityMutation::deleting(5));
    EXPECT_EQ(controller.calls, Strings{"deleteRecordings(1,2)"});
    // Four calls of one second each run in turn: after 3 s three have returned and the fourth has
    // just begun, and it returns at 4 s.
    scheduler.advance(3s);
    EXPECT_EQ(state->activityMutation, ActivityMutation::deleting(5));  // the Saved item is still open
    scheduler.advance(1s);
    EXPECT_EQ(controller.calls,
              (Strings{"deleteRecordings(1,2)", "deleteResult(21)", "deleteResult(22)", "deleteHistoryItem(31)"}));
    EXPECT_EQ(state->activityMutation, std::nullopt);
}

TEST_F(ActivityPageActionsTest, DeleteSelectedHandsOverAnEmptyRecordingListAndIgnoresAnEmptySelection) {
    fill();
    actions->deleteSelected(page());
    // With nothing selected there is not even a call with an empty recording list, unlike the
    // selection of a lone Saved item below.
    EXPECT_TRUE(controller.calls.empty());
    EXPECT_EQ(state->activityMutation, std::nullopt);

    state->selectedActivityIDs = {uuid(32)};
    actions->deleteSelected(page());
    EXPECT_EQ(controller.calls, (Strings{"deleteRecordings()", "deleteHistoryItem(32)"}));
}

TEST_F(ActivityPageActionsTest, DeleteMatchingWithFiltersDeletesEveryMatchAndActsOnTheFiltersOfThePress) {
    fill();
    sources.waitingJobs.push_back(job(40, State::uploading, at("2026-05-01T11:00:00Z")));
    state->searchText = "WAITING";  // the ten jobs waiting for the network, not the uploading one
    state->isSelectingActivity = true;
    state->selectedActivityIDs = {uuid(1)};
    controller.hold = 1s;
    // The page passed here is a temporary that carries the filters of this moment. What to delete
    // must be settled from it, since the state's search text changes before the task ends.
    actions->deleteMatching(page());
    // The user clears the search while the task is still running; the delete stays narrow.
    state->searchText.clear();
    scheduler.advance(10s);
    // Jobs 9 and 10 are included: deleting matches is not bound by the visible limit, as deleting
    // a selection is.
    EXPECT_EQ(controller.calls, (Strings{"deleteRecordings(1,2,3,4,5,6,7,8,9,10)"}));
    EXPECT_EQ(state->activityMutation, std::nullopt);
    EXPECT_FALSE(state->isSelectingActivity);

    controller.calls.clear();
    state->searchText = "note";
    actions->deleteMatching(page());
    // No recording matches "note", so the count is two results and one Saved item. The hold of 1 s
    // still applies, which keeps the mutation visible here.
    EXPECT_EQ(state->activityMutation, ActivityMutation::deleting(3));
    scheduler.advance(10s);
    EXPECT_EQ(controller.calls,
              (Strings{"deleteRecordings()", "deleteResult(21)", "deleteResult(22)", "deleteHistoryItem(31)"}));
}

TEST_F(ActivityPageActionsTest, DeleteMatchingWithoutFiltersClearsAllActivityOnce) {
    fill();
    actions->deleteMatching(page());
    // One call stands for everything, in place of a list of ids for each kind.
    EXPECT_EQ(controller.calls, Strings{"clearActivity"});
    EXPECT_EQ(state->activityMutation, std::nullopt);

    ActivitySources<SavedItem> empty;
    controller.calls.clear();
    // No filter is set here either, but a page without entries must not reach the controller.
    actions->deleteMatching(ActivityPage<SavedItem>(empty, *state, clock.now(), calendar));
    EXPECT_TRUE(controller.calls.empty());
}

TEST_F(ActivityPageActionsTest, RetrySelectedRetriesOnlyRecordingsThatNeedAttention) {
    fill();
    // The index is one less than the id, so this is job 3.
    sources.waitingJobs[2].state = State::uploading;  // job 3: not retryable
    state->isSelectingActivity = true;
    state->selectedActivityIDs = {uuid(1), uuid(3), uuid(21)};
    const auto selection = ActivitySelection<SavedItem>::of(page(), *state);
    EXPECT_EQ(selection.count(), 3);
    EXPECT_EQ(selection.retryableCount(), 1);
    // The title takes the retryable count, 1, not the 3 selected.
    EXPECT_EQ(retrySelectedTitle(selection.retryableCount()), "Retry 1");

    controller.hold = 1s;
    actions->retrySelected(page());
    EXPECT_EQ(state->activityMutation, ActivityMutation::retrying(1));
    EXPECT_TRUE(state->isSelectingActivity);
    // Only the retried recording leaves the selection. Selection mode stays on because two ids
    // remain.
    EXPECT_EQ(state->selectedActivityIDs, (std::unordered_set<Uuid>{uuid(3), uuid(21)}));
    scheduler.advance(1s);
    EXPECT_EQ(controller.calls, Strings{"queueSelected(1)"});
    EXPECT_EQ(state->activityMutation, std::nullopt);

    // Nothing retryable left selected: no call, no change.
    actions->retrySelected(page());
    EXPECT_EQ(controller.calls.size(), 1u);

    // Both are retryable, so nothing stays selected and selection mode ends at the press, while
    // the call is still held. TearDown lets that call finish.
    state->selectedActivityIDs = {uuid(2), uuid(4)};
    actions->retrySelected(page());
    EXPECT_FALSE(state->isSelectingActivity);
    EXPECT_TRUE(state->selectedActivityIDs.empty());
}

TEST_F(ActivityPageActionsTest, RetryAllFeedbackLastsAtLeastTwoSecondsAndUntilTheRetryReturns) {
    ActivityQueueSummaryPresentation summary;
    summary.retryableCount = 3;
    summary.totalCount = 3;
    actions->retryAll(summary);
    EXPECT_TRUE(state->retryAllFeedbackVisible);
    EXPECT_EQ(state->retryAllFeedbackCount, 3);
    EXPECT_TRUE(controller.calls.empty());  // yields once first
    scheduler.runDue();
    EXPECT_EQ(controller.calls, Strings{"retryAll"});
    // The retry returned at once, so the two-second minimum alone decides: still visible at 1999
    // ms, gone at 2000 ms.
    scheduler.advance(1999ms);
    EXPECT_TRUE(state->retryAllFeedbackVisible);
    scheduler.advance(1ms);
    EXPECT_FALSE(state->retryAllFeedbackVisible);
    EXPECT_EQ(state->retryAllFeedbackCount, std::nullopt);

    // A slow retry keeps the feedback until it returns, and not a moment longer.
    controller.hold = 5s;
    summary.retryableCount = 0;
    actions->retryAll(summary);
    // A retryable count of 0 is shown as 1, though the total is still 3.
    EXPECT_EQ(state->retryAllFeedbackCount, 1);
    scheduler.advance(4999ms);
    EXPECT_TRUE(state->retryAllFeedbackVisible);
    scheduler.advance(1ms);
    EXPECT_FALSE(state->retryAllFeedbackVisible);
    // Neither the minimum's timer nor the retry may leave anything waiting on the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ActivityPageActionsTest, ACopyThatFailsGivesNoReceiptAndNoHaptic) {
    auto r = result(21, at("2026-05-01T09:00:00Z"), "clean");
    r.job.requestedOutput = OutboxJob::RequestedOutput::reduce;
    OutboxTextVersion reduced;
    reduced.kind = OutboxTextVersion::Kind::reduced;
    r.versions.push_back({reduced, "short"});
    clipboard.succeeds = false;
    EXPECT_FALSE(actions->copyFinishedText(r));
    // Receipt and haptic depend on the clipboard's answer, so a failed write must not be recorded
    // as a copy.
    EXPECT_TRUE(controller.receipts.empty());
    EXPECT_TRUE(haptics.performed.empty());

    clipboard.succeeds = true;
    EXPECT_TRUE(actions->copyFinishedText(r));
    EXPECT_EQ(clipboard.contents, "short");  // the current text of a Reduce result
    EXPECT_EQ(controller.receipts, (std::vector<std::pair<Uuid, CopyVariant>>{{uuid(21), CopyVariant::delivery}}));
    EXPECT_EQ(haptics.performed, std::vector<HapticPattern>{HapticPattern::alignment});

    auto item = saved(31, at("2026-05-01T07:00:00Z"), "clean");
    item.versions.push_back({OutboxTextVersion::Kind::correction, "fixed"});
    EXPECT_TRUE(actions->copySavedText(item));
    EXPECT_EQ(clipboard.contents, "fixed");
    // The receipt says clean even though the copied text is the correction "fixed": the variant
    // does not follow the version that supplied the text.
    EXPECT_EQ(controller.receipts.back(), (std::pair<Uuid, CopyVariant>{uuid(31), CopyVariant::clean}));
}

TEST_F(ActivityPageActionsTest, ATaskThatOutlivesItsPageTouchesNothingOfIt) {
    fill();
    state->selectedActivityIDs = {uuid(1), uuid(21)};
    controller.hold = 1s;
    actions->deleteSelected(page());
    ActivityQueueSummaryPresentation summary;
    actions->retryAll(summary);
    // A weak pointer, so that the test itself does not keep the state alive.
    std::weak_ptr<ActivityPageState> gone = state;
    actions.reset();
    state.reset();  // the page leaves
    // Both tasks are unfinished here, so this shows that neither holds a strong reference to the
    // state.
    EXPECT_TRUE(gone.expired());
    scheduler.advance(10s);  // the tasks finish their controller calls; under ASan, no stray write
    // The first delete call starts at the press. retryAll yields first and so runs once the
    // scheduler moves, and the result's delete waits for the held second to pass.
    EXPECT_EQ(controller.calls, (Strings{"deleteRecordings(1)", "retryAll", "deleteResult(21)"}));
}

TEST_F(ActivityPageActionsTest, SelectionActionsAndRowTasks) {
    fill();
    // Outside selection mode this does nothing; after toggleSelecting the same call selects the
    // row.
    actions->toggleSelectionIfSelecting(uuid(1));
    EXPECT_TRUE(state->selectedActivityIDs.empty());
    actions->toggleSelecting();
    actions->toggleSelectionIfSelecting(uuid(1));
    actions->toggleSelected(uuid(99));
    actions->selectVisible(page());
    EXPECT_EQ(state->selectedActivityIDs.size(), 8u + 4u + 1u);  // a union: nothing removed
    EXPECT_FALSE(state->selectedActivityIDs.contains(uuid(9)));  // beyond the limit
    // Id 99 belongs to no entry on the page, so it stays in the set of 13 but is not counted: 8
    // recordings and 4 other entries make 12.
    EXPECT_EQ(ActivitySelection<SavedItem>::of(page(), *state).count(), 12);
    actions->clearSelection();
    // Clearing empties the selection but keeps the mode; leaving the mode, below, does both.
    EXPECT_TRUE(state->isSelectingActivity);
    actions->toggleSelected(uuid(1));
    actions->toggleSelecting();
    EXPECT_FALSE(state->isSelectingActivity);
    EXPECT_TRUE(state->selectedActivityIDs.empty());

    actions->play(sources.waitingJobs[0]);
    // A single row goes through the same controller call as a selection, with a list of one.
    actions->deleteJob(sources.waitingJobs[1]);
    actions->retryJob(sources.waitingJobs[2]);
    actions->useAutomatic(sources.waitingJobs[3]);
    actions->stopProcessing(sources.waitingJobs[4]);
    actions->deleteResult(sources.recentResults[0]);
    actions->deleteSavedItem(sources.historyItems[0]);
    actions->retryOrRepairHistory();
    // The same action now asks for a repair of the access in place of a refresh.
    controller.needsRepair = true;
    actions->retryOrRepairHistory();
    EXPECT_EQ(controller.calls, (Strings{"playRecording(1)", "deleteRecordings(2)", "queueRecording(3)",
                                         "switchToAutomatic(4)", "stopProcessing(5)", "deleteResult(21)",
                                         "deleteHistoryItem(31)", "refreshHistory(1)", "repairSavedAccess"}));
}

}  // namespace
}  // namespace orvane
