#pragma once
// The Activity page's own value types: the bulk action in flight, why the page is empty, its
// view-local state and the short texts those choose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/Uuid.h"
#include "outbox/presentation/ActivityValues.h"
#include "platform/desktop/Shortcut.h"

namespace orvane {

// A bulk retry or delete under way, with the number of recordings it concerns.
struct ActivityMutation {
    enum class Kind { retrying, deleting };
    Kind kind = Kind::retrying;
    int64_t count = 0;

    static ActivityMutation retrying(int64_t count) { return {Kind::retrying, count}; }
    static ActivityMutation deleting(int64_t count) { return {Kind::deleting, count}; }

    friend bool operator==(const ActivityMutation&, const ActivityMutation&) = default;

    // "Retrying 1 recording…", "Deleting 3 recordings…".
    std::string title() const;
};

// Why the page has nothing to list.
enum class ActivityEmptyMode { clear, cleanup, syncWaiting, repairAccess, noMatches };

inline constexpr int64_t kInitialWaitingVisibleLimit = 8;
inline constexpr int64_t kInitialFinishedVisibleLimit = 20;
inline constexpr int64_t kShowMoreStep = 20;

// The page's own state; it lives as long as the page and starts afresh with a new page.
struct ActivityPageState {
    std::string searchText;
    std::optional<Uuid> reviewedResultID;
    std::optional<Uuid> reviewedHistoryItemID;
    ActivityDateRange dateRange = ActivityDateRange::all;
    int64_t waitingVisibleLimit = kInitialWaitingVisibleLimit;
    int64_t finishedVisibleLimit = kInitialFinishedVisibleLimit;
    bool retryAllFeedbackVisible = false;
    std::optional<int64_t> retryAllFeedbackCount;
    bool isSelectingActivity = false;
    std::unordered_set<Uuid> selectedActivityIDs;
    std::optional<ActivityMutation> activityMutation;
    // Told when a task changed the state after its await (the view then reads it again).
    std::function<void()> changed;

    void notifyChanged() const {
        if (changed) changed();
    }
    // Empties the search and sets the range back to all.
    void clearFilters();
    // Limits back to 8 and 20, then out of selection.
    void resetVisibleLimits();
    void exitSelection();
};

// The date picker's option text: "All time", "Today", "Last 7 days", "Last 30 days".
std::string_view dateRangeOptionText(ActivityDateRange range);

// The shortcut as the empty and no-match cards name it: "Alt+Space", "Double-tap Ctrl+Super".
std::string compactTitle(Shortcut shortcut);

// The search terms joined with U+001F, then "|" and the range's raw value. Changes exactly
// when the folded terms or the range change.
std::string filterKey(std::string_view searchText, ActivityDateRange range);

// The terms are not empty or the range is not all.
bool filtersActive(std::string_view searchText, ActivityDateRange range);

// The inputs of the empty mode, as the controller publishes them.
struct ActivityEmptyInputs {
    int64_t pendingDeletionCount = 0;
    bool historyNeedsAuthorizationRepair = false;
    std::optional<ActivityMutation> activityMutation;
};

// syncWaiting, cleanup or repairAccess when deletions or repair are pending, else clear;
// never noMatches.
ActivityEmptyMode emptyMode(const ActivityEmptyInputs& inputs);

}  // namespace orvane
