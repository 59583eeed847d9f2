/*
 * Pins down the stored JSON form of an outbox job and of a chunk checkpoint. One fully set job is
 * compared with its exact file text, and the remaining job file tests mostly start from a minimal
 * document, change one thing and check the decoded job or the exact decode error. Together they
 * fix which keys are required, what an absent or null key becomes, which old or invalid values are
 * replaced, and which make the whole record fail. Writing is checked as well, because a job that
 * is read must be storable again without losing what the reader did not recognise.
 */
#include "outbox/OutboxJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/UnicodeText.h"

using namespace orvane;
using Reason = OutboxJob::ProcessingReason;
using SyncState = OutboxTextVersion::SyncState;

namespace {

// Dereferences the parse result without a check, so it is meant for well-formed literals only.
Date at(const char* iso) { return *parseIso8601(iso); }

// A delivered Saved job with every field set, and the exact file it is stored as.
OutboxJob fullJob() {
    // This job and kFullJobFile describe the same record and must be changed together. A new
    // stored field belongs in both, or the golden test no longer covers it.
    OutboxJob job;
    // Given in lower case here but expected in upper case in the file, so the golden text also
    // fixes how IDs are written. The version's file name further down is plain text and keeps its
    // lower case.
    job.id = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    job.createdAt = at("2026-03-01T10:00:00Z");
    job.updatedAt = at("2026-03-01T10:00:42Z");
    job.audioFilename = "audio.m4a";
    job.rawTranscriptFilename = "raw.txt";
    job.cleanedTextFilename = "cleaned.txt";
    job.retention = OutboxJob::Retention::saved;
    job.requestedOutput = OutboxJob::RequestedOutput::reduce;
    job.processingPrivacy = ProcessingPrivacy::automatic;
    job.localeIdentifier = "pt_BR";
    job.routingPolicyVersion = "cloud-v7";
    // The languages are listed as pt, en, while the file has en, pt. The written order is
    // therefore sorted and does not depend on how the policy was filled in.
    job.routingPolicy = PipelineRoutingPolicy{"cloud-v7", {"pt", "en"}, 4000};
    job.state = OutboxJob::State::delivered;
    job.retryCount = 2;
    job.nextAttemptAt = at("2026-03-01T10:00:20Z");
    job.deliveredAt = at("2026-03-01T10:00:42Z");
    job.localAudioPurgedAt = at("2026-03-02T10:00:42Z");
    job.failureStage = OutboxJob::FailureStage::cleanup;
    job.processingReason = Reason::connection;
    job.allowsExpensiveNetworkUpload = true;
    // 12.5 has an exact binary form, so its written text does not depend on rounding.
    job.durationSeconds = 12.5;
    job.baseSyncState = SyncState::pending;
    OutboxTextVersion version;
    version.id = *Uuid::parse("a1b2c3d4-0000-4000-8000-000000000001");
    version.kind = OutboxTextVersion::Kind::reduced;
    version.createdAt = at("2026-03-01T10:00:42Z");
    version.filename = "version-a1b2c3d4-0000-4000-8000-000000000001.txt";
    // The missing prompt version is written as an explicit null inside a provenance, whereas a
    // missing optional of the job itself leaves no key at all.
    version.provenance = PipelineVersionProvenance{"acme", "small-1", std::nullopt, "p1"};
    version.syncState = SyncState::pending;
    job.textVersions = {version};
    job.transcriptionMetadata =
        OutboxStageMetadata{PipelineExecutionLocation::cloud, {{"acme", "stt-2", "p1", std::string("t3")}}, {900, 1200}};
    // An empty list of model snapshots together with a provider time of 0 shows that empty and
    // zero values are written out and not dropped as if absent.
    job.cleanupMetadata = OutboxStageMetadata{PipelineExecutionLocation::onDevice, {}, {0, 300}};
    job.cleanupFallback = PipelineCleanupFallback::moreLiteral;
    return job;
}

// Compared character by character: keys in alphabetical order at each level, two spaces of
// indentation, and no line break after the last brace. Reformatting this literal breaks the golden
// test even when the JSON means the same.
const char* kFullJobFile = R"({
  "allowsExpensiveNetworkUpload": true,
  "audioFilename": "audio.m4a",
  "baseSyncState": "pending",
  "cleanedTextFilename": "cleaned.txt",
  "cleanupFallback": "moreLiteral",
  "cleanupMetadata": {
    "executionLocation": "onDevice",
    "modelSnapshots": [],
    "timing": {
      "providerMs": 0,
      "totalMs": 300
    }
  },
  "createdAt": "2026-03-01T10:00:00Z",
  "deliveredAt": "2026-03-01T10:00:42Z",
  "durationSeconds": 12.5,
  "failureStage": "cleanup",
  "id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
  "localAudioPurgedAt": "2026-03-02T10:00:42Z",
  "localeIdentifier": "pt_BR",
  "nextAttemptAt": "2026-03-01T10:00:20Z",
  "processingPrivacy": "automatic",
  "processingReason": "v1.connection",
  "rawTranscriptFilename": "raw.txt",
  "requestedOutput": "reduce",
  "retention": "saved",
  "retryCount": 2,
  "routingPolicy": {
    "eligibleLanguageCodes": [
      "en",
      "pt"
    ],
    "maximumLocalCleanupTokens": 4000,
    "version": "cloud-v7"
  },
  "routingPolicyVersion": "cloud-v7",
  "state": "delivered",
  "textVersions": [
    {
      "createdAt": "2026-03-01T10:00:42Z",
      "filename": "version-a1b2c3d4-0000-4000-8000-000000000001.txt",
      "id": "A1B2C3D4-0000-4000-8000-000000000001",
      "kind": "reduced",
      "provenance": {
        "model": "small-1",
        "policyVersion": "p1",
        "promptVersion": null,
        "provider": "acme"
      },
      "syncState": "pending"
    }
  ],
  "transcriptionMetadata": {
    "executionLocation": "cloud",
    "modelSnapshots": [
      {
        "model": "stt-2",
        "policyVersion": "p1",
        "promptVersion": "t3",
        "provider": "acme"
      }
    ],
    "timing": {
      "providerMs": 900,
      "totalMs": 1200
    }
  },
  "updatedAt": "2026-03-01T10:00:42Z"
})";

