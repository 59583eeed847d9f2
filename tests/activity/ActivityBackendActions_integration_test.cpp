// Every action of the Activity page and its result sheets, pressed on the page's model, through
// the application's backend to the real controller, whose services are the controller tests'
// fakes over the real outbox store. Each row names the press, the service calls the controller
// makes for it (in order) and what is then in the store, the service fakes or on a clipboard.
// Beside them, the application's backend indexing the lists from launch, before any page.

#include <QClipboard>
#include <QTimer>
#include <QGuiApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/views/ActivityPageModel.h"
#include "activity/views/RecorderActivityBackend.h"
#include "activity/views/ResultSheetModels.h"
#include "recorder/SavedControllerFixture.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Kind = OutboxTextVersion::Kind;
using JobState = OutboxJob::State;
using Retention = OutboxJob::Retention;

// Declared ahead because the rows' callbacks take the fixture, while the fixture is itself
// parameterised by the row.
class BackendActions;

// One case of the parameterised test, which runs arrange, shows the page, runs press, compares
// calls and then runs check. The callbacks get the fixture as an argument because the row tables
// exist before any fixture does.
struct ActionRow {
    // Becomes the last part of the test's name, so it must be unique within its table and use only
    // characters GoogleTest accepts there.
    const char* name;
    // Puts what the row acts on in the store or the Saved history; answers the ids the press
    // and the check use, in the order the row names them.
    std::function<std::vector<Uuid>(BackendActions&)> arrange;
    // Must not return before the action has come to rest, because the calls are compared straight
    // afterwards.
    std::function<void(BackendActions&, const std::vector<Uuid>&)> press;
    // The calls of kWatched, in order, that the press leads to.
    std::vector<std::string> calls;
    // Runs even when the calls did not match, so one failure can show both the wrong calls and
    // their effect.
    std::function<void(BackendActions&, const std::vector<Uuid>&)> check;
};
// GoogleTest finds this by its name and prints the row's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const ActionRow& row, std::ostream* out) { *out << row.name; }

// The service calls a row may expect; the others (reloads, passes' bookkeeping) are left out.
const std::vector<std::string> kWatched = {
    "outbox.markWaitingForNetwork", "outbox.useAutomaticProcessing", "outbox.cancel",
    "outbox.removeJobDirectory",    "outbox.deleteDeliveredJob",     "outbox.queueSavedDeletion",
    "outbox.removeAllData",         "processor.markCanceled",        "processor.clearCanceled",
    "versions.transformText",       "versions.addTextVersion",       "versions.saveHistoryTextVersion",
};

// The rows are lambdas outside the class, so the inherited members they touch are made public
// here. Saved items are collected in `history` during arrange and reach the fake service in
// showPage(), which also creates the backend and the page. A row can therefore use `page` in press
// and check, but not in arrange.
class BackendActions : public SavedControllerTest, public ::testing::WithParamInterface<ActionRow> {
public:
    // For the rows.
    using SavedControllerTest::advance;
    using SavedControllerTest::clipboard;
    using SavedControllerTest::clock;
    using SavedControllerTest::controller;
    using SavedControllerTest::makeJob;
    using SavedControllerTest::players;
    using SavedControllerTest::processor;
    using SavedControllerTest::runUntil;
    using SavedControllerTest::settle;
    using SavedControllerTest::store;
    using SavedControllerTest::stored;
    using SavedControllerTest::versions;

    BackendActions() {
        // Set before start(), so the controller already finds an account when it starts.
        saved->setHasAccount(true);
        start();
    }
    ~BackendActions() override {
        // cancelSheet() can return early on a failed assertion with the gate still closed. Opening
        // it here lets the held call finish, and settle() lets its effects run while the fixture's
        // members still exist.
        versions->gate.open();
        settle();
    }

    // Lists what the store and the history hold now, then shows the page over them.
    void showPage() {
        // The lists are refreshed before the page is made, so the page opens over complete lists
        // and the rows need not wait for a first load.
        finish(controller->refreshOutbox());
        finish(controller->refreshRecentResults());
        // An item added to `history` after this point would not reach the service.
        saved->setHistory({history, {}, false});
        finish(controller->refreshHistory(true));
        backend = std::make_unique<activity::RecorderActivityBackend>(*controller);
        page = std::make_unique<activity::ActivityPageModel>();
        page->setController(backend.get());
        settle();
        // Comes last, so that whatever arranging, refreshing and opening the page logged is not
        // counted as the press's calls.
        log.clear();
    }

    // Runs until the page's bulk action has handed back its mark, and the controller is quiet.
    void settlePage() {
        settle();
        // The page can still show its action as running when the controller is already quiet, so
        // its rows are polled as well. The second settle() takes in what the end of the action set
        // off.
        EXPECT_TRUE(runUntil([&] { return !mutationShown(); })) << "the page's action never ended";
        settle();
    }
    // Judges by what the page displays: a "bar" row that says busy, or a "toolbar" row whose
    // delete button is not enabled. A value missing from a row reads as false, so a toolbar
    // without "deleteEnabled" counts as an action under way, while a bar without "busy" does not.
    bool mutationShown() {
        for (const auto& row : page->rows()->rows()) {
            if (row.kind == QLatin1String("bar") && row.values.value(QStringLiteral("busy")).toBool()) return true;
            if (row.kind == QLatin1String("toolbar") && !row.values.value(QStringLiteral("deleteEnabled")).toBool())
                return true;
        }
        return false;
    }

