// Result records, their derived texts, and the delivered-result and text-version operations.
#include <thread>

#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
using Kind = OutboxTextVersion::Kind;
using SyncState = OutboxTextVersion::SyncState;
namespace fs = std::filesystem;

namespace {

// Given to addTextVersion, this makes the sync state follow the job's retention. Passing
// std::nullopt instead makes the new version localOnly, whatever the retention.
const PipelineVersionProvenance kProvenance{"acme", "small", std::nullopt, "p1"};
// The digit 3 is what the moreLiteral refusal below turns on. The final newline shows that raw
// text is read back untrimmed, since results are compared with the whole string.
const char* kRaw = "We will not ship the 3 reports before Friday, the reports need review.\n";

// Builds a version in memory only, without the store. The filename and creation time keep their
// defaults, so it suits just the tests of texts and states derived from a DeliveredResult.
DeliveredTextVersion versionOf(Kind kind, std::string text, SyncState sync = SyncState::notApplicable) {
    OutboxTextVersion metadata;
    metadata.id = Uuid::random();
    metadata.kind = kind;
    metadata.syncState = sync;
    return {metadata, std::move(text)};
}

}  // namespace

// Places finished jobs straight on disk through the base fixture's helpers, so a test can choose
// retention and times freely without walking a job through transcription and cleanup.
class OutboxResultsTest : public OutboxStoreTest {
protected:
    // A delivered job with its raw and clean texts on disk.
    OutboxJob delivered(Retention retention, Date deliveredAt = at("2027-01-15T07:30:00Z"),
                        const std::function<void(OutboxJob&)>& change = {}) {
        OutboxJob job = place(State::delivered, [&](OutboxJob& j) {
            j.retention = retention;
            j.deliveredAt = deliveredAt;
            // Both times start equal. A test that later adds a version can therefore tell which of
            // the two the store moved.
            j.updatedAt = deliveredAt;
            // Keeps the record consistent with its retention: only a Saved job has a base text
            // waiting to be sent.
            j.baseSyncState = retention == Retention::saved ? SyncState::pending : SyncState::notApplicable;
            // Runs after the defaults are set, so a caller can override them. The undated job, for
            // one, resets deliveredAt here and still keeps the given time in updatedAt.
            if (change) change(j);
        });
        // The record alone is not enough for a readable result: both text files must exist as
        // well, or reading the job's texts fails.
        writeIn(job, "raw.txt", kRaw);
        writeIn(job, "cleaned.txt", "We won't ship the 3 reports before Friday. The reports need review.");
        return job;
    }
};

// The derived texts depend only on the fields of DeliveredResult, so no store or file is needed
// here.
TEST(DeliveredResultTexts, CurrentAndLatestText) {
    DeliveredResult result;
    result.cleaned = "clean";
    // The vector runs from oldest to newest, and the last entry of a kind wins. With corrections
    // at positions 0 and 2, latestText(Kind::correction) gives "newest fix" from position 2.
    result.versions = {versionOf(Kind::correction, "older fix"), versionOf(Kind::reduced, "short"),
                       versionOf(Kind::correction, "newest fix"), versionOf(Kind::moreLiteral, "literal 1"),
                       versionOf(Kind::moreLiteral, "literal 2")};
    // The requested output picks which kind counts as current. A reduce job shows "short" even
    // though a correction was added after it, and the same versions give the newest correction
    // once the request is clean.
    result.job.requestedOutput = OutboxJob::RequestedOutput::reduce;
    EXPECT_EQ(result.currentText(), "short");
    result.job.requestedOutput = OutboxJob::RequestedOutput::clean;
    EXPECT_EQ(result.currentText(), "newest fix");
    EXPECT_EQ(result.latestText(Kind::correction), "newest fix");
    EXPECT_EQ(result.latestText(Kind::moreLiteral), "literal 2");

    // A more literal version never becomes the current text by itself. With no reduced version to
    // show, the reduce request falls back to the clean text, while latestText reports the missing
    // kind as std::nullopt instead of falling back.
    DeliveredResult literalOnly;
    literalOnly.cleaned = "clean";
    literalOnly.job.requestedOutput = OutboxJob::RequestedOutput::reduce;
    literalOnly.versions = {versionOf(Kind::moreLiteral, "literal")};
    EXPECT_EQ(literalOnly.currentText(), "clean");
    EXPECT_EQ(literalOnly.latestText(Kind::reduced), std::nullopt);
}

