// The published outbox list, the recent results and the local-expiry wake-up.

#include <sys/stat.h>

#include <map>
#include <set>
#include <tuple>

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;

// Both sentences are compared whole against State::failed, so a change of wording in the
// controller breaks these tests. The unreadable-folder test also uses the first one as a prefix
// and appends the folder's path.
const char* const kOutboxNeedsAttention = "The audio outbox needs attention. No audio was deleted.";
const char* const kRecentFailed = "Recent clean text could not be loaded. No recording was deleted.";

// The controller is started in the constructor, so each test body begins with a running controller
// and adds its jobs to the store afterwards. Such jobs reach the published lists only through a
// refresh.
class ListsTest : public RecorderControllerTest {
protected:
    ListsTest() { start(); }
    // Hours and minutes count from a fixed instant, 24 hours before second 1'800'000'000, not from
    // a calendar midnight. at(10, 0) is 1'799'949'600, which is 14 hours before that second. Only
    // the distances between two such dates matter to the order of a list.
    Date at(int hour, int minute) {
        return Date{std::chrono::seconds{1'800'000'000}} - 24h + std::chrono::hours{hour} + std::chrono::minutes{minute};
    }
    // Keeps the order of waitingJobs(), so comparing the result checks the sorting as well as the
    // membership.
    std::vector<Uuid> listedIDs() {
        std::vector<Uuid> ids;
        for (const OutboxJob& job : controller->waitingJobs()) ids.push_back(job.id);
        return ids;
    }
};

// The jobs are made out of date order, so a list in creation order would fail. The delivered job
// is the newest of the four at 10:10 and still must not appear. Being Saved, it is counted by
// pendingSyncCount() instead, which gives three pending jobs and one pending sync.
TEST_F(ListsTest, TheListHoldsUnfinishedJobsNewestFirstWithTheirAudioSizes) {
    const OutboxJob ten = makeJob(OutboxJob::State::waitingForNetwork, at(10, 0));
    const OutboxJob tenFive = makeJob(OutboxJob::State::actionRequired, at(10, 5));
    const OutboxJob nineFiftyFive = makeJob(OutboxJob::State::canceled, at(9, 55));
    const OutboxJob delivered = makeJob(OutboxJob::State::delivered, at(10, 10), OutboxJob::Retention::saved);
    writeAudio(ten.id, 1000);
    writeAudio(tenFive.id, 2500);
    // A state other than idle is set first, so that the check after the refresh can show that a
    // successful listing leaves the shown state alone.
    controller->setState(State::recording());
    finish(controller->refreshOutbox());
    EXPECT_EQ(listedIDs(), (std::vector<Uuid>{tenFive.id, ten.id, nineFiftyFive.id}));
    EXPECT_EQ(controller->pendingCount(), 3);
    EXPECT_EQ(controller->pendingSyncCount(), 1);
    // The sizes are keyed by job, and a job without an audio file gets no entry at all, not a
    // zero. The canceled job had no audio written, so it turns up in jobsMissingAudio() instead.
    EXPECT_EQ(controller->pendingAudioBytes(), (RecorderController::AudioSizes{{ten.id, 1000}, {tenFive.id, 2500}}))
        << "no entry for the job whose audio is missing";
    EXPECT_EQ(controller->jobsMissingAudio(), RecorderController::JobIDSet{nineFiftyFive.id});
    EXPECT_EQ(controller->state(), State::recording());
    (void)delivered;

    // Its audio found again (put back by hand): no longer missing.
    writeAudio(nineFiftyFive.id, 500);
    // The missing set is worked out again at each refresh: the file written just above moves the
    // job from the missing set to the sizes, with its 500 bytes.
    finish(controller->refreshOutbox());
    EXPECT_EQ(controller->pendingAudioBytes().at(nineFiftyFive.id), 500);
    EXPECT_TRUE(controller->jobsMissingAudio().empty());
}

// Two failures at different depths of one refresh. If the listing itself fails, no list is
// published. If the sync count fails, the list and its count are already published and stay.
TEST_F(ListsTest, AFailedListingShowsTheOutboxSentenceWhateverTheState) {
    const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, at(10, 0));
    startRecording();
    outbox->fail("unfinishedJobs");
    finish(controller->refreshOutbox());
    // The failure replaces the state even though a recording is running. The recording itself is
    // not ended by this.
    EXPECT_EQ(controller->state(), State::failed(kOutboxNeedsAttention));
    EXPECT_TRUE(controller->waitingJobs().empty()) << "nothing else changed";

    outbox->succeed("unfinishedJobs");
    outbox->fail("pendingSavedSyncCount");
    // Seven cannot come from the store, which holds no delivered job here. If the refresh wrote a
    // count in spite of the failure, the 7 would be gone.
    controller->setPendingSyncCount(7);
    finish(controller->refreshOutbox());
    // The store holds two unfinished records, the waiting job and the one of the running
    // recording, and the count is 1 because the latter is left out.
    EXPECT_EQ(controller->pendingCount(), 1) << "the list and its count are new (a recording job is not listed)";
    EXPECT_EQ(controller->pendingSyncCount(), 7) << "the sync count is the old one";
    EXPECT_TRUE(controller->pendingAudioBytes().empty());
}

TEST_F(ListsTest, AnUnreadableJobFolderIsNamedOnceAndEveryOtherJobIsListed) {
    const OutboxJob job = makeJob(OutboxJob::State::waitingForNetwork, at(10, 0));
    const std::filesystem::path damaged = store->rootURL() / "damaged";
    std::filesystem::create_directory(damaged);
    // The JSON breaks off inside a string, so the record cannot be parsed. The folder is still
    // there for the refresh to find and name.
    std::ofstream(damaged / "job.json") << R"({"id": "half-writ)";
    controller->setState(State::idle());
    finish(controller->refreshOutbox());
    EXPECT_EQ(controller->state(), State::failed(std::string(kOutboxNeedsAttention) + " Look at the folder " +
                                                 damaged.string() + "."));
    EXPECT_EQ(listedIDs(), std::vector<Uuid>{job.id});

