/*
 * Turns counts, flags and job state into the wording, symbols and tints Activity shows. The
 * functions keep no state between calls and only read their arguments, so they can be called in
 * any order. Whether an element appears is answered in two ways: some functions return nullopt
 * when there is nothing to show, while others build their text for whatever count they get and
 * leave that question to sectionsShown, showsSelectButton or showsRetryAll. Longer texts are put
 * together from shorter ones, as jobMetaText extends recordedText.
 */
#include "activity/ActivityTexts.h"

#include <algorithm>

#include "activity/ActivityFormat.h"

namespace orvane {

// needsRepair is tested first and so wins over hasHistoryError: with both set, the text asks for
// the repair and does not promise a retry. The count leads each variant except the "Finishing"
// one; n = 1 gives "1 saved deletion", 0 and 2 take the plural.
std::string cleanupNoticeText(int64_t n, bool needsRepair, bool hasHistoryError) {
    const std::string counted = std::to_string(n) + " saved " + (n == 1 ? "deletion" : "deletions");
    if (needsRepair)
        return counted + " waiting for Saved repair. Local copies are gone; choose Repair access once to finish sync.";
    if (!hasHistoryError) return "Finishing " + counted + " automatically. Local copies are gone.";
    return counted + " will retry automatically. Local copies are gone and recording still works.";
}

// Builds a banner for any n, even 0; it is sectionsShown that asks for at least one pending
// deletion. Without needsRepair the actionTitle stays as ActivityBanner initialises it.
ActivityBanner savedDeletionBanner(int64_t n, bool needsRepair, bool hasHistoryError) {
    ActivityBanner banner;
    banner.text = cleanupNoticeText(n, needsRepair, hasHistoryError);
    banner.symbol = needsRepair ? "key.fill" : "trash.slash";
    banner.tint = needsRepair ? ActivityTint::caution : ActivityTint::inkSecondary;
    if (needsRepair) banner.actionTitle = "Repair access";
    return banner;
}

// The threshold itself already counts as too much, the same test as in sectionsShown. The two must
// change together, or the section would be shown with no banner to fill it.
std::optional<ActivityBanner> pendingAudioBanner(int64_t total) {
    if (total < kPendingAudioThreshold) return std::nullopt;
    return ActivityBanner{"Pending audio uses " + formatByteCount(total) + ". Nothing will be removed automatically.",
                          "internaldrive.fill", ActivityTint::caution, std::nullopt};
}

// The title names the size of the next step, not all that is hidden: 35 hidden reads "Show 20 more
// recordings", 7 hidden reads "Show 7 more recordings". Whoever reveals the rows has to use the
// same step of 20 for the title to hold.
std::optional<std::string> showMoreRecordingsTitle(int64_t hidden) {
    if (hidden < 1) return std::nullopt;
    return "Show " + std::to_string(std::min<int64_t>(hidden, 20)) + " more recordings";
}

std::optional<std::string> showMoreFinishedTitle(int64_t hidden) {
    if (hidden < 1) return std::nullopt;
    return "Show " + std::to_string(std::min<int64_t>(hidden, 20)) + " more finished";
}

std::string_view historyErrorActionTitle(bool needsRepair) { return needsRepair ? "Repair access" : "Retry now"; }

// Each flag is decided by itself, so several banners can show at once. A history error keeps the
// finished section up even with no finished entries.
ActivitySectionsShown sectionsShown(const ActivitySectionsInputs& in) {
    return {
        .savedDeletionBanner = in.pendingDeletionCount >= 1,
        .cleanupNoticeBanner = in.hasCleanupNotice,
        .selectionToolbar = in.matchingCount >= 1,
        .selectionBar = in.isSelecting,
        .pendingAudioBanner = in.pendingAudioTotal >= kPendingAudioThreshold,
        .savedSetupBanner = in.hasSavedSetupError,
        .recordings = in.filteredJobCount > 0,
        .finished = in.finishedCount > 0 || in.hasHistoryError,
    };
}

// Looks at the state alone. jobSelectionHint and jobStateAction ask needsAttention(job) instead,
// so a change here does not reach them.
bool isNeedsAttentionState(OutboxJob::State state) {
    return state == OutboxJob::State::actionRequired || state == OutboxJob::State::canceled;
}

std::string matchCountText(int64_t n, bool filtersActive) {
    // English counts one item in the singular, as the localised texts would.
    if (n == 1) return filtersActive ? "1 match" : "1 Activity item";
    return std::to_string(n) + (filtersActive ? " matches" : " Activity items");
}

// A running deletion overrides the count and the filters; a mutation of another kind leaves the
// title as it would be without one.
std::string deleteActionTitle(int64_t n, bool filtersActive, const std::optional<ActivityMutation>& mutation) {
    if (mutation && mutation->kind == ActivityMutation::Kind::deleting) return "Deleting\u2026";
    if (n == 1) return filtersActive ? "Delete match" : "Delete item";
    return filtersActive ? "Delete matches" : "Delete all";
}

std::string deleteActionLabel(int64_t n, bool filtersActive) {
    if (n == 1) return filtersActive ? "Delete matching Activity item" : "Delete Activity item";
    return filtersActive ? "Delete matching Activity" : "Delete all Activity";
}

// Takes two items or more, whereas sectionsShown brings up the toolbar from one.
bool showsSelectButton(bool isSelecting, int64_t n) { return !isSelecting && n > 1; }

std::string selectionTitle(int64_t s) { return s == 0 ? "Select visible items" : std::to_string(s) + " selected"; }

ActivityGlyph selectionGlyph(int64_t s) {
    return s == 0 ? ActivityGlyph{"checklist", ActivityTint::inkSecondary}
                  : ActivityGlyph{"checkmark.circle.fill", ActivityTint::success};
}

std::string retrySelectedTitle(int64_t r) { return r == 0 ? "Retry selected" : "Retry " + std::to_string(r); }

std::string_view leaveSelectionTitle(int64_t s) { return s == 0 ? "Cancel" : "Done"; }

// A running retry keeps the button up even when retryableCount has dropped to 0.
bool showsRetryAll(const ActivityQueueSummaryPresentation& summary) {
    return summary.isRetrying || summary.retryableCount >= 1;
}

// The order of the tests matters: 1 retryable of 1 reads "Retry" because the small count is caught
// before the comparison with the total. 3 of 3 reads "Retry all", 3 of 5 reads "Retry 3".
std::string retryAllTitle(const ActivityQueueSummaryPresentation& summary) {
    if (summary.isRetrying) return "Retrying\u2026";
    if (summary.retryableCount < 2) return "Retry";
    if (summary.retryableCount == summary.totalCount) return "Retry all";
    return "Retry " + std::to_string(summary.retryableCount);
}

std::string retryAllAccessibilityLabel(const ActivityQueueSummaryPresentation& summary) {
    if (summary.retryableCount < 2) return "Retry recording";
    return "Retry " + std::to_string(summary.retryableCount) + " recordings";
}

std::string_view retryAllAccessibilityHint(const ActivityQueueSummaryPresentation& summary) {
    return summary.isRetrying ? "Retry is already running" : "Retries only recordings ready to continue now";
}

// Never below 1, so a count of 0 still reports one recording.
int64_t retryAllFeedbackCount(const ActivityQueueSummaryPresentation& summary) {
    return summary.retryableCount < 2 ? 1 : summary.retryableCount;
}

// Only the active job gets a progress text, and only when its audio has at least two chunks; a
// single chunk has no steps worth counting.
std::optional<std::string> chunkProgressText(const OutboxJob& job, const std::optional<Uuid>& active,
                                             const std::optional<ChunkProgress>& progress) {
    if (!active || *active != job.id) return std::nullopt;
    if (!progress || progress->total < 2) return std::nullopt;
    return "Transcribing chunk " + std::to_string(progress->completed) + " of " + std::to_string(progress->total) +
           ". Audio is safe on this computer.";
}

std::string recordedText(const OutboxJob& job, const ActivityFormat& format) {
    std::string text = "Recorded at " + format.shortTime(job.createdAt);
    if (job.durationSeconds) text += " \u00b7 " + durationText(*job.durationSeconds);
    return text;
}

std::string jobMetaText(const OutboxJob& job, const ActivityFormat& format, std::optional<int64_t> bytes) {
    std::string text = recordedText(job, format);
    // Tests whether a size is known, not whether it is above zero: a known size of 0 is still
    // appended.
    if (bytes) text += " \u00b7 " + formatByteCount(*bytes);
    return text;
}

std::string_view jobSelectionHint(const OutboxJob& job) {
    return needsAttention(job) ? "Select to retry or delete." : "Select to delete.";
}

// The presentation's action comes before the job's state: an action other than useAutomatic
// suppresses the button even for a job that needs attention. Stopping is offered last, for the
// three states listed below.
std::optional<JobStateAction> jobStateAction(const OutboxJob& job) {
    const auto presentation = detailPresentation(job, kActivityAudioPlace);
    if (presentation.action == OutboxActivityAction::useAutomatic) return JobStateAction::useAutomatic;
    if (presentation.action) return std::nullopt;  // an action of another kind: no state button
    if (needsAttention(job)) return JobStateAction::retry;
    switch (job.state) {
        case OutboxJob::State::uploading:
        case OutboxJob::State::transcribing:
        case OutboxJob::State::cleaning: return JobStateAction::stopProcessing;
        default: return std::nullopt;
    }
}

JobStateActionTexts jobStateActionTexts(JobStateAction action) {
    switch (action) {
        case JobStateAction::useAutomatic:
            return {"Use Automatic", "Use Automatic processing", "Allows cloud processing for this recording only"};
        case JobStateAction::retry: return {"Retry", "Retry recording", ""};
        case JobStateAction::stopProcessing: return {"Stop processing", "Stop processing recording", ""};
    }
    // Reached only for a value that no case above names.
    return {"", "", ""};
}

std::string_view playTitle(bool playing) { return playing ? "Stop playback" : "Play"; }

std::string playAccessibilityLabel(bool playing, std::string_view recorded) {
    return std::string(playing ? "Stop playback, " : "Play recording, ") + std::string(recorded);
}

std::string selectionButtonLabel(bool selected, std::string_view title) {
    // The view is copied into a string because the two cannot be joined with + in C++ standards
    // before C++26.
    return std::string(selected ? "Deselect " : "Select ") + std::string(title);
}

ActivityGlyph selectionCheck(bool selected) {
    return selected ? ActivityGlyph{"checkmark.circle.fill", ActivityTint::success}
                    : ActivityGlyph{"circle", ActivityTint::inkSecondary};
}

// The Saved sentence depends on retention alone and precedes either ending, so a saved job whose
// audio has no purge date reads "Text is client-encrypted in Saved. Recovery audio is no longer
// kept."
std::string recoveryAudioText(const OutboxJob& job, const ActivityFormat& format) {
    std::string text = job.retention == OutboxJob::Retention::saved ? "Text is client-encrypted in Saved. " : "";
    const auto purge = audioPurgeDate(job);
    if (!purge) return text + "Recovery audio is no longer kept.";
    return text + "Recovery audio stays only on this computer until " + format.abbreviatedDateTime(*purge) + ".";
}

}  // namespace orvane
