// Saved sync bookkeeping: write-once payloads, sync states and the deletion queue.
#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
using Kind = OutboxTextVersion::Kind;
using SyncState = OutboxTextVersion::SyncState;
using Code = OutboxStoreError::Code;
namespace fs = std::filesystem;

namespace {

// Payloads are opaque bytes to the store; this only lets the tests write them as readable
// literals.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Needed for versions that are to be sent: a Saved job's version added without provenance becomes
// localOnly and has no payload to store.
const PipelineVersionProvenance kProvenance{"acme", "small", std::nullopt, "p1"};

}  // namespace

// Gives delivered jobs whose base sync state is chosen directly, so each stage of sending can be
// set up without carrying out the steps before it.
class OutboxSavedSyncTest : public OutboxStoreTest {
protected:
    // The base state is not tied to the retention, which lets a test build the inconsistent pair
    // of notSaved and pending.
    OutboxJob delivered(Retention retention, SyncState base = SyncState::pending) {
        OutboxJob job = place(State::delivered, [&](OutboxJob& j) {
            j.retention = retention;
            j.deliveredAt = at("2027-01-15T07:30:00Z");
            j.baseSyncState = base;
        });
        writeIn(job, "raw.txt", "raw");
        writeIn(job, "cleaned.txt", "clean");
        return job;
    }

    // Returns the id of the version just added, which is the last in the list. On a Saved job it
    // starts as pending, on the other retentions as notApplicable.
    Uuid addVersion(const OutboxJob& job) {
        return store.addTextVersion("Short.", Kind::reduced, kProvenance, job.id, clock.now()).versions.back().metadata.id;
    }

    // Keeps the order in which the store lists the queue, so comparisons cover the sorting as well
    // as the content.
    std::vector<Uuid> queued() {
        std::vector<Uuid> ids;
        for (const auto& deletion : store.pendingSavedDeletions()) ids.push_back(deletion.id);
        return ids;
    }
};

TEST_F(OutboxSavedSyncTest, BasePayloadIsWrittenOnceAndRemovedWhenSynced) {
    OutboxJob job = delivered(Retention::saved);
    // std::nullopt means no payload was stored yet. A stored but empty payload is a different
    // answer, as the end of this test shows.
    EXPECT_EQ(store.pendingBaseMutation(job.id), std::nullopt);
    EXPECT_EQ(store.storeBaseMutation(bytes("first"), job.id), bytes("first"));
    // The first payload wins and is returned in place of the offered one. A repeated send must use
    // the returned bytes, or it would differ from what an earlier attempt may already have sent.
    EXPECT_EQ(store.storeBaseMutation(bytes("second"), job.id), bytes("first"));
    EXPECT_EQ(fileIn(job, "saved-base-mutation-v1.json"), "first");
    EXPECT_EQ(store.pendingBaseMutation(job.id), bytes("first"));

    // Moves the time so that the updatedAt written by the marking can be told from the earlier
    // one.
    clock.advance(std::chrono::seconds(9));
    DeliveredResult synced = store.markBaseSynced(job.id);
    EXPECT_EQ(synced.job.baseSyncState, SyncState::synced);
    EXPECT_EQ(synced.job.updatedAt, clock.now());
    EXPECT_FALSE(existsIn(job, "saved-base-mutation-v1.json"));

    // Marking again changes nothing and does not rewrite the record, but removes a leftover.
    std::string record = fileIn(job, "job.json");
    // Puts back a payload beside a record that already says synced. The marking must clear the
    // file even when the state needs no change.
    writeIn(job, "saved-base-mutation-v1.json", "leftover");
    // Without this step a needless rewrite could produce the same updatedAt and so the same bytes,
    // and the comparison below would miss it.
    clock.advance(std::chrono::seconds(9));
    store.markBaseSynced(job.id);
    EXPECT_EQ(fileIn(job, "job.json"), record);
    EXPECT_FALSE(existsIn(job, "saved-base-mutation-v1.json"));

    // Once the base is synced there is nothing more to send, so a new payload is refused with the
    // same code as for a job without a result.
    expectStoreError([&] { store.storeBaseMutation(bytes("again"), job.id); }, OutboxStoreError(Code::resultNotDelivered));
    EXPECT_FALSE(existsIn(job, "saved-base-mutation-v1.json"));
    // Any bytes, the empty sequence too, are kept as given.
    OutboxJob empty = delivered(Retention::saved);
    EXPECT_EQ(store.storeBaseMutation(Bytes{}, empty.id), Bytes{});
    EXPECT_EQ(store.pendingBaseMutation(empty.id), Bytes{});
}

