/*
 * Builds export documents by hand and through DataExportService::makeDocuments, then pins their
 * fields, their version order and their exact JSON text. The helpers at the top make the smallest
 * local job, Saved item and stage metadata, all sharing the id kJob unless told otherwise, and
 * each test sets just the fields it is about. Data runs from those items through makeDocuments
 * into a map keyed by id, and from a document through toJson and encodeExportJson into text.
 * Expected times rest on the helpers' fixed dates, so changing a date there can reorder the
 * versions that later tests compare. Processing totals and progress titles are checked apart from
 * that path.
 */
#include "export/ExportDocument.h"

#include <gtest/gtest.h>

#include <limits>

#include "export/DataExportProgress.h"
#include "export/DataExportService.h"

namespace orvane {
namespace {

using Version = ExportDocument::Version;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, here and in at() below, so both helpers are meant
// for well-formed literals written in the tests and not for text under test.
Uuid uuid(const char* text) { return *Uuid::parse(text); }
Date at(const char* iso) { return *parseIso8601(iso); }

// The text is in upper case because a document's own id is written that way in JSON. Version ids
// and file paths in the expected output are in lower case, so the two forms must not be swapped
// when an expectation is edited.
const Uuid kJob = uuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The two times are kept apart because the processing total adds the total times of both stages
// and leaves the provider times out. Tests pass different values for each, so that mixing them up
// changes the result.
OutboxStageMetadata stage(PipelineExecutionLocation location, int64_t providerMs, int64_t totalMs,
                          std::vector<PipelineModelSnapshot> snapshots = {}) {
    return {location, std::move(snapshots), {providerMs, totalMs}};
}

// The job is in the delivered state but has no deliveredAt, and it carries no texts and no stage
// metadata. Its updatedAt of 09:05 matters: the raw text is dated by it, and so is the clean text
// as long as no delivery time is set.
LocalExportItem localItem(const Uuid& id = kJob) {
    LocalExportItem item;
    item.job.id = id;
    item.job.createdAt = at("2026-03-01T09:00:00Z");
    item.job.updatedAt = at("2026-03-01T09:05:00Z");
    item.job.state = OutboxJob::State::delivered;
    item.job.retention = OutboxJob::Retention::notSaved;
    return item;
}

// Both times have a fraction of a second, .123 and .999, so that a conversion that dropped the
// milliseconds would show. The delivery time stands for 09:01:00.999 on the same day.
DecryptedExportItem savedItem(const Uuid& id = kJob) {
    DecryptedExportItem item;
    item.id = id;
    item.createdAtMs = 1772355600123;  // 2026-03-01T09:00:00.123Z
    item.deliveredAtMs = 1772355660999;
    return item;
}

// Provenance and the parent id stay unset here. A test that needs them assigns them afterwards,
// and the others can rely on their being absent in the document.
DecryptedExportVersion savedVersion(const char* id, const char* kind, int64_t createdAtMs, const char* text) {
    DecryptedExportVersion version;
    version.id = uuid(id);
    version.kind = kind;
    version.createdAtMs = createdAtMs;
    version.text = text;
    return version;
}

// The pairs keep the document's own order, so a single comparison checks which versions are there,
// what they say and how they are sorted.
std::vector<std::pair<std::string, std::string>> idsAndTexts(const ExportDocument& document) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Version& version : document.versions) out.emplace_back(version.id, version.text);
    return out;
}

// The document is returned by value because callers pass the temporary map straight from
// makeDocuments, which is gone at the end of their statement. EXPECT is used for the size since
// ASSERT needs a function that returns void.
ExportDocument only(const std::map<Uuid, ExportDocument>& documents) {
    EXPECT_EQ(documents.size(), 1u);
    return documents.begin()->second;
}

// JSON form.

