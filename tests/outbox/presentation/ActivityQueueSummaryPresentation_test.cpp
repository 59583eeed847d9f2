/*
 * Checks the summary that Summary::make builds from a list of outbox jobs: headline, supporting
 * copy, symbol, tone and counts. One table pairs jobs and retry arguments with the expected
 * summary, or with nullopt where there should be none. Its loop runs each row twice, as written
 * and then with the audio reported missing, and derives the second expectation from the first. A
 * wording change in a row therefore reaches both results. A separate test pins the phrase that
 * counts recordings needing attention.
 */
#include "outbox/presentation/ActivityQueueSummaryPresentation.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {

// Has to stay in orvane itself, outside the unnamed namespace: gtest finds it by
// argument-dependent lookup, which searches the namespace of the printed type but not unnamed
// namespaces inside it. It keeps a failed row readable.
void PrintTo(const ActivityQueueSummaryPresentation& s, std::ostream* os) {
    *os << "{\"" << s.title << "\", \"" << s.supportingCopy << "\", " << s.symbol << ", "
        << (s.tone == OutboxActivityTone::working ? "working" : "attention") << ", total " << s.totalCount
        << ", attention " << s.attentionCount << ", retryable " << s.retryableCount << ", retrying " << s.isRetrying
        << "}";
}