// Retention is the gate: outside Saved, no state of the base or of a version makes the result
// pending. Within Saved, one pending item is enough.
TEST(DeliveredResultTexts, PendingSavedSyncOnlyForSavedResults) {
    struct Case { Retention retention; SyncState base; std::vector<SyncState> versions; bool pending; };
    // In the second row the base and one version are synced, yet the other version keeps the
    // result pending. In the third, localOnly counts as nothing to send. The fourth has pending
    // states throughout but is not Saved, so the answer is false.
    const Case cases[] = {
        {Retention::saved, SyncState::pending, {}, true},
        {Retention::saved, SyncState::synced, {SyncState::synced, SyncState::pending}, true},
        {Retention::saved, SyncState::synced, {SyncState::synced, SyncState::localOnly}, false},
        {Retention::notSaved, SyncState::pending, {SyncState::pending}, false},
        {Retention::incognito, SyncState::pending, {}, false},
    };
    for (const auto& c : cases) {
        DeliveredResult result;
        result.job.retention = c.retention;
        result.job.baseSyncState = c.base;
        // An empty list leaves the result without versions, so the first and last rows test the
        // base state and the retention alone.
        for (SyncState s : c.versions) result.versions.push_back(versionOf(Kind::reduced, "x", s));
        EXPECT_EQ(result.hasPendingSavedSync(), c.pending);
    }
}

TEST(PendingSavedDeletionFile, WritesBothKeysAndRequiresThem) {
    // The id is parsed from lower case on purpose: the encoder below must write it in upper case,
    // and the decoder must still give back an equal value.
    PendingSavedDeletion deletion{*Uuid::parse("a1b2c3d4-0000-4000-8000-000000000001"), at("2027-01-15T08:00:00Z")};
    // The text is compared whole, so key order, the two-space indent and the absence of a final
    // newline are all part of the expected format.
    EXPECT_EQ(deletion.encodeJson(),
              "{\n  \"id\": \"A1B2C3D4-0000-4000-8000-000000000001\",\n  \"queuedAt\": \"2027-01-15T08:00:00Z\"\n}");
    EXPECT_EQ(PendingSavedDeletion::decodeJson(deletion.encodeJson()), deletion);
    // A record without queuedAt is refused rather than given a default time, which would otherwise
    // decide its place in the oldest-first queue.
    EXPECT_THROW(PendingSavedDeletion::decodeJson(R"({"id":"a1b2c3d4-0000-4000-8000-000000000001"})"), JsonDecodeError);
}

TEST(LocalExportVersionJson, ProvenanceIsOptional) {
    LocalExportVersion version{Uuid::random(), Kind::moreLiteral, at("2027-01-15T08:00:00Z"), "text", std::nullopt};
    // Kept as a Json value so that the steps below can alter single keys of a document already
    // known to decode.
    Json written = version.toJson();
    EXPECT_FALSE(written.contains("provenance"));
    EXPECT_EQ(LocalExportVersion::fromJson(written), version);
    version.provenance = kProvenance;
    EXPECT_EQ(LocalExportVersion::fromJson(version.toJson()), version);
    // An explicit null reads the same as a missing key, although toJson leaves the key out when
    // there is no provenance.
    written["provenance"] = nullptr;
    EXPECT_EQ(LocalExportVersion::fromJson(written).provenance, std::nullopt);
    // The null provenance was accepted just above, so the missing text is the only thing left to
    // cause the failure.
    written.erase("text");
    EXPECT_THROW(LocalExportVersion::fromJson(written), JsonDecodeError);
}

