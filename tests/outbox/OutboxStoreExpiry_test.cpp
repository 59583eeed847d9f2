// Local data expiry 24 hours after delivery, and the removal operations.
#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
using std::chrono::seconds;
namespace fs = std::filesystem;

// Tests how an outbox store expires local data once a job has been delivered, and how its removal
// calls behave. The fixture builds delivered jobs with audio, chunks and texts on disk. The tests
// then run a purge with an explicit time and compare files, records and the next due date with
// what the job's retention calls for. Jobs with notSaved or incognito retention lose their whole
// directory, while saved ones lose their audio and get a purge mark in the record.
class OutboxExpiryTest : public OutboxStoreTest {
protected:
    // Noon is 29 hours after the default creation time, so a job delivered exactly 24 hours ago
    // (noon on the 15th) was still created before its delivery.
    const Date now = at("2027-01-16T12:00:00Z");

    // The record is placed first, then the files go into its directory. updatedAt equals
    // deliveredAt, so a purge that rewrites the record shows up as a changed updatedAt.
    OutboxJob delivered(Retention retention, Date deliveredAt, Date createdAt = at("2027-01-15T07:00:00Z")) {
        OutboxJob job = makeJob(State::delivered, createdAt);
        job.retention = retention;
        job.deliveredAt = deliveredAt;
        job.updatedAt = deliveredAt;
        place(job);
        writeIn(job, "audio.m4a", "aac bytes");
        writeIn(job, "raw.txt", "raw");
        writeIn(job, "cleaned.txt", "clean");
        fs::create_directory(store.jobDirectory(job.id) / "upload-chunks");
        writeIn(job, "upload-chunks/chunk-000.m4a", "aac bytes of the first 45 s");
        return job;
    }
};

TEST_F(OutboxExpiryTest, PurgeIsDueExactlyTwentyFourHoursAfterDelivery) {
    // audioGone is compared only when the directory survives; for a removed directory it merely
    // restates the outcome.
    struct Case { const char* name; Retention retention; int secondsAgo; bool directoryGone; bool audioGone; };
    const Case cases[] = {
        {"not saved, exactly due", Retention::notSaved, 86400, true, true},
        {"not saved, a second early", Retention::notSaved, 86399, false, false},
        {"incognito, due", Retention::incognito, 90000, true, true},
        {"saved, exactly due", Retention::saved, 86400, false, true},
        {"saved, a second early", Retention::saved, 86399, false, false},
    };
    std::vector<OutboxJob> jobs;
    // 86400 s is 24 hours to the second and counts as due; 86399 s does not. The pair pins the
    // boundary as inclusive.
    for (const auto& c : cases) jobs.push_back(delivered(c.retention, now - seconds(c.secondsAgo)));
    store.purgeExpiredLocalData(now);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const OutboxJob& job = jobs[i];
        EXPECT_EQ(!fs::exists(store.jobDirectory(job.id)), c.directoryGone) << c.name;
        // With the directory gone there is no record left to load, so the remaining checks are for
        // surviving jobs.
        if (c.directoryGone) continue;
        EXPECT_EQ(!existsIn(job, "audio.m4a"), c.audioGone) << c.name;
        EXPECT_EQ(!existsIn(job, "upload-chunks"), c.audioGone) << c.name << ": the chunks are its audio too";
        OutboxJob after = store.loadJob(job.id);
        if (c.audioGone) {
            EXPECT_EQ(after.localAudioPurgedAt, now) << c.name;
            EXPECT_EQ(after.updatedAt, now) << c.name;
            EXPECT_TRUE(existsIn(job, "raw.txt") && existsIn(job, "cleaned.txt")) << c.name;
            EXPECT_NO_THROW(store.deliveredResult(job.id));
        } else {
            // Comparing the whole job shows that a purge before the due time writes nothing to the
            // record, not even updatedAt.
            EXPECT_EQ(after, job) << c.name;
        }
    }
}

TEST_F(OutboxExpiryTest, APurgedSavedJobIsLeftAloneAfterwards) {
    OutboxJob job = delivered(Retention::saved, now - seconds(100000));
    store.addTextVersion("Fix.", OutboxTextVersion::Kind::correction, std::nullopt, job.id, now - seconds(5));
    store.purgeExpiredLocalData(now);
    std::string record = fileIn(job, "job.json");
    // Running an hour later makes a repeated purge visible: a second marking would store now +
    // 3600 s and change the bytes of job.json.
    store.purgeExpiredLocalData(now + seconds(3600));
    EXPECT_EQ(fileIn(job, "job.json"), record);
    EXPECT_EQ(store.deliveredResult(job.id).versions.size(), 1u);
    // This is still the only job in the store, so front() is the purged one.
    EXPECT_EQ(store.localExportItems().front().audioURL, std::nullopt);

    // The audio may already be gone; the job is still marked.
    OutboxJob noAudio = delivered(Retention::saved, now - seconds(100000));
    fs::remove(store.jobDirectory(noAudio.id) / "audio.m4a");
    store.purgeExpiredLocalData(now);
    EXPECT_EQ(store.loadJob(noAudio.id).localAudioPurgedAt, now);
}

// Each job carries a delivery time years in the past, so it is the state, not deliveredAt, that
// must protect it.
TEST_F(OutboxExpiryTest, UnfinishedJobsAreNeverPurged) {
    for (State state : {State::waitingForNetwork, State::actionRequired, State::canceled, State::recording, State::cleaning}) {
        OutboxJob job = place(state, [](OutboxJob& j) { j.deliveredAt = at("2020-01-01T00:00:00Z"); });
        writeIn(job, "audio.m4a", "aac");
        store.purgeExpiredLocalData(now);
        EXPECT_TRUE(existsIn(job, "audio.m4a")) << kOutboxJobStateRawValues.raw(state);
    }
}