TEST(ExportDocumentJson, AFullDocumentIsWrittenWithSortedKeysAndTheOneNull) {
    // Comparing the whole text pins the key order, the indentation and the unescaped slash in
    // "hello / world" at once. An absent optional normally loses its key, as with the first
    // version's promptVersion; a model snapshot is the exception and writes its absent
    // promptVersion as null.
    ExportDocument document;
    document.id = kJob;
    document.createdAt = at("2026-03-01T09:30:05Z") + 999ms;  // fractions are not written
    document.deliveredAt = at("2026-03-01T09:31:00Z");
    document.retention = "Saved";
    document.state = "delivered";
    document.durationSeconds = 12.5;
    // After the text come provider, model, promptVersion, policyVersion and parentVersionId. Model
    // snapshots take the last two versions the other way round, policyVersion before
    // promptVersion, so the initializers cannot be copied from one to the other.
    document.versions.push_back({"local-raw", "raw", at("2026-03-01T09:30:30Z"), "hello / world", "cloud-stt", "stt-1",
                                 std::nullopt, "policy-3", std::nullopt});
    document.versions.push_back({"5b1f0a3c-0000-4000-8000-00000000000a", "correction", at("2026-03-01T09:40:00Z"),
                                 "Hello, world.", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 "5b1f0a3c-0000-4000-8000-000000000009"});
    // The stage totals 20 and 40 give the expected 60. The provider times 10 and 30 would give 40,
    // so the output shows which pair was added.
    document.processing = ExportDocument::makeProcessing(
        stage(PipelineExecutionLocation::onDevice, 10, 20, {{"device-engine", "speech", "policy-3", std::nullopt}}),
        stage(PipelineExecutionLocation::cloud, 30, 40, {{"cloud-llm", "clean-1", "policy-3", "prompt-7"}}),
        PipelineCleanupFallback::moreLiteral);
    document.audioFilename = "audio/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.m4a";

    EXPECT_EQ(encodeExportJson(document.toJson()), R"({
  "audioFilename": "audio/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.m4a",
  "createdAt": "2026-03-01T09:30:05Z",
  "deliveredAt": "2026-03-01T09:31:00Z",
  "durationSeconds": 12.5,
  "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
  "processing": {
    "cleanup": {
      "executionLocation": "cloud",
      "modelSnapshots": [
        {
          "model": "clean-1",
          "policyVersion": "policy-3",
          "promptVersion": "prompt-7",
          "provider": "cloud-llm"
        }
      ],
      "providerMilliseconds": 30,
      "totalMilliseconds": 40
    },
    "cleanupFallback": "moreLiteral",
    "totalMilliseconds": 60,
    "transcription": {
      "executionLocation": "onDevice",
      "modelSnapshots": [
        {
          "model": "speech",
          "policyVersion": "policy-3",
          "promptVersion": null,
          "provider": "device-engine"
        }
      ],
      "providerMilliseconds": 10,
      "totalMilliseconds": 20
    }
  },
  "retention": "Saved",
  "state": "delivered",
  "versions": [
    {
      "createdAt": "2026-03-01T09:30:30Z",
      "id": "local-raw",
      "kind": "raw",
      "model": "stt-1",
      "policyVersion": "policy-3",
      "provider": "cloud-stt",
      "text": "hello / world"
    },
    {
      "createdAt": "2026-03-01T09:40:00Z",
      "id": "5b1f0a3c-0000-4000-8000-00000000000a",
      "kind": "correction",
      "parentVersionId": "5b1f0a3c-0000-4000-8000-000000000009",
      "text": "Hello, world."
    }
  ]
})");
    // The reader mirrors the writer (dates come back in whole seconds).
    ExportDocument expected = document;
    // The fraction is cut off and not rounded: 09:30:05.999 comes back as 09:30:05. The other
    // dates are whole seconds already, so createdAt is the one field to adjust before the
    // comparison.
    expected.createdAt = at("2026-03-01T09:30:05Z");
    EXPECT_EQ(ExportDocument::fromJson(document.toJson()), expected);
}

