// Saved access: the user's repair, the history check, the history refresh and its retry.

#include <QSignalSpy>

#include "recorder/SavedControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The tests compare these sentences word for word with what the controller reports. The first is
// expected in savedSetupError, the other four in historyError, so a change of wording in the
// controller has to be repeated here.
const char* const kAccessStillNeedsAttention =
    "Access still needs attention. Nothing was lost; choose Repair access when you are ready to try again.";
const char* const kHistoryNotChecked = "Saved history could not be checked. It will try again automatically.";
const char* const kHistoryNeedsRepair = "Saved history is still safe, but access needs repair before it can refresh.";
const char* const kHistoryNotRefreshed = "Saved history could not finish refreshing. It will try again automatically.";
const char* const kHistoryFromCache =
    "Saved history could not finish refreshing. Showing the last available copy and trying again automatically.";

// Each test starts from a running controller with a stored saved account. It scripts answers or
// failures on `saved` and `outbox`, runs a controller operation with finish(), then reads the
// controller's properties and the recorded calls. Time moves only when a test calls advance(), so
// a pending retry sleeps until then.
class SavedHistoryTest : public SavedControllerTest {
protected:
    SavedHistoryTest() {
        // The account is set before start(), so the controller starts with one. The log is cleared
        // afterwards, so calls made during startup don't count in the tests.
        saved->setHasAccount(true);
        start();
        log.clear();
    }
    // Keeps the controller's order, so an ElementsAre on the result checks the order as well as
    // the members.
    std::vector<Uuid> historyIDs() const {
        std::vector<Uuid> ids;
        for (const PipelineHistoryItem& item : controller->historyItems()) ids.push_back(item.id);
        return ids;
    }
    // Checks made by history retries that fall due within `duration`.
    size_t checksWithin(std::chrono::nanoseconds duration) {
        // The call count runs on through the whole test, so only the difference belongs to this
        // span. A retry asks savedAccountDiffers before it fetches, so it is counted even when it
        // finds no account and fetches nothing.
        const size_t before = saved->calls("savedAccountDiffers");
        advance(duration);
        return saved->calls("savedAccountDiffers") - before;
    }
};

// Repair.

TEST_F(SavedHistoryTest, ARepairWhileASavedActionRunsDoesNothing) {
    // Raising the flag by hand imitates another saved action in progress. The repair must return
    // before its first call and leave the flag up, because it belongs to that other action.
    controller->setIsConfiguringSaved(true);
    finish(controller->repairSavedAccess());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(controller->isConfiguringSaved());
}

TEST_F(SavedHistoryTest, AFailedReEnrolmentChangesOnlyTheSetupSentence) {
    controller->markSavedAccessNeedsRepair("repair me");
    // A script holds one outcome for each coming call. Once it is used up, calls succeed again, so
    // here only the first enrolment fails.
    saved->script("activateSavedEnrollment", {unauthorized()});
    // The spy is attached after the access was marked, so it counts only the changes made by the
    // repair itself.
    QSignalSpy configuring(controller.get(), &RecorderController::isConfiguringSavedChanged);
    log.clear();
    finish(controller->repairSavedAccess());
    EXPECT_EQ(controller->savedSetupError(), kAccessStillNeedsAttention);
    EXPECT_EQ(configuring.count(), 2) << "set, then cleared";
    EXPECT_FALSE(controller->isConfiguringSaved());
    EXPECT_TRUE(controller->historyNeedsAuthorizationRepair()) << "the repair state stays";
    // Nothing follows a refused enrolment: no requeue, no processing pass and no history check.
    EXPECT_THAT(log.calls(), ElementsAre("saved.activateSavedEnrollment"));
}