// The six keys every reader requires, plus the two required later.
Json minimalJson(const char* state = "waitingForNetwork") {
    // Leaves out all the optional keys, so a decoded job shows the defaults, and a test that adds
    // or removes one key sees the effect of that key alone.
    return Json{{"id", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                {"createdAt", "2026-03-01T10:00:00Z"},
                {"updatedAt", "2026-03-01T10:00:00Z"},
                {"audioFilename", "audio.m4a"},
                {"rawTranscriptFilename", "raw.txt"},
                {"cleanedTextFilename", "cleaned.txt"},
                {"state", state},
                {"retryCount", 0}};
}

// Turns the outcome into one string, "key: description", so a table can state it in full. The key
// is the one that failed, even when nested: a bad kind inside textVersions reports "kind". The
// result "decoded" makes an unexpected success readable, and an exception of another type passes
// through and fails the test.
std::string decodeFailure(const Json& document) {
    try {
        OutboxJob::fromJson(document);
    } catch (const JsonDecodeError& error) {
        return error.key() + ": " + error.description();
    }
    return "decoded";
}

}  // namespace

TEST(OutboxJobFile, GoldenFileIsWrittenExactlyAndReadBack) {
    // Both directions are compared with fixed data. A round trip alone would pass if the writer
    // and the reader shared the same mistake.
    EXPECT_EQ(fullJob().encodeJson(), kFullJobFile);
    EXPECT_EQ(OutboxJob::decodeJson(kFullJobFile), fullJob());
}