// Absent optionals lose their keys, but an empty version list is still written as []. The reader
// depends on that, as the last check shows.
TEST(ExportDocumentJson, ABareDocumentWritesOnlyItsRequiredKeys) {
    ExportDocument document;
    document.id = kJob;
    document.createdAt = at("2026-03-01T09:30:05Z");
    document.retention = "Not saved";
    document.state = "recording";

    EXPECT_EQ(encodeExportJson(document.toJson()), R"({
  "createdAt": "2026-03-01T09:30:05Z",
  "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
  "retention": "Not saved",
  "state": "recording",
  "versions": []
})");
    // A missing list is not read as an empty one. Leaving the key out when there are no versions
    // would therefore produce documents that fromJson rejects.
    EXPECT_THROW(ExportDocument::fromJson(Json::parse(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
        "createdAt":"2026-03-01T09:30:05Z","retention":"Saved","state":"delivered"})")),
                 JsonDecodeError);  // versions is required
}

// JSON has no notation for infinity, so the export has to fail instead of writing a number no
// reader accepts. Both toJson and the encoder run inside the macro, so the test does not fix which
// of them throws.
TEST(ExportDocumentJson, ANonFiniteDurationCannotBeWritten) {
    ExportDocument document;
    document.durationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeExportJson(document.toJson()), std::invalid_argument);
}

// Just the date is set at first, which shows that the plaintext flag and schema version 2 are the
// manifest's own defaults. The empty list is written as [] on one line, while a filled list puts
// each path on a line of its own.
TEST(ExportDocumentJson, TheManifestListsTheDocumentPaths) {
    ExportArchiveManifest manifest;
    manifest.exportedAt = at("2026-03-01T09:30:05Z");
    EXPECT_EQ(encodeExportJson(manifest.toJson()), R"({
  "containsReadablePlaintext": true,
  "dictationFiles": [],
  "exportedAt": "2026-03-01T09:30:05Z",
  "schemaVersion": 2
})");
    manifest.dictationFiles = {"dictations/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.json"};
    EXPECT_EQ(encodeExportJson(manifest.toJson()), R"({
  "containsReadablePlaintext": true,
  "dictationFiles": [
    "dictations/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.json"
  ],
  "exportedAt": "2026-03-01T09:30:05Z",
  "schemaVersion": 2
})");
    // No adjustment is needed before this comparison, since exportedAt has no fraction that the
    // written form would lose.
    EXPECT_EQ(ExportArchiveManifest::fromJson(manifest.toJson()), manifest);
}

// Processing.

TEST(ExportDocumentProcessing, StagesFallbackAndTotalFollowWhatIsPresent) {
    // The totals 7 and 13 add up to 20, while the provider times 5 and 11 would give 16.
    const auto transcription = stage(PipelineExecutionLocation::cloud, 5, 7);
    const auto cleanup = stage(PipelineExecutionLocation::onDevice, 11, 13);

    // With nothing to report there is no processing value at all, as opposed to an empty one, and
    // the document then leaves the whole key out.
    EXPECT_EQ(ExportDocument::makeProcessing(std::nullopt, std::nullopt, std::nullopt), std::nullopt);

    // A fallback alone is enough to create the processing value. Neither stage is present, so no
    // stage keys and no total are written.
    auto fallbackOnly = ExportDocument::makeProcessing(std::nullopt, std::nullopt, PipelineCleanupFallback::raw);
    ASSERT_TRUE(fallbackOnly);
    EXPECT_EQ(fallbackOnly->toJson(), Json::parse(R"({"cleanupFallback":"raw"})"));

    // A single stage gives no overall total, even though its own 7 ms are known. The total appears
    // when both stages are there to be added.
    auto transcriptionOnly = ExportDocument::makeProcessing(transcription, std::nullopt, std::nullopt);
    ASSERT_TRUE(transcriptionOnly);
    EXPECT_EQ(transcriptionOnly->toJson(), Json::parse(R"({"transcription":{"executionLocation":"cloud",
        "modelSnapshots":[],"providerMilliseconds":5,"totalMilliseconds":7}})"));

    // PipelineCleanupFallback::none is a value that gets recorded as "none". It differs from
    // std::nullopt, which leaves the key out.
    auto both = ExportDocument::makeProcessing(transcription, cleanup, PipelineCleanupFallback::none);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->totalMilliseconds, 20);
    EXPECT_EQ(both->cleanupFallback, "none");
    EXPECT_EQ(both->cleanup->executionLocation, "onDevice");
}

