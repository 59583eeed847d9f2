/*
 * Drives one result sheet through editing, saving, rewriting, copying and closing, against a fake
 * controller and a clock moved by hand. The sheet gets its result by id through a callback, so a
 * test can change or erase the stored result and see the effect on the next call. An action waits
 * for the controller's hold and ends when the scheduler is advanced that far; with no hold set,
 * its outcome is there when the call returns. Closing is reported through a callback that merely
 * counts, so the sheet stays usable afterwards.
 */
#include "activity/ResultSheet.h"

#include <gtest/gtest.h>

#include "activity/FakeActivityController.h"
#include "outbox/OutboxStoreError.h"
#include "support/async/QtMainThread.h"
#include "support/platform_fakes/FakeDesktop.h"

namespace orvane {
namespace {

using namespace activity_test;
using namespace std::chrono_literals;
using V = ResultDocumentVersion;
using Action = ResultSheetAction;

class ResultSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::QtMainThread::application();
        results.push_back(result(7, at("2026-05-01T10:00:00Z"), "The meeting is at 10.", "um the meeting is at 10"));
        results.push_back(result(8, at("2026-05-01T11:00:00Z"), "Other.", "other"));
    }
    // The sheet goes first, then an hour passes on the fake clock, far more than the longest hold
    // of 10 s, so waiting tasks wake while the controller and scheduler still exist.
    void TearDown() override {
        sheet.reset();
        scheduler.advance(std::chrono::hours(1));
    }

    // Replaces an earlier sheet, which gives loops a fresh state, but leaves closes and the
    // controller's settings as they were. The lookup searches the live vector and returns a copy,
    // or nullopt once the id is gone.
    void open(int id) {
        sheet.emplace(
            uuid(id),
            [this](const Uuid& wanted) -> std::optional<DeliveredResult> {
                for (const auto& r : results)
                    if (r.job.id == wanted) return r;
                return std::nullopt;
            },
            controller, clipboard, haptics, [this] { ++closes; });
    }

    // The order of these fields matters: the scheduler is built on the clock and the controller on
    // the scheduler, and the sheet comes last so that it is destroyed before what it was given.
    testing::FakeClock clock;
    testing::ManualScheduler scheduler{clock};
    FakeActivityController controller{scheduler};
    testing::FakeClipboard clipboard;
    testing::FakeHapticFeedback haptics;
    std::vector<DeliveredResult> results;
    int closes = 0;
    std::optional<ResultSheet<SavedItem>> sheet;
};

TEST_F(ResultSheetTest, EditingDoneAndTheUnsavedChangesDialog) {
    open(7);
    sheet->selectVersion(V::raw);
    // Starting from raw switches the selection to Clean and fills the draft with the clean text,
    // because a correction replaces that text and not the raw words.
    sheet->beginEditing();
    EXPECT_EQ(sheet->state().selectedVersion, V::clean);
    EXPECT_EQ(sheet->state().draft, "The meeting is at 10.");
    EXPECT_FALSE(sheet->showsPicker());
    sheet->setDraft("The meeting is at 10.x");
    sheet->setDraft("The meeting is at 10.");  // typed and removed again: no change
    sheet->requestClose();
    EXPECT_EQ(closes, 1);

    sheet->beginEditing();
    sheet->setDraft("The meeting is at 10. ");  // whitespace counts
    EXPECT_TRUE(sheet->hasUnsavedChanges());
    EXPECT_TRUE(sheet->refusesInteractiveDismissal());
    sheet->requestClose();
    EXPECT_TRUE(sheet->state().resolvingUnsavedChanges);
    EXPECT_EQ(sheet->dialogTitle(), "Save changes before closing?");
    sheet->keepEditing();
    EXPECT_EQ(sheet->state().draft, "The meeting is at 10. ");
    // Asks a different question from closing, and its answer ends the editing alone: closes stays
    // at the 1 from the first half of the test.
    sheet->cancelEdits();
    EXPECT_EQ(sheet->dialogTitle(), "Discard these changes?");
    sheet->discardChanges();
    EXPECT_EQ(closes, 1);  // a discard asked by Cancel edits does not close
    EXPECT_FALSE(sheet->state().editing);
    EXPECT_EQ(sheet->state().draft, "The meeting is at 10.");
}