TEST(OutboxJobFile, AbsentKeysTakeTheirDefaults) {
    OutboxJob job = OutboxJob::fromJson(minimalJson());
    EXPECT_EQ(job.retention, OutboxJob::Retention::notSaved);
    EXPECT_EQ(job.requestedOutput, OutboxJob::RequestedOutput::clean);
    EXPECT_EQ(job.processingPrivacy, ProcessingPrivacy::onDeviceOnly);
    // This default comes from the machine at the time of reading, so it is compared with the
    // function and not with a literal.
    EXPECT_EQ(job.localeIdentifier, currentLocaleIdentifier());
    EXPECT_EQ(job.routingPolicyVersion, "apple-local-v1");
    EXPECT_EQ(job.routingPolicy, PipelineRoutingPolicy::builtIn());
    EXPECT_FALSE(job.allowsExpensiveNetworkUpload);
    EXPECT_EQ(job.baseSyncState, SyncState::notApplicable);
    EXPECT_TRUE(job.textVersions.empty());
    // An optional left empty must stay empty, not become a zero date or duration. The nine are
    // checked in one expression, so a failure does not say which one was set.
    EXPECT_FALSE(job.nextAttemptAt || job.deliveredAt || job.localAudioPurgedAt || job.failureStage ||
                 job.processingReason || job.durationSeconds || job.transcriptionMetadata || job.cleanupMetadata ||
                 job.cleanupFallback);

    // Null counts as absent for every optional key.
    Json nulls = minimalJson();
    // Keep this list in step with the optional keys of the job. Comparing whole jobs afterwards
    // means that a null handled differently from an absent key is noticed whichever field it
    // affects.
    for (const char* key : {"retention", "requestedOutput", "processingPrivacy", "localeIdentifier", "routingPolicyVersion",
                            "routingPolicy", "nextAttemptAt", "deliveredAt", "localAudioPurgedAt", "failureStage",
                            "processingReason", "allowsExpensiveNetworkUpload", "durationSeconds", "baseSyncState",
                            "textVersions", "transcriptionMetadata", "cleanupMetadata", "cleanupFallback"})
        nulls[key] = nullptr;
    EXPECT_EQ(OutboxJob::fromJson(nulls), job);
}

TEST(OutboxJobFile, AbsentBaseSyncStateFollowsStateAndRetention) {
    struct Case { const char* state; const char* retention; SyncState expected; };
    // Only a job that is both delivered and saved is taken as synced. The same state with
    // "notSaved", or "saved" while still cleaning, gives notApplicable, so neither condition is
    // enough alone.
    const Case cases[] = {
        {"delivered", "saved", SyncState::synced},
        {"delivered", "notSaved", SyncState::notApplicable},
        {"delivered", "incognito", SyncState::notApplicable},
        {"cleaning", "saved", SyncState::notApplicable},
    };
    for (const auto& c : cases) {
        // The document has no baseSyncState key, which is what makes the reader derive it; a
        // stored value would be taken as it is.
        Json doc = minimalJson(c.state);
        doc["retention"] = c.retention;
        EXPECT_EQ(OutboxJob::fromJson(doc).baseSyncState, c.expected) << c.state << " " << c.retention;
    }
}

TEST(OutboxJobFile, LegacyNoSpeechStageReadsAsTranscription) {
    struct Case { std::optional<const char*> storedReason; Reason expected; };
    // The old stage always turns into transcription, but the reason is filled in only where none
    // is stored. With no reason the result is noSpeechDetected; with "v1.connection" or the
    // unrecognised "v9.later" the stored one wins, so nothing recorded is overwritten.
    const Case cases[] = {
        {std::nullopt, Reason::noSpeechDetected},
        {"v1.connection", Reason::connection},
        {"v9.later", Reason::unknown("v9.later")},
    };
    for (const auto& c : cases) {
        Json doc = minimalJson();
        doc["failureStage"] = "noSpeech";
        if (c.storedReason) doc["processingReason"] = *c.storedReason;
        OutboxJob job = OutboxJob::fromJson(doc);
        EXPECT_EQ(job.failureStage, OutboxJob::FailureStage::transcription);
        EXPECT_EQ(job.processingReason, c.expected);
        // Writing uses the current form, so after one read and write the old stage name is gone
        // from the record and the reason is stored explicitly.
        Json written = job.toJson();
        EXPECT_EQ(written["failureStage"], "transcription");
        EXPECT_EQ(written["processingReason"], c.expected.storedString());
    }
}