TEST_F(SavedHistoryTest, ARepairRequeuesAuthorizationFailuresThenReloadsPassesAndChecksInThatOrder) {
    const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, clock.now());
    // This gives the job the kind of failure that the repair is meant to requeue. Below it must be
    // waiting for the network again, with the reason queued.
    store->markActionRequired(job.id, OutboxJob::FailureStage::authorization, std::nullopt);
    controller->markSavedAccessNeedsRepair("repair me");
    log.clear();
    finish(controller->repairSavedAccess());

    const OutboxJob after = stored(job.id);
    EXPECT_EQ(after.state, OutboxJob::State::waitingForNetwork);
    EXPECT_EQ(after.processingReason, OutboxJob::ProcessingReason::queued);
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
    EXPECT_FALSE(controller->savedSetupError());
    EXPECT_FALSE(controller->isConfiguringSaved());
    std::vector<std::string> order;
    // Only the calls whose order matters are kept, and a call equal to the last kept one is
    // dropped. Three reads of unfinishedJobs in a row become one entry, but a read after another
    // listed call gets its own.
    for (const std::string& call : log.calls())
        if (call == "saved.activateSavedEnrollment" || call == "outbox.requeueAuthorizationFailures" ||
            call == "outbox.unfinishedJobs" || call == "processor.processPendingJobs" ||
            call == "saved.savedAccountDiffers" || call == "saved.refreshHistory")
            if (order.empty() || order.back() != call) order.push_back(call);
    // The jobs are reloaded three times: after the requeue, after the processing pass, and after
    // the history refresh. The requeue has to come before the pass, or the pass would not find the
    // jobs waiting.
    EXPECT_THAT(order, ElementsAre("saved.activateSavedEnrollment", "outbox.requeueAuthorizationFailures",
                                   "outbox.unfinishedJobs", "processor.processPendingJobs", "outbox.unfinishedJobs",
                                   "saved.savedAccountDiffers", "saved.refreshHistory", "outbox.unfinishedJobs"));
}

TEST_F(SavedHistoryTest, ARequeueThatFailsEndsTheRepairWithItsSentenceAndAccessNoLongerMarked) {
    controller->markSavedAccessNeedsRepair("repair me");
    // Enrolment succeeds and clears the repair mark before the requeue fails. That is why the
    // setup sentence appears although access is no longer marked, and why no processing pass
    // starts.
    outbox->fail("requeueAuthorizationFailures");
    finish(controller->repairSavedAccess());
    EXPECT_EQ(controller->savedSetupError(), kAccessStillNeedsAttention);
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
    EXPECT_FALSE(controller->isConfiguringSaved());
    EXPECT_EQ(log.count("processor.processPendingJobs"), 0u);
}

// History check.