TEST_F(OutboxExpiryTest, ADeliveredJobWithoutDeliveryTimeStopsThePurgeWhereItStands) {
    // Both overdue jobs share one delivery time, so the creation times 06:00, 06:30 and 07:00 set
    // the order: early is purged, the undated job throws, and late is not reached.
    OutboxJob early = delivered(Retention::notSaved, now - seconds(90000), at("2027-01-15T06:00:00Z"));
    OutboxJob undated = delivered(Retention::notSaved, now, at("2027-01-15T06:30:00Z"));
    // Placing a copy with the same id replaces the record, leaving a delivered job with its files
    // but no delivery time.
    OutboxJob stripped = undated;
    stripped.deliveredAt.reset();
    place(stripped);
    OutboxJob late = delivered(Retention::notSaved, now - seconds(90000), at("2027-01-15T07:00:00Z"));
    expectStoreError([&] { store.purgeExpiredLocalData(now); },
                     OutboxStoreError(OutboxStoreError::Code::resultNotDelivered));
    EXPECT_FALSE(fs::exists(store.jobDirectory(early.id)));
    EXPECT_TRUE(fs::exists(store.jobDirectory(late.id)));
    // The next purge date leaves that job out instead of failing.
    EXPECT_EQ(store.nextAudioPurgeDates(), now - seconds(90000) + seconds(86400));
}

TEST_F(OutboxExpiryTest, NextPurgeDate) {
    EXPECT_EQ(store.nextAudioPurgeDates(), std::nullopt);
    place(State::waitingForNetwork);
    EXPECT_EQ(store.nextAudioPurgeDates(), std::nullopt);
    // Long overdue, and its directory outlives the purge, so it would still supply a date if the
    // purge mark were ignored.
    delivered(Retention::saved, now - seconds(200000));
    store.purgeExpiredLocalData(now);  // purged Saved jobs no longer count
    EXPECT_EQ(store.nextAudioPurgeDates(), std::nullopt);
    delivered(Retention::notSaved, now + seconds(60));
    delivered(Retention::saved, now - seconds(10));
    // The earliest due date wins: 11:59:50 the next day, ahead of 12:01:00 for the job delivered
    // at now + 60 s.
    EXPECT_EQ(store.nextAudioPurgeDates(), now - seconds(10) + seconds(86400));
    delivered(Retention::incognito, now - seconds(100000));  // overdue: a date in the past
    // Gives 08:13:20 on the 16th, before now; an overdue date is returned as it is, not raised to
    // the present.
    EXPECT_EQ(store.nextAudioPurgeDates(), now - seconds(100000) + seconds(86400));
}

// A record can hold a delivery time so late that adding the retention period leaves the range
// of a Date; the due date must then stay in the far future instead of wrapping into the past.
TEST_F(OutboxExpiryTest, ADeliveryAtTheEndOfTimeIsNeverDueEarly) {
    // A signed 64-bit count of nanoseconds since 1970 ends about 47 minutes after this time, so
    // adding 24 hours would overflow it.
    const Date last = at("2262-04-11T23:00:00Z");
    OutboxJob notSaved = delivered(Retention::notSaved, last);
    OutboxJob saved = delivered(Retention::saved, last);
    store.purgeExpiredLocalData(now);
    EXPECT_TRUE(existsIn(notSaved, "audio.m4a"));
    EXPECT_TRUE(existsIn(saved, "audio.m4a"));
    EXPECT_EQ(store.loadJob(saved.id), saved);
    auto due = store.nextAudioPurgeDates();
    ASSERT_TRUE(due.has_value());
    // A wrapped sum would land far before the delivery, so being later than it rules wrapping out.
    EXPECT_GT(*due, last);
}

TEST_F(OutboxExpiryTest, AudioFileSize) {
    OutboxJob job = place(State::waitingForNetwork);
    EXPECT_THROW(store.audioFileSize(job.id), fs::filesystem_error);
    writeIn(job, "audio.m4a", "");
    // Zero means an empty file; a missing file or an unknown job is reported by an exception
    // instead.
    EXPECT_EQ(store.audioFileSize(job.id), 0);
    writeIn(job, "audio.m4a", std::string(12345, 'a'));
    EXPECT_EQ(store.audioFileSize(job.id), 12345);
    EXPECT_THROW(store.audioFileSize(Uuid::random()), fs::filesystem_error);
}

TEST_F(OutboxExpiryTest, RemovingOneJobOrEverything) {
    EXPECT_NO_THROW(store.removeJobDirectory(Uuid::random()));
    EXPECT_NO_THROW(store.removeAllData());
    EXPECT_FALSE(fs::exists(root));  // no root before, none after

    OutboxJob keep = place(State::waitingForNetwork);
    OutboxJob remove = place(State::delivered);
    store.removeJobDirectory(remove.id);
    EXPECT_FALSE(fs::exists(store.jobDirectory(remove.id)));
    EXPECT_TRUE(fs::exists(store.jobDirectory(keep.id)));

    // A queued deletion is stored data that belongs to no job directory here, so it shows that
    // removeAllData clears more than jobs.
    store.queueSavedDeletion(Uuid::random(), now);
    store.removeAllData();
    // A root that existed is left in place but empty, unlike the absent root above, which is not
    // created.
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(store.pendingSavedDeletions().empty());
}