    // The state is put back to idle so that a second report would be visible. Without this the old
    // failure would still be showing and the check below could not tell the two apart.
    controller->setState(State::idle());
    finish(controller->refreshOutbox());
    EXPECT_EQ(controller->state(), State::idle()) << "said once, not at every reload";
    EXPECT_EQ(listedIDs(), std::vector<Uuid>{job.id});
}

// One reload purges first and lists second, so the list never shows a result that the same reload
// has just removed. A purge deletes the folder of the result that is not Saved, while the Saved
// one keeps its record and entry and loses its audio.
TEST_F(ListsTest, RecentResultsArePurgedThenListedNewestDeliveryFirst) {
    const OutboxJob old = makeJob(OutboxJob::State::delivered, at(1, 0));
    const OutboxJob oldSaved = makeJob(OutboxJob::State::delivered, at(1, 5), OutboxJob::Retention::saved);
    const OutboxJob recent = makeJob(OutboxJob::State::delivered, clock.now() - 1h);
    // Whatever the clock reads, this moves it to at(1, 5) + 25 h + 1 s. The job from 1:05 is then
    // 25 h 1 s old and the one from 1:00 five minutes older.
    clock.advance(25h - (clock.now() - at(1, 5)) + 1s);  // the two old ones are past their 24 hours
    finish(controller->refreshRecentResults());
    std::vector<Uuid> ids;
    for (const auto& result : controller->recentResults()) ids.push_back(result.job.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{recent.id, oldSaved.id}));
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(old.id)));
    // The record survives the purge with the time of the purge noted in it, which is how a purged
    // Saved result differs from one whose folder is gone.
    EXPECT_TRUE(stored(oldSaved.id).localAudioPurgedAt);
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "the recent result's purge is the next wake-up";

    // At that wake-up the recent one expires as well and leaves the list; the others stay.
    advance(24h);
    // The ids are collected again without a call to refreshRecentResults(): the wake-up alone must
    // have updated the published list.
    ids.clear();
    for (const auto& result : controller->recentResults()) ids.push_back(result.job.id);
    EXPECT_EQ(ids, std::vector<Uuid>{oldSaved.id});
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(recent.id)));
}