// The payload calls need a job that is both Saved and delivered. The first two jobs fail on
// retention, the third on state alone.
TEST_F(OutboxSavedSyncTest, BaseOperationsRefuseJobsOutsideSaved) {
    OutboxJob notSaved = delivered(Retention::notSaved, SyncState::notApplicable);
    OutboxJob incognito = delivered(Retention::incognito, SyncState::notApplicable);
    OutboxJob waiting = place(State::waitingForNetwork, [](OutboxJob& j) { j.retention = Retention::saved; });
    for (const OutboxJob& job : {notSaved, incognito, waiting}) {
        expectStoreError([&] { store.pendingBaseMutation(job.id); }, OutboxStoreError(Code::resultNotDelivered));
        expectStoreError([&] { store.storeBaseMutation(bytes("x"), job.id); }, OutboxStoreError(Code::resultNotDelivered));
    }
    expectStoreError([&] { store.markBaseSynced(waiting.id); }, OutboxStoreError(Code::resultNotDelivered));
    // A delivered not-saved job is no failure and is left as it was.
    std::string record = fileIn(notSaved, "job.json");
    // Marking is more lenient than the payload calls: a delivered job outside Saved returns its
    // result unchanged, and only a job not yet delivered is an error.
    EXPECT_EQ(store.markBaseSynced(notSaved.id).job.baseSyncState, SyncState::notApplicable);
    EXPECT_EQ(fileIn(notSaved, "job.json"), record);
}

TEST_F(OutboxSavedSyncTest, VersionPayloadsFollowTheSameRules) {
    // The base is already synced, so the pending count below depends on the version alone and goes
    // from 1 to 0 when it is marked.
    OutboxJob job = delivered(Retention::saved, SyncState::synced);
    Uuid version = addVersion(job);
    const std::string file = "saved-version-" + version.lowerString() + "-mutation-v1.json";
    EXPECT_EQ(store.pendingVersionMutation(version, job.id), std::nullopt);
    EXPECT_EQ(store.storeVersionMutation(bytes("v1"), version, job.id), bytes("v1"));
    // As with the base, a second store returns the bytes already kept and leaves the file as it
    // was.
    EXPECT_EQ(store.storeVersionMutation(bytes("v2"), version, job.id), bytes("v1"));
    EXPECT_EQ(fileIn(job, file), "v1");

    EXPECT_EQ(store.pendingSavedSyncCount(), 1);
    DeliveredResult synced = store.markTextVersionSynced(version, job.id);
    EXPECT_EQ(synced.versions.back().metadata.syncState, SyncState::synced);
    EXPECT_FALSE(existsIn(job, file));
    EXPECT_EQ(store.pendingSavedSyncCount(), 0);

    // The version is still in the record, but once synced it no longer counts as one to send, so
    // storing a payload reports it as not found.
    expectStoreError([&] { store.storeVersionMutation(bytes("x"), version, job.id); }, OutboxStoreError(Code::textVersionNotFound));
    // A known, already synced version only loses a leftover payload.
    writeIn(job, file, "leftover");
    // Captured after the leftover is written, so the test shows the file going while the record
    // keeps its exact bytes.
    std::string record = fileIn(job, "job.json");
    store.markTextVersionSynced(version, job.id);
    EXPECT_FALSE(existsIn(job, file));
    EXPECT_EQ(fileIn(job, "job.json"), record);

    Uuid unknown = Uuid::random();
    expectStoreError([&] { store.markTextVersionSynced(unknown, job.id); }, OutboxStoreError(Code::textVersionNotFound));
    expectStoreError([&] { store.pendingVersionMutation(unknown, job.id); }, OutboxStoreError(Code::textVersionNotFound));
    // Saved but still cleaning. The two calls differ here: asking for the payload says the version
    // is not found, while marking it says the result is not delivered.
    OutboxJob waiting = place(State::cleaning, [](OutboxJob& j) { j.retention = Retention::saved; });
    expectStoreError([&] { store.pendingVersionMutation(version, waiting.id); }, OutboxStoreError(Code::textVersionNotFound));
    expectStoreError([&] { store.markTextVersionSynced(version, waiting.id); }, OutboxStoreError(Code::resultNotDelivered));
    OutboxJob notSaved = delivered(Retention::notSaved, SyncState::notApplicable);
    // This version exists, but on a job outside Saved it is notApplicable, so it is treated like
    // an unknown one.
    Uuid local = addVersion(notSaved);
    expectStoreError([&] { store.pendingVersionMutation(local, notSaved.id); }, OutboxStoreError(Code::textVersionNotFound));
}