TEST(OutboxJobFile, FailureStageAcceptsOnlyItsRawValues) {
    // Walks the table that the code itself uses, so a stage added there is covered without a
    // change here.
    for (const auto& [stage, raw] : kOutboxJobFailureStageRawValues.cases()) {
        Json doc = minimalJson();
        doc["failureStage"] = raw;
        EXPECT_EQ(OutboxJob::fromJson(doc).failureStage, stage);
    }
    // Matching is exact: a different case is refused, and so is "noSpeechDetected", which names a
    // reason and not a stage. Unlike an unknown reason, an unknown stage fails the record.
    for (const char* bad : {"nospeech", "Capture", "", "noSpeechDetected"}) {
        Json doc = minimalJson();
        doc["failureStage"] = bad;
        EXPECT_EQ(decodeFailure(doc), std::string("failureStage: Unknown outbox failure stage: ") + bad);
    }
}

TEST(OutboxJobFile, UnknownProcessingReasonsAreWrittenBackUnchanged) {
    // None of these is trimmed or brought to another case before matching: "V1.QUEUED" and "
    // v1.queued" stay unknown and are written back as they were read. That way a reason the reader
    // does not recognise survives being stored again.
    for (const char* text : {"v2.battery-low", "queued", "", "V1.QUEUED", " v1.queued"}) {
        Json doc = minimalJson();
        doc["processingReason"] = text;
        OutboxJob job = OutboxJob::fromJson(doc);
        ASSERT_TRUE(job.processingReason);
        EXPECT_TRUE(job.processingReason->isUnknown()) << text;
        EXPECT_EQ(OutboxJob::decodeJson(job.encodeJson()).toJson()["processingReason"], text);
    }
    // Checks each named reason in both directions, from stored text to name and back, so two
    // entries sharing a text or a mismatch in the table would show.
    for (const auto& [named, stored] : kOutboxJobProcessingReasonStoredStrings.cases()) {
        Reason reason = Reason::fromStoredString(stored);
        EXPECT_EQ(reason.named(), named);
        EXPECT_EQ(reason.storedString(), stored);
        // An unknown reason never equals a named case, even with its stored text.
        EXPECT_NE(Reason::unknown(std::string(stored)), reason);
    }
    // Unknown reasons compare as Unicode text.
    EXPECT_EQ(Reason::unknown("v2.caf\u00e9"), Reason::unknown("v2.cafe\u0301"));
    // Equal reasons must have equal hashes, or an unordered container could hold both spellings.
    // Here the first text has é as one code point and the second as e followed by a combining
    // accent.
    EXPECT_EQ(std::hash<Reason>{}(Reason::unknown("v2.caf\u00e9")), std::hash<Reason>{}(Reason::unknown("v2.cafe\u0301")));
    Json number = minimalJson();
    // Tolerance covers unknown text only; a value of another JSON type still fails the record.
    number["processingReason"] = 3;
    EXPECT_EQ(decodeFailure(number), "processingReason: Expected a string but found number");
}

