/*
 * Exercises the JSON form of the pipeline records in both directions. Provenance records and
 * request bodies are written with a fixed member order, while transcription, cleanup and transform
 * results are decoded from text. A result record fails as a whole with JsonDecodeError, whereas an
 * error envelope that cannot be used simply yields nothing. Many bodies are spliced together from
 * the shared snapshot and timing fragments, so that a case varies just the member it is about.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Json.h"
#include "pipeline/records/APIErrorEnvelope.h"
#include "pipeline/records/PipelineProcessingRecords.h"

using namespace orvane;

namespace {

// Each fragment is a whole JSON object and can be spliced in as a member value.
const std::string kSnapshot = R"({"provider":"p","model":"m","policyVersion":"pv","promptVersion":"v3"})";
const std::string kTiming = R"({"providerMs":120,"totalMs":340})";

// The extra text lands between raw and modelSnapshot, so it must be empty or end with its own
// comma: "language":1, gives {"raw":"hello there","language":1,"modelSnapshot":... and still
// parses.
std::string transcription(const std::string& extra) {
    return R"({"raw":"hello there",)" + extra + R"("modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming + "}";
}

}  // namespace

TEST(ProvenanceRecords, WriteAnAbsentPromptVersionAsNullInTheirOwnMemberOrder) {
    PipelineModelSnapshot snapshot{"p", "m", "pv", std::nullopt};
    EXPECT_EQ(toCompactJson(snapshot.toJson()), R"({"provider":"p","model":"m","policyVersion":"pv","promptVersion":null})");
    EXPECT_EQ(PipelineModelSnapshot::fromJson(parseJson(toCompactJson(snapshot.toJson()))), snapshot);
    // Reading accepts a missing promptVersion as well as a null one, although writing gives null.
    EXPECT_EQ(PipelineModelSnapshot::fromJson(parseJson(R"({"provider":"p","model":"m","policyVersion":"pv"})")), snapshot);

    // The last two members are swapped compared with PipelineModelSnapshot, in the initialiser as
    // in the JSON. With both values given, a mix-up would still compile, since either position
    // takes a string.
    PipelineVersionProvenance provenance{"p", "m", std::nullopt, "pv"};
    EXPECT_EQ(toCompactJson(provenance.toJson()), R"({"provider":"p","model":"m","promptVersion":null,"policyVersion":"pv"})");
    EXPECT_EQ(PipelineVersionProvenance::fromJson(parseJson(toCompactJson(provenance.toJson()))), provenance);
    EXPECT_EQ(PipelineVersionProvenance::fromJson(parseJson(R"({"provider":"p","model":"m","policyVersion":"pv"})")),
              provenance);
}

TEST(ProvenanceRecords, CompareStringsByCanonicalEquivalenceAndOptionalsStrictly) {
    // One string holds the single code point U+00E9, the other a plain e followed by the combining
    // accent U+0301. The bytes differ, but the text is canonically equivalent, so the records must
    // be equal.
    PipelineModelSnapshot precomposed{"caf\xC3\xA9", "m", "pv", "v1"};
    PipelineModelSnapshot decomposed{"cafe\xCC\x81", "m", "pv", "v1"};
    EXPECT_EQ(precomposed, decomposed);
    // An empty promptVersion is a value and an absent one is not, so they differ. Letter case
    // counts too.
    EXPECT_NE((PipelineModelSnapshot{"p", "m", "pv", ""}), (PipelineModelSnapshot{"p", "m", "pv", std::nullopt}));
    EXPECT_NE((PipelineModelSnapshot{"p", "m", "pv", "a"}), (PipelineModelSnapshot{"p", "m", "pv", "A"}));
}

TEST(TranscriptionRecord, ReadsOptionalMembersAsAbsentWhenMissingOrNull) {
    // The first pass leaves both members out, the second gives them as null.
    for (const std::string& extra : {std::string(), std::string(R"("durationSeconds":null,"language":null,)")}) {
        auto t = decodeRecord<PipelineTranscription>(transcription(extra));
        EXPECT_EQ(t.raw, "hello there");
        EXPECT_FALSE(t.durationSeconds) << extra;
        EXPECT_FALSE(t.language) << extra;
        EXPECT_EQ(t.modelSnapshot, (PipelineModelSnapshot{"p", "m", "pv", "v3"}));
        EXPECT_EQ(t.timing, (PipelineTimingMetadata{120, 340}));
    }
    // The JSON number 12 has no fraction, yet it is accepted for a member that holds fractional
    // seconds.
    auto whole = decodeRecord<PipelineTranscription>(transcription(R"("durationSeconds":12,"language":"en",)"));
    EXPECT_EQ(whole.durationSeconds, 12.0);
    EXPECT_EQ(whole.language, "en");
}

TEST(TranscriptionRecord, IgnoresUnknownMembersAtEveryLevel) {
    // Unknown members sit at the top level, in the snapshot and in the timing, with array, object
    // and number values. A server can therefore add members without breaking this decoder.
    const std::string body =
        R"({"apiVersion":"v1","raw":"x","extra":[1,2],"modelSnapshot":{"provider":"p","model":"m","policyVersion":"pv",)"
        R"("weights":{"a":1}},"timing":{"providerMs":1,"totalMs":2,"queueMs":3}})";
    auto t = decodeRecord<PipelineTranscription>(body);
    EXPECT_EQ(t.raw, "x");
    EXPECT_FALSE(t.modelSnapshot.promptVersion);
    EXPECT_EQ(t.timing, (PipelineTimingMetadata{1, 2}));
}

TEST(ProcessingRecords, FailTheWholeDocumentOnAnyBrokenRule) {
    struct Case { const char* why; std::string body; };
    // These are member lists without the outer braces, so that each case can append its own
    // fallback or mode before closing the object.
    const std::string clean = R"("cleaned":"c","modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming;
    const std::string transform = R"("text":"t","modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming;
    // Optional members may be missing or null, but a value of the wrong type is still an error:
    // language 1 throws instead of reading as absent. The integer 9223372036854775808 is one more
    // than the largest int64, so it must be refused and not wrapped or rounded.
    const Case transcriptions[] = {
        {"raw missing", R"({"modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming + "}"},
        {"raw null", R"({"raw":null,"modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming + "}"},
        {"raw a number", R"({"raw":5,"modelSnapshot":)" + kSnapshot + R"(,"timing":)" + kTiming + "}"},
        {"language of the wrong type", transcription(R"("language":1,)")},
        {"durationSeconds a string", transcription(R"("durationSeconds":"12",)")},
        {"fractional providerMs",
         R"({"raw":"x","modelSnapshot":)" + kSnapshot + R"(,"timing":{"providerMs":12.5,"totalMs":1}})"},
        {"providerMs beyond int64",
         R"({"raw":"x","modelSnapshot":)" + kSnapshot + R"(,"timing":{"providerMs":9223372036854775808,"totalMs":1}})"},
        {"snapshot without model", R"({"raw":"x","modelSnapshot":{"provider":"p","policyVersion":"pv"},"timing":)" + kTiming + "}"},
        {"promptVersion a number",
         R"({"raw":"x","modelSnapshot":{"provider":"p","model":"m","policyVersion":"pv","promptVersion":2},"timing":)" + kTiming + "}"},
        {"timing missing", R"({"raw":"x","modelSnapshot":)" + kSnapshot + "}"},
        {"not an object", "[]"},
        {"not JSON", "raw: x"},
    };
    for (const auto& c : transcriptions)
        EXPECT_THROW(decodeRecord<PipelineTranscription>(c.body), JsonDecodeError) << c.why;

    // The fallback is required and its spelling is matched exactly, so "Raw" fails where "raw"
    // decodes.
    const Case cleans[] = {
        {"fallback missing", "{" + clean + "}"},
        {"fallback null", "{" + clean + R"(,"fallback":null})"},
        {"fallback unknown", "{" + clean + R"(,"fallback":"literal"})"},
        {"fallback in another case", "{" + clean + R"(,"fallback":"Raw"})"},
    };
    for (const auto& c : cleans) EXPECT_THROW(decodeRecord<PipelineCleanResult>(c.body), JsonDecodeError) << c.why;
    EXPECT_EQ(decodeRecord<PipelineCleanResult>("{" + clean + R"(,"fallback":"raw"})").fallback, PipelineCleanupFallback::raw);

    const Case transforms[] = {
        {"mode unknown", "{" + transform + R"(,"mode":"shorter"})"},
        {"mode missing", "{" + transform + "}"},
        {"mode not a string", "{" + transform + R"(,"mode":1})"},
    };
    for (const auto& c : transforms)
        EXPECT_THROW(decodeRecord<PipelineTransformResult>(c.body), JsonDecodeError) << c.why;
    // The same members with a known mode decode, so the failures above come from the mode alone.
    auto reduced = decodeRecord<PipelineTransformResult>("{" + transform + R"(,"mode":"reduce"})");
    EXPECT_EQ(reduced.mode, PipelineTransformMode::reduce);
    EXPECT_EQ(reduced.text, "t");
}

TEST(ProcessingRecords, EqualityCoversEveryMember) {
    auto base = decodeRecord<PipelineTranscription>(transcription(R"("durationSeconds":2.5,"language":"en",)"));
    auto other = base;
    EXPECT_EQ(base, other);
    // Each change starts from an unmodified copy of base, so a single member decides each
    // comparison.
    other.durationSeconds.reset();
    EXPECT_NE(base, other);
    other = base;
    other.timing.totalMs += 1;
    EXPECT_NE(base, other);
    other = base;
    // A trailing space makes the text different; comparison does not trim.
    other.raw = "hello there ";
    EXPECT_NE(base, other);

    // Canonical equivalence applies to the cleaned text as well, so these two differ only once the
    // fallback is changed.
    PipelineCleanResult clean{"Caf\xC3\xA9.", base.modelSnapshot, PipelineCleanupFallback::none, base.timing};
    PipelineCleanResult decomposed{"Cafe\xCC\x81.", base.modelSnapshot, PipelineCleanupFallback::none, base.timing};
    EXPECT_EQ(clean, decomposed);
    decomposed.fallback = PipelineCleanupFallback::moreLiteral;
    EXPECT_NE(clean, decomposed);
}

TEST(RequestBodies, WriteTheirMembersInOrderAndTextUnchanged) {
    // In the payload \n is a real line break, while in the raw literal it is the two-character
    // JSON escape. The leading spaces survive, so nothing is trimmed on the way to JSON.
    EXPECT_EQ(toCompactJson(CleanPayload{"  um, hello\n"}.toJson()), R"({"raw":"  um, hello\n"})");
    EXPECT_EQ(toCompactJson(TransformPayload{PipelineTransformMode::reduce, "Long text."}.toJson()),
              R"({"mode":"reduce","text":"Long text."})");
    EXPECT_EQ(toCompactJson(TransformPayload{PipelineTransformMode::moreLiteral, ""}.toJson()),
              R"({"mode":"moreLiteral","text":""})");
}

TEST(ErrorEnvelope, ReadsOnlyCompleteDetails) {
    auto noStage = APIErrorEnvelope::decode(R"({"error":{"code":"busy","retryable":true}})");
    // ASSERT stops the test here when decoding gave nothing, because the next lines dereference
    // the result.
    ASSERT_TRUE(noStage);
    EXPECT_EQ(noStage->error.code, "busy");
    EXPECT_TRUE(noStage->error.retryable);
    EXPECT_FALSE(noStage->error.stage);

    auto staged = APIErrorEnvelope::decode(R"({"error":{"code":"x","retryable":false,"stage":"cleanup","hint":1},"id":2})");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->error.stage, "cleanup");

    // None of these bodies may throw, not even the empty one or the HTML. A stage is optional, but
    // one of the wrong type spoils the whole envelope, just like a missing or mistyped code or
    // retryable.
    for (const char* body : {R"({"error":{"code":"busy"}})", R"({"code":"busy","retryable":true})",
                             R"({"error":{"code":"busy","retryable":"yes"}})", R"({"error":{"code":null,"retryable":true}})",
                             R"({"error":{"code":"busy","retryable":true,"stage":3}})", R"({"error":"busy"})", "", "<html>"})
        EXPECT_FALSE(APIErrorEnvelope::decode(body)) << body;
}