// A result belongs in the list when it is delivered, Saved, has a pending base or version, and its
// texts can be read. The count must follow the same rule.
TEST_F(OutboxSavedSyncTest, PendingResultsAreThoseWithSomethingToSend) {
    OutboxJob basePending = delivered(Retention::saved, SyncState::pending);
    OutboxJob versionPending = delivered(Retention::saved, SyncState::synced);
    Uuid version = addVersion(versionPending);
    OutboxJob done = delivered(Retention::saved, SyncState::synced);
    OutboxJob localOnly = delivered(Retention::saved, SyncState::synced);
    // Without provenance the version is localOnly, so this job has nothing to send although its
    // newest text never left the device.
    store.addTextVersion("No provenance.", Kind::correction, std::nullopt, localOnly.id, clock.now());
    delivered(Retention::notSaved, SyncState::pending);  // inconsistent, but not Saved
    // Differs from a listed job only in its state: Saved with a pending base, but not delivered.
    place(State::cleaning, [](OutboxJob& j) { j.retention = Retention::saved; j.baseSyncState = SyncState::pending; });

    // Collected into a set because the order of the pending results is not tested here.
    auto pendingIds = [&] {
        std::set<Uuid> ids;
        for (const auto& result : store.pendingSavedSyncResults()) ids.insert(result.job.id);
        return ids;
    };
    EXPECT_EQ(pendingIds(), (std::set<Uuid>{basePending.id, versionPending.id}));
    EXPECT_EQ(store.pendingSavedSyncCount(), 2);
    // The version was the only pending part of that job, so marking it drops the whole result from
    // the list and lowers the count to 1.
    store.markTextVersionSynced(version, versionPending.id);
    EXPECT_EQ(pendingIds(), (std::set<Uuid>{basePending.id}));
    EXPECT_EQ(store.pendingSavedSyncCount(), 1);

    // Only results with something to send have their texts read.
    fs::remove(store.jobDirectory(done.id) / "cleaned.txt");
    EXPECT_EQ(pendingIds(), (std::set<Uuid>{basePending.id}));
    EXPECT_EQ(store.pendingSavedSyncCount(), 1);
    // One whose texts cannot be read cannot be sent, and holds back no other; no work waits for
    // it, so the count, like the list, leaves it out.
    fs::remove(store.jobDirectory(basePending.id) / "cleaned.txt");
    EXPECT_EQ(pendingIds(), (std::set<Uuid>{}));
    EXPECT_EQ(store.pendingSavedSyncCount(), 0);
}

