/*
 * Checks how the results of separate chunks become one result again. Transcripts are stitched with
 * their overlap removed, the metadata of the chunks is merged, and cleaned segments are joined or
 * given up in favour of the source text. Two smaller groups cover when a saved chunk can be used
 * again and how its request key is formed. The builders snapshot, withMetadata and answer fill in
 * fixed values, so that each test spells out only what it varies. The tests share nothing but
 * constants and can run in any order.
 */
#include "processing/processor/ChunkTranscripts.h"

#include <gtest/gtest.h>

#include <limits>

#include "processing/processor/CloudCleanup.h"

namespace orvane {
namespace {

struct StitchCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> texts;
    std::string expected;
};

class StitchTest : public ::testing::TestWithParam<StitchCase> {};

TEST_P(StitchTest, JoinsChunkTranscripts) {
    EXPECT_EQ(stitchChunkTranscripts(GetParam().texts), GetParam().expected);
}

// An overlap is a run of words that ends one text and starts the next, compared without case,
// punctuation or Unicode composition; the first text's spelling stays. "at the station." and "At
// the station," share three words, so only "bring the tickets" is added. The run must have 2 to 12
// words: a single "soon" is kept twice, and so is a run of 13. The longest run counts: "a b a b"
// before "a b a b c" matches four words, where stopping at two would leave "a b" repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, StitchTest,
    ::testing::Values(
        StitchCase{"empty_list", {}, ""},
        StitchCase{"overlap_found_after_case_and_punctuation",
                   {"we will meet at the station.", "At the station, bring the tickets"},
                   "we will meet at the station. bring the tickets"},
        StitchCase{"one_word_overlap_stays", {"see you soon", "soon then"}, "see you soon soon then"},
        StitchCase{"empty_first", {"", "hello there"}, "hello there"},
        StitchCase{"empty_second", {"hello there", ""}, "hello there"},
        StitchCase{"line_breaks_become_spaces", {"one\ntwo  three", "four"}, "one two three four"},
        StitchCase{"longest_run_wins", {"a b a b", "a b a b c"}, "a b a b c"},
        StitchCase{"thirteen_words_are_not_removed",
                   {"x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 y"},
                   "x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 y"},
        StitchCase{"twelve_words_are_removed",
                   {"x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 y"},
                   "x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 y"},
        StitchCase{"canonical_equivalence_and_unicode_case",
                   {"um caf\xC3\xA9 \xC3\x89TAIT", "cafe\xCC\x81 \xC3\xA9tait bom"},
                   "um caf\xC3\xA9 \xC3\x89TAIT bom"},
        StitchCase{"three_chunks", {"a b c d", "c d e f", "e f g"}, "a b c d e f g"}),
    [](const auto& info) { return std::string(info.param.name); });

// Provider and policy are fixed, so two snapshots are equal exactly when model and prompt are.
PipelineModelSnapshot snapshot(const std::string& model, std::optional<std::string> prompt = std::nullopt) {
    return {"provider", model, "policy", std::move(prompt)};
}

// The two numbers are the provider's time and the total time, in the order in which the expected
// timings list them.
OutboxChunkCheckpoint withMetadata(std::string raw, PipelineModelSnapshot model, int64_t provider, int64_t total) {
    return {std::move(raw), OutboxStageMetadata{PipelineExecutionLocation::cloud, {std::move(model)}, {provider, total}}};
}

TEST(MergeChunkMetadata, SumsTimingAndKeepsDistinctSnapshotsInOrder) {
    // The blank fourth chunk counts for nothing: its model m9 and its 7s are left out, giving 100
    // + 50 + 1 = 151 and 900 + 400 + 1 = 1301.
    auto merged = mergeChunkMetadata({withMetadata("a", snapshot("m1"), 100, 900), withMetadata("b", snapshot("m1"), 50, 400),
                                      withMetadata("c", snapshot("m1", "p"), 1, 1), withMetadata("   ", snapshot("m9"), 7, 7)});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->executionLocation, PipelineExecutionLocation::cloud);
    // The second m1 is a duplicate and is dropped, but m1 with a prompt is a snapshot of its own.
    // The order is that of first appearance.
    EXPECT_EQ(merged->modelSnapshots, (std::vector<PipelineModelSnapshot>{snapshot("m1"), snapshot("m1", "p")}));
    EXPECT_EQ(merged->timing, (PipelineTimingMetadata{151, 1301}));
}

TEST(MergeChunkMetadata, AbsentWithoutTextOrWhenATextHasNoProvenance) {
    // White space alone counts as no text, so there is nothing to describe.
    EXPECT_FALSE(mergeChunkMetadata({OutboxChunkCheckpoint{"", std::nullopt}, OutboxChunkCheckpoint{" \n", std::nullopt}}));
    // One chunk with text but no metadata voids the whole result, since the merged metadata would
    // otherwise describe only part of the text.
    EXPECT_FALSE(mergeChunkMetadata({withMetadata("a", snapshot("m"), 1, 1), OutboxChunkCheckpoint{"b", std::nullopt}}));
    // An empty chunk without provenance does not take the others' provenance away.
    EXPECT_TRUE(mergeChunkMetadata({withMetadata("a", snapshot("m"), 1, 1), OutboxChunkCheckpoint{"", std::nullopt}}));
}