// Adding past either end of int64_t would be signed overflow, which is undefined behavior in C++.
// The sum is held at the limit instead: max plus 1 stays max, and min plus -1 stays min.
TEST(ExportDocumentProcessing, TheTotalStopsAtTheEndsOfItsRange) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(ExportDocument::makeProcessing(stage(PipelineExecutionLocation::cloud, 0, max),
                                             stage(PipelineExecutionLocation::cloud, 0, 1), std::nullopt)
                  ->totalMilliseconds,
              max);
    EXPECT_EQ(ExportDocument::makeProcessing(stage(PipelineExecutionLocation::cloud, 0, min),
                                             stage(PipelineExecutionLocation::cloud, 0, -1), std::nullopt)
                  ->totalMilliseconds,
              min);
}

// Progress.

TEST(DataExportProgress, TitlesPutThePlainNumbersIn) {
    // The larger pair, 1234 of 10000, shows that the numbers go in without grouping separators,
    // whatever a locale would do.
    EXPECT_EQ(DataExportProgress::preparing(3, 12).title(), "Preparing text 3 of 12");
    EXPECT_EQ(DataExportProgress::preparing(1234, 10000).title(), "Preparing text 1234 of 10000");
    EXPECT_EQ(DataExportProgress::addingAudio(1, 2).title(), "Adding audio 1 of 2");
    EXPECT_EQ(DataExportProgress::gathering().title(), "Gathering your data");
    EXPECT_EQ(DataExportProgress::finishing().title(), "Preparing the file");
    // Equality takes in both the stage and its numbers: 1 of 2 differs between preparing and
    // adding audio, and within preparing it differs from 2 of 2.
    EXPECT_EQ(DataExportProgress::preparing(1, 2), DataExportProgress::preparing(1, 2));
    EXPECT_NE(DataExportProgress::preparing(1, 2), DataExportProgress::addingAudio(1, 2));
    EXPECT_NE(DataExportProgress::preparing(1, 2), DataExportProgress::preparing(2, 2));
}

// Building the documents.

TEST(MakeDocuments, NothingToExportGivesNoDocuments) {
    EXPECT_TRUE(DataExportService::makeDocuments({}, {}).empty());
}

// With no local job for the id, the Saved versions pass through as they came. The list is built to
// expose any tidying: the first version is 100 seconds newer than the others, and the last two are
// identical.
TEST(MakeDocuments, ASavedOnlyDictationKeepsTheServersOrderAndTimes) {
    DecryptedExportItem item = savedItem();
    item.versions = {savedVersion("00000000-0000-4000-8000-00000000000B", "reduced", 1772355700000, "Short."),
                     savedVersion("00000000-0000-4000-8000-00000000000A", "cleaned", 1772355600000, "Clean."),
                     savedVersion("00000000-0000-4000-8000-00000000000A", "cleaned", 1772355600000, "Clean.")};
    // The parent id is given in upper case and expected in lower case, just like the version's own
    // id, so a reader can match the two as plain text.
    item.versions[0].parentVersionId = uuid("00000000-0000-4000-8000-00000000000A");
    item.versions[0].promptVersion = "prompt-1";

    const ExportDocument document = only(DataExportService::makeDocuments({}, {item}));

    EXPECT_EQ(document.id, kJob);
    EXPECT_EQ(document.retention, "Saved");
    EXPECT_EQ(document.state, "delivered");
    // The milliseconds survive into the document. They are lost later, when the date is written as
    // JSON.
    EXPECT_EQ(document.createdAt, at("2026-03-01T09:00:00Z") + 123ms);
    EXPECT_EQ(document.deliveredAt, at("2026-03-01T09:01:00Z") + 999ms);
    EXPECT_EQ(document.durationSeconds, std::nullopt);
    EXPECT_EQ(document.processing, std::nullopt);
    EXPECT_EQ(document.audioFilename, std::nullopt);
    // Neither sorted nor de-duplicated; ids in lower case.
    ASSERT_EQ(document.versions.size(), 3u);
    EXPECT_EQ(document.versions[0].id, "00000000-0000-4000-8000-00000000000b");
    EXPECT_EQ(document.versions[0].parentVersionId, "00000000-0000-4000-8000-00000000000a");
    EXPECT_EQ(document.versions[0].promptVersion, "prompt-1");
    EXPECT_EQ(document.versions[0].provider, std::nullopt);
    EXPECT_EQ(document.versions[1].kind, "cleaned");
}