TEST(OutboxJobFile, RoutingPolicyIsReplacedUnlessValidForTheJobsVersion) {
    const Json valid = {{"version", "cloud-v7"}, {"eligibleLanguageCodes", {"en"}}, {"maximumLocalCleanupTokens", 10}};
    // Takes the policy by value and returns the changed copy, so calls can be nested and the
    // shared valid document stays as it is.
    auto with = [](Json policy, std::string field, Json value) {
        policy[field] = value;
        return policy;
    };
    const PipelineRoutingPolicy stored{"cloud-v7", {"en"}, 10};
    const PipelineRoutingPolicy builtIn = PipelineRoutingPolicy::builtIn();
    // An empty jobVersion or policy means that the key is left out of the document. An empty
    // expected means that the job ends up with no policy, which is different from getting the
    // built-in one.
    struct Case {
        std::string name;
        std::optional<std::string> jobVersion;
        std::optional<Json> policy;
        std::optional<PipelineRoutingPolicy> expected;
    };
    // A stored policy is kept if its version equals the job's and its contents are valid.
    // Otherwise the job's version decides: "apple-local-v1" gets the built-in policy, any other
    // version gets none. So the cloud-v7 policy on an apple-local-v1 job becomes the built-in one,
    // and on a cloud-v8 job it is dropped.
    const Case cases[] = {
        {"matching and valid", "cloud-v7", valid, stored},
        {"absent, built-in version", "apple-local-v1", std::nullopt, builtIn},
        {"absent, absent version", std::nullopt, std::nullopt, builtIn},
        {"absent, other version", "cloud-v7", std::nullopt, std::nullopt},
        {"other version, built-in job version", "apple-local-v1", valid, builtIn},
        {"other version", "cloud-v8", valid, std::nullopt},
        {"no languages, built-in", "apple-local-v1", with(with(valid, "eligibleLanguageCodes", Json::array()), "version", "apple-local-v1"), builtIn},
        {"no languages", "cloud-v7", with(valid, "eligibleLanguageCodes", Json::array()), std::nullopt},
        {"zero tokens", "cloud-v7", with(valid, "maximumLocalCleanupTokens", 0), std::nullopt},
        {"bad version text", "cloud v7", with(valid, "version", "cloud v7"), std::nullopt},
        {"bad language code", "cloud-v7", with(valid, "eligibleLanguageCodes", {"EN"}), std::nullopt},
    };
    for (const auto& c : cases) {
        Json doc = minimalJson();
        if (c.jobVersion) doc["routingPolicyVersion"] = *c.jobVersion;
        if (c.policy) doc["routingPolicy"] = *c.policy;
        OutboxJob job = OutboxJob::fromJson(doc);
        EXPECT_EQ(job.routingPolicy, c.expected) << c.name;
        // The job's own version text is kept even when the policy is dropped: "cloud v7" is not a
        // valid policy version, yet it is still what the job reports.
        EXPECT_EQ(job.routingPolicyVersion, c.jobVersion.value_or("apple-local-v1")) << c.name;
    }
    // A stored policy lacking one of its own keys fails the record instead of being replaced.
    Json lacking = minimalJson();
    lacking["routingPolicyVersion"] = "apple-local-v1";
    lacking["routingPolicy"] = {{"version", "apple-local-v1"}, {"eligibleLanguageCodes", {"en"}}};
    EXPECT_EQ(decodeFailure(lacking), "maximumLocalCleanupTokens: No value associated with key");
}

