// Keeping Saved in step: the queued cloud deletions and the sync of delivered Saved results.

#include <algorithm>

#include "recorder/SavedControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::Ge;

// Shown as a failed state when the queue cannot be listed or the cached items cannot be removed. A
// deletion that merely fails to send does not raise it.
const char* const kDeletionNeedsAttention = "A saved deletion needs attention. No text was restored.";
// Shown as the history error once renewing the credentials has not helped, for deletions and for
// sync alike.
const char* const kSyncNeedsRepair =
    "Saved text is safe on this computer, but access needs repair before it can sync. Choose Repair access once; "
    "routine recording will not ask again.";

// Calls the two sync steps directly through open: sendPendingSavedDeletions for queued deletions
// and syncSavedResults for delivered results. Each returns the date to come back at, or nullopt
// when there is no reason to. Service outcomes are scripted in order on saved, and a call with no
// outcome left succeeds. The store's own failures are switched on and off through outbox, while
// store is read to see what really remains.
class SavedSyncTest : public SavedControllerTest {
protected:
    SavedSyncTest() {
        // The account has to be there before start, so that the controller comes up with it. The
        // log is cleared afterwards, so counts taken from it leave out the calls made while
        // starting.
        saved->setHasAccount(true);
        start();
        log.clear();
    }
    std::vector<Uuid> queue(size_t count) {
        std::vector<Uuid> ids;
        for (size_t i = 0; i < count; ++i) {
            ids.push_back(Uuid::random());
            // The dates are one second apart, which fixes the listing order to the order of the
            // returned ids.
            store->queueSavedDeletion(ids.back(), clock.now() + std::chrono::seconds(i));
        }
        return ids;
    }
    size_t queued() { return store->pendingSavedDeletions().size(); }
    // Delivered Saved results still to sync, oldest first.
    std::vector<Uuid> deliveredSaved(size_t count) {
        std::vector<Uuid> ids;
        // The first job is 10 minutes old and the second 9, so the ids come back oldest first. 10
        // - i is unsigned, so count must not go above 11.
        for (size_t i = 0; i < count; ++i)
            ids.push_back(makeJob(OutboxJob::State::delivered, clock.now() - std::chrono::minutes(10 - i),
                                  OutboxJob::Retention::saved)
                              .id);
        return ids;
    }
    bool synced(const Uuid& id) { return stored(id).baseSyncState == OutboxTextVersion::SyncState::synced; }
};

// Queued deletions.

TEST_F(SavedSyncTest, WithNothingQueuedTheCacheIsStillClearedAndNoRetryIsAsked) {
    // A wrong count is planted so that the 0 below has to come from the run itself.
    controller->setPendingDeletionCount(4);
    EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), std::nullopt);
    EXPECT_EQ(controller->pendingDeletionCount(), 0);
    // The cache is told about the queue even when it is empty; the set handed over then has no
    // members.
    EXPECT_EQ(saved->uncachedSets().back(), std::set<Uuid>{});
    EXPECT_EQ(saved->calls("deleteSavedItem"), 0u);
}

TEST_F(SavedSyncTest, EachDeletionThatReachesTheServiceLosesItsRecord) {
    const std::vector<Uuid> ids = queue(3);
    // One scripted failure, for the middle item only. The first run uses it up, so the second run
    // gets that item through.
    saved->script("deleteSavedItem", {offline()}, ids[1]);
    EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), in15s());
    // All three items leave the cache, including the one whose deletion did not reach the service.
    EXPECT_EQ(saved->uncachedSets().back(), std::set<Uuid>(ids.begin(), ids.end()));
    EXPECT_THAT(saved->deletedItems(), ElementsAre(ids[0], ids[2])) << "in queue order, one failing";
    // Three were queued and two were sent, so one is left and its record keeps it for the next
    // run.
    EXPECT_EQ(controller->pendingDeletionCount(), 1);
    EXPECT_THAT(store->pendingSavedDeletions(), ElementsAre(::testing::Field(&PendingSavedDeletion::id, ids[1])));

    EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), std::nullopt);
    EXPECT_EQ(controller->pendingDeletionCount(), 0);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(SavedSyncTest, ADeletionWhoseRecordStaysIsSentAgainNextTime) {
    const std::vector<Uuid> ids = queue(1);
    // The service accepts the deletion but the local record cannot be removed. The record goes
    // last, so a failure here costs a repeated send and never a lost deletion.
    outbox->fail("removePendingSavedDeletion");
    EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), in15s());
    EXPECT_EQ(controller->pendingDeletionCount(), 1);
    outbox->succeed("removePendingSavedDeletion");
    EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), std::nullopt);
    // The same id twice: a deletion may reach the service more than once.
    EXPECT_THAT(saved->deletedItems(), ElementsAre(ids[0], ids[0]));
    EXPECT_EQ(queued(), 0u);
}

