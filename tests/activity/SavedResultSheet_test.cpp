/*
 * Checks the sheet for a saved item, which works on its own copy of the item instead of looking it
 * up by id. After a successful action the copy is replaced by an item with the new version; a
 * failure leaves it as it was. Changes from outside come in through itemChanged, which is ignored
 * during editing, while a different item takes over even from a running action. Actions wait on
 * the fake clock for the controller's hold, so a test decides when they end.
 */
#include "activity/SavedResultSheet.h"

#include <gtest/gtest.h>

#include "activity/FakeActivityController.h"
#include "support/async/QtMainThread.h"
#include "support/platform_fakes/FakeDesktop.h"

namespace orvane {
namespace {

using namespace activity_test;
using namespace std::chrono_literals;
using V = ResultDocumentVersion;
using Action = SavedResultSheetAction;
using Sheet = SavedResultSheet<SavedItem, QueuedForDeletion>;

class SavedResultSheetTest : public ::testing::Test {
protected:
    void SetUp() override { testing::QtMainThread::application(); }
    // A held action then wakes with its sheet gone but the controller and scheduler still alive.
    void TearDown() override {
        sheet.reset();
        scheduler.advance(std::chrono::hours(1));
    }
    void open(const SavedItem& item) { sheet.emplace(item, controller, clipboard, haptics, [this] { ++closes; }); }