    activity::ResultSheetBase& sheet() {
        auto* shown = qobject_cast<activity::ResultSheetBase*>(page->sheet());
        // The cast gives null both when no sheet is shown and when the object is of another type.
        // Throwing ends the test with a failure that says so, where a reference made from null
        // would crash the whole run.
        if (!shown) throw std::runtime_error("no sheet shown");
        return *shown;
    }
    // Presses a sheet action and runs until it ended.
    void runSheet(const std::function<void(activity::ResultSheetBase&)>& press) {
        press(sheet());
        // The sheet is asked for again at each poll, so no reference is held while the controller
        // works.
        EXPECT_TRUE(runUntil([&] { return !sheet().running(); })) << "the sheet's action never ended";
        settle();
    }
    // Presses a sheet action, waits for its service call held at the gate, then Cancel. The
    // held call, like a service that does not look at the token, answers only afterwards.
    void cancelSheet(const std::function<void(activity::ResultSheetBase&)>& press) {
        // Closed before the press; otherwise the service call could be answered before Cancel is
        // pressed, and the row would test an ordinary run.
        versions->gate.close();
        press(sheet());
        // A failed ASSERT leaves only this helper, not the test: the row's calls and check are
        // still evaluated.
        ASSERT_TRUE(sheet().running());
        // Waiting until the call has arrived at the gate makes the cancellation fall in the middle
        // of it, not before it was made.
        ASSERT_TRUE(runUntil([&] { return versions->gate.waiting() == 1; })) << "no service call was made";
        sheet().cancelAction();
        // Opened only after the cancellation, so the late answer meets an action that is already
        // cancelled.
        versions->gate.open();
        EXPECT_TRUE(runUntil([&] { return !sheet().running(); })) << "the cancelled action never ended";
        settle();
        EXPECT_EQ(sheet().actionError(), QString()) << "a cancellation shows nothing";
    }

    // Keeps order and repeats. A call whose name is not in kWatched is dropped silently, so a row
    // that is to expect a new call needs it added there first, and every row then has to account
    // for it.
    std::vector<std::string> watchedCalls() const {
        std::vector<std::string> picked;
        for (const std::string& call : log.calls())
            if (std::find(kWatched.begin(), kWatched.end(), call) != kWatched.end()) picked.push_back(call);
        return picked;
    }