TEST_F(SavedSyncTest, ARefusedCredentialIsRenewedOnceForTheItemThenRepairIsNeeded) {
    struct Case {
        const char* name;
        // Outcomes of the successive sends of one item, and below them those of the renewals. An
        // empty list means success at once.
        std::vector<std::exception_ptr> sends;
        std::vector<std::exception_ptr> renewals;
        size_t sendCount;
        bool deleted, repair, retry;
    };
    // A refusal allows one renewal and one more send. In the last row the send after the renewal
    // is merely offline, so the item waits 15 seconds and no repair is asked for. Only a failed
    // renewal or a second refusal leads to repair.
    const Case cases[] = {
        {"renewed, then sent", {unauthorized()}, {}, 2, true, false, false},
        {"renewal fails", {unauthorized()}, {offline()}, 1, false, true, false},
        {"renewed, refused again", {missingCredential(), unauthorized()}, {}, 2, false, true, false},
        {"renewed, then offline", {unauthorized(), offline()}, {}, 2, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Uuid> ids = queue(1);
        // A history retry that the repair state must cancel.
        saved->script("refreshHistory", {serverError()});
        finish(controller->refreshHistory(true));
        saved->script("deleteSavedItem", c.sends, ids[0]);
        saved->script("resetInstallationCredentials", c.renewals);
        // Calls add up over the rows, so each row compares with the number it started from.
        const size_t sends = saved->calls("deleteSavedItem");
        // In these rows repair and a return date exclude each other: once access needs repair,
        // coming back by itself would not help.
        const std::optional<Date> expected = c.retry ? std::optional(in15s()) : std::nullopt;
        EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), expected);
        EXPECT_EQ(saved->calls("deleteSavedItem") - sends, c.sendCount);
        EXPECT_EQ(queued(), c.deleted ? 0u : 1u);
        EXPECT_EQ(controller->pendingDeletionCount(), c.deleted ? 0 : 1);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repair);
        if (c.repair) {
            EXPECT_EQ(controller->historyError(), kSyncNeedsRepair);
            // A history retry that was still pending would ask savedAccountDiffers again when it
            // ran, so an unchanged count after 30 seconds shows that it is gone.
            const size_t checks = saved->calls("savedAccountDiffers");
            advance(30s);
            EXPECT_EQ(saved->calls("savedAccountDiffers"), checks) << "the history retry was cancelled";
            controller->setHistoryNeedsAuthorizationRepair(false);
        }
        // Empties the queue first, then lets time pass, so that a retry left by a row without
        // repair runs out here and not in the next row.
        store->removeAllData();
        advance(30s);
    }
}

TEST_F(SavedSyncTest, TheLastFailureDecidesWhetherToComeBack) {
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> perItem;  // nullptr: the item goes through
        std::optional<Date> retry;
    };
    // A later failure replaces an earlier one, but a success does not. Offline followed by a
    // refusal ends with nullopt, the reverse order ends with 15 seconds, and a success after
    // either leaves that answer standing.
    const Case cases[] = {
        {"offline, then unrepaired", {offline(), unauthorized()}, std::nullopt},
        {"unrepaired, then offline", {unauthorized(), offline()}, in15s()},
        {"offline, then a success", {offline(), nullptr}, in15s()},
        {"unrepaired, then a success", {unauthorized(), nullptr}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Uuid> ids = queue(c.perItem.size());
        for (size_t i = 0; i < ids.size(); ++i)
            if (c.perItem[i]) saved->script("deleteSavedItem", {c.perItem[i]}, ids[i]);
        // The renewal fails for the whole row, so each refused item ends in repair instead of
        // getting a second send.
        saved->failAlways("resetInstallationCredentials", offline());
        EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), c.retry);
        saved->failAlways("resetInstallationCredentials", nullptr);
        controller->setHistoryNeedsAuthorizationRepair(false);
        store->removeAllData();
    }
}