// A reload has three steps that matter here: purge, list, then ask for the next purge dates. A
// failure in the first leaves the old list, and a failure in the last leaves the new list together
// with the old wake-up.
TEST_F(ListsTest, AFailedRecentReloadShowsItsSentenceAndKeepsWhatItHas) {
    makeJob(OutboxJob::State::delivered, clock.now() - 1h);
    finish(controller->refreshRecentResults());
    ASSERT_EQ(controller->recentResults().size(), 1u);
    // Made after the first reload, so the controller does not know it yet. The size of the list, 1
    // or 2, then tells whether a later reload got as far as publishing.
    const OutboxJob second = makeJob(OutboxJob::State::delivered, clock.now() - 30min);

    outbox->fail("purgeExpiredLocalData");
    finish(controller->refreshRecentResults());
    EXPECT_EQ(controller->state(), State::failed(kRecentFailed));
    EXPECT_EQ(controller->recentResults().size(), 1u);
    outbox->succeed("purgeExpiredLocalData");

    // Clears the failure left by the first half, so that the same sentence appearing again must
    // come from the second failure.
    controller->setState(State::recording());
    outbox->fail("nextAudioPurgeDates");
    finish(controller->refreshRecentResults());
    EXPECT_EQ(controller->state(), State::failed(kRecentFailed));
    EXPECT_EQ(controller->recentResults().size(), 2u) << "the fresh list stays";
    // Dropping the timer on a failure would leave the first result without a purge until some
    // other reload, so the one armed earlier has to survive.
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "the earlier wake-up is kept";
    (void)second;
}

// A FIFO left as the clean text of one finished dictation: the others are listed with their
// texts, that one without; the export carries what it can; nothing fails.
TEST_F(ListsTest, ATextTheOutboxCannotUseHidesOnlyItsOwnResult) {
    const OutboxJob older = makeJob(OutboxJob::State::delivered, clock.now() - 3h, OutboxJob::Retention::notSaved, "Older.");
    const OutboxJob odd = makeJob(OutboxJob::State::delivered, clock.now() - 2h, OutboxJob::Retention::notSaved, "Odd.");
    const OutboxJob newer = makeJob(OutboxJob::State::delivered, clock.now() - 1h, OutboxJob::Retention::notSaved, "Newer.");
    const std::filesystem::path text = store->jobDirectory(odd.id) / "cleaned.txt";
    // mkfifo() fails with EEXIST when the path is taken, so the regular file has to go first.
    std::filesystem::remove(text);
    // An ordinary blocking open of a FIFO for reading waits until a writer appears, and none does
    // here. Code that opened the text without regard to the file type would therefore hang instead
    // of failing.
    ASSERT_EQ(::mkfifo(text.c_str(), 0600), 0);
    controller->setState(State::idle());

    finish(controller->refreshRecentResults());
    EXPECT_EQ(controller->state(), State::idle());
    std::vector<std::pair<Uuid, std::string>> listed;
    for (const auto& result : controller->recentResults()) listed.emplace_back(result.job.id, result.currentText());
    // Delivered one, two and three hours ago, the results come out as newer, odd, older. The
    // unreadable one keeps its place with an empty text, so index 1 in the checks below is the odd
    // one.
    EXPECT_EQ(listed, (std::vector<std::pair<Uuid, std::string>>{{newer.id, "Newer."}, {odd.id, ""}, {older.id, "Older."}}));
    ASSERT_EQ(controller->recentResults().size(), 3u);
    EXPECT_TRUE(controller->recentResults()[1].textsUnreadable);
    EXPECT_FALSE(controller->recentResults()[0].textsUnreadable);

    finish(controller->exportData());
    EXPECT_EQ(controller->dataLifecycleError(), std::nullopt);
    EXPECT_TRUE(controller->exportURL());
    // One export was made and it carried three local results: the unreadable one is counted along
    // with the others.
    EXPECT_EQ(exporter->exportedLocalCounts(), std::vector<size_t>{3});
}