TEST(OutboxJobFile, TextVersionSyncStateFollowsProvenance) {
    // Has no promptVersion key, so these cases also show that a provenance can be read without
    // one.
    const Json provenance = {{"provider", "acme"}, {"model", "m"}, {"policyVersion", "p"}};
    struct Case { bool withProvenance; std::optional<const char*> stored; SyncState expected; };
    // Provenance decides first. Without it the state is localOnly whatever was stored, so "synced"
    // and "pending" are both overridden. With it the stored state is taken, and pending is used
    // when there is none.
    const Case cases[] = {
        {true, std::nullopt, SyncState::pending},
        {true, "synced", SyncState::synced},
        {true, "notApplicable", SyncState::notApplicable},
        {false, "synced", SyncState::localOnly},
        {false, "pending", SyncState::localOnly},
        {false, std::nullopt, SyncState::localOnly},
    };
    for (const auto& c : cases) {
        Json version = {{"id", "a1b2c3d4-0000-4000-8000-000000000001"},
                        {"kind", "correction"},
                        {"createdAt", "2026-03-01T10:00:00Z"},
                        {"filename", "version-a1b2c3d4-0000-4000-8000-000000000001.txt"}};
        if (c.withProvenance) version["provenance"] = provenance;
        if (c.stored) version["syncState"] = *c.stored;
        Json doc = minimalJson("delivered");
        doc["textVersions"] = Json::array({version});
        OutboxJob job = OutboxJob::fromJson(doc);
        // Fatal, since the checks below read element 0.
        ASSERT_EQ(job.textVersions.size(), 1u);
        EXPECT_EQ(job.textVersions[0].syncState, c.expected) << c.withProvenance << " " << c.stored.value_or("-");
        EXPECT_EQ(job.textVersions[0].provenance.has_value(), c.withProvenance);
    }
}

TEST(OutboxJobFile, DatesAreStoredInWholeSeconds) {
    OutboxJob job = fullJob();
    // The time becomes 10:00:42.250 but is written as 10:00:42, so the job read back differs from
    // the one in memory by a quarter of a second. Code that compares a held job with its stored
    // copy has to round with wholeSeconds first.
    job.updatedAt += std::chrono::milliseconds(250);
    OutboxJob reread = OutboxJob::decodeJson(job.encodeJson());
    EXPECT_NE(reread, job);
    EXPECT_EQ(reread.updatedAt, wholeSeconds(job.updatedAt));
    EXPECT_EQ(job.toJson()["updatedAt"], "2026-03-01T10:00:42Z");
    // Offsets and either case of UUID text are read; fractions are not ISO-8601 as stored here.
    Json doc = minimalJson();
    doc["createdAt"] = "2026-03-01T12:00:00+02:00";
    doc["id"] = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    OutboxJob offset = OutboxJob::fromJson(doc);
    // 12:00 at an offset of two hours is 10:00 UTC. The offset is applied while reading and is not
    // kept.
    EXPECT_EQ(offset.createdAt, at("2026-03-01T10:00:00Z"));
    EXPECT_EQ(offset.id, *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
}

TEST(OutboxJobFile, AbsentOptionalsLeaveNoKeyAndVersionsAreAlwaysWritten) {
    OutboxJob job = OutboxJob::fromJson(minimalJson());
    // Needed because the reader fills in the built-in policy for the default version, which would
    // otherwise add a routingPolicy key to the output.
    job.routingPolicy.reset();
    Json written = job.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // Sixteen keys: the eight of the minimal document and eight more whose defaults are written
    // out. Once saved, such a job no longer depends on the defaults; the locale, for example, is
    // fixed at the value it had when first read.
    EXPECT_EQ(keys, (std::vector<std::string>{"allowsExpensiveNetworkUpload", "audioFilename", "baseSyncState",
                                              "cleanedTextFilename", "createdAt", "id", "localeIdentifier",
                                              "processingPrivacy", "rawTranscriptFilename", "requestedOutput",
                                              "retention", "retryCount", "routingPolicyVersion", "state", "textVersions",
                                              "updatedAt"}));
    EXPECT_EQ(written["textVersions"], Json::array());
}

TEST(OutboxJobFile, NonFiniteDurationFailsTheWrite) {
    // JSON has no notation for infinity or NaN. Failing the write keeps a file from being produced
    // that could not be read again.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        OutboxJob job = fullJob();
        job.durationSeconds = bad;
        EXPECT_THROW(job.encodeJson(), std::invalid_argument);
    }
    // A number beyond the double range would read as infinity and could never be written back.
    Json doc = minimalJson();
    std::string text = doc.dump();
    // The number is spliced into the text just before the closing brace, because a Json value
    // holds a double and could not carry 1e400, which lies beyond the largest double of about
    // 1.8e308.
    text.insert(text.size() - 1, R"(,"durationSeconds":1e400)");
    EXPECT_THROW(OutboxJob::decodeJson(text), JsonDecodeError);
}