TEST_F(SavedSyncTest, AQueueThatCannotBeHandledShowsItsSentenceAndComesBackIn15Seconds) {
    queue(2);
    // The two steps that come before any send, in the order they run: listing the queue, then
    // removing the listed items from the cache.
    for (const char* failing : {"pendingSavedDeletions", "removeCachedHistoryItems"}) {
        SCOPED_TRACE(failing);
        controller->setState(State::recording());
        // 7 matches nothing in the queue of two, so it shows whether the count was written. It
        // stays when the listing fails and becomes 2 when only the cache step fails.
        controller->setPendingDeletionCount(7);
        if (std::string(failing) == "removeCachedHistoryItems")
            saved->script(failing, {offline()});
        else
            outbox->fail(failing);
        EXPECT_EQ(finishDate(open->sendPendingSavedDeletions()), in15s());
        outbox->succeed(failing);
        if (std::string(failing) == "pendingSavedDeletions") {
            EXPECT_EQ(controller->pendingDeletionCount(), 7) << "unchanged";
        }
        EXPECT_EQ(controller->state(), State::failed(kDeletionNeedsAttention));
        // No deletion is sent while the cached copies could not be removed, and both records stay
        // queued.
        EXPECT_EQ(saved->calls("deleteSavedItem"), 0u);
        EXPECT_EQ(queued(), 2u);
    }
    EXPECT_EQ(controller->pendingDeletionCount(), 2) << "set from the listing before the cache failed";
}

TEST_F(SavedSyncTest, TheCountFollowsTheQueueAndNeverGoesBelowZeroWhenRunsOverlap) {
    const std::vector<Uuid> ids = queue(2);
    std::vector<int> seen;
    // Ties the connection to this test. It is declared after seen and so destroyed before it,
    // which ends the connection before the vector goes away.
    QObject watcher;
    QObject::connect(controller.get(), &RecorderController::pendingDeletionCountChanged, &watcher,
                     [&] { seen.push_back(controller->pendingDeletionCount()); });
    saved->hold("deleteSavedItem");
    saved->gate.close();
    auto first = std::make_shared<std::optional<Date>>();
    // The task and the result pointer are passed as parameters because a coroutine keeps its
    // parameters in its own frame. Captures would live in the lambda, which is gone once this
    // statement ends, while the coroutine is still suspended.
    auto firstDone = launch([](QCoro::Task<std::optional<Date>> t, std::shared_ptr<std::optional<Date>> out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(open->sendPendingSavedDeletions(), first));
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    const size_t reloads = log.count("outbox.unfinishedJobs");
    controller->startSavedDeletionRetry();
    // Two callers at the gate means both runs are in the middle of a send, the second with the
    // item that the first has not taken.
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 2; }));
    // A deletion queued meanwhile is not in either run's listing.
    const Uuid late = Uuid::random();
    store->queueSavedDeletion(late, clock.now());
    saved->gate.open();
    // The retry task reloads the outbox once its run is over, so a higher number of reloads marks
    // its end. The first run has a done flag of its own.
    ASSERT_TRUE(runUntil([&] { return *firstDone && log.count("outbox.unfinishedJobs") > reloads; }));
    settle();
    EXPECT_THAT(seen, Each(Ge(0)));
    // Two queued and one added make three, and the runs send two. Counting down from the listings
    // alone would give 0 and miss the late one.
    EXPECT_EQ(controller->pendingDeletionCount(), 1) << "recounted from the store";
    EXPECT_EQ(queued(), 1u);
}

TEST_F(SavedSyncTest, OverlappingRunsSendEachDeletionOnce) {
    const std::vector<Uuid> ids = queue(3);
    saved->hold("deleteSavedItem");
    saved->gate.close();
    controller->startSavedDeletionRetry();
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    // The second run lists all three while the first is still sending the first item.
    controller->startSavedDeletionRetry();
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 2; }));
    saved->gate.open();
    ASSERT_TRUE(runUntil([&] { return queued() == 0; }));
    settle();
    std::vector<Uuid> sent = saved->deletedItems();
    // Which run sends which item is not fixed, so both lists are sorted first. An item sent twice
    // would still show, because sent would then be longer than expected.
    std::sort(sent.begin(), sent.end());
    std::vector<Uuid> expected = ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(controller->pendingDeletionCount(), 0);
}