// The later item replaces the whole document and is not merged into it. The first item has a
// version and the second has none, so a merge would leave "first" behind.
TEST(MakeDocuments, ALaterSavedItemWithTheSameIdReplacesTheEarlierOne) {
    DecryptedExportItem first = savedItem();
    first.versions = {savedVersion("00000000-0000-4000-8000-000000000001", "cleaned", 1, "first")};
    DecryptedExportItem second = savedItem();
    second.cleanupFallback = PipelineCleanupFallback::raw;

    const ExportDocument document = only(DataExportService::makeDocuments({}, {first, second}));

    EXPECT_TRUE(document.versions.empty());
    // The Saved item's fallback alone yields a processing value, with no stages and therefore no
    // total.
    ASSERT_TRUE(document.processing);
    EXPECT_EQ(document.processing->cleanupFallback, "raw");
    EXPECT_EQ(document.processing->transcription, std::nullopt);
    EXPECT_EQ(document.processing->totalMilliseconds, std::nullopt);
}

// A count of milliseconds can reach far beyond the dates tested here, so the conversion has to
// stop at an end instead of wrapping round to the other side. The bounds 2262 and 1678 lie close
// to where a signed 64-bit count of nanoseconds from 1970 ends. Comparing with them avoids fixing
// the exact last value.
TEST(MakeDocuments, SavedTimesBeyondADatesRangeStayAtItsEnds) {
    DecryptedExportItem item = savedItem();
    item.createdAtMs = std::numeric_limits<int64_t>::max();
    item.deliveredAtMs = std::numeric_limits<int64_t>::min();
    const ExportDocument document = only(DataExportService::makeDocuments({}, {item}));
    EXPECT_GT(document.createdAt, at("2262-01-01T00:00:00Z"));
    EXPECT_LT(*document.deliveredAt, at("1678-01-01T00:00:00Z"));
}

// The times decide the order: reduced at 09:01, the clean text at the delivery time 09:02, the
// correction at 09:03 and the raw text at 09:05. The raw text comes last although the other texts
// stem from it.
TEST(MakeDocuments, ALocalJobTakesItsFieldsAndTextsInTimeOrder) {
    LocalExportItem item = localItem();
    item.job.retention = OutboxJob::Retention::incognito;
    item.job.deliveredAt = at("2026-03-01T09:02:00Z");
    item.job.durationSeconds = 4.25;
    // Two models are listed so that the test can tell whose provenance the raw version gets. Stage
    // metadata feeds both the processing value and the provenance of the raw and clean texts,
    // transcription for the one and cleanup for the other.
    item.job.transcriptionMetadata =
        stage(PipelineExecutionLocation::cloud, 1, 2, {{"p1", "m1", "v1", "pv1"}, {"p2", "m2", "v2", std::nullopt}});
    item.job.cleanupMetadata = stage(PipelineExecutionLocation::cloud, 3, 4, {{"p3", "m3", "v3", std::nullopt}});
    item.raw = "um hello";
    item.cleaned = "Hello.";
    // The correction is listed before the older reduced text, so the expected order comes from
    // sorting and not from the input. One has provenance and the other has none, which must stay
    // absent in the document.
    item.versions = {{uuid("00000000-0000-4000-8000-0000000000C1"), OutboxTextVersion::Kind::correction,
                      at("2026-03-01T09:03:00Z"), "Hello!", PipelineVersionProvenance{"orvane-user", "manual-edit", std::nullopt, "manual-edit-v1"}},
                     {uuid("00000000-0000-4000-8000-0000000000C2"), OutboxTextVersion::Kind::reduced,
                      at("2026-03-01T09:01:00Z"), "Hi.", std::nullopt}};

    const ExportDocument document = only(DataExportService::makeDocuments({item}, {}));

    EXPECT_EQ(document.retention, "Incognito");
    EXPECT_EQ(document.state, "delivered");
    EXPECT_EQ(document.durationSeconds, 4.25);
    // The stage totals 2 and 4 are added; the provider times 1 and 3 are not.
    EXPECT_EQ(document.processing->totalMilliseconds, 6);
    // The raw text is dated by the job's last change (09:05), after the delivery (09:02).
    EXPECT_EQ(idsAndTexts(document),
              (std::vector<std::pair<std::string, std::string>>{{"00000000-0000-4000-8000-0000000000c2", "Hi."},
                                                                 {"local-cleaned", "Hello."},
                                                                 {"00000000-0000-4000-8000-0000000000c1", "Hello!"},
                                                                 {"local-raw", "um hello"}}));
    const Version& raw = document.versions[3];
    EXPECT_EQ(raw.provider, "p1");  // the first snapshot only
    EXPECT_EQ(raw.promptVersion, "pv1");
    const Version& cleaned = document.versions[1];
    EXPECT_EQ(cleaned.model, "m3");
    EXPECT_EQ(cleaned.promptVersion, std::nullopt);  // no key, while the snapshot holds null
    EXPECT_EQ(document.versions[2].kind, "correction");
    EXPECT_EQ(document.versions[2].policyVersion, "manual-edit-v1");
    EXPECT_EQ(document.versions[2].parentVersionId, std::nullopt);
    EXPECT_EQ(document.versions[0].provider, std::nullopt);
}