TEST_F(SavedHistoryTest, TheCheckRefreshesOnlyWhenASavedAccountIsStored) {
    struct Case {
        const char* name;
        std::optional<bool> account;  // none: the question fails
        size_t fetches;
        std::optional<std::string> error;
        size_t retriesAfter15s;
    };
    const Case cases[] = {
        {"stored", true, 1, std::nullopt, 0},
        {"none stored", false, 0, std::nullopt, 0},
        {"question fails", std::nullopt, 0, kHistoryNotChecked, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pending retry from before: a check without an account cancels it.
        saved->script("refreshHistory", {serverError()});
        finish(controller->refreshHistory(true));
        ASSERT_EQ(controller->historyError(), kHistoryNotRefreshed);
        if (c.account)
            saved->setHasAccount(*c.account);
        else
            saved->failAlways("savedAccountDiffers", offline());
        // Taken after the failed refresh above, so only a fetch made by the check itself is
        // counted.
        const size_t fetches = saved->calls("refreshHistory");
        finish(controller->checkSavedHistory());
        EXPECT_EQ(saved->calls("refreshHistory") - fetches, c.fetches);
        EXPECT_TRUE(controller->hasLoadedHistory());
        EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
        EXPECT_EQ(controller->historyError(), c.error);
        // A null error lifts the permanent failure. With no account stored, a retry that is still
        // pending can ask its question, but it neither fetches nor stores another retry.
        saved->failAlways("savedAccountDiffers", nullptr);
        saved->setHasAccount(false);
        EXPECT_EQ(checksWithin(15s), c.retriesAfter15s);
        // Lets anything still pending run out, so that no retry reaches into the next case.
        advance(60s);
    }
}

TEST_F(SavedHistoryTest, TwoFailedChecksLeaveOneRetryAndEachRetryCanStoreTheNext) {
    saved->failAlways("savedAccountDiffers", offline());
    finish(controller->checkSavedHistory());
    // The second failure must replace the pending retry rather than add one. Otherwise the first
    // 15 seconds below would show two checks.
    finish(controller->checkSavedHistory());
    // Each retry clears its field before its own check, which fails again and stores the next.
    EXPECT_EQ(checksWithin(15s), 1u);
    EXPECT_EQ(checksWithin(15s), 1u);
    // The question can be answered from here on. The retry already stored still runs once, learns
    // that there is no account, clears the error and ends the chain.
    saved->failAlways("savedAccountDiffers", nullptr);
    saved->setHasAccount(false);
    EXPECT_EQ(checksWithin(15s), 1u);
    EXPECT_FALSE(controller->historyError());
    EXPECT_EQ(checksWithin(60s), 0u) << "a check that could answer stores no retry";
}

// Refresh.

TEST_F(SavedHistoryTest, AnItemQueuedForDeletionStaysHiddenUntilItsRecordIsGone) {
    const Uuid kept = Uuid::random(), deleted = Uuid::random();
    // The three parts are the items, the ids marked as deleted, and whether the answer is a cached
    // copy.
    saved->setHistory({{historyItem(kept), historyItem(deleted)}, {}, false});
    // The fetched history still contains this item, so it is the local deletion record alone that
    // hides it. The record is read anew at each refresh, which is why the item returns once the
    // record is removed.
    store->queueSavedDeletion(deleted, clock.now());
    finish(controller->refreshHistory(true));
    EXPECT_THAT(historyIDs(), ElementsAre(kept));
    store->removePendingSavedDeletion(deleted);
    finish(controller->refreshHistory(true));
    EXPECT_THAT(historyIDs(), ElementsAre(kept, deleted)) << "in the order received";
    EXPECT_FALSE(controller->historyError());
    EXPECT_FALSE(controller->isLoadingHistory());
}

TEST_F(SavedHistoryTest, DeletionMarksRemoveTheRecordingsOfThisComputerAndWhatShowsThem) {
    // The delivered job fills the recent results and the waiting one the waiting list. The third
    // has no deletion mark and must survive everything below.
    const OutboxJob delivered = makeJob(OutboxJob::State::delivered, clock.now() - 20s, OutboxJob::Retention::saved);
    const OutboxJob waiting = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 10s);
    const OutboxJob other = makeJob(OutboxJob::State::waitingForNetwork, clock.now() - 5s);
    finish(controller->refreshOutbox());
    finish(controller->refreshRecentResults());
    ASSERT_EQ(controller->recentResults().size(), 1u);
    // The state now shows a recording that is about to be deleted, so the refresh must also bring
    // it back to idle.
    controller->setState(State::delivered(controller->recentResults()[0], DeliveryMethod::copied));

    // The lists are pruned before they are reloaded: the reload cannot bring them back.
    outbox->hold("unfinishedJobs");
    outbox->gate.close();
    saved->setHistory({{}, {delivered.id, waiting.id}, false});
    // Launched rather than finished, because the refresh can't end before the gate is opened
    // further down.
    auto done = launch(controller->refreshHistory(true));
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    EXPECT_TRUE(controller->recentResults().empty());
    ASSERT_EQ(controller->waitingJobs().size(), 1u);
    EXPECT_EQ(controller->waitingJobs()[0].id, other.id);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(delivered.id)));
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(waiting.id)));
    EXPECT_TRUE(std::filesystem::exists(store->jobDirectory(other.id)));
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *done; }));
    // Of the two jobs that were waiting, only the unmarked one is left after the reload.
    EXPECT_EQ(controller->pendingCount(), 1);
}