TEST(OutboxJobFile, MalformedRecordsFailAsAWhole) {
    // Each change is applied to a fresh minimal document, so the expected error has one cause and
    // the order of the cases does not matter.
    struct Case { std::string name; std::function<void(Json&)> change; std::string expected; };
    // A required key distinguishes absent from null in its message, as the first two cases show,
    // while optional keys accept both. For nested records the expected key is the inner one, such
    // as "timing" and not "transcriptionMetadata". One bad part is enough to fail the job: it is
    // not returned with the part left out.
    const Case cases[] = {
        {"missing id", [](Json& d) { d.erase("id"); }, "id: No value associated with key"},
        {"null createdAt", [](Json& d) { d["createdAt"] = nullptr; }, "createdAt: Found null value"},
        {"missing state", [](Json& d) { d.erase("state"); }, "state: No value associated with key"},
        {"missing retryCount", [](Json& d) { d.erase("retryCount"); }, "retryCount: No value associated with key"},
        {"fractional retryCount", [](Json& d) { d["retryCount"] = 1.5; }, "retryCount: Number is not a whole signed 64-bit integer"},
        {"bad id", [](Json& d) { d["id"] = "../etc"; }, "id: Attempted to decode UUID from invalid UUID string."},
        {"bad date", [](Json& d) { d["updatedAt"] = "yesterday"; }, "updatedAt: Expected date string to be ISO8601-formatted."},
        {"date beyond the representable range", [](Json& d) { d["createdAt"] = "1013-03-01T10:00:00Z"; }, "createdAt: Expected date string to be ISO8601-formatted."},
        {"fractional date", [](Json& d) { d["nextAttemptAt"] = "2026-03-01T10:00:00.5Z"; }, "nextAttemptAt: Expected date string to be ISO8601-formatted."},
        {"unknown state", [](Json& d) { d["state"] = "paused"; }, "state: Cannot initialize from invalid raw value paused"},
        {"unknown retention", [](Json& d) { d["retention"] = "forever"; }, "retention: Cannot initialize from invalid raw value forever"},
        {"unknown privacy", [](Json& d) { d["processingPrivacy"] = "cloudOnly"; }, "processingPrivacy: Cannot initialize from invalid raw value cloudOnly"},
        {"unknown fallback", [](Json& d) { d["cleanupFallback"] = "summary"; }, "cleanupFallback: Cannot initialize from invalid raw value summary"},
        {"unknown base state", [](Json& d) { d["baseSyncState"] = "uploaded"; }, "baseSyncState: Cannot initialize from invalid raw value uploaded"},
        {"wrong flag type", [](Json& d) { d["allowsExpensiveNetworkUpload"] = "yes"; }, "allowsExpensiveNetworkUpload: Expected a Boolean but found string"},
        {"versions not an array", [](Json& d) { d["textVersions"] = Json::object(); }, "textVersions: Expected an array but found object"},
        {"unknown version kind", [](Json& d) {
             // The braces nest as array, object, then key and value pairs, so this is a list with
             // a single version object.
             d["textVersions"] = Json::array({{{"id", "a1b2c3d4-0000-4000-8000-000000000001"}, {"kind", "summary"},
                                               {"createdAt", "2026-03-01T10:00:00Z"}, {"filename", "v.txt"}}});
         }, "kind: Cannot initialize from invalid raw value summary"},
        {"unknown version sync state without provenance", [](Json& d) {
             // Without provenance a valid state would be replaced by localOnly anyway, yet an
             // unknown one still fails. The value is therefore checked even where it would not be
             // used.
             d["textVersions"] = Json::array({{{"id", "a1b2c3d4-0000-4000-8000-000000000001"}, {"kind", "reduced"},
                                               {"createdAt", "2026-03-01T10:00:00Z"}, {"filename", "v.txt"},
                                               {"syncState", "later"}}});
         }, "syncState: Cannot initialize from invalid raw value later"},
        {"unknown location", [](Json& d) {
             d["cleanupMetadata"] = {{"executionLocation", "edge"}, {"modelSnapshots", Json::array()},
                                     {"timing", {{"providerMs", 1}, {"totalMs", 2}}}};
         }, "executionLocation: Cannot initialize from invalid raw value edge"},
        {"metadata without timing", [](Json& d) {
             d["transcriptionMetadata"] = {{"executionLocation", "cloud"}, {"modelSnapshots", Json::array()}};
         }, "timing: No value associated with key"},
    };
    for (const auto& c : cases) {
        Json doc = minimalJson();
        c.change(doc);
        EXPECT_EQ(decodeFailure(doc), c.expected) << c.name;
    }
    // Text that breaks off and a root that is not an object raise the same error type as a bad
    // field, so a caller needs one handler for unreadable files.
    EXPECT_THROW(OutboxJob::decodeJson("{\"id\":"), JsonDecodeError);
    EXPECT_THROW(OutboxJob::decodeJson("[]"), JsonDecodeError);
    // Unknown keys are ignored.
    Json extra = minimalJson();
    // A key the reader does not know changes nothing, so a record with additional fields can still
    // be read. That tolerance is for keys only: an unknown state or retention in a known key fails
    // above.
    extra["futureField"] = {1, 2};
    EXPECT_EQ(OutboxJob::fromJson(extra), OutboxJob::fromJson(minimalJson()));
}