TEST_F(ResultSheetTest, SaveFromTheCloseDialogClosesOnlyWhenTheCopyTook) {
    // The copy is a separate step from the save. When it fails, the text is saved all the same, so
    // editing ends and no action is left running, but the sheet stays open with an error about the
    // clipboard.
    for (const bool copies : {true, false}) {
        closes = 0;
        controller.copySucceeds = copies;
        open(7);
        sheet->beginEditing();
        sheet->setDraft("The meeting is at 10 sharp.");
        sheet->requestClose();
        sheet->saveFromDialog();
        EXPECT_EQ(controller.calls.back(), "saveManualEdit(The meeting is at 10 sharp.,7)");
        EXPECT_EQ(closes, copies ? 1 : 0);
        EXPECT_FALSE(sheet->state().editing);
        EXPECT_EQ(sheet->state().action, std::nullopt);
        EXPECT_EQ(sheet->state().actionError,
                  copies ? std::nullopt : std::optional<std::string>(kCorrectionSavedClipboardFailed));
    }
}

TEST_F(ResultSheetTest, ActionOutcomesTable) {
    struct Case {
        const char* name;
        Action action;
        std::function<void()> failure;
        std::optional<std::string> error;
        V selectedAfter;
        bool editingAfter;
    };
    // A failed or cancelled save keeps the editor open with its draft, so the typed text is not
    // lost; a failed or cancelled rewrite leaves Clean selected. Cancellation gives no error,
    // unlike the other exceptions.
    const Case cases[] = {
        {"save succeeds", Action::saving, nullptr, std::nullopt, V::clean, false},
        {"save throws", Action::saving, [] { throw OutboxStoreError(OutboxStoreError::Code::emptyTextVersion); },
         std::string(kResultSheetSaveFailed), V::clean, true},
        {"save cancelled", Action::saving, [] { throw CancellationError(); }, std::nullopt, V::clean, true},
        {"reduce succeeds", Action::reducing, nullptr, std::nullopt, V::reduced, false},
        {"reduce throws", Action::reducing, [] { throw std::runtime_error("service"); },
         std::string(kResultSheetVersionFailed), V::clean, false},
        {"more literal succeeds", Action::moreLiteral, nullptr, std::nullopt, V::moreLiteral, false},
        {"more literal cancelled", Action::moreLiteral, [] { throw CancellationError(); }, std::nullopt, V::clean,
         false},
    };
    for (const auto& c : cases) {
        open(7);
        // The controller is shared by the rounds, so a null failure is needed to clear the one set
        // in the round before.
        controller.resultFailure = c.failure;
        controller.hold = 1s;
        if (c.action == Action::saving) {
            sheet->beginEditing();
            sheet->setDraft("edited");
        }
        sheet->startAction(c.action, false);
        EXPECT_EQ(sheet->state().action, c.action) << c.name;
        EXPECT_FALSE(sheet->actionsEnabled());
        sheet->requestClose();  // Done is disabled while an action runs
        EXPECT_EQ(closes, 0);
        scheduler.advance(1s);
        EXPECT_EQ(sheet->state().action, std::nullopt) << c.name;
        EXPECT_EQ(sheet->state().actionError, c.error) << c.name;
        EXPECT_EQ(sheet->state().selectedVersion, c.selectedAfter) << c.name;
        EXPECT_EQ(sheet->state().editing, c.editingAfter) << c.name;
        if (c.editingAfter) {
            EXPECT_EQ(sheet->state().draft, "edited");
        }
    }
}