TEST_F(SavedHistoryTest, AnAuthorizationFailureRenewsOnceAndFetchesAtMostTwice) {
    struct Case {
        const char* name;
        bool allowReset;
        std::vector<std::exception_ptr> fetches;
        std::vector<std::exception_ptr> renewals;
        size_t fetchCount, renewalCount;
        bool repair;
    };
    // An empty list of renewals means that the renewal succeeds. In "renewed, refused again", the
    // first fetch is refused, one renewal follows, and the second fetch is refused too: 2 fetches,
    // 1 renewal, then repair. In "renewal fails" there is no second fetch, so the count stays at
    // 1.
    const Case cases[] = {
        {"renewed, then loaded", true, {unauthorized()}, {}, 2, 1, false},
        {"missing credential, renewed, then loaded", true, {missingCredential()}, {}, 2, 1, false},
        {"renewed, refused again", true, {unauthorized(), unauthorized()}, {}, 2, 1, true},
        {"renewal fails", true, {unauthorized()}, {offline()}, 1, 1, true},
        {"no renewal allowed", false, {unauthorized()}, {}, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saved->script("refreshHistory", c.fetches);
        saved->script("resetInstallationCredentials", c.renewals);
        const size_t fetches = saved->calls("refreshHistory");
        const size_t renewals = saved->calls("resetInstallationCredentials");
        finish(controller->refreshHistory(c.allowReset));
        EXPECT_EQ(saved->calls("refreshHistory") - fetches, c.fetchCount);
        EXPECT_EQ(saved->calls("resetInstallationCredentials") - renewals, c.renewalCount);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repair);
        EXPECT_EQ(controller->historyError(), c.repair ? std::optional<std::string>(kHistoryNeedsRepair) : std::nullopt);
        EXPECT_TRUE(controller->hasLoadedHistory());
        EXPECT_FALSE(controller->isLoadingHistory());
        EXPECT_EQ(checksWithin(15s), 0u) << "no timed retry after an authorization failure";
        // While access is marked for repair, a refresh makes no calls, so the next case would
        // never reach its script. The repair lifts the mark.
        if (controller->historyNeedsAuthorizationRepair()) finish(controller->repairSavedAccess());
    }
}

TEST_F(SavedHistoryTest, WhileAccessNeedsRepairARefreshOnlyMarksTheHistoryLoaded) {
    controller->markSavedAccessNeedsRepair("repair first");
    // Raised by hand as a tracer: a refresh that ran its normal course would lower it at the end.
    controller->setIsLoadingHistory(true);
    log.clear();
    finish(controller->refreshHistory(true));
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(controller->isLoadingHistory()) << "untouched";
    EXPECT_EQ(controller->historyError(), "repair first");
}