    // The page's methods take ids as upper-case text, so every press converts them here.
    static QString key(const Uuid& id) { return QString::fromStdString(id.upperString()); }
    // Looks at the job's directory on disk rather than at the controller's lists, so a deletion
    // that only changed the lists would be noticed. It serves recordings and delivered results
    // alike.
    bool inStore(const Uuid& id) { return std::filesystem::exists(store->jobDirectory(id)); }
    // A recording stopped by the user, which Retry takes back.
    Uuid stopped(std::chrono::minutes ago) { return makeJob(JobState::canceled, clock.now() - ago).id; }
    // The rows that copy or shorten a local result expect exactly this text back.
    Uuid delivered(std::chrono::minutes ago, Retention retention = Retention::notSaved) {
        return makeJob(JobState::delivered, clock.now() - ago, retention, "Clean text of a dictation.").id;
    }
    // Only adds to the fixture's own list. The raw text is the same for every item and differs
    // from the cleaned one, so that savedMoreLiteral can tell which of the two was sent to the
    // service.
    Uuid savedItem(const std::string& cleaned) {
        PipelineHistoryItem item;
        item.id = Uuid::random();
        item.raw = "raw words of a saved dictation";
        item.cleaned = cleaned;
        item.encryptionKeyId = "key-1";
        history.push_back(item);
        return item.id;
    }
    std::vector<Uuid> historyIDs() const {
        std::vector<Uuid> ids;
        for (const PipelineHistoryItem& item : controller->historyItems()) ids.push_back(item.id);
        return ids;
    }
    // The Saved items the controller let go of, in the order it did (their cached copies go
    // first, one call each); a deleted result's own removal from the cache is left out.
    std::vector<Uuid> savedDeletionOrder() const {
        // Compares with the fixture's `history`, which still holds the deleted items, and not with
        // the controller's list, from which they have gone by then.
        std::vector<Uuid> ids;
        for (const auto& set : processor->cacheRemovals())
            for (const Uuid& id : set)
                if (std::any_of(history.begin(), history.end(), [&](const auto& item) { return item.id == id; }))
                    ids.push_back(id);
        return ids;
    }
    // The deletions the Saved service received.
    std::vector<Uuid> deletedAtService() const {
        // Sorted so that the order in which deletions reach the service does not matter;
        // savedDeletionOrder() is the one that checks order. Expected lists of more than one id go
        // through sorted() for the same reason.
        std::vector<Uuid> ids = saved->deletedItems();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<Uuid> sorted(std::vector<Uuid> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The application's real clipboard, where the plain copy actions put their text. The text
    // versions made in a sheet are checked on the `clipboard` fake instead.
    static std::string systemClipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

    std::vector<PipelineHistoryItem> history;
    // Declared before the page, so it is destroyed after it: the page holds a plain pointer to the
    // backend. The controller belongs to the base class and outlives both.
    std::unique_ptr<activity::RecorderActivityBackend> backend;
    std::unique_ptr<activity::ActivityPageModel> page;
};

// Page actions

const ActionRow kPageRows[] = {
    {"queueSelected",
     [](BackendActions& t) {
         // The middle recording stays unselected, which separates a press that follows the
         // selection from one that takes every recording.
         return std::vector<Uuid>{t.stopped(3min), t.stopped(2min), t.stopped(1min)};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Selection mode is switched on first, as a user would do before ticking rows.
         t.page->toggleSelecting();
         t.page->toggleSelected(BackendActions::key(ids[0]));
         t.page->toggleSelected(BackendActions::key(ids[2]));
         t.page->retrySelected();
         t.settlePage();
     },
     {"processor.clearCanceled", "outbox.markWaitingForNetwork", "processor.clearCanceled",
      "outbox.markWaitingForNetwork"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.stored(ids[0]).state, JobState::waitingForNetwork);
         EXPECT_EQ(t.stored(ids[1]).state, JobState::canceled) << "not selected";
         EXPECT_EQ(t.stored(ids[2]).state, JobState::waitingForNetwork);
     }},
    {"retryAll",
     [](BackendActions& t) {
         // The uploading job stands between two stopped ones and must be passed over, so only two
         // pairs of calls are expected for three jobs.
         return std::vector<Uuid>{t.stopped(2min), t.makeJob(JobState::uploading, t.clock.now() - 1min).id,
                                  t.stopped(1min)};
     },
     [](BackendActions& t, const std::vector<Uuid>&) {
         t.page->retryAll();
         t.settle();
         // Still true although the controller is quiet: the hold ends by the fixture's clock,
         // which moves only when the next line advances it.
         EXPECT_TRUE(t.controller->isRetryingAll());
         t.advance(2s);  // the controller's own hold
         // The page shows its feedback for two seconds of the system clock after the press.
         EXPECT_TRUE(t.runUntil([&] {
             for (const auto& row : t.page->rows()->rows())
                 if (row.kind == QLatin1String("summary") && row.values.value(QStringLiteral("retrying")).toBool())
                     return false;
             // Also true when there is no summary row at all.
             return true;
         }));
     },
     {"processor.clearCanceled", "outbox.markWaitingForNetwork", "processor.clearCanceled",
      "outbox.markWaitingForNetwork"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.stored(ids[0]).state, JobState::waitingForNetwork);
         // The state it was arranged with, so the retry left it alone.
         EXPECT_EQ(t.stored(ids[1]).state, JobState::uploading);
         EXPECT_EQ(t.stored(ids[2]).state, JobState::waitingForNetwork);
         EXPECT_FALSE(t.controller->isRetryingAll());
     }},
    {"queueOne",
     [](BackendActions& t) { return std::vector<Uuid>{t.stopped(2min), t.stopped(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // The same button handler serves this row, useAutomatic and stopProcessing. The state of
         // the job decides what it does: a stopped recording is queued again, one that needs
         // action goes to automatic processing, and one under way is stopped.
         t.page->jobStateAction(BackendActions::key(ids[1]));
         t.settle();
     },
     {"processor.clearCanceled", "outbox.markWaitingForNetwork"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.stored(ids[0]).state, JobState::canceled);
         EXPECT_EQ(t.stored(ids[1]).state, JobState::waitingForNetwork);
         // The reason is stored along with the state, so a repeat by the user can be told from
         // other waiting.
         EXPECT_EQ(t.stored(ids[1]).processingReason, OutboxJob::ProcessingReason(OutboxJob::ProcessingReason::queued));
     }},
    {"useAutomatic",
     [](BackendActions& t) {
         // Built by hand with the store's own steps, because the row needs a recording limited to
         // on-device processing that then stopped for a transcript that was too long. Anything
         // these steps log is cleared in showPage() before the press.
         PreparedRecording prepared = t.store->prepareRecording(Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                                ProcessingPrivacy::onDeviceOnly, "en_US",
                                                                PipelineRoutingPolicy::builtIn());
         t.store->markWaitingForNetwork(prepared.job.id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
         t.store->markActionRequired(prepared.job.id, OutboxJob::FailureStage::transcription,
                                     OutboxJob::ProcessingReason::transcriptTooLong);
         return std::vector<Uuid>{prepared.job.id};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->jobStateAction(BackendActions::key(ids[0]));
         t.settle();
     },
     {"processor.clearCanceled", "outbox.useAutomaticProcessing"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Both must change: the privacy setting that held the recording back, and the state,
         // which schedules another attempt.
         EXPECT_EQ(t.stored(ids[0]).processingPrivacy, ProcessingPrivacy::automatic);
         EXPECT_EQ(t.stored(ids[0]).state, JobState::retryScheduled);
     }},
    {"stopProcessing",
     [](BackendActions& t) {
         // Two jobs under way, so that the check can show that stopping one leaves the other
         // running.
         return std::vector<Uuid>{t.makeJob(JobState::uploading, t.clock.now() - 2min).id,
                                  t.makeJob(JobState::uploading, t.clock.now() - 1min).id};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->jobStateAction(BackendActions::key(ids[1]));
         t.settle();
     },
     {"processor.markCanceled", "outbox.cancel"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.stored(ids[0]).state, JobState::uploading);
         EXPECT_EQ(t.stored(ids[1]).state, JobState::canceled);
         // The processor keeps its own mark of cancelled jobs apart from the stored state, so both
         // are looked at for both jobs.
         EXPECT_FALSE(t.processor->isCanceled(ids[0]));
         EXPECT_TRUE(t.processor->isCanceled(ids[1]));
     }},
    {"playThenStopPlayback",
     [](BackendActions& t) {
         return std::vector<Uuid>{t.makeJob(JobState::waitingForNetwork, t.clock.now() - 2min).id,
                                  t.makeJob(JobState::waitingForNetwork, t.clock.now() - 1min).id};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->playJob(BackendActions::key(ids[1]));
         t.settle();
         // The playing state is checked inside the press, because the second press below ends it
         // and the row's check would come too late.
         EXPECT_EQ(t.controller->playingJobID(), ids[1]);
         // Must hold before last() is used, which needs a player to exist.
         ASSERT_EQ(t.players->made.size(), 1u);
         EXPECT_EQ(t.players->last().file, t.store->audioURL(ids[1]));
         EXPECT_TRUE(t.players->last().playing);
         t.page->playJob(BackendActions::key(ids[1]));  // the same button, now "Stop playback"
         t.settle();
     },
     {},
     [](BackendActions& t, const std::vector<Uuid>&) {
         EXPECT_FALSE(t.controller->playingJobID());
         // Still one player: the second press stopped the one in use and did not make another.
         ASSERT_EQ(t.players->made.size(), 1u);
         EXPECT_EQ(t.players->last().stopCalls, 1);
         EXPECT_FALSE(t.players->last().playing);
     }},
    {"deleteOneRecording",
     [](BackendActions& t) {
         // One stopped and one waiting recording; the waiting one is deleted. The expected calls
         // tell the processor first and remove the directory afterwards.
         return std::vector<Uuid>{t.stopped(2min), t.makeJob(JobState::waitingForNetwork, t.clock.now() - 1min).id};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->deleteJob(BackendActions::key(ids[1]));
         t.settle();
     },
     {"processor.markCanceled", "outbox.removeJobDirectory"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_TRUE(t.inStore(ids[0]));
         EXPECT_FALSE(t.inStore(ids[1]));
         // The size is asserted before the first element is read, since indexing an empty list
         // would be undefined.
         ASSERT_EQ(t.controller->waitingJobs().size(), 1u);
         EXPECT_EQ(t.controller->waitingJobs()[0].id, ids[0]);
     }},
    {"deleteSelectedRecordings",
     [](BackendActions& t) { return std::vector<Uuid>{t.stopped(3min), t.stopped(2min), t.stopped(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Selects the oldest and the newest, so what is deleted is not simply a run of
         // neighbouring rows.
         t.page->toggleSelecting();
         t.page->toggleSelected(BackendActions::key(ids[0]));
         t.page->toggleSelected(BackendActions::key(ids[2]));
         t.page->deleteSelected();
         t.settlePage();
     },
     {"processor.markCanceled", "outbox.removeJobDirectory", "processor.markCanceled", "outbox.removeJobDirectory"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_FALSE(t.inStore(ids[0]));
         EXPECT_TRUE(t.inStore(ids[1]));
         EXPECT_FALSE(t.inStore(ids[2]));
     }},
    {"deleteOneResult",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(2min), t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Delivered results take another path than recordings: one store call and no mark at the
         // processor, because there is no processing left to cancel.
         t.page->deleteResult(BackendActions::key(ids[0]));
         t.settle();
     },
     {"outbox.deleteDeliveredJob"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_FALSE(t.inStore(ids[0]));
         EXPECT_TRUE(t.inStore(ids[1]));
         // The directory checks above cover the store; this one shows that the controller's list
         // followed without a refresh by the row.
         ASSERT_EQ(t.controller->recentResults().size(), 1u);
         EXPECT_EQ(t.controller->recentResults()[0].job.id, ids[1]);
     }},
    {"deleteSelectedResults",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(3min), t.delivered(2min), t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // The two are ticked newest first. Both deletions log the same name, so the calls prove
         // only how many there were, and the check finds out which results went.
         t.page->toggleSelecting();
         t.page->toggleSelected(BackendActions::key(ids[2]));
         t.page->toggleSelected(BackendActions::key(ids[0]));
         t.page->deleteSelected();
         t.settlePage();
     },
     {"outbox.deleteDeliveredJob", "outbox.deleteDeliveredJob"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_FALSE(t.inStore(ids[0]));
         EXPECT_TRUE(t.inStore(ids[1]));
         EXPECT_FALSE(t.inStore(ids[2]));
     }},
    {"deleteOneSavedItem",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("First saved text."), t.savedItem("Second.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->deleteSaved(BackendActions::key(ids[1]));
         t.settle();
     },
     {"outbox.queueSavedDeletion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // A Saved deletion shows in three places: the processor's cache lets go of the item, the
         // service receives the deletion, and the controller's list no longer has it.
         EXPECT_EQ(t.savedDeletionOrder(), std::vector<Uuid>{ids[1]});
         EXPECT_EQ(t.deletedAtService(), std::vector<Uuid>{ids[1]});
         EXPECT_EQ(t.historyIDs(), std::vector<Uuid>{ids[0]});
     }},
    {"deleteSelectedOfEveryKind",
     [](BackendActions& t) {
         return std::vector<Uuid>{t.savedItem("First saved text."), t.savedItem("Second saved text."),
                                  t.savedItem("Third saved text."), t.delivered(2min), t.stopped(1min)};
     },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Ticked out of order and across the kinds on purpose. The third Saved item is ticked
         // before the first, yet the expected deletion order is first, then third, so the order
         // must come from the list and not from the ticking.
         t.page->toggleSelecting();
         t.page->toggleSelected(BackendActions::key(ids[2]));
         t.page->toggleSelected(BackendActions::key(ids[4]));
         t.page->toggleSelected(BackendActions::key(ids[0]));
         t.page->toggleSelected(BackendActions::key(ids[3]));
         t.page->deleteSelected();
         t.settlePage();
     },
     // Recordings first, then local results, then Saved items, each in list order.
     {"processor.markCanceled", "outbox.removeJobDirectory", "outbox.deleteDeliveredJob", "outbox.queueSavedDeletion",
      "outbox.queueSavedDeletion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.savedDeletionOrder(), (std::vector<Uuid>{ids[0], ids[2]}));
         EXPECT_EQ(t.deletedAtService(), BackendActions::sorted({ids[0], ids[2]}));
         EXPECT_EQ(t.historyIDs(), std::vector<Uuid>{ids[1]});
         EXPECT_FALSE(t.inStore(ids[3]));
         EXPECT_FALSE(t.inStore(ids[4]));
     }},
    {"clearActivity",
     [](BackendActions& t) {
         // One entry of each kind, so each of the three ways of deleting has to run once.
         return std::vector<Uuid>{t.savedItem("Saved text."), t.delivered(2min), t.stopped(1min)};
     },
     [](BackendActions& t, const std::vector<Uuid>&) {
         t.page->deleteMatching();  // no filter: everything of Activity
         t.settlePage();
     },
     {"processor.markCanceled", "outbox.removeJobDirectory", "outbox.deleteDeliveredJob", "outbox.queueSavedDeletion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // All three lists must be empty in the controller, and the checks below follow each entry
         // to where it was kept.
         EXPECT_TRUE(t.controller->historyItems().empty());
         EXPECT_TRUE(t.controller->recentResults().empty());
         EXPECT_TRUE(t.controller->waitingJobs().empty());
         EXPECT_FALSE(t.inStore(ids[1]));
         EXPECT_FALSE(t.inStore(ids[2]));
         EXPECT_EQ(t.savedDeletionOrder(), std::vector<Uuid>{ids[0]});
         EXPECT_EQ(t.deletedAtService(), std::vector<Uuid>{ids[0]});
     }},
    {"copyResult",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // Copying changes nothing in the store or at the service, so the row expects no watched
         // calls.
         t.page->copyResult(BackendActions::key(ids[0]));
         t.settle();
     },
     {},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(BackendActions::systemClipboard(), "Clean text of a dictation.");
         // The receipt names which text was copied. The page's copy of a local result is marked as
         // delivery, while the same text copied from the sheet is marked as current.
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::delivery}));
     }},
    {"copySavedItem",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Saved text to copy.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         t.page->copySaved(BackendActions::key(ids[0]));
         t.settle();
     },
     {},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(BackendActions::systemClipboard(), "Saved text to copy.");
         // For a Saved item the page's copy is marked as clean.
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::clean}));
     }},
};

