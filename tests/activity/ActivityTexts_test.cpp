/*
 * These tests pin the exact wording, symbols, tints and show-or-hide decisions of the Activity
 * page's text functions. Most are tables: a local Case struct holds inputs beside expected
 * outputs, and one loop feeds each row through the functions under test. Jobs and results come
 * from the small builders in the support header, whose ids and dates are fixed by the caller.
 * Texts with a clock time go through an ActivityFormat with a set locale and zone, so expectations
 * don't depend on the machine's settings. Changing any user-visible string therefore means
 * changing its row here too.
 */
#include "activity/ActivityTexts.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "activity/ActivityFormat.h"
#include "activity/ActivityTestSupport.h"

namespace orvane {
namespace {

using namespace activity_test;
using State = OutboxJob::State;

// Shared by the row tests below. In December this zone is five hours behind UTC, so 20:41Z is
// written as 3:41 PM.
const ActivityFormat kFormat = ActivityFormat::with("en_US", "America/New_York");

// The repair flag decides first: with both flags set, the row for 3 still expects the repair text
// and its button. A history error alone gives the retry wording, and neither flag gives the
// "Finishing" wording. Only the repair case carries an action title.
TEST(ActivitySectionTextsTest, SavedDeletionBannerTable) {
    struct Case {
        int64_t n;
        bool repair;
        bool historyError;
        ActivityBanner banner;
    };
    const Case cases[] = {
        {1, true, false,
         {"1 saved deletion waiting for Saved repair. Local copies are gone; choose Repair access once to finish sync.",
          "key.fill", ActivityTint::caution, "Repair access"}},
        {2, false, false,
         {"Finishing 2 saved deletions automatically. Local copies are gone.", "trash.slash", ActivityTint::inkSecondary,
          std::nullopt}},
        {3, true, true,
         {"3 saved deletions waiting for Saved repair. Local copies are gone; choose Repair access once to finish sync.",
          "key.fill", ActivityTint::caution, "Repair access"}},
        {1, false, true,
         {"1 saved deletion will retry automatically. Local copies are gone and recording still works.", "trash.slash",
          ActivityTint::inkSecondary, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(savedDeletionBanner(c.n, c.repair, c.historyError), c.banner) << c.n;
}

TEST(ActivitySectionTextsTest, PendingAudioBannerFromFiveHundredMillionBytes) {
    EXPECT_FALSE(pendingAudioBanner(499'999'999));
    // The difference is 496,870,912 bytes, still under the threshold.
    EXPECT_FALSE(pendingAudioBanner(536'870'912 - 40'000'000));  // not the binary 2^29 either
    // The limit is inclusive and decimal. This value is below 2^29 (536,870,912), so a binary
    // threshold would return no banner here and fail the test.
    const auto banner = pendingAudioBanner(500'000'000);
    // ASSERT stops the test when there is no banner; the lines below dereference the optional,
    // which is undefined when it is empty.
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "Pending audio uses 500 MB. Nothing will be removed automatically.");
    EXPECT_EQ(banner->symbol, "internaldrive.fill");
    EXPECT_EQ(banner->tint, ActivityTint::caution);
    EXPECT_FALSE(banner->actionTitle);
}

TEST(ActivitySectionTextsTest, PendingAudioTotalSumsEveryEntryAndSaturates) {
    std::unordered_map<Uuid, int64_t> bytes{{uuid(1), 300'000'000}, {uuid(2), 200'000'000}};
    EXPECT_EQ(pendingAudioTotal(bytes), 500'000'000);
    // Adding this to the 500,000,000 already present would overflow a signed 64-bit integer. The
    // sum must clamp at the maximum instead, whatever order the unordered map yields its entries
    // in.
    bytes[uuid(3)] = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(pendingAudioTotal(bytes), std::numeric_limits<int64_t>::max());
}

// The title names the size of the next step, not everything left: 25 remaining gives 20, while 3
// gives 3. Zero or a negative remainder gives no title, so no button.
TEST(ActivitySectionTextsTest, ShowMoreTitlesNameAtMostTwenty) {
    EXPECT_EQ(showMoreRecordingsTitle(25), "Show 20 more recordings");
    EXPECT_EQ(showMoreRecordingsTitle(3), "Show 3 more recordings");
    EXPECT_EQ(showMoreRecordingsTitle(0), std::nullopt);
    EXPECT_EQ(showMoreFinishedTitle(20), "Show 20 more finished");
    EXPECT_EQ(showMoreFinishedTitle(1), "Show 1 more finished");
    EXPECT_EQ(showMoreFinishedTitle(-2), std::nullopt);
}

TEST(ActivitySectionTextsTest, SectionConditionTable) {
    struct Case {
        const char* name;
        ActivitySectionsInputs in;
        ActivitySectionsShown shown;
    };
    // Each row names only the inputs that matter and leaves the rest at their defaults. The whole
    // result struct is compared, so a section that appears unexpectedly fails as surely as a
    // missing one. Selecting with no matches keeps the selection bar, and a history error brings
    // up the finished section even with nothing finished.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"deletions and notice", {.pendingDeletionCount = 1, .hasCleanupNotice = true},
         {.savedDeletionBanner = true, .cleanupNoticeBanner = true}},
        {"one match", {.matchingCount = 1, .filteredJobCount = 1},
         {.selectionToolbar = true, .recordings = true}},
        {"selecting with nothing left", {.isSelecting = true, .hasHistoryError = true},
         {.selectionBar = true, .finished = true}},
        {"audio below threshold", {.pendingAudioTotal = 499'999'999}, {}},
        {"audio at threshold", {.pendingAudioTotal = 500'000'000}, {.pendingAudioBanner = true}},
        {"setup error and finished", {.matchingCount = 2, .hasSavedSetupError = true, .finishedCount = 2},
         {.selectionToolbar = true, .savedSetupBanner = true, .finished = true}},
    };
    for (const auto& c : cases) EXPECT_EQ(sectionsShown(c.in), c.shown) << c.name;
    // A canceled job counts as needing attention, just like one that requires action; a job with a
    // retry already scheduled does not.
    EXPECT_TRUE(isNeedsAttentionState(State::canceled));
    EXPECT_TRUE(isNeedsAttentionState(State::actionRequired));
    EXPECT_FALSE(isNeedsAttentionState(State::retryScheduled));
    EXPECT_EQ(historyErrorActionTitle(true), "Repair access");
    EXPECT_EQ(historyErrorActionTitle(false), "Retry now");
}

TEST(ActivitySelectionTextsTest, ToolbarTable) {
    struct Case {
        int64_t n;
        bool filters;
        std::optional<ActivityMutation> mutation;
        const char* count;
        const char* title;
        const char* label;
        bool select;
    };
    // A running deletion changes only the button title; the count and the accessibility label stay
    // as they were. A running retry leaves the delete title alone. The select button needs at
    // least two items, since one item can be deleted directly.
    const Case cases[] = {
        {1, false, std::nullopt, "1 Activity item", "Delete item", "Delete Activity item", false},
        {1, true, std::nullopt, "1 match", "Delete match", "Delete matching Activity item", false},
        {2, false, std::nullopt, "2 Activity items", "Delete all", "Delete all Activity", true},
        {7, true, std::nullopt, "7 matches", "Delete matches", "Delete matching Activity", true},
        {7, true, ActivityMutation::deleting(7), "7 matches", "Deleting\u2026", "Delete matching Activity", true},
        {1, false, ActivityMutation::retrying(1), "1 Activity item", "Delete item", "Delete Activity item", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchCountText(c.n, c.filters), c.count);
        EXPECT_EQ(deleteActionTitle(c.n, c.filters, c.mutation), c.title);
        EXPECT_EQ(deleteActionLabel(c.n, c.filters), c.label);
        EXPECT_EQ(showsSelectButton(false, c.n), c.select);
        // Once selection is under way the button is hidden for every count, including those that
        // would otherwise show it.
        EXPECT_FALSE(showsSelectButton(true, c.n));
    }
}

// Zero selected is the special case throughout: the title turns into an instruction, the retry
// title drops its number, and leaving reads "Cancel" rather than "Done".
TEST(ActivitySelectionTextsTest, BarTable) {
    EXPECT_EQ(selectionTitle(0), "Select visible items");
    EXPECT_EQ(selectionTitle(3), "3 selected");
    EXPECT_EQ(selectionGlyph(0), (ActivityGlyph{"checklist", ActivityTint::inkSecondary}));
    EXPECT_EQ(selectionGlyph(1), (ActivityGlyph{"checkmark.circle.fill", ActivityTint::success}));
    EXPECT_EQ(retrySelectedTitle(0), "Retry selected");
    EXPECT_EQ(retrySelectedTitle(2), "Retry 2");
    EXPECT_EQ(leaveSelectionTitle(0), "Cancel");
    EXPECT_EQ(leaveSelectionTitle(1), "Done");
    EXPECT_EQ(selectionButtonLabel(true, "finished dictation"), "Deselect finished dictation");
    EXPECT_EQ(selectionButtonLabel(false, "saved dictation"), "Select saved dictation");
    EXPECT_EQ(selectionCheck(false), (ActivityGlyph{"circle", ActivityTint::inkSecondary}));
}

TEST(ActivitySelectionTextsTest, RetryAllTable) {
    struct Case {
        bool retrying;
        int64_t retryable;
        int64_t total;
        bool shown;
        const char* title;
        const char* label;
        int64_t feedback;
    };
    // With nothing retryable the button shows only while a retry is running. "Retry all" needs
    // every recording to be retryable (3 of 3); 2 of 5 gives "Retry 2", and 1 of 3 plain "Retry".
    // The label ignores the running state, and the feedback count never drops below 1 in these
    // rows.
    const Case cases[] = {
        {false, 0, 3, false, "Retry", "Retry recording", 1},
        {true, 0, 3, true, "Retrying\u2026", "Retry recording", 1},
        {false, 1, 3, true, "Retry", "Retry recording", 1},
        {false, 3, 3, true, "Retry all", "Retry 3 recordings", 3},
        {false, 2, 5, true, "Retry 2", "Retry 2 recordings", 2},
        {true, 5, 5, true, "Retrying\u2026", "Retry 5 recordings", 5},
    };
    for (const auto& c : cases) {
        ActivityQueueSummaryPresentation summary;
        summary.isRetrying = c.retrying;
        summary.retryableCount = c.retryable;
        summary.totalCount = c.total;
        EXPECT_EQ(showsRetryAll(summary), c.shown);
        EXPECT_EQ(retryAllTitle(summary), c.title);
        EXPECT_EQ(retryAllAccessibilityLabel(summary), c.label);
        EXPECT_EQ(retryAllFeedbackCount(summary), c.feedback);
        EXPECT_EQ(retryAllAccessibilityHint(summary),
                  c.retrying ? "Retry is already running" : "Retries only recordings ready to continue now");
    }
}

TEST(ActivityRowTextsTest, DurationsRoundToWholeSeconds) {
    // Halves round up, so 59.5 becomes 60 seconds and reads 1:00. Minutes don't roll over into
    // hours: 3605 is 60 × 60 + 5, hence 60:05. Negative input is shown as zero.
    const std::pair<double, const char*> cases[] = {
        {59.5, "1:00"}, {59.4, "0:59"}, {3605, "60:05"}, {-3, "0:00"}, {0, "0:00"}, {0.5, "0:01"}, {65, "1:05"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(durationText(seconds), text) << seconds;
}

TEST(ActivityRowTextsTest, RecordedAndMetaTexts) {
    OutboxJob j = job(1, State::waitingForNetwork, at("2026-12-13T20:41:00Z"));  // 3:41 PM in New York
    EXPECT_EQ(recordedText(j, kFormat), "Recorded at 3:41\u202fPM");
    j.durationSeconds = 65;
    EXPECT_EQ(recordedText(j, kFormat), "Recorded at 3:41\u202fPM \u00b7 1:05");
    // No size at all leaves the part out, whereas a known size of 0 is written as "Zero KB".
    EXPECT_EQ(jobMetaText(j, kFormat, std::nullopt), "Recorded at 3:41\u202fPM \u00b7 1:05");
    EXPECT_EQ(jobMetaText(j, kFormat, 0), "Recorded at 3:41\u202fPM \u00b7 1:05 \u00b7 Zero KB");
    EXPECT_EQ(jobMetaText(j, kFormat, 1'500'000), "Recorded at 3:41\u202fPM \u00b7 1:05 \u00b7 1.5 MB");
    EXPECT_EQ(playAccessibilityLabel(false, recordedText(j, kFormat)), "Play recording, Recorded at 3:41\u202fPM \u00b7 1:05");
    EXPECT_EQ(playTitle(true), "Stop playback");
}

TEST(ActivityRowTextsTest, ByteCounts) {
    // Units are powers of 1000. Rounding can carry into the next unit: 999,999,999 reads 1 GB, not
    // 1000 MB. Kilobytes show no decimals here, while 2,345,000,000 keeps two and rounds up to
    // 2.35 GB.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "Zero KB"}, {1, "1 byte"}, {532, "532 bytes"}, {1'000, "1 KB"}, {12'345, "12 KB"},
        {1'500'000, "1.5 MB"}, {500'000'000, "500 MB"}, {2'345'000'000, "2.35 GB"}, {999'999'999, "1 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

TEST(ActivityRowTextsTest, ChunkProgressOnlyForTheActiveJobWithSeveralChunks) {
    const OutboxJob j = job(1, State::transcribing, at("2026-12-13T20:41:00Z"));
    // The chunk number is printed as given, so 0 stays 0 and isn't shifted to count from one.
    EXPECT_EQ(chunkProgressText(j, uuid(1), ChunkProgress{0, 3}),
              "Transcribing chunk 0 of 3. Audio is safe on this computer.");
    EXPECT_EQ(chunkProgressText(j, uuid(1), ChunkProgress{1, 1}), std::nullopt);
    EXPECT_EQ(chunkProgressText(j, uuid(2), ChunkProgress{2, 5}), std::nullopt);
    EXPECT_EQ(chunkProgressText(j, std::nullopt, ChunkProgress{2, 5}), std::nullopt);
    EXPECT_EQ(chunkProgressText(j, uuid(1), std::nullopt), std::nullopt);
}

TEST(ActivityRowTextsTest, StateActionTable) {
    using Named = OutboxJob::ProcessingReason::Named;
    // The empty dates are deliberate filler, as these checks look at actions and hints, not times.
    auto onDevice = job(1, State::actionRequired, Date{});
    onDevice.processingPrivacy = ProcessingPrivacy::onDeviceOnly;
    onDevice.processingReason = Named::onDeviceUnavailable;
    auto network = job(2, State::waitingForNetwork, Date{});
    network.processingPrivacy = ProcessingPrivacy::automatic;
    auto uploading = job(3, State::uploading, Date{});
    uploading.processingPrivacy = ProcessingPrivacy::automatic;
    auto recording = job(4, State::recording, Date{});
    recording.processingPrivacy = ProcessingPrivacy::automatic;
    EXPECT_EQ(jobStateAction(onDevice), JobStateAction::useAutomatic);
    EXPECT_EQ(jobStateAction(network), JobStateAction::retry);
    EXPECT_EQ(jobStateAction(uploading), JobStateAction::stopProcessing);
    EXPECT_EQ(jobStateAction(recording), std::nullopt);
    EXPECT_EQ(jobSelectionHint(network), "Select to retry or delete.");
    // An uploading job offers stopping rather than retrying, so its selection hint mentions
    // deletion only.
    EXPECT_EQ(jobSelectionHint(uploading), "Select to delete.");
    EXPECT_EQ(jobStateActionTexts(JobStateAction::useAutomatic).accessibilityHint,
              "Allows cloud processing for this recording only");
}

TEST(ActivityRowTextsTest, RecoveryAudioText) {
    auto r = result(1, at("2026-12-13T20:41:00Z"), "t");
    // The stated limit is 24 hours after the delivery time given to the builder.
    EXPECT_EQ(recoveryAudioText(r.job, kFormat),
              "Recovery audio stays only on this computer until Dec 14, 2026, 3:41\u202fPM.");
    r.job.retention = OutboxJob::Retention::saved;
    // Retention and purge time are both set before the next check, so it covers the two together.
    r.job.localAudioPurgedAt = at("2026-12-14T20:41:00Z");
    EXPECT_EQ(recoveryAudioText(r.job, kFormat), "Text is client-encrypted in Saved. Recovery audio is no longer kept.");
    EXPECT_EQ(kFormat.monthDayTime(at("2026-12-13T20:41:00Z")), "Dec 13, 3:41\u202fPM");
}

// A format keeps the formatters it made; a copy, or a format assigned another, writes in its
// own zone all the same.
TEST(ActivityRowTextsTest, AFormatUsedAgainCopiedOrAssignedWritesInItsOwnZone) {
    const Date date = at("2026-12-13T20:41:00Z");
    ActivityFormat berlin = ActivityFormat::with("en_US", "Europe/Berlin");
    ActivityFormat newYork = kFormat;
    // Berlin is one hour ahead of UTC in December, so 20:41Z is 21:41 there.
    EXPECT_EQ(berlin.monthDayTime(date), "Dec 13, 9:41\u202fPM");
    EXPECT_EQ(berlin.monthDayTime(date + std::chrono::hours(1)), "Dec 13, 10:41\u202fPM");
    EXPECT_EQ(newYork.monthDayTime(date), "Dec 13, 3:41\u202fPM");
    EXPECT_EQ(newYork.relative(date, date + std::chrono::minutes(5)), "5 min. ago");
    const ActivityFormat copied = berlin;
    // newYork has already formatted dates by now, so formatters made for its old zone must not
    // survive the assignment; otherwise it would still write 3:41.
    newYork = berlin;
    EXPECT_EQ(copied.monthDayTime(date), "Dec 13, 9:41\u202fPM");
    EXPECT_EQ(newYork.monthDayTime(date), "Dec 13, 9:41\u202fPM");
    EXPECT_EQ(newYork.shortTime(date), "9:41\u202fPM");
}

}  // namespace
}  // namespace orvane