TEST(MakeDocuments, LocalEdgeCases) {
    {
        SCOPED_TRACE("no texts at all");
        const ExportDocument document = only(DataExportService::makeDocuments({localItem()}, {}));
        EXPECT_TRUE(document.versions.empty());
        EXPECT_EQ(document.processing, std::nullopt);
        EXPECT_EQ(document.retention, "Not saved");
    }
    {
        // The stage is still reported under processing, with an empty model list. The raw version
        // has no first snapshot to take its provenance from, so those fields stay absent.
        SCOPED_TRACE("a transcription stage without models");
        LocalExportItem item = localItem();
        item.job.transcriptionMetadata = stage(PipelineExecutionLocation::onDevice, 1, 2);
        item.raw = "raw";
        const ExportDocument document = only(DataExportService::makeDocuments({item}, {}));
        EXPECT_EQ(document.versions.at(0).provider, std::nullopt);
        EXPECT_EQ(document.versions.at(0).policyVersion, std::nullopt);
        EXPECT_TRUE(document.processing->transcription->modelSnapshots.empty());
        EXPECT_EQ(document.processing->totalMilliseconds, std::nullopt);
    }
    {
        // Without a delivery time both texts are dated by updatedAt, 09:05. The tie leaves them in
        // the order raw, then clean, so the sort must not reorder equal times.
        SCOPED_TRACE("clean text without delivery keeps raw before clean");
        LocalExportItem item = localItem();
        item.raw = "raw";
        item.cleaned = "Clean.";
        const ExportDocument document = only(DataExportService::makeDocuments({item}, {}));
        EXPECT_EQ(document.versions.at(0).id, "local-raw");
        EXPECT_EQ(document.versions.at(1).id, "local-cleaned");
        EXPECT_EQ(document.versions.at(1).createdAt, item.job.updatedAt);
        EXPECT_EQ(document.deliveredAt, std::nullopt);
    }
    {
        // Versions count as duplicates when both kind and text match, whatever their ids and
        // times. The second correction is dropped in favor of the first, while the reduced text
        // with the same words stays because its kind differs.
        SCOPED_TRACE("two corrections with the same text");
        LocalExportItem item = localItem();
        item.versions = {{uuid("00000000-0000-4000-8000-000000000001"), OutboxTextVersion::Kind::correction,
                          at("2026-03-01T09:03:00Z"), "Same.", std::nullopt},
                         {uuid("00000000-0000-4000-8000-000000000002"), OutboxTextVersion::Kind::correction,
                          at("2026-03-01T09:04:00Z"), "Same.", std::nullopt},
                         {uuid("00000000-0000-4000-8000-000000000003"), OutboxTextVersion::Kind::reduced,
                          at("2026-03-01T09:04:00Z"), "Same.", std::nullopt}};
        const ExportDocument document = only(DataExportService::makeDocuments({item}, {}));
        EXPECT_EQ(idsAndTexts(document), (std::vector<std::pair<std::string, std::string>>{
                                             {"00000000-0000-4000-8000-000000000001", "Same."},
                                             {"00000000-0000-4000-8000-000000000003", "Same."}}));
    }
}