// A saved copy may exist if the base is synced or if a payload was stored, as an upload may have
// begun with it. Only then does deleting the job also queue a deletion.
TEST_F(OutboxSavedSyncTest, DeletingADeliveredJobQueuesItsSavedCopyWhenItMayExist) {
    struct Case {
        const char* name;
        Retention retention;
        SyncState base;
        // Together with a pending base this is the deciding field: rows two and three are alike
        // except for it, and only the one with a payload is queued.
        bool payloadStored;
        bool queued;
    };
    const Case cases[] = {
        {"saved, base synced", Retention::saved, SyncState::synced, false, true},
        {"saved, upload may have started", Retention::saved, SyncState::pending, true, true},
        {"saved, nothing sent yet", Retention::saved, SyncState::pending, false, false},
        {"not saved", Retention::notSaved, SyncState::notApplicable, false, false},
        {"incognito", Retention::incognito, SyncState::notApplicable, false, false},
    };
    for (const auto& c : cases) {
        OutboxJob job = delivered(c.retention, c.base);
        if (c.payloadStored) store.storeBaseMutation(bytes("body"), job.id);
        // Separates the time of deletion from the time of the steps before it, so that queuedAt is
        // shown to come from the deletion.
        clock.advance(std::chrono::seconds(1));
        store.deleteDeliveredJob(job.id);
        EXPECT_FALSE(fs::exists(store.jobDirectory(job.id))) << c.name;
        // The queue record lies outside the job's directory, which is gone by now, and so outlives
        // it.
        fs::path record = root / ".deletions" / (job.id.lowerString() + ".json");
        EXPECT_EQ(fs::exists(record), c.queued) << c.name;
        if (c.queued) {
            EXPECT_EQ(PendingSavedDeletion::decodeJson(readFile(record)), (PendingSavedDeletion{job.id, clock.now()}));
            store.removePendingSavedDeletion(job.id);
        }
    }
    EXPECT_TRUE(store.allJobs().empty());  // the queue is never listed as a job
    OutboxJob waiting = place(State::waitingForNetwork);
    expectStoreError([&] { store.deleteDeliveredJob(waiting.id); }, OutboxStoreError(Code::resultNotDelivered));
    // A refused deletion must leave the job on disk, since its work is not finished.
    EXPECT_TRUE(fs::exists(store.jobDirectory(waiting.id)));
}

TEST_F(OutboxSavedSyncTest, DeletionQueueKeepsTheFirstQueuingAndListsOldestFirst) {
    EXPECT_TRUE(queued().empty());  // no ".deletions" yet
    Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    // The times are not in order of queuing: a is 09:00, b 08:00 and c 10:00, so the list must be
    // b, a, c.
    store.queueSavedDeletion(a, at("2027-01-15T09:00:00Z"));
    store.queueSavedDeletion(b, at("2027-01-15T08:00:00Z"));
    store.queueSavedDeletion(c, at("2027-01-15T10:00:00Z"));
    store.queueSavedDeletion(a, at("2027-01-15T07:00:00Z"));  // already queued: the first time stays
    EXPECT_EQ(queued(), (std::vector<Uuid>{b, a, c}));
    // Had the second queuing at 07:00 replaced the first, a would be listed ahead of b with that
    // time.
    EXPECT_EQ(store.pendingSavedDeletions()[1].queuedAt, at("2027-01-15T09:00:00Z"));

    // Only names ending in lower-case ".json" are read as queue records. Neither of these two
    // would decode, so reading them would fail the listing.
    writeFileAtomically(root / ".deletions" / "notes.txt", "ignored");
    writeFileAtomically(root / ".deletions" / "upper.JSON", "ignored");
    EXPECT_EQ(queued().size(), 3u);

    store.removePendingSavedDeletion(b);
    store.removePendingSavedDeletion(Uuid::random());  // not queued: no failure
    EXPECT_EQ(queued(), (std::vector<Uuid>{a, c}));

    // A damaged record fails the whole listing. This differs from the pending results, where one
    // unreadable job is just left out.
    writeFileAtomically(root / ".deletions" / "broken.json", "{");
    EXPECT_THROW(store.pendingSavedDeletions(), JsonDecodeError);
}

// The root directory does not exist before the first write, so removing from an empty store must
// succeed without creating it.
TEST_F(OutboxSavedSyncTest, RemovingFromAMissingQueueCreatesNothing) {
    store.removePendingSavedDeletion(Uuid::random());
    EXPECT_FALSE(fs::exists(root));
}