TEST_F(ResultSheetTest, CancelEndsSilentlyAndANewActionClearsTheOldError) {
    open(7);
    controller.resultFailure = [] { throw std::runtime_error("service"); };
    sheet->startAction(Action::reducing, false);
    EXPECT_EQ(sheet->state().actionError, std::string(kResultSheetVersionFailed));
    controller.resultFailure = nullptr;
    controller.hold = 10s;
    sheet->startAction(Action::moreLiteral, false);
    EXPECT_EQ(sheet->state().actionError, std::nullopt);
    EXPECT_EQ(resultSheetProgressText(*sheet->state().action), "Keeping closer to your words\u2026");
    sheet->cancelAction();
    // The clock is not moved, so the 10 s hold cannot be what ends the action. Running the due
    // work and draining the main thread lets the cancelled task finish.
    scheduler.runDue();
    testing::QtMainThread::drain();
    EXPECT_EQ(sheet->state().action, std::nullopt);
    EXPECT_EQ(sheet->state().actionError, std::nullopt);
    EXPECT_EQ(sheet->state().selectedVersion, V::clean);
}

TEST_F(ResultSheetTest, ClosingTheSheetDuringAnActionIsHarmless) {
    open(7);
    controller.hold = 5s;
    sheet->beginEditing();
    sheet->setDraft("new text");
    sheet->startAction(Action::saving, true);
    sheet.reset();  // the page closes the sheet
    // Wakes the save when its sheet is already gone. The controller has still received the draft
    // once, but the rest of the task must not touch the destroyed sheet.
    scheduler.advance(5s);
    testing::QtMainThread::drain();
    EXPECT_EQ(controller.calls, std::vector<std::string>{"saveManualEdit(new text,7)"});
    EXPECT_EQ(closes, 0);  // the departed sheet's close is not run
}

TEST_F(ResultSheetTest, AnotherResultResetsAndItsOldTaskLeavesTheNewStateAlone) {
    open(7);
    controller.hold = 5s;
    sheet->startAction(Action::reducing, false);
    sheet->resetForResult(uuid(8));
    // Serves as a marker: a late write by the reduce started for result 7 would replace this
    // choice with reduced.
    sheet->selectVersion(V::raw);
    controller.hold = 0s;
    scheduler.advance(5s);
    testing::QtMainThread::drain();
    EXPECT_EQ(sheet->state().selectedVersion, V::raw);  // not switched to reduced by the old task
    EXPECT_EQ(sheet->state().action, std::nullopt);
    EXPECT_EQ(sheet->text(), "other");
}

TEST_F(ResultSheetTest, CopyAndNoticesAndAVanishedResult) {
    open(7);
    sheet->selectVersion(V::raw);
    clipboard.succeeds = false;
    EXPECT_FALSE(sheet->copyShownText());
    EXPECT_TRUE(controller.receipts.empty());
    clipboard.succeeds = true;
    EXPECT_TRUE(sheet->copyShownText());
    EXPECT_EQ(clipboard.contents, "um the meeting is at 10");
    EXPECT_TRUE(sheet->isCopied(CopyReceipt{uuid(7), CopyVariant::raw}));
    sheet->selectVersion(V::clean);
    EXPECT_FALSE(sheet->isCopied(CopyReceipt{uuid(7), CopyVariant::raw}));
    // One refused and one successful copy give a single haptic.
    EXPECT_EQ(haptics.performed.size(), 1u);

    // Changes the stored result under the open sheet. No refresh call is needed, because the
    // notices are worked out from a new lookup.
    results[0].job.cleanupFallback = PipelineCleanupFallback::raw;
    results[0].cleaned = results[0].raw;
    results[0].job.requestedOutput = OutboxJob::RequestedOutput::reduce;
    EXPECT_EQ(sheet->notices(), (ResultSheetNotices{false, true, true}));
    sheet->selectVersion(V::originalClean);
    EXPECT_FALSE(sheet->notices().cleanupUnverified);

    sheet->beginEditing();
    sheet->setDraft("changed");
    results.erase(results.begin());  // deleted elsewhere
    // With the result gone there is nothing to save the draft to, so the changed draft no longer
    // counts and closing asks no question.
    EXPECT_FALSE(sheet->hasUnsavedChanges());
    EXPECT_EQ(sheet->availableVersions(), std::vector<V>{V::clean});
    EXPECT_FALSE(sheet->dialogOffersSave());
    sheet->requestClose();
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace orvane