namespace {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Named = OutboxJob::ProcessingReason::Named;
using Summary = ActivityQueueSummaryPresentation;
constexpr auto W = OutboxActivityTone::working;
constexpr auto A = OutboxActivityTone::attention;

// A reason is assigned only when one is given, so a job built without it keeps the default of
// OutboxJob. Privacy is automatic for every job here, so no row in this file covers an
// on-device-only job.
OutboxJob job(State state, std::optional<Stage> stage = std::nullopt, std::optional<Named> reason = std::nullopt) {
    OutboxJob j;
    j.state = state;
    j.failureStage = stage;
    if (reason) j.processingReason = *reason;
    j.processingPrivacy = ProcessingPrivacy::automatic;
    return j;
}

// Jobs of each kind the summary tells apart.
const OutboxJob waiting = job(State::waitingForNetwork, std::nullopt, Named::queued);      // retryable
const OutboxJob uploading = job(State::uploading);                                          // working
const OutboxJob delivered = job(State::delivered);                                          // resting
const OutboxJob tooShort = job(State::actionRequired, Stage::emptyCapture);                 // attention only
const OutboxJob update = job(State::actionRequired, Stage::clientCompatibility);            // attention only
// Differs from tooShort only in its reason, and that alone makes the rows count it as retryable.
// It still counts as needing attention, so the two counts can overlap: one waiting, one noSpeech
// and two delivered jobs expect total 4, attention 1, retryable 2.
const OutboxJob noSpeech = job(State::actionRequired, Stage::emptyCapture, Named::noSpeechDetected);  // retryable

std::vector<OutboxJob> repeat(const OutboxJob& j, size_t n) { return std::vector<OutboxJob>(n, j); }
// The left list is a copy that the right one is appended to, so order is kept: repeat(waiting, 3)
// + repeat(uploading, 1) is four jobs with the waiting ones first.
std::vector<OutboxJob> operator+(std::vector<OutboxJob> a, const std::vector<OutboxJob>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SummaryCase {
    const char* name;
    std::vector<OutboxJob> jobs;
    bool isRetrying;
    // How many jobs a retry is working on, if the caller knows. Without it the headline uses the
    // number of retryable jobs or, if there are none, the length of the list: two uploading jobs
    // and one update give "Retrying 3 recordings". Zero or less gives no summary at all.
    std::optional<int64_t> retryingCount;
    std::optional<Summary> expected;
};

TEST(ActivityQueueSummaryPresentation, EveryRow) {
    const std::string retrySymbol = "arrow.triangle.2.circlepath";
    const std::string warn = "exclamationmark.triangle";
    // While retrying, the total is the larger of the list length and the retry count: two jobs
    // with a count of 5 expect total 5. "The rest" is mentioned only when fewer are retried than
    // the total, as with 3 of 4. Without a retry the first kind present decides the row:
    // retryable, then needing attention, then working, and otherwise resting.
    const SummaryCase cases[] = {
        // Retrying.
        {"retrying one of one", {waiting}, true, std::nullopt,
         Summary{"Retrying 1 recording", "Audio is safe. Retrying this recording now.", retrySymbol, W, 1, 0, 1, true}},
        {"retrying all retryable", repeat(waiting, 3) + repeat(uploading, 1), true, std::nullopt,
         Summary{"Retrying 3 recordings", "Audio is safe. Retrying 3 recordings now; the rest keep waiting safely.",
                 retrySymbol, W, 4, 0, 3, true}},
        {"retrying with a given count equal to the list", repeat(waiting, 2), true, 2,
         Summary{"Retrying 2 recordings", "Audio is safe. Retrying these recordings now.", retrySymbol, W, 2, 0, 2,
                 true}},
        {"retrying more than listed", repeat(waiting, 2), true, 5,
         Summary{"Retrying 5 recordings", "Audio is safe. Retrying these recordings now.", retrySymbol, W, 5, 0, 2,
                 true}},
        {"retrying an empty list with a count", {}, true, 1,
         Summary{"Retrying 1 recording", "Audio is safe. Retrying this recording now.", retrySymbol, W, 1, 0, 0, true}},
        {"retrying an empty list with no count", {}, true, std::nullopt, std::nullopt},
        {"retrying zero", repeat(waiting, 2), true, 0, std::nullopt},
        {"retrying a negative count", repeat(waiting, 2), true, -3, std::nullopt},
        {"retrying with nothing retryable counts the list", repeat(uploading, 2) + repeat(update, 1), true,
         std::nullopt,
         Summary{"Retrying 3 recordings", "Audio is safe. Retrying these recordings now.", retrySymbol, W, 3, 1, 0,
                 true}},
        {"retrying one of several", repeat(uploading, 2), true, 1,
         Summary{"Retrying 1 recording", "Audio is safe. Retrying 1 recording now; the rest keep waiting safely.",
                 retrySymbol, W, 2, 0, 0, true}},
        // Nothing listed.
        {"no jobs", {}, false, std::nullopt, std::nullopt},
        {"no jobs, a count but no retry", {}, false, 3, std::nullopt},
        // Retryable.
        {"one retryable alone", {waiting}, false, std::nullopt,
         Summary{"1 recording can retry", "Audio is safe. Retry continues this recording now.", warn, A, 1, 0, 1,
                 false}},
        {"one retryable of three", repeat(waiting, 1) + repeat(uploading, 2), false, std::nullopt,
         Summary{"1 recording can retry",
                 "Audio is safe. Retry continues 1 recording now; the rest keep waiting safely.", warn, A, 3, 0, 1,
                 false}},
        {"three retryable of three", repeat(waiting, 3), false, std::nullopt,
         Summary{"3 recordings can retry", "Audio is safe. Retry all continues these recordings now.", warn, A, 3, 0,
                 3, false}},
        {"two retryable of four", repeat(waiting, 1) + repeat(noSpeech, 1) + repeat(delivered, 2), false,
         std::nullopt,
         Summary{"2 recordings can retry",
                 "Audio is safe. Retry all continues 2 recordings now; the rest keep waiting safely.", warn, A, 4, 1, 2,
                 false}},
        // Needing attention without a retry.
        {"one needing attention alone", {tooShort}, false, std::nullopt,
         Summary{"1 recording needs attention", "Audio is safe. Open the recording for Play or Delete.", warn, A, 1, 1,
                 0, false}},
        {"all needing attention", repeat(tooShort, 1) + repeat(update, 1), false, std::nullopt,
         Summary{"2 recordings need attention", "Audio is safe. Open each recording for the next step.", warn, A, 2, 2,
                 0, false}},
        {"some needing attention", repeat(update, 2) + repeat(delivered, 1), false, std::nullopt,
         Summary{"2 recordings need attention",
                 "Audio is safe. Open 2 recordings for the next step; the rest keep working safely.", warn, A, 3, 2, 0,
                 false}},
        {"one needing attention among others", repeat(update, 1) + repeat(uploading, 2), false, std::nullopt,
         Summary{"1 recording needs attention",
                 "Audio is safe. Open 1 recording for the next step; the rest keep working safely.", warn, A, 3, 1, 0,
                 false}},
        // Working.
        {"one working", {uploading}, false, std::nullopt,
         Summary{"Working now", "1 recording safe. You can keep recording.", "waveform", W, 1, 0, 0, false}},
        {"working among delivered", {job(State::recording), delivered, job(State::cleaning)}, false, std::nullopt,
         Summary{"Working now", "3 recordings safe. Newest is at the top, and you can keep recording.", "waveform", W,
                 3, 0, 0, false}},
        {"transcribing", {job(State::transcribing), delivered}, false, std::nullopt,
         Summary{"Working now", "2 recordings safe. Newest is at the top, and you can keep recording.", "waveform", W,
                 2, 0, 0, false}},
        // Resting.
        {"one delivered", {delivered}, false, std::nullopt,
         Summary{"1 recording safe", "It\u2019ll continue automatically.", "lock.shield", W, 1, 0, 0, false}},
        {"several delivered", repeat(delivered, 4), false, std::nullopt,
         Summary{"4 recordings safe", "They\u2019ll continue automatically. Newest is at the top.", "lock.shield", W, 4,
                 0, 0, false}},
        {"scheduled empty capture rests", {job(State::retryScheduled, Stage::emptyCapture), delivered}, false,
         std::nullopt,
         Summary{"2 recordings safe", "They\u2019ll continue automatically. Newest is at the top.", "lock.shield", W, 2,
                 0, 0, false}},
    };
    const std::string safe = "Audio is safe. ";
    for (const auto& c : cases) {
        // Leaves out the fourth argument, so this also pins its default: the audio counts as
        // present and the copy keeps its claim.
        EXPECT_EQ(Summary::make(c.jobs, c.isRetrying, c.retryingCount), c.expected) << c.name;
        // The audio of a listed recording known to be missing: the same row, without the claim, and
        // the only recording is not offered for Play.
        std::optional<Summary> withoutClaim = c.expected;
        // Only a leading match is cut, 15 characters with the trailing space, so the next sentence
        // becomes the start. Working and resting copy does not begin this way and is expected
        // unchanged. A nullopt row stays nullopt.
        if (withoutClaim && withoutClaim->supportingCopy.starts_with(safe)) withoutClaim->supportingCopy.erase(0, safe.size());
        // Compares with copy that has already lost the prefix, so it must come after the erase. It
        // changes only the row with a single tooShort job; the plural "Open each recording for the
        // next step." does not offer Play and stays.
        if (withoutClaim && withoutClaim->supportingCopy == "Open the recording for Play or Delete.")
            withoutClaim->supportingCopy = "Open the recording to delete it.";
        EXPECT_EQ(Summary::make(c.jobs, c.isRetrying, c.retryingCount, true), withoutClaim) << c.name << ", audio missing";
    }
}

// Only 1 is singular, and noun and verb change together. Zero takes the plural form, like 2 and
// 12.
TEST(ActivityQueueSummaryPresentation, AttentionCountPhrase) {
    EXPECT_EQ(attentionCountPhrase(1), "1 recording needs attention");
    EXPECT_EQ(attentionCountPhrase(2), "2 recordings need attention");
    EXPECT_EQ(attentionCountPhrase(0), "0 recordings need attention");
    EXPECT_EQ(attentionCountPhrase(12), "12 recordings need attention");
}

}  // namespace
}  // namespace orvane