// A Saved result whose clean text is a FIFO cannot be sent, so nothing waits for the Saved sync
// on its account: the count leaves it out, its row says nothing is ready to sync, and Quit asks
// nothing for it. One that can be read beside it still waits.
TEST_F(ListsTest, ASavedResultWhoseTextsCannotBeReadIsNoWorkWaitingForTheSync) {
    const OutboxJob odd = makeJob(OutboxJob::State::delivered, clock.now() - 2h, OutboxJob::Retention::saved, "Odd.");
    const std::filesystem::path text = store->jobDirectory(odd.id) / "cleaned.txt";
    std::filesystem::remove(text);
    ASSERT_EQ(::mkfifo(text.c_str(), 0600), 0);
    // Both refreshes are needed before reading: the first brings the sync count up to date, the
    // second the rows. The three answers come back as one tuple, so the count, the rows and the
    // quit question are checked against each other at the same moment.
    const auto waiting = [&] {
        finish(controller->refreshOutbox());
        finish(controller->refreshRecentResults());
        std::map<Uuid, bool> rows;
        // Keyed by id, so the order of the list plays no part in the comparison.
        for (const DeliveredResult& result : controller->recentResults()) rows[result.job.id] = result.hasPendingSavedSync();
        return std::tuple(controller->pendingSyncCount(), rows, controller->quitProtectionSnapshot().requiresConfirmation());
    };
    // The job is delivered and Saved, which would normally make it count. Its unreadable text
    // alone brings the count to 0, its row to false and the quit question to false.
    EXPECT_EQ(waiting(), std::tuple(0, (std::map<Uuid, bool>{{odd.id, false}}), false));

    const OutboxJob readable =
        makeJob(OutboxJob::State::delivered, clock.now() - 1h, OutboxJob::Retention::saved, "Readable.");
    // The count is 1, not 2, although two Saved results now stand in the list. That one is enough
    // for Quit to ask again.
    EXPECT_EQ(waiting(), std::tuple(1, (std::map<Uuid, bool>{{odd.id, false}, {readable.id, true}}), true));
}

// There is one expiry timer. Each call to scheduleLocalExpiry() replaces what was armed before,
// and a call without a date just disarms it.
TEST_F(ListsTest, TheLocalExpiryWakesAtItsDateAndTheLastScheduleWins) {
    finish(controller->refreshRecentResults());
    const size_t wholeListings = log.count("outbox.deliveredResults");
    const size_t purges = log.count("outbox.purgeExpiredLocalData");
    // A wake is recognised by the purge it runs, counted from after the first reload so that the
    // purge of that reload is left out.
    const auto wakes = [&] { return log.count("outbox.purgeExpiredLocalData") - purges; };

    controller->scheduleLocalExpiry(clock.now() - 1min);  // already due: at once
    // No time passes here. A date in the past is treated as due now, so letting the due timers run
    // is enough.
    advance(0s);
    EXPECT_EQ(wakes(), 1u);

    controller->scheduleLocalExpiry(clock.now() + 10min);
    // Replaces the ten-minute date. At +10 min the count is still 1, and at +20 min it is 2. With
    // both timers alive it would have been 2 and then 3.
    controller->scheduleLocalExpiry(clock.now() + 20min);
    advance(10min);
    EXPECT_EQ(wakes(), 1u);
    advance(10min);
    EXPECT_EQ(wakes(), 2u);

    controller->scheduleLocalExpiry(clock.now() + 5min);
    // Disarms the five-minute date set on the line before, so a whole hour goes by without another
    // wake.
    controller->scheduleLocalExpiry(std::nullopt);
    advance(1h);
    EXPECT_EQ(wakes(), 2u);
    EXPECT_EQ(log.count("outbox.deliveredResults"), wholeListings) << "a wake lists only what the purge changed";
}

