/*
 * Turns an empty-state mode into fixed card contents: one switch picks the texts and tints,
 * another the buttons. The two are independent, so a new mode needs a case in both. The primary
 * button's hint is looked up by its title text, which ties the strings in emptyCardActions to
 * those in emptyCardPrimaryHint.
 */
#include "activity/ActivityEmptyCard.h"

namespace orvane {

// The braces fill the struct in field order; the two tints are neighbours of the same type, so
// swapping them still compiles.
ActivityEmptyCardTexts emptyCardTexts(ActivityEmptyMode mode, std::string_view shortcut) {
    switch (mode) {
        case ActivityEmptyMode::clear:
            return {"Clean slate", "Ready", "keyboard", ActivityTint::inkSecondary, ActivityTint::accent,
                    "Activity is empty. Use " + std::string(shortcut) +
                        " from any app, or record here\u2014the next clean text lands back where you were typing.",
                    true};
        case ActivityEmptyMode::cleanup:
            return {"Finishing cleanup", "Cleaning up", "trash.slash", ActivityTint::caution, ActivityTint::caution,
                    "Deleted items are leaving this computer. You can keep dictating while cleanup finishes.", false};
        case ActivityEmptyMode::syncWaiting:
            return {"Activity is clear", "Saved cleanup", "key.fill", ActivityTint::caution, ActivityTint::caution,
                    "Local copies are gone. Repair Saved once when you want the synced cleanup to finish; recording "
                    "still works.",
                    false};
        case ActivityEmptyMode::repairAccess:
            return {"Activity is clear", "Saved offline", "checkmark.seal", ActivityTint::success, ActivityTint::success,
                    "Recording still works. Repair Saved when you want synced history to refresh.", false};
        case ActivityEmptyMode::noMatches:
            return {"No results", "Filters active", "line.3.horizontal.decrease.circle", ActivityTint::accent,
                    ActivityTint::accent, "Nothing matches this search. Clear filters to see your dictations again.",
                    false};
    }
    // Reached just for a value without a case above. Leaving out a default case lets the compiler
    // warn when a mode is missing.
    return {};
}

std::optional<std::string_view> emptyCardPrimaryHint(std::string_view primaryTitle) {
    // Compares exact titles: rewording a button in emptyCardActions without changing it here drops
    // the hint with no error. "Repair access" has none.
    if (primaryTitle == "Clear filters") return "Shows the Activity items hidden by the current filters";
    if (primaryTitle == "Record now") return "Starts a new dictation";
    return std::nullopt;
}

ActivityEmptyCardActions emptyCardActions(ActivityEmptyMode mode) {
    using P = ActivityEmptyCardActions::Primary;
    switch (mode) {
        case ActivityEmptyMode::syncWaiting:
        case ActivityEmptyMode::repairAccess:
            return {P::repairAccess, "Repair access", "key.fill", "Record now", "mic.fill"};
        case ActivityEmptyMode::noMatches:
            return {P::clearFilters, "Clear filters", "xmark.circle.fill", "Record now", "mic.fill"};
        case ActivityEmptyMode::clear:
        // Recording is already the primary action here, so both secondary fields stay empty
        // together.
        case ActivityEmptyMode::cleanup: return {P::recordNow, "Record now", "mic.fill", std::nullopt, std::nullopt};
    }
    return {};
}

}  // namespace orvane