// Provenance is decided before retention: without it a version is localOnly everywhere. With it,
// Saved gives pending and the other two retentions give notApplicable.
TEST_F(OutboxResultsTest, AddedVersionsAreTrimmedAndKeepTheirSyncState) {
    struct Case { Retention retention; bool withProvenance; SyncState expected; };
    const Case cases[] = {
        {Retention::saved, true, SyncState::pending},
        {Retention::notSaved, true, SyncState::notApplicable},
        {Retention::incognito, true, SyncState::notApplicable},
        {Retention::saved, false, SyncState::localOnly},
        {Retention::notSaved, false, SyncState::localOnly},
    };
    // Later than the 07:30 delivery time of the fixture, so a moved updatedAt cannot be confused
    // with the delivery time.
    const Date now = at("2027-01-15T09:00:00Z");
    for (const auto& c : cases) {
        OutboxJob job = delivered(c.retention);
        auto provenance = c.withProvenance ? std::optional(kProvenance) : std::nullopt;
        // The padding has spaces on both sides and a newline at the end. The trimmed form must
        // appear in the returned value and in the file alike.
        DeliveredResult result = store.addTextVersion("  Fixed text. \n", Kind::correction, provenance, job.id, now);
        ASSERT_EQ(result.versions.size(), 1u);
        const DeliveredTextVersion& added = result.versions.back();
        EXPECT_EQ(added.text, "Fixed text.");
        EXPECT_EQ(added.metadata.syncState, c.expected);
        EXPECT_EQ(added.metadata.createdAt, now);
        // The filename comes from the version's own id in lower case, so two versions of one job
        // do not share a file.
        EXPECT_EQ(added.metadata.filename, "version-" + added.metadata.id.lowerString() + ".txt");
        EXPECT_EQ(fileIn(job, added.metadata.filename), "Fixed text.");
        // Adding a version is a change to the record but not a new delivery: updatedAt becomes
        // 09:00 while deliveredAt stays at 07:30 and the base text's sync state is untouched.
        EXPECT_EQ(result.job.updatedAt, now);
        EXPECT_EQ(result.job.deliveredAt, job.deliveredAt);
        EXPECT_EQ(result.job.baseSyncState, job.baseSyncState);
        // Loads the record again from disk, which shows the state was stored and not just set in
        // the returned result.
        EXPECT_EQ(store.loadJob(job.id).textVersions.back().syncState, c.expected);
    }
}

// The checks on the text come before any write. A refusal must leave neither an orphaned version
// file nor a changed record.
TEST_F(OutboxResultsTest, VersionsAreRefusedBeforeAnythingIsWritten) {
    OutboxJob job = delivered(Retention::notSaved);
    // The number of directory entries would reveal a stray version file, and the bytes of job.json
    // would reveal a rewritten record. Both are needed, since either write could happen without
    // the other.
    auto filesBefore = std::distance(fs::directory_iterator(store.jobDirectory(job.id)), fs::directory_iterator());
    std::string recordBefore = fileIn(job, "job.json");
    expectStoreError([&] { store.addTextVersion(" \n\t", Kind::correction, kProvenance, job.id, clock.now()); },
                     OutboxStoreError(OutboxStoreError::Code::emptyTextVersion));
    // A more literal text that drops the number is refused; the same text is fine as a correction.
    const std::string unfaithful = "We will not ship the reports before Friday, the reports need review.";
    // The raw text says "the 3 reports" and this one only "the reports". That loss matters for
    // moreLiteral alone, as the calls with the same string as a correction and as a reduced text
    // succeed.
    expectStoreError([&] { store.addTextVersion(unfaithful, Kind::moreLiteral, kProvenance, job.id, clock.now()); },
                     OutboxStoreError(OutboxStoreError::Code::invalidTextVersion));
    EXPECT_EQ(std::distance(fs::directory_iterator(store.jobDirectory(job.id)), fs::directory_iterator()), filesBefore);
    EXPECT_EQ(fileIn(job, "job.json"), recordBefore);

    // Each accepted text is appended, never put in place of an earlier one, so the second call
    // returns two versions even though the text is identical.
    EXPECT_EQ(store.addTextVersion(unfaithful, Kind::correction, kProvenance, job.id, clock.now()).versions.size(), 1u);
    EXPECT_EQ(store.addTextVersion(unfaithful, Kind::reduced, kProvenance, job.id, clock.now()).versions.size(), 2u);
    // Differs from the raw text in punctuation and the final newline but keeps the number, so
    // changes of that sort pass the check.
    const std::string faithful = "We will not ship the 3 reports before Friday; the reports need review.";
    DeliveredResult result = store.addTextVersion(faithful, Kind::moreLiteral, kProvenance, job.id, clock.now());
    EXPECT_EQ(result.latestText(Kind::moreLiteral), faithful);

    OutboxJob waiting = place(State::waitingForNetwork);
    expectStoreError([&] { store.addTextVersion("text", Kind::correction, kProvenance, waiting.id, clock.now()); },
                     OutboxStoreError(OutboxStoreError::Code::resultNotDelivered));
    // place writes only the record, so this delivered job has no raw.txt for a more literal text
    // to be compared with. The missing file surfaces as a filesystem error, not as a refusal of
    // the text.
    OutboxJob noRaw = place(State::delivered);
    EXPECT_THROW(store.addTextVersion(faithful, Kind::moreLiteral, kProvenance, noRaw.id, clock.now()), fs::filesystem_error);
}