// The Saved item supplies the base document and its versions, and the local job of the same id
// then overrides the fields and adds its own texts. Such a merged list is sorted by time, unlike
// that of a Saved item on its own.
TEST(MakeDocuments, ALocalJobIsLaidOverItsSavedDocument) {
    DecryptedExportItem saved = savedItem();
    // The Saved item has a transcription stage so that there is something to clear. The local job
    // has no stage metadata, and the merged document ends up without processing.
    saved.transcriptionProvenance = stage(PipelineExecutionLocation::cloud, 1, 2);
    saved.versions = {savedVersion("00000000-0000-4000-8000-0000000000A1", "raw", 1772355601000, "the words"),
                      savedVersion("00000000-0000-4000-8000-0000000000A2", "cleaned", 1772355900000, "The words.")};
    LocalExportItem local = localItem();
    local.job.retention = OutboxJob::Retention::saved;
    local.job.state = OutboxJob::State::cleaning;  // no delivery, no stage metadata
    // This is a little over a second before the Saved item's 09:00:00.123, so the check below can
    // tell which of the two was taken.
    local.job.createdAt = at("2026-03-01T08:59:59Z");
    local.raw = "the words";        // same kind and text as the Saved raw: not added
    local.cleaned = "The words!";   // a different text: added

    const ExportDocument document = only(DataExportService::makeDocuments({local}, {saved}));

    EXPECT_EQ(document.createdAt, local.job.createdAt);
    EXPECT_EQ(document.state, "cleaning");
    EXPECT_EQ(document.deliveredAt, std::nullopt);  // the local value wins, even when absent
    EXPECT_EQ(document.processing, std::nullopt);
    // Sorted by time: the Saved raw (09:00:01), then at 09:05:00 the Saved clean text and the local
    // one (dated by the job's last change); equal times keep the Saved version first.
    EXPECT_EQ(idsAndTexts(document), (std::vector<std::pair<std::string, std::string>>{
                                         {"00000000-0000-4000-8000-0000000000a1", "the words"},
                                         {"00000000-0000-4000-8000-0000000000a2", "The words."},
                                         {"local-cleaned", "The words!"}}));
}

// The map's key order has to agree with sorting the ids as upper-case text, because whoever walks
// the documents gets them in that order. The ids are given unsorted and include neighbors on
// either side of the step from digit 9 to letter A, such as 00000009 and 0000000A.
TEST(MakeDocuments, DocumentsIterateInTheOrderOfTheUpperCaseIds) {
    const std::vector<Uuid> ids{uuid("A0000000-0000-4000-8000-000000000000"), uuid("00000000-0000-4000-8000-000000000000"),
                                uuid("9FFFFFFF-0000-4000-8000-000000000000"), uuid("0000000A-0000-4000-8000-000000000000"),
                                uuid("00000009-0000-4000-8000-000000000000")};
    std::vector<LocalExportItem> local;
    for (const Uuid& id : ids) local.push_back(localItem(id));
    std::vector<std::string> keys;
    for (const auto& [id, document] : DataExportService::makeDocuments(local, {})) keys.push_back(id.upperString());
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // The comparison above would also hold for an empty or shortened list, so the count confirms
    // that no document was lost.
    EXPECT_EQ(keys.size(), ids.size());
}

}  // namespace
}  // namespace orvane
