/*
 * Turns the Activity page's state into the short texts, filter keys and empty-page mode it shows,
 * and resets parts of that state. The free functions depend on their arguments alone, while the
 * ActivityPageState methods change the state in place and leave calling `changed` to the caller.
 */
#include "activity/ActivityPageTypes.h"

#include "outbox/presentation/ActivitySearch.h"

namespace orvane {

std::string ActivityMutation::title() const {
    std::string text = kind == Kind::retrying ? "Retrying " : "Deleting ";
    text += std::to_string(count);
    text += " recording";
    // Only exactly 1 stays singular, so a count of 0 reads "0 recordings".
    if (count != 1) text += "s";
    text += "\u2026";
    return text;
}

void ActivityPageState::clearFilters() {
    searchText.clear();
    dateRange = ActivityDateRange::all;
}

// Also drops the selection, so nothing stays selected in rows the smaller limits no longer show.
void ActivityPageState::resetVisibleLimits() {
    waitingVisibleLimit = kInitialWaitingVisibleLimit;
    finishedVisibleLimit = kInitialFinishedVisibleLimit;
    exitSelection();
}

void ActivityPageState::exitSelection() {
    selectedActivityIDs.clear();
    isSelectingActivity = false;
}

std::string_view dateRangeOptionText(ActivityDateRange range) {
    switch (range) {
        case ActivityDateRange::all: return "All time";
        case ActivityDateRange::today: return "Today";
        case ActivityDateRange::last7Days: return "Last 7 days";
        case ActivityDateRange::last30Days: return "Last 30 days";
    }
    // Reached only by a value that no case names; it then reads like `all`.
    return "All time";
}

std::string compactTitle(Shortcut shortcut) {
    switch (shortcut) {
        case Shortcut::optionSpace: return "Alt+Space";
        case Shortcut::controlSpace: return "Ctrl+Space";
        case Shortcut::controlOptionSpace: return "Ctrl+Alt+Space";
        case Shortcut::optionDoubleTap: return "Double-tap Alt";
        case Shortcut::controlDoubleTap: return "Double-tap Ctrl";
        case Shortcut::commandDoubleTap: return "Double-tap Super";
        case Shortcut::commandOptionDoubleTap: return "Double-tap Super+Alt";
        case Shortcut::controlOptionDoubleTap: return "Double-tap Ctrl+Alt";
        case Shortcut::commandControlDoubleTap: return "Double-tap Ctrl+Super";
    }
    return "Alt+Space";
}

std::string filterKey(std::string_view searchText, ActivityDateRange range) {
    std::string key;
    const auto terms = searchTokens(searchText);
    for (size_t i = 0; i < terms.size(); ++i) {
        // Without a separator the terms "a", "b" and the single term "ab" would give the same key.
        if (i > 0) key += '\x1f';
        key += terms[i];
    }
    key += '|';
    key += kActivityDateRangeRawValues.raw(range);
    return key;
}

bool filtersActive(std::string_view searchText, ActivityDateRange range) {
    // Tests the terms, not the raw text: a search that yields no terms does not count as a filter.
    return range != ActivityDateRange::all || !searchTokens(searchText).empty();
}

ActivityEmptyMode emptyMode(const ActivityEmptyInputs& inputs) {
    // Must come before the next test, which would also accept these inputs: 2 pending deletions
    // give syncWaiting with repair needed, cleanup without.
    if (inputs.pendingDeletionCount >= 1 && inputs.historyNeedsAuthorizationRepair) return ActivityEmptyMode::syncWaiting;
    if (inputs.pendingDeletionCount > 0) return ActivityEmptyMode::cleanup;
    // A running delete outranks repairAccess even with no pending deletions; a running retry has
    // no effect here.
    if (inputs.activityMutation && inputs.activityMutation->kind == ActivityMutation::Kind::deleting)
        return ActivityEmptyMode::cleanup;
    if (inputs.historyNeedsAuthorizationRepair) return ActivityEmptyMode::repairAccess;
    return ActivityEmptyMode::clear;
}

}  // namespace orvane