TEST(UsableCheckpoint, ProvenanceIsRequiredOnlyForTextOfSavedJobs) {
    const OutboxChunkCheckpoint bare{"text", std::nullopt};
    const OutboxChunkCheckpoint empty{"", std::nullopt};
    const auto full = withMetadata("text", snapshot("m"), 1, 1);
    // The second argument says whether the job is a saved one. With no checkpoint the answer is no
    // in either case that could arise from it.
    EXPECT_FALSE(isUsableCheckpoint(std::nullopt, false));
    EXPECT_TRUE(isUsableCheckpoint(bare, false));
    EXPECT_FALSE(isUsableCheckpoint(bare, true));
    // An empty chunk has no text to account for, so it can be used again even in a saved job.
    EXPECT_TRUE(isUsableCheckpoint(empty, true));
    EXPECT_TRUE(isUsableCheckpoint(full, true));
}

TEST(ChunkIdempotencyKey, LowerCaseJobCountAndIndex) {
    // Given in upper case on purpose: the key must hold the lower-case form, so that one job has
    // one key however its id was written.
    const Uuid id = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // The key ends with the number of chunks and then the index, so the same index under another
    // division of the audio gets another key.
    EXPECT_EQ(chunkIdempotencyKey(id, 2, 1), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-overlap-45s-v1-2-1");
    EXPECT_EQ(chunkIdempotencyKey(id, 14, 10), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-overlap-45s-v1-14-10");
}

PipelineCleanResult answer(std::string cleaned, PipelineCleanupFallback fallback, std::string model = "m",
                           PipelineTimingMetadata timing = {1, 2}) {
    return {std::move(cleaned), snapshot(model), fallback, timing};
}

// The halves together keep the figure 10 and the "not" of this source and lose only the "um"; the
// failing cases below leave out one or the other.
const std::string kSource = "so um the meeting is on monday at 10 and not on tuesday";
const std::string kFirstHalf = "So the meeting is on Monday at 10";
const std::string kSecondHalf = "and not on Tuesday.";

TEST(JoinCleanedSegments, ChoosesTextAndFallbackInOrder) {
    using F = PipelineCleanupFallback;
    struct Case {
        const char* name;
        std::vector<PipelineCleanResult> results;
        std::string cleaned;
        F fallback;
    };
    // A raw segment makes the whole result raw, and moreLiteral outranks none. The joined text is
    // then checked against the whole source, so segments that each report success can still fail
    // together: "on Tuesday" without its "not" gives back kSource.
    const std::vector<Case> cases = {
        {"all_none", {answer(kFirstHalf, F::none), answer(kSecondHalf, F::none)}, kFirstHalf + " " + kSecondHalf, F::none},
        {"one_more_literal", {answer(kFirstHalf, F::none), answer(kSecondHalf, F::moreLiteral)},
         kFirstHalf + " " + kSecondHalf, F::moreLiteral},
        {"one_raw_wins_before_joining", {answer(kFirstHalf, F::moreLiteral), answer(kSecondHalf, F::raw)}, kSource, F::raw},
        {"unfaithful_join_falls_back", {answer("So the meeting", F::none)}, kSource, F::raw},
        {"dropped_negation_falls_back", {answer("So the meeting is on Monday at 10 and on Tuesday.", F::moreLiteral)},
         kSource, F::raw},
        {"joined_text_is_trimmed", {answer("  " + kFirstHalf, F::none), answer(kSecondHalf + "\n", F::none)},
         kFirstHalf + " " + kSecondHalf, F::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudCleanupOutcome outcome = joinCleanedSegments(kSource, c.results);
        EXPECT_EQ(outcome.cleaned, c.cleaned);
        EXPECT_EQ(outcome.fallback, c.fallback);
    }
}

TEST(JoinCleanedSegments, MetadataIsTheSameWhicheverTextIsChosen) {
    using F = PipelineCleanupFallback;
    // The raw segment decides the text, but both requests were made, so both count: 120 + 80 = 200
    // and 800 + 700 = 1500.
    CloudCleanupOutcome outcome = joinCleanedSegments(
        kSource, {answer(kFirstHalf, F::none, "m", {120, 800}), answer(kSecondHalf, F::raw, "m", {80, 700})});
    EXPECT_EQ(outcome.fallback, F::raw);
    EXPECT_EQ(outcome.metadata.executionLocation, PipelineExecutionLocation::cloud);
    EXPECT_EQ(outcome.metadata.modelSnapshots, std::vector<PipelineModelSnapshot>{snapshot("m")});
    EXPECT_EQ(outcome.metadata.timing, (PipelineTimingMetadata{200, 1500}));
}

// Timings come from the service and from checkpoint files; sums that leave the 64-bit range
// stop at its ends instead of wrapping round.
TEST(StageTiming, SumsStopAtTheEndsOfTheRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Signed overflow is undefined in C++, so the limit has to be applied before adding: kMax + 5
    // stays kMax and kMin - 5 stays kMin.
    auto merged = mergeChunkMetadata({withMetadata("a", snapshot("m"), kMax, kMin), withMetadata("b", snapshot("m"), 5, -5)});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->timing, (PipelineTimingMetadata{kMax, kMin}));

    using F = PipelineCleanupFallback;
    // The other path to a sum, tried one step past each end: kMax - 1 + 2 and kMin + 1 - 2.
    CloudCleanupOutcome outcome = joinCleanedSegments(
        kSource, {answer(kFirstHalf, F::none, "m", {kMax - 1, kMin + 1}), answer(kSecondHalf, F::none, "m", {2, -2})});
    EXPECT_EQ(outcome.metadata.timing, (PipelineTimingMetadata{kMax, kMin}));
}

}  // namespace
}  // namespace orvane