// Result sheet actions (local result first in each pair, then the Saved item)

void openLocal(BackendActions& t, const Uuid& id) {
    // Settles before returning, so the sheet is there when the row calls sheet().
    t.page->openResult(BackendActions::key(id));
    t.settle();
}
void openSaved(BackendActions& t, const Uuid& id) {
    t.page->openSaved(BackendActions::key(id));
    t.settle();
}
// Passed by name to runSheet() and cancelSheet(), so the finished and the cancelled correction go
// through exactly the same steps. Editing has to begin before a draft is set, and save() starts
// the action the helpers wait for.
void correct(activity::ResultSheetBase& sheet) {
    sheet.beginEditing();
    sheet.setDraft(QStringLiteral("Corrected by hand."));
    sheet.save();
}

const ActionRow kSheetRows[] = {
    {"localReduce",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // The answer is set before the press, because runSheet() returns only after the service
         // has been asked and the result handled.
         t.versions->setTransformAnswer("Short.", {"provider", "model", std::nullopt, "policy"});
         t.runSheet([](auto& sheet) { sheet.reduce(); });
     },
     {"versions.transformText", "versions.addTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         ASSERT_EQ(t.versions->transforms().size(), 1u);
         EXPECT_EQ(t.versions->transforms()[0].mode, PipelineTransformMode::reduce);
         // Shortening starts from the cleaned text; the more literal version below starts from the
         // raw words.
         EXPECT_EQ(t.versions->transforms()[0].text, "Clean text of a dictation.");
         EXPECT_EQ(t.store->deliveredResult(ids[0]).latestText(Kind::reduced), "Short.");
         // Nobody pressed Copy: a finished version is put on the clipboard by itself, and the
         // receipt says which kind it was.
         EXPECT_EQ(t.clipboard->contents, "Short.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::reduced}));
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"localMoreLiteral",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         t.versions->setTransformAnswer("Raw text.", {"provider", "model", std::nullopt, "policy"});
         t.runSheet([](auto& sheet) { sheet.moreLiteral(); });
     },
     {"versions.transformText", "versions.addTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         const DeliveredResult stored = t.store->deliveredResult(ids[0]);
         ASSERT_EQ(t.versions->transforms().size(), 1u);
         EXPECT_EQ(t.versions->transforms()[0].mode, PipelineTransformMode::moreLiteral);
         // Compared with what the store holds, so the row does not depend on the raw text that
         // makeJob() writes.
         EXPECT_EQ(t.versions->transforms()[0].text, stored.raw) << "from the spoken words";
         EXPECT_EQ(stored.latestText(Kind::moreLiteral), "Raw text.");
         EXPECT_EQ(t.clipboard->contents, "Raw text.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::moreLiteral}));
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"localCorrection",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // The text comes from the user, so no transformation is asked for and the only expected
         // call is the one that stores the version.
         t.runSheet(correct);
     },
     {"versions.addTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.store->deliveredResult(ids[0]).latestText(Kind::correction), "Corrected by hand.");
         EXPECT_EQ(t.clipboard->contents, "Corrected by hand.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::current}));
         // A successful save also leaves editing mode.
         EXPECT_FALSE(t.sheet().editing());
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"localCopy",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // Goes straight to the sheet and not through runSheet(); settle() is enough here, as no
         // new version is made.
         t.sheet().copy();
         t.settle();
     },
     {},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(BackendActions::systemClipboard(), "Clean text of a dictation.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::current}));
     }},
    {"savedReduce",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // The counterpart of localReduce for a Saved item: the new version goes to the service
         // through saveHistoryTextVersion and not into the local store.
         openSaved(t, ids[0]);
         t.versions->setTransformAnswer("Short saved.", {"provider", "model", std::nullopt, "policy"});
         t.runSheet([](auto& sheet) { sheet.reduce(); });
     },
     {"versions.transformText", "versions.saveHistoryTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         ASSERT_EQ(t.versions->transforms().size(), 1u);
         EXPECT_EQ(t.versions->transforms()[0].mode, PipelineTransformMode::reduce);
         EXPECT_EQ(t.versions->transforms()[0].text, "Clean words of a saved dictation.");
         ASSERT_EQ(t.versions->savedVersions().size(), 1u);
         EXPECT_EQ(t.versions->savedVersions()[0].itemID, ids[0]);
         EXPECT_EQ(t.versions->savedVersions()[0].text, "Short saved.");
         EXPECT_EQ(t.versions->savedVersions()[0].kind, Kind::reduced);
         // The controller's own copy of the item must carry the version too. front() is the right
         // item because the row arranged only one.
         EXPECT_EQ(t.controller->historyItems().front().latestText(Kind::reduced), "Short saved.");
         EXPECT_EQ(t.clipboard->contents, "Short saved.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::reduced}));
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"savedMoreLiteral",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         // Differs from the item's raw text in the capital letter and the full stop, so the
         // clipboard check below shows that the answer was copied and not the text that was sent.
         t.versions->setTransformAnswer("Raw words of a saved dictation.", {"provider", "model", std::nullopt, "p"});
         t.runSheet([](auto& sheet) { sheet.moreLiteral(); });
     },
     {"versions.transformText", "versions.saveHistoryTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         ASSERT_EQ(t.versions->transforms().size(), 1u);
         EXPECT_EQ(t.versions->transforms()[0].mode, PipelineTransformMode::moreLiteral);
         // The raw text that savedItem() gives to every item.
         EXPECT_EQ(t.versions->transforms()[0].text, "raw words of a saved dictation");
         ASSERT_EQ(t.versions->savedVersions().size(), 1u);
         EXPECT_EQ(t.versions->savedVersions()[0].itemID, ids[0]);
         EXPECT_EQ(t.versions->savedVersions()[0].kind, Kind::moreLiteral);
         EXPECT_EQ(t.clipboard->contents, "Raw words of a saved dictation.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::moreLiteral}));
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"savedCorrection",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         // As with the local correction, no transformation comes first, so the service sees a
         // single call.
         t.runSheet(correct);
     },
     {"versions.saveHistoryTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         // The page hands the item and the text; the controller takes the text first.
         ASSERT_EQ(t.versions->savedVersions().size(), 1u);
         EXPECT_EQ(t.versions->savedVersions()[0].itemID, ids[0]);
         EXPECT_EQ(t.versions->savedVersions()[0].text, "Corrected by hand.");
         EXPECT_EQ(t.versions->savedVersions()[0].kind, Kind::correction);
         EXPECT_EQ(t.controller->historyItems().front().latestText(Kind::correction), "Corrected by hand.");
         EXPECT_EQ(t.clipboard->contents, "Corrected by hand.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::current}));
         EXPECT_FALSE(t.sheet().editing());
         EXPECT_EQ(t.sheet().actionError(), QString());
     }},
    {"savedCopy",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         // The text shown is the cleaned one, as the item has no later version.
         t.sheet().copy();
         t.settle();
     },
     {},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(BackendActions::systemClipboard(), "Clean words of a saved dictation.");
         EXPECT_EQ(t.controller->copyReceipt(), (CopyReceipt{ids[0], CopyVariant::current}));
     }},
};

// Cancel, with the service call held until after the press: what the user cancelled is never
// copied; a version the store or the service had already taken stays.

const ActionRow kCancelRows[] = {
    {"localReduceCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // The call held at the gate is the transformation, the first of the two steps. Cancelling
         // there means that the second step, storing the version, must not be among the calls.
         t.cancelSheet([](auto& sheet) { sheet.reduce(); });
     },
     {"versions.transformText"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_FALSE(t.store->deliveredResult(ids[0]).latestText(Kind::reduced));
         // Looks at the record of copies rather than the current contents, so a copy that was made
         // and then replaced would show as well.
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
    {"localMoreLiteralCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // Held at the same point as the shortening, but started from the raw text; the late
         // answer must be dropped here too.
         t.cancelSheet([](auto& sheet) { sheet.moreLiteral(); });
     },
     {"versions.transformText"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_FALSE(t.store->deliveredResult(ids[0]).latestText(Kind::moreLiteral));
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
    {"localCorrectionCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.delivered(1min)}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openLocal(t, ids[0]);
         // A correction has no transformation, so the call held here is the one that stores the
         // text. It completes once the gate opens, which is why the version is expected to exist
         // while the clipboard stays untouched.
         t.cancelSheet(correct);
     },
     {"versions.addTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         EXPECT_EQ(t.store->deliveredResult(ids[0]).latestText(Kind::correction), "Corrected by hand.")
             << "the store had taken it";
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
    {"savedReduceCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         t.cancelSheet([](auto& sheet) { sheet.reduce(); });
     },
     {"versions.transformText"},
     [](BackendActions& t, const std::vector<Uuid>&) {
         // Neither the service nor the controller's item may have the version, since the work was
         // cancelled before anything was sent to be saved.
         EXPECT_TRUE(t.versions->savedVersions().empty());
         EXPECT_FALSE(t.controller->historyItems().front().latestText(Kind::reduced));
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
    {"savedMoreLiteralCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         // The same as the cancelled shortening of a Saved item, for the other kind of
         // transformation.
         t.cancelSheet([](auto& sheet) { sheet.moreLiteral(); });
     },
     {"versions.transformText"},
     [](BackendActions& t, const std::vector<Uuid>&) {
         EXPECT_TRUE(t.versions->savedVersions().empty());
         EXPECT_FALSE(t.controller->historyItems().front().latestText(Kind::moreLiteral));
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
    {"savedCorrectionCancelled",
     [](BackendActions& t) { return std::vector<Uuid>{t.savedItem("Clean words of a saved dictation.")}; },
     [](BackendActions& t, const std::vector<Uuid>& ids) {
         openSaved(t, ids[0]);
         t.cancelSheet(correct);
     },
     {"versions.saveHistoryTextVersion"},
     [](BackendActions& t, const std::vector<Uuid>&) {
         // The controller shows the version in spite of the cancellation, because the service had
         // accepted it; hiding it would leave the list at odds with the service.
         EXPECT_EQ(t.controller->historyItems().front().latestText(Kind::correction), "Corrected by hand.")
             << "the service had taken it";
         EXPECT_TRUE(t.clipboard->copies.empty());
         EXPECT_FALSE(t.controller->copyReceipt());
     }},
};

// Arranging must precede showPage(), which lists what was arranged and then clears the log. The
// calls are compared before check runs, so nothing that check itself triggers can mix with them.
TEST_P(BackendActions, reachesTheControllerAndLeavesItsEffect) {
    const ActionRow& row = GetParam();
    const std::vector<Uuid> ids = row.arrange(*this);
    showPage();
    row.press(*this, ids);
    // Compares whole lists, so a missing, an extra or a reordered call fails.
    EXPECT_EQ(watchedCalls(), row.calls);
    row.check(*this, ids);
}

std::string rowName(const ::testing::TestParamInfo<ActionRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Page, BackendActions, ::testing::ValuesIn(kPageRows), rowName);
INSTANTIATE_TEST_SUITE_P(Sheet, BackendActions, ::testing::ValuesIn(kSheetRows), rowName);
INSTANTIATE_TEST_SUITE_P(Cancel, BackendActions, ::testing::ValuesIn(kCancelRows), rowName);

// The application's backend is made at launch, before any page: it indexes the controller's
// finished lists in idle slices as they come, and again after a delivery, reading only the
// entry that came; once in line it leaves no timer running. The first opening's first
// keystroke then reads no text.
class LaunchedBackend : public SavedControllerTest {
protected:
    LaunchedBackend() {
        saved->setHasAccount(true);
        start();
        // Asked for through the application's own function instead of being constructed here, so
        // the tests see the backend the application uses. The fixture keeps a plain pointer and
        // never deletes it.
        backend = activity::activityBackendFor(controller.get());
    }
    // Idle means that no timer anywhere below the backend is active, so a slice still waiting for
    // its turn counts as unfinished. Only then is the index asked whether it has caught up with
    // the lists.
    bool indexedAndIdle() const {
        for (const QTimer* timer : backend->findChildren<QTimer*>())
            if (timer->isActive()) return false;
        return backend->searchIndex().isInLine();
    }

    activity::ActivityBackend* backend = nullptr;
};

TEST_F(LaunchedBackend, BuildsTheSearchIndexWhileIdleWithNoPageShown) {
    for (int i = 1; i <= 3; ++i)
        makeJob(JobState::delivered, clock.now() - std::chrono::minutes(i), Retention::notSaved, "Notes " + std::to_string(i));
    PipelineHistoryItem item = historyItem(Uuid::random());
    // The accent matters: the search for "CAFE" further down has to find this text as well as the
    // plain spelling, whatever the case.
    item.cleaned = "Saved caf\u00e9 notes";
    saved->setHistory({{item}, {}, false});
    finish(controller->refreshRecentResults());
    finish(controller->refreshHistory(true));
    ASSERT_TRUE(runUntil([&] { return indexedAndIdle(); }));
    // Three delivered results and one Saved item.
    EXPECT_EQ(backend->searchIndex().entryCount(), 4u);

    // A baseline for the running total of bytes read, so that the next check measures only what
    // the new delivery cost.
    const uint64_t read = backend->searchIndex().textBytesRead();
    const Uuid delivered = makeJob(JobState::delivered, clock.now(), Retention::notSaved, "Fresh cafe notes").id;
    finish(controller->refreshRecentResults());
    ASSERT_TRUE(runUntil([&] { return indexedAndIdle(); }));
    EXPECT_EQ(backend->searchIndex().entryCount(), 5u);
    const DeliveredResult& fresh = controller->recentResults().front();
    // Makes sure that the first entry is the new one before its size is used as the expected cost.
    ASSERT_EQ(fresh.job.id, delivered);
    // Exactly the cleaned and the raw text of the new entry. Indexing the whole list again would
    // read more and fail here.
    EXPECT_EQ(backend->searchIndex().textBytesRead() - read, fresh.cleaned.size() + fresh.raw.size());

    activity::ActivityPageModel page;
    page.setController(controller.get());
    page.setShown(true);
    // Taken after the page was opened, so the comparison below covers the keystroke alone.
    const uint64_t opened = backend->searchIndex().textBytesRead();
    page.setSearchText(QStringLiteral("CAFE"));
    EXPECT_EQ(backend->searchIndex().textBytesRead(), opened);
    QStringList keys;
    for (const auto& row : page.rows()->rows())
        if (row.kind == QLatin1String("finished") || row.kind == QLatin1String("saved")) keys << row.key;
    // The finished result comes before the Saved item, and the three "Notes" results are filtered
    // out.
    EXPECT_EQ(keys, (QStringList{"finished-" + QString::fromStdString(delivered.upperString()),
                                 "saved-" + QString::fromStdString(item.id.upperString())}));
}


// A long history's texts are held once: the backend reads the controller's finished lists and
// their stamps where the controller keeps them, before and after they change.
TEST_F(LaunchedBackend, ReadsTheFinishedListsWhereTheControllerKeepsThem) {
    for (int i = 1; i <= 3; ++i)
        makeJob(JobState::delivered, clock.now() - std::chrono::minutes(i), Retention::notSaved, "Notes " + std::to_string(i));
    saved->setHistory({{historyItem(Uuid::random())}, {}, false});
    finish(controller->refreshRecentResults());
    finish(controller->refreshHistory(true));
    // Compares addresses, not contents: a copy would hold equal entries and pass a comparison by
    // value, but its data would lie elsewhere. The sources are fetched anew at each call, because
    // a refresh may move the controller's lists.
    const auto looksAtTheControllersLists = [&] {
        const auto& sources = backend->published().sources;
        EXPECT_EQ(sources.recentResults.data(), controller->recentResults().data());
        EXPECT_EQ(sources.historyItems.data(), controller->historyItems().data());
        EXPECT_EQ(sources.recentResultStamps.data(), controller->recentResultStamps().data());
        EXPECT_EQ(sources.historyItemStamps.data(), controller->historyItemStamps().data());
        EXPECT_EQ(sources.recentResults.size(), controller->recentResults().size());
    };
    looksAtTheControllersLists();
    // Shows that the addresses compared above belonged to a filled list; for empty ones the data
    // pointers could agree without meaning anything.
    ASSERT_EQ(backend->published().sources.recentResults.size(), 3u);

    makeJob(JobState::delivered, clock.now(), Retention::notSaved, "Fresh notes");
    finish(controller->refreshRecentResults());
    // The same check after the list has grown, when a pointer kept from before could be out of
    // date.
    looksAtTheControllersLists();
    EXPECT_EQ(backend->published().sources.recentResults.size(), 4u);
    ASSERT_TRUE(runUntil([&] { return indexedAndIdle(); }));
    // Four results and one Saved item: the index has followed the change too.
    EXPECT_EQ(backend->searchIndex().entryCount(), 5u);
}

}  // namespace
}  // namespace orvane::testing