// Sorting uses deliveredAt and falls back to updatedAt only when a job has none.
TEST_F(OutboxResultsTest, DeliveredResultsComeLatestDeliveryFirst) {
    // The jobs are created out of order, so the order of creation cannot pass for the order of
    // delivery.
    OutboxJob first = delivered(Retention::notSaved, at("2027-01-15T06:00:00Z"));
    OutboxJob third = delivered(Retention::saved, at("2027-01-15T07:00:00Z"));
    OutboxJob middle = delivered(Retention::notSaved, at("2027-01-15T06:30:00Z"));
    // Without deliveredAt a job is placed by its updatedAt.
    OutboxJob undated = delivered(Retention::notSaved, at("2027-01-15T06:45:00Z"), [](OutboxJob& j) { j.deliveredAt.reset(); });
    // Has no result, so it must not appear in any of the lists compared below.
    place(State::waitingForNetwork);
    auto order = [&] {
        std::vector<Uuid> ids;
        for (const auto& result : store.deliveredResults()) ids.push_back(result.job.id);
        return ids;
    };
    // The times are 07:00, 06:45, 06:30 and 06:00. The undated job takes the second place from its
    // updatedAt of 06:45.
    EXPECT_EQ(order(), (std::vector<Uuid>{third.id, undated.id, middle.id, first.id}));

    // A version moves updatedAt but not deliveredAt, so a dated job keeps its place.
    store.addTextVersion("Later fix.", Kind::correction, std::nullopt, first.id, at("2027-01-15T09:00:00Z"));
    EXPECT_EQ(order(), (std::vector<Uuid>{third.id, undated.id, middle.id, first.id}));
    store.addTextVersion("Later fix.", Kind::correction, std::nullopt, undated.id, at("2027-01-15T09:00:00Z"));
    // The undated job's updatedAt is now 09:00, which passes the 07:00 delivery of the third job
    // and moves it to the front.
    EXPECT_EQ(order(), (std::vector<Uuid>{undated.id, third.id, middle.id, first.id}));

    // A text gone: that result keeps its place, listed without its texts.
    fs::remove(store.jobDirectory(middle.id) / "cleaned.txt");
    EXPECT_EQ(order(), (std::vector<Uuid>{undated.id, third.id, middle.id, first.id}));
    const std::vector<DeliveredResult> results = store.deliveredResults();
    EXPECT_TRUE(results[2].textsUnreadable);
    // raw.txt is still there, but one unreadable text leaves the raw text empty as well, so
    // textsUnreadable must be checked before an empty text is taken at its word.
    EXPECT_EQ(results[2].raw, "");
    EXPECT_FALSE(results[1].textsUnreadable);
}

// What a delivery shows of the jobs it changed, without the years of results beside them.
TEST_F(OutboxResultsTest, TheResultsOfChosenJobsAreReadAloneAndComeInTheListsOrder) {
    OutboxJob first = delivered(Retention::notSaved, at("2027-01-15T06:00:00Z"));
    OutboxJob third = delivered(Retention::saved, at("2027-01-15T07:00:00Z"));
    OutboxJob broken = delivered(Retention::saved, at("2027-01-15T06:30:00Z"));
    OutboxJob waiting = place(State::waitingForNetwork);
    // Taken while every text is readable. The list holds third (07:00), broken (06:30) and first
    // (06:00), and its entries serve as the expected values for the chosen ones.
    const std::vector<DeliveredResult> all = store.deliveredResults();
    ASSERT_EQ(all.size(), 3u);
    // The ids are asked for with first ahead of third, yet the answer is all[0] then all[2]: the
    // order of the request has no effect.
    EXPECT_EQ(store.deliveredResults(std::vector<Uuid>{first.id, waiting.id, Uuid::random(), third.id}),
              (std::vector<DeliveredResult>{all[0], all[2]}))
        << "the whole list's entries, in its order; a job without a result and an unknown id are left out";

    fs::remove(store.jobDirectory(broken.id) / "cleaned.txt");
    EXPECT_EQ(store.deliveredResults(std::vector<Uuid>{third.id}), std::vector<DeliveredResult>{all[0]})
        << "a result not asked for is not read";
    const std::vector<DeliveredResult> broke = store.deliveredResults(std::vector<Uuid>{broken.id});
    ASSERT_EQ(broke.size(), 1u);
    EXPECT_TRUE(broke[0].textsUnreadable) << "listed without its texts, as the whole list shows it";
    // The broken job still sits between third and first, so the whole list and the selection must
    // agree on the same entry at position 1.
    EXPECT_EQ(store.deliveredResults()[1], broke[0]);
}