// The stamps beside the recent results change with an entry's texts only, whether the list was
// reloaded whole or only for the jobs that changed, so a reader that keeps what it derived from
// each entry (the Activity search index) reads again only what changed.
TEST_F(ListsTest, AResultKeepsItsStampUntilItsTextsChange) {
    using Kind = OutboxTextVersion::Kind;
    // The three texts differ so that each result can be told apart. One is left alone at first,
    // one is corrected and one is deleted.
    const OutboxJob kept = makeJob(OutboxJob::State::delivered, at(10, 0), OutboxJob::Retention::notSaved, "kept words");
    const OutboxJob edited = makeJob(OutboxJob::State::delivered, at(10, 5), OutboxJob::Retention::notSaved, "edited");
    const OutboxJob removed = makeJob(OutboxJob::State::delivered, at(10, 10), OutboxJob::Retention::notSaved, "gone");
    // Stamps and results are parallel lists matched by index. Turning them into a map by id lets
    // the comparisons below ignore positions, which shift when a result is removed.
    const auto stamps = [&] {
        std::map<Uuid, uint64_t> byID;
        const auto& results = controller->recentResults();
        EXPECT_EQ(controller->recentResultStamps().size(), results.size());
        // EXPECT_EQ does not end the lambda when the sizes differ, so the loop is bounded by both
        // lists to avoid reading past the shorter one.
        for (size_t i = 0; i < results.size() && i < controller->recentResultStamps().size(); ++i)
            byID[results[i].job.id] = controller->recentResultStamps()[i];
        return byID;
    };
    finish(controller->refreshRecentResults());
    const auto first = stamps();
    ASSERT_EQ(first.size(), 3u);
    // A set drops duplicates, so a size of 3 proves that the three stamps differ from one another.
    EXPECT_EQ((std::set<uint64_t>{first.at(kept.id), first.at(edited.id), first.at(removed.id)}).size(), 3u);

    finish(controller->refreshRecentResults());
    EXPECT_EQ(stamps(), first) << "a whole reload of the same texts keeps every stamp";

    // The correction goes straight into the store, past the controller, so the stamp cannot change
    // before the next reload finds the new text.
    store->addTextVersion("edited, corrected", Kind::correction, std::nullopt, edited.id, clock.now());
    // Passing ids takes the partial reload. It must renew the stamp of the named job and carry
    // over those of the two that were not named.
    finish(controller->refreshRecentResults(std::vector<Uuid>{edited.id}));
    const auto second = stamps();
    EXPECT_NE(second.at(edited.id), first.at(edited.id)) << "the corrected result";
    EXPECT_EQ(second.at(kept.id), first.at(kept.id));
    EXPECT_EQ(second.at(removed.id), first.at(removed.id));

    store->addTextVersion("kept, corrected", Kind::correction, std::nullopt, kept.id, clock.now());
    // This time no id is given, so the whole reload has to find by itself that the texts of one
    // result differ from those it had.
    finish(controller->refreshRecentResults());
    const auto third = stamps();
    EXPECT_NE(third.at(kept.id), second.at(kept.id)) << "changed texts found by a whole reload";
    EXPECT_EQ(third.at(edited.id), second.at(edited.id));

    finish(controller->deleteResult(removed.id));
    // The expected map is the previous one minus the deleted id. Comparing whole maps also catches
    // a stamp that moved to a neighbour when the indexes closed up.
    auto fourth = third;
    fourth.erase(removed.id);
    EXPECT_EQ(stamps(), fourth) << "a deleted result takes its stamp along and leaves the others";
}

}  // namespace
}  // namespace orvane::testing
