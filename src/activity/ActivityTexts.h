#pragma once
// The texts, symbols and tints the Activity sections, the selection bar and the rows choose.
// Pure functions of what they are given.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "activity/ActivityPageTypes.h"
#include "common/Uuid.h"
#include "outbox/OutboxJob.h"
#include "outbox/presentation/ActivityQueueSummaryPresentation.h"
#include "outbox/presentation/OutboxActivityPresentation.h"

namespace orvane {

class ActivityFormat;

// The design colours the Activity interface picks among; the views map them to the tokens.
enum class ActivityTint { ink, inkSecondary, caution, success, accent, canvas };

struct ActivityBanner {
    std::string text;
    std::string symbol;
    ActivityTint tint = ActivityTint::inkSecondary;
    std::optional<std::string> actionTitle;

    friend bool operator==(const ActivityBanner&, const ActivityBanner&) = default;
};

// --- Sections ---

inline constexpr int64_t kPendingAudioThreshold = 500'000'000;

// "Finishing 3 saved deletions automatically. Local copies are gone." and its two siblings.
std::string cleanupNoticeText(int64_t pendingDeletionCount, bool needsRepair, bool hasHistoryError);
// The Saved-deletion banner, with "Repair access" when repair is needed.
ActivityBanner savedDeletionBanner(int64_t pendingDeletionCount, bool needsRepair, bool hasHistoryError);
// The sum of the pending audio sizes (any map from job id to byte count); it saturates rather
// than wrapping.
template <class Map>
int64_t pendingAudioTotal(const Map& pendingAudioBytes) {
    int64_t total = 0;
    for (const auto& [id, bytes] : pendingAudioBytes)
        if (__builtin_add_overflow(total, bytes, &total))
            total = bytes > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return total;
}
// The banner from 500 000 000 bytes on; none below.
std::optional<ActivityBanner> pendingAudioBanner(int64_t total);
// "Show 20 more recordings" / "Show 3 more finished": at most 20 named; none when nothing hides.
std::optional<std::string> showMoreRecordingsTitle(int64_t hiddenCount);
std::optional<std::string> showMoreFinishedTitle(int64_t hiddenCount);
// The history error banner's button: "Repair access" or "Retry now".
std::string_view historyErrorActionTitle(bool needsRepair);

// Which pieces the sections show, top to bottom.
struct ActivitySectionsInputs {
    int64_t pendingDeletionCount = 0;
    bool hasCleanupNotice = false;
    int64_t matchingCount = 0;  // filtered recordings plus finished items
    bool isSelecting = false;
    int64_t pendingAudioTotal = 0;
    bool hasSavedSetupError = false;
    int64_t filteredJobCount = 0;
    int64_t finishedCount = 0;
    bool hasHistoryError = false;
};

struct ActivitySectionsShown {
    bool savedDeletionBanner = false;
    bool cleanupNoticeBanner = false;
    bool selectionToolbar = false;
    bool selectionBar = false;
    bool pendingAudioBanner = false;
    bool savedSetupBanner = false;
    bool recordings = false;
    bool finished = false;

    friend bool operator==(const ActivitySectionsShown&, const ActivitySectionsShown&) = default;
};

ActivitySectionsShown sectionsShown(const ActivitySectionsInputs& inputs);

// A state of stopped work (actionRequired or canceled): listed under "Needs attention".
bool isNeedsAttentionState(OutboxJob::State state);

// --- Selection toolbar and bar ---

// "<n> Activity items" with the filters off, "<n> matches" with them on.
std::string matchCountText(int64_t matchingCount, bool filtersActive);
std::string deleteActionTitle(int64_t matchingCount, bool filtersActive, const std::optional<ActivityMutation>& mutation);
std::string deleteActionLabel(int64_t matchingCount, bool filtersActive);
// The "Select" button shows outside selection mode with at least two matching items.
bool showsSelectButton(bool isSelecting, int64_t matchingCount);
// "Select visible items" or "<s> selected".
std::string selectionTitle(int64_t selectedCount);
struct ActivityGlyph {
    std::string symbol;
    ActivityTint tint = ActivityTint::inkSecondary;
    friend bool operator==(const ActivityGlyph&, const ActivityGlyph&) = default;
};
ActivityGlyph selectionGlyph(int64_t selectedCount);
// "Retry selected" with nothing retryable, else "Retry <r>".
std::string retrySelectedTitle(int64_t retryableCount);
// "Cancel" with nothing selected, else "Done".
std::string_view leaveSelectionTitle(int64_t selectedCount);

// --- Queue summary's Retry all ---

bool showsRetryAll(const ActivityQueueSummaryPresentation& summary);
std::string retryAllTitle(const ActivityQueueSummaryPresentation& summary);
std::string retryAllAccessibilityLabel(const ActivityQueueSummaryPresentation& summary);
std::string_view retryAllAccessibilityHint(const ActivityQueueSummaryPresentation& summary);
// The number the feedback announces: the retryable count, at least 1.
int64_t retryAllFeedbackCount(const ActivityQueueSummaryPresentation& summary);

// --- Recording row ---

struct ChunkProgress {
    int64_t completed = 0;
    int64_t total = 0;
    friend bool operator==(const ChunkProgress&, const ChunkProgress&) = default;
};

// "Transcribing chunk 2 of 5. Audio is safe on this computer." for the active job with two or
// more chunks; none otherwise.
std::optional<std::string> chunkProgressText(const OutboxJob& job, const std::optional<Uuid>& activeProcessingJobID,
                                             const std::optional<ChunkProgress>& progress);
// "Recorded at 3:41 PM" with " · 1:05" when the duration is known.
std::string recordedText(const OutboxJob& job, const ActivityFormat& format);
// The recorded text, with " · " and the audio size when it is known.
std::string jobMetaText(const OutboxJob& job, const ActivityFormat& format, std::optional<int64_t> pendingAudioBytes);
// "Select to retry or delete." or "Select to delete.".
std::string_view jobSelectionHint(const OutboxJob& job);

// The one state button of a recording row.
enum class JobStateAction { useAutomatic, retry, stopProcessing };
std::optional<JobStateAction> jobStateAction(const OutboxJob& job);
struct JobStateActionTexts {
    std::string_view title;
    std::string_view accessibilityLabel;
    std::string_view accessibilityHint;  // empty when none
};
JobStateActionTexts jobStateActionTexts(JobStateAction action);

// "Play" / "Stop playback" and their accessibility labels ending in the recorded text.
std::string_view playTitle(bool playing);
std::string playAccessibilityLabel(bool playing, std::string_view recordedText);
// "Select <title>" or "Deselect <title>".
std::string selectionButtonLabel(bool selected, std::string_view title);
ActivityGlyph selectionCheck(bool selected);

// --- Finished rows ---

// The title of a finished row whose texts could not be read, as the result sheet says it.
inline constexpr std::string_view kResultUnavailable = "Result unavailable";

// "Text is client-encrypted in Saved. " for a saved result, then where the recovery audio is.
std::string recoveryAudioText(const OutboxJob& job, const ActivityFormat& format);

}  // namespace orvane