TEST(OutboxJobEquality, ComparesStringsCanonically) {
    OutboxJob a = fullJob(), b = fullJob();
    // The two spellings differ in bytes but are the same text in Unicode terms, one with a
    // composed é and one with a combining accent. Equality of jobs must treat them alike.
    a.localeIdentifier = "caf\u00e9";
    b.localeIdentifier = "cafe\u0301";
    EXPECT_EQ(a, b);
    // Adds a third language to b only, which shows that equality reaches into the policy. The
    // change to c below does the same for a provenance nested in a text version.
    b.routingPolicy->eligibleLanguageCodes = {"en", "pt", "es"};
    EXPECT_NE(a, b);
    OutboxJob c = fullJob();
    c.textVersions[0].provenance->promptVersion = "x";
    EXPECT_NE(c, fullJob());
}

TEST(OutboxChunkCheckpointFile, WritesMetadataOnlyWhenPresent) {
    OutboxChunkCheckpoint bare{"hello", std::nullopt};
    // Without metadata the key is left out altogether and not written as null. The exact text also
    // fixes the indentation, as the golden job file does.
    EXPECT_EQ(bare.encodeJson(), "{\n  \"raw\": \"hello\"\n}");
    OutboxChunkCheckpoint full{"hi", OutboxStageMetadata{PipelineExecutionLocation::cloud, {}, {1, 2}}};
    EXPECT_EQ(OutboxChunkCheckpoint::decodeJson(full.encodeJson()), full);
    // Reading accepts an explicit null as no metadata, although the writer does not produce it.
    // The raw text has no such default, so leaving it out fails the checkpoint.
    EXPECT_EQ(OutboxChunkCheckpoint::decodeJson(R"({"raw":"x","metadata":null})"), (OutboxChunkCheckpoint{"x", std::nullopt}));
    EXPECT_THROW(OutboxChunkCheckpoint::decodeJson(R"({"metadata":null})"), JsonDecodeError);
    // The wire form keeps the declaration order of the stage metadata.
    EXPECT_EQ(toCompactJson(full.metadata->toJson()),
              R"({"executionLocation":"cloud","modelSnapshots":[],"timing":{"providerMs":1,"totalMs":2}})");
}