TEST_F(SavedHistoryTest, EveryOtherFailureIsGeneralAndRetriedOnceIn15Seconds) {
    const Uuid shown = Uuid::random();
    // A first good load gives the later failures something to preserve.
    saved->setHistory({{historyItem(shown)}, {}, false});
    finish(controller->refreshHistory(true));
    struct Case {
        const char* name;
        std::exception_ptr error;
    };
    const Case cases[] = {
        {"invalid response", std::make_exception_ptr(PipelineClientError::invalidResponse())},
        {"server, retryable", serverError()},
        {"server, final", std::make_exception_ptr(PipelineClientError::server(std::nullopt, false))},
        {"credential store", std::make_exception_ptr(PipelineClientError::credentialStore(-25300))},
        {"encryption unavailable", std::make_exception_ptr(PipelineClientError::encryptionUnavailable())},
        {"another kind of error", std::make_exception_ptr(std::runtime_error("disk"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two errors for the two refreshes below. The retry makes the third fetch, finds the
        // script used up and loads normally.
        saved->script("refreshHistory", {c.error, c.error});
        finish(controller->refreshHistory(true));
        finish(controller->refreshHistory(true));
        EXPECT_EQ(controller->historyError(), kHistoryNotRefreshed);
        EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
        EXPECT_THAT(historyIDs(), ElementsAre(shown)) << "the previous items stay";
        // The second failure replaces the first one's retry. The retry finds the stored account,
        // so it goes on to fetch and clears the error.
        EXPECT_EQ(checksWithin(15s), 1u) << "two failures, one retry";
        EXPECT_FALSE(controller->historyError()) << "the retry loaded live";
    }
}

TEST_F(SavedHistoryTest, AnUnreadableDeletionQueueOrAStuckJobDirectoryFailsTheLoadBeforeTheLists) {
    // One operation fails while the queued deletions are read, the other while the marked job's
    // directory is removed. Either way the new item must not appear and the waiting job must stay
    // listed.
    for (const char* operation : {"pendingSavedDeletions", "removeJobDirectory"}) {
        SCOPED_TRACE(operation);
        const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, clock.now());
        finish(controller->refreshOutbox());
        saved->setHistory({{historyItem(Uuid::random())}, {job.id}, false});
        outbox->fail(operation);
        finish(controller->refreshHistory(true));
        outbox->succeed(operation);
        EXPECT_EQ(controller->historyError(), kHistoryNotRefreshed);
        EXPECT_TRUE(historyIDs().empty());
        EXPECT_EQ(controller->waitingJobs().size(), 1u);
        // Removes this round's job, so that the next round again expects exactly one waiting job.
        store->removeJobDirectory(job.id);
    }
}

TEST_F(SavedHistoryTest, ACachedCopyIsShownAndRetriedUntilALiveLoadCancelsTheRetry) {
    const Uuid item = Uuid::random();
    saved->setHistory({{historyItem(item)}, {}, true});
    finish(controller->refreshHistory(true));
    EXPECT_THAT(historyIDs(), ElementsAre(item));
    EXPECT_EQ(controller->historyError(), kHistoryFromCache);
    saved->setHistory({{historyItem(item)}, {}, false});
    // Stops short of the 15 seconds after which the retry is due. The live load thus happens at 10
    // seconds, and the 30 seconds checked afterwards cover the moment at which the retry would
    // have run.
    advance(10s);
    finish(controller->refreshHistory(true));
    EXPECT_FALSE(controller->historyError());
    EXPECT_EQ(checksWithin(30s), 0u) << "the live load cancelled the retry";
}

TEST_F(SavedHistoryTest, MarkingAccessForRepairCancelsASleepingRetry) {
    saved->script("refreshHistory", {serverError()});
    finish(controller->refreshHistory(true));
    // Attached after the failed refresh, so the one signal counted below comes from marking the
    // access.
    QSignalSpy loaded(controller.get(), &RecorderController::hasLoadedHistoryChanged);
    controller->markSavedAccessNeedsRepair("needs you");
    EXPECT_TRUE(controller->historyNeedsAuthorizationRepair());
    EXPECT_EQ(controller->historyError(), "needs you");
    EXPECT_EQ(loaded.count(), 1);
    // Twice the retry delay passes without a check, so the sleeping retry is gone and not merely
    // postponed.
    EXPECT_EQ(checksWithin(30s), 0u);
}

TEST_F(SavedHistoryTest, RenewalClearsTheRepairStateOnlyWhenTheResetWorks) {
    controller->markSavedAccessNeedsRepair("needs you");
    // Only the first reset fails. It must leave the mark and its sentence as they were, and the
    // second, which works, clears both.
    saved->script("resetInstallationCredentials", {offline()});
    EXPECT_FALSE(finishBool(controller->renewInstallationCredentials()));
    EXPECT_TRUE(controller->historyNeedsAuthorizationRepair());
    EXPECT_EQ(controller->historyError(), "needs you");
    EXPECT_TRUE(finishBool(controller->renewInstallationCredentials()));
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
    EXPECT_FALSE(controller->historyError());
}

}  // namespace
}  // namespace orvane::testing