TEST_F(OutboxResultsTest, DeliveredResultReadsEveryText) {
    OutboxJob job = delivered(Retention::saved);
    DeliveredResult empty = store.deliveredResult(job.id);
    EXPECT_TRUE(empty.versions.empty());
    EXPECT_EQ(empty.raw, kRaw);
    // Both versions are added without moving the clock, so their order in the result follows the
    // order of adding, not a difference in time.
    store.addTextVersion("one", Kind::reduced, kProvenance, job.id, clock.now());
    DeliveredResult result = store.addTextVersion("two", Kind::correction, kProvenance, job.id, clock.now());
    ASSERT_EQ(result.versions.size(), 2u);
    EXPECT_EQ(result.versions[0].text, "one");
    EXPECT_EQ(result.versions[1].text, "two");
    // The value returned by addTextVersion must equal what a fresh read gives, so callers need not
    // load the result again.
    EXPECT_EQ(store.deliveredResult(job.id), result);
    // Reading one result by id throws when a version's file is gone, unlike deliveredResults,
    // which keeps an entry with unreadable texts and flags it.
    fs::remove(store.jobDirectory(job.id) / result.versions[0].metadata.filename);
    EXPECT_THROW(store.deliveredResult(job.id), fs::filesystem_error);
}

// An export covers jobs in any state, not just delivered ones, and a part a job lacks is left
// empty instead of failing the export.
TEST_F(OutboxResultsTest, ExportItemsTakeEveryJobWithWhatItHas) {
    OutboxJob waiting = place(State::waitingForNetwork);
    writeIn(waiting, "audio.m4a", "aac");
    // The record notes that the audio was purged and no audio file is placed, so the item must
    // come without an audioURL.
    OutboxJob purged = delivered(Retention::saved, at("2027-01-14T07:00:00Z"), [](OutboxJob& j) {
        j.localAudioPurgedAt = at("2027-01-15T07:00:00Z");
    });
    store.addTextVersion("Short.", Kind::reduced, kProvenance, purged.id, at("2027-01-15T08:00:00Z"));

    std::vector<LocalExportItem> items = store.localExportItems();
    ASSERT_EQ(items.size(), 2u);
    // The order of export items is not part of what is tested, so each item is found by its job
    // id.
    const LocalExportItem& first = items[0].job.id == waiting.id ? items[0] : items[1];
    const LocalExportItem& second = items[0].job.id == waiting.id ? items[1] : items[0];
    EXPECT_EQ(first.raw, std::nullopt);
    EXPECT_EQ(first.cleaned, std::nullopt);
    EXPECT_EQ(first.audioURL, store.jobDirectory(waiting.id) / "audio.m4a");
    EXPECT_TRUE(first.versions.empty());
    EXPECT_EQ(second.raw, kRaw);
    EXPECT_EQ(second.audioURL, std::nullopt);
    ASSERT_EQ(second.versions.size(), 1u);
    EXPECT_EQ(second.versions[0].text, "Short.");
    EXPECT_EQ(second.versions[0].kind, Kind::reduced);
    EXPECT_EQ(second.versions[0].provenance, kProvenance);
    EXPECT_EQ(second.versions[0].createdAt, at("2027-01-15T08:00:00Z"));

    // A version's text gone: left out and named, the rest of its job exported.
    const std::string version = store.loadJob(purged.id).textVersions[0].filename;
    // Unlike deliveredResult, which throws for the same loss, the export goes on and reports the
    // filename in unreadableTexts.
    fs::remove(store.jobDirectory(purged.id) / version);
    items = store.localExportItems();
    ASSERT_EQ(items.size(), 2u);
    const LocalExportItem& lacking = items[0].job.id == purged.id ? items[0] : items[1];
    EXPECT_TRUE(lacking.versions.empty());
    EXPECT_EQ(lacking.raw, kRaw);
    EXPECT_EQ(lacking.unreadableTexts, std::vector<std::string>{version});
}

TEST_F(OutboxResultsTest, ConcurrentChangesToOneRecordAreNeverLost) {
    // Each addition reads, changes and rewrites the whole record; the store runs each whole.
    OutboxJob job = delivered(Retention::notSaved);
    // Four threads with five additions each must end in 20 versions. Had two additions read the
    // same record, the later write would drop the earlier version and the count would fall short.
    constexpr int kThreads = 4, kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                store.addTextVersion("Fix.", Kind::correction, std::nullopt, job.id, clock.now());
        });
    // The count is read only after every thread has finished, so a smaller number can only mean
    // lost additions.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.deliveredResult(job.id).versions.size(), size_t{kThreads * kEach});
}