    SavedItem item = saved(5, at("2026-05-01T10:00:00Z"), "The meeting is at 10.", "um the meeting is at 10");
    testing::FakeClock clock;
    testing::ManualScheduler scheduler{clock};
    FakeActivityController controller{scheduler};
    testing::FakeClipboard clipboard;
    testing::FakeHapticFeedback haptics;
    int closes = 0;
    std::optional<Sheet> sheet;
};

TEST_F(SavedResultSheetTest, ActionOutcomesTable) {
    struct Case {
        const char* name;
        Action action;
        std::function<void()> failure;
        std::optional<std::string> error;
        V selectedAfter;
        bool editingAfter;
        size_t versionsAfter;
    };
    // A deleted item is told apart by the QueuedForDeletion exception and gets its own message; a
    // runtime_error gets the general one and cancellation none. The last number counts stored
    // versions: 0 grows to 1 on success and stays 0 otherwise.
    const Case cases[] = {
        {"correction succeeds", Action::correction, nullptr, std::nullopt, V::clean, false, 1},
        {"correction on a deleted item", Action::correction, [] { throw QueuedForDeletion(); },
         std::string(kSavedItemAlreadyDeleted), V::clean, true, 0},
        {"correction refused", Action::correction, [] { throw std::runtime_error("empty"); },
         std::string(kSavedVersionFailed), V::clean, true, 0},
        {"correction cancelled", Action::correction, [] { throw CancellationError(); }, std::nullopt, V::clean, true, 0},
        {"reduce succeeds", Action::reduce, nullptr, std::nullopt, V::reduced, false, 1},
        {"more literal on a deleted item", Action::moreLiteral, [] { throw QueuedForDeletion(); },
         std::string(kSavedItemAlreadyDeleted), V::clean, false, 0},
        {"more literal succeeds", Action::moreLiteral, nullptr, std::nullopt, V::moreLiteral, false, 1},
    };
    for (const auto& c : cases) {
        // The fixture's item has to stay without versions. If the sheet changed it instead of a
        // copy, the 0 expected after a failure would be off by the versions added in earlier
        // rounds.
        open(item);
        controller.resultFailure = c.failure;
        controller.hold = 1s;
        if (c.action == Action::correction) {
            sheet->beginEditing();
            sheet->setDraft("edited");
        }
        sheet->startAction(c.action, false);
        EXPECT_EQ(sheet->state().action, c.action) << c.name;
        // Holds for the rewrites too, where nothing has been edited: a running action is enough to
        // refuse.
        EXPECT_TRUE(sheet->refusesInteractiveDismissal());
        scheduler.advance(1s);
        EXPECT_EQ(sheet->state().action, std::nullopt) << c.name;
        EXPECT_EQ(sheet->state().actionError, c.error) << c.name;
        EXPECT_EQ(sheet->state().selectedVersion, c.selectedAfter) << c.name;
        EXPECT_EQ(sheet->state().editing, c.editingAfter) << c.name;
        EXPECT_EQ(sheet->state().current.versions.size(), c.versionsAfter) << c.name;
    }
}

TEST_F(SavedResultSheetTest, ACorrectionIsSentUnalteredAndItsFailedCopyKeepsTheSheetOpen) {
    open(item);
    controller.copySucceeds = false;
    sheet->beginEditing();
    sheet->setDraft("  spaced  ");
    sheet->requestClose();
    sheet->saveFromDialog();
    // No space follows the comma in the recorded call, so the two spaces on either side of the
    // word belong to the draft and nothing was trimmed.
    EXPECT_EQ(controller.calls.back(), "saveManualEditForHistoryItem(5,  spaced  )");
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(sheet->state().actionError, std::string(kCorrectionSavedClipboardFailed));
    EXPECT_EQ(sheet->state().draft, "  spaced  ");  // the new Clean text of the adopted item
    EXPECT_EQ(sheet->availableVersions(), (std::vector<V>{V::clean, V::originalClean, V::raw}));
}

TEST_F(SavedResultSheetTest, TheItemIsFollowedOnlyWhileIdleAndAnotherItemResetsEverything) {
    open(item);
    sheet->beginEditing();
    sheet->setDraft("typing");
    SavedItem newer = item;
    newer.versions.push_back({OutboxTextVersion::Kind::correction, "from another computer"});
    sheet->itemChanged(newer);
    EXPECT_EQ(sheet->state().draft, "typing");
    EXPECT_TRUE(sheet->hasUnsavedChanges());  // against the baseline, not the newer item
    // Typing the starting text back counts as no change. Measured against the newer item, whose
    // text is "from another computer", the same draft would still be an edit.
    sheet->setDraft("The meeting is at 10.");
    EXPECT_FALSE(sheet->hasUnsavedChanges());
    sheet->cancelEdits();
    EXPECT_EQ(sheet->text(), "The meeting is at 10.");  // still the older copy

    // The update that came during editing was not kept for later, so it is delivered again now
    // that the sheet is idle.
    sheet->itemChanged(newer);
    EXPECT_EQ(sheet->text(), "from another computer");

    controller.hold = 5s;
    sheet->startAction(Action::reduce, false);
    // Id 6 instead of 5 makes this a different item, so the reduce is dropped from the state
    // before its 5 s are over.
    sheet->itemChanged(saved(6, at("2026-05-01T10:00:00Z"), "Other."));
    EXPECT_EQ(sheet->state().action, std::nullopt);
    controller.hold = 0s;
    scheduler.advance(5s);
    testing::QtMainThread::drain();
    EXPECT_EQ(sheet->state().selectedVersion, V::clean);  // the old reduce does not reach the new item
    EXPECT_EQ(sheet->text(), "Other.");
}

TEST_F(SavedResultSheetTest, ClosingDuringAnActionAndCopy) {
    open(item);
    controller.hold = 5s;
    sheet->startAction(Action::moreLiteral, true);
    // Leaves the task waiting with no sheet to report to; waking it must not run the close
    // callback.
    sheet.reset();
    scheduler.advance(5s);
    testing::QtMainThread::drain();
    EXPECT_EQ(closes, 0);

    open(item);
    sheet->selectVersion(V::raw);
    // A refused copy must leave no receipt, since a receipt is what marks a version as copied.
    clipboard.succeeds = false;
    EXPECT_FALSE(sheet->copyShownText());
    EXPECT_TRUE(controller.receipts.empty());
    clipboard.succeeds = true;
    EXPECT_TRUE(sheet->copyShownText());
    EXPECT_TRUE(sheet->isCopied(CopyReceipt{uuid(5), CopyVariant::raw}));
    EXPECT_FALSE(sheet->showsPendingUpload());
    EXPECT_EQ(savedResultSheetProgressText(Action::reduce), "Making a shorter version\u2026");
}

}  // namespace
}  // namespace orvane