TEST_F(SavedSyncTest, TheDeletionTaskLeavesTheNextAttemptToTheWakeUp) {
    const std::vector<Uuid> ids = queue(1);
    saved->script("deleteSavedItem", {offline()}, ids[0]);
    const size_t passes = processor->passesRun();
    controller->startSavedDeletionRetry();
    // The log was emptied in the constructor, so the first reload is the one made by this task.
    ASSERT_TRUE(runUntil([&] { return log.count("outbox.unfinishedJobs") == 1; })) << "the outbox was reloaded";
    settle();
    // Checks the edge: nothing has run after 14.999 seconds, and the last millisecond brings
    // exactly one pass. The single offline outcome is used up by then, so that pass gets the
    // deletion through.
    advance(15s - 1ms);
    EXPECT_EQ(processor->passesRun(), passes);
    advance(1ms);
    EXPECT_EQ(processor->passesRun(), passes + 1) << "a wake-up pass sent it again";
    EXPECT_EQ(queued(), 0u);
    advance(60s);
    EXPECT_EQ(processor->passesRun(), passes + 1) << "nothing left to come back for";
}

// Sync of delivered Saved results.

TEST_F(SavedSyncTest, NothingIsSentWhileAccessNeedsRepair) {
    // There is both a result and a version to send, so the empty log below comes from the repair
    // state and not from a lack of work.
    deliveredSaved(1);
    saved->setFlushUploads(true);
    controller->markSavedAccessNeedsRepair("repair first");
    log.clear();
    EXPECT_EQ(finishDate(open->syncSavedResults()), std::nullopt);
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(SavedSyncTest, TheHistoryIsRefreshedOnlyWhenSomethingReachedTheService) {
    EXPECT_EQ(finishDate(open->syncSavedResults()), std::nullopt);
    EXPECT_EQ(saved->calls("refreshHistory"), 0u) << "nothing pending anywhere";
    // Makes the flush report that it uploaded something. That alone is enough for a refresh, even
    // with no result to sync.
    saved->setFlushUploads(true);
    EXPECT_EQ(finishDate(open->syncSavedResults()), std::nullopt);
    EXPECT_EQ(saved->calls("refreshHistory"), 1u) << "a flushed version";
    EXPECT_EQ(saved->calls("syncSavedResult"), 0u);
}

TEST_F(SavedSyncTest, OfflineEverythingStaysPendingAndComesBackIn15Seconds) {
    const std::vector<Uuid> ids = deliveredSaved(2);
    saved->failAlways("flushPendingSavedVersions", offline());
    saved->failAlways("syncSavedResult", offline());
    EXPECT_EQ(finishDate(open->syncSavedResults()), in15s());
    // The failure of the first result does not keep the second from being tried.
    EXPECT_EQ(saved->calls("syncSavedResult"), 2u);
    // Being offline says nothing about the credentials, so they are not renewed.
    EXPECT_EQ(saved->calls("resetInstallationCredentials"), 0u);
    EXPECT_FALSE(controller->historyError());
    EXPECT_FALSE(synced(ids[0]));
}

TEST_F(SavedSyncTest, AnUnreadableListComesBackWithoutARefreshEvenAfterAFlush) {
    deliveredSaved(1);
    saved->setFlushUploads(true);
    outbox->fail("pendingSavedSyncResults");
    // The run ends at the unreadable list, before the refresh that the flush would otherwise have
    // brought.
    EXPECT_EQ(finishDate(open->syncSavedResults()), in15s());
    EXPECT_EQ(saved->calls("refreshHistory"), 0u);
    EXPECT_EQ(saved->calls("syncSavedResult"), 0u);
}

TEST_F(SavedSyncTest, EachResultIsTriedWhateverTheOneBeforeDid) {
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> first, second;  // the two results' outcomes in order
        std::vector<std::exception_ptr> renewals;
        std::optional<Date> retry;
        bool repair;
        bool secondSynced;
    };
    // The last row differs from deletions: when a result was refused and the credentials were
    // renewed, any failure of the second try, even offline, means repair and no return date. The
    // second result is still sent, since the repair state holds back a whole run at its start and
    // not the rest of one under way. In the third row the later offline failure brings a return
    // date in spite of the repair.
    const Case cases[] = {
        {"server error, then synced", {serverError()}, {}, {}, in15s(), false, true},
        {"synced, then refused with a failing renewal", {}, {unauthorized()}, {offline()}, std::nullopt, true, false},
        {"refused and not renewed, then offline", {unauthorized()}, {offline()}, {offline()}, in15s(), true, false},
        {"refused, renewed, then synced", {unauthorized()}, {}, {}, std::nullopt, false, true},
        {"refused, renewed, offline on the second try", {unauthorized(), offline()}, {}, {}, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Uuid> ids = deliveredSaved(2);
        saved->script("syncSavedResult", c.first, ids[0]);
        saved->script("syncSavedResult", c.second, ids[1]);
        saved->script("resetInstallationCredentials", c.renewals);
        const size_t fetches = saved->calls("refreshHistory");
        EXPECT_EQ(finishDate(open->syncSavedResults()), c.retry);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repair);
        if (c.repair) {
            EXPECT_EQ(controller->historyError(), kSyncNeedsRepair);
        }
        EXPECT_EQ(synced(ids[1]), c.secondSynced);
        // Something reached the service in every case: the history refresh was asked for, and
        // fetches only while access is not marked for repair.
        EXPECT_EQ(saved->calls("refreshHistory") - fetches, c.repair ? 0u : 1u);
        EXPECT_TRUE(controller->hasLoadedHistory());
        controller->setHistoryNeedsAuthorizationRepair(false);
        store->removeAllData();
    }
}

TEST_F(SavedSyncTest, ARefusedFlushIsRenewedOnceAndNotRepeated) {
    const size_t flushes = saved->calls("flushPendingSavedVersions");
    // The renewal works here, but the flush is not tried again in the same run; the return date 15
    // seconds ahead leaves it to the next one.
    saved->script("flushPendingSavedVersions", {unauthorized()});
    EXPECT_EQ(finishDate(open->syncSavedResults()), in15s());
    EXPECT_EQ(saved->calls("flushPendingSavedVersions") - flushes, 1u);
    EXPECT_EQ(saved->calls("resetInstallationCredentials"), 1u);
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());

    // Now the renewal fails too, so the run asks for repair and gives no date.
    saved->script("flushPendingSavedVersions", {unauthorized()});
    saved->script("resetInstallationCredentials", {offline()});
    EXPECT_EQ(finishDate(open->syncSavedResults()), std::nullopt);
    EXPECT_TRUE(controller->historyNeedsAuthorizationRepair());
    EXPECT_EQ(controller->historyError(), kSyncNeedsRepair);
}

TEST_F(SavedSyncTest, ASyncedResultReplacesOnlyWhatShowsTheSameJob) {
    const std::vector<Uuid> ids = deliveredSaved(2);
    finish(controller->refreshRecentResults());
    ASSERT_EQ(controller->recentResults().size(), 2u);
    // The copy from before the sync. The state shows it, so the sync has to replace it there as
    // well as in the list.
    const DeliveredResult shown = store->deliveredResult(ids[0]);
    controller->setState(State::delivered(shown, DeliveryMethod::copied));
    // The second result is no longer listed: it is synced but not put back.
    RecorderController::ResultList listed{controller->recentResults()};
    std::erase_if(listed, [&](const DeliveredResult& r) { return r.job.id == ids[1]; });
    controller->setRecentResults(listed);
    // The history refresh that follows the sync fails, so nothing reloads the lists.
    saved->script("refreshHistory", {serverError()});

    EXPECT_EQ(finishDate(open->syncSavedResults()), std::nullopt);
    // Still one entry: the sync updates a result that is listed and does not add one that is not.
    ASSERT_EQ(controller->recentResults().size(), 1u);
    EXPECT_EQ(controller->recentResults()[0].job.baseSyncState, OutboxTextVersion::SyncState::synced);
    // The result inside the state is now the stored, synced version, while the delivery method is
    // kept.
    EXPECT_EQ(controller->state(), State::delivered(store->deliveredResult(ids[0]), DeliveryMethod::copied));
    EXPECT_TRUE(synced(ids[1]));
}

TEST_F(SavedSyncTest, OnlyAnAuthorizationFailureIsRenewed) {
    // False tells the caller that trying again has no point. An unusable response and being
    // offline both give it without touching the credentials.
    EXPECT_FALSE(finishBool(controller->renewCredentialsIfUnauthorized(
        std::make_exception_ptr(PipelineClientError::invalidResponse()))));
    EXPECT_FALSE(finishBool(controller->renewCredentialsIfUnauthorized(offline())));
    EXPECT_EQ(saved->calls("resetInstallationCredentials"), 0u);
    // A missing credential counts as an authorization failure, just like a refused one. True means
    // that the renewal worked and the call may be repeated.
    EXPECT_TRUE(finishBool(controller->renewCredentialsIfUnauthorized(missingCredential())));
    EXPECT_EQ(saved->calls("resetInstallationCredentials"), 1u);
}

}  // namespace
}  // namespace orvane::testing
