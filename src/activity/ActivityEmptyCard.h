#pragma once
// What the empty-state and loading cards show per mode, and the actions the page hands the
// empty card.

#include <optional>
#include <string>
#include <string_view>

#include "activity/ActivityPageTypes.h"
#include "activity/ActivityTexts.h"

namespace orvane {

struct ActivityEmptyCardTexts {
    std::string title;
    std::string eyebrow;  // shown upper-cased
    std::string glyph;
    ActivityTint modeTint = ActivityTint::inkSecondary;
    ActivityTint primaryTint = ActivityTint::accent;
    std::string message;
    bool showsShortcutChip = false;

    friend bool operator==(const ActivityEmptyCardTexts&, const ActivityEmptyCardTexts&) = default;
};

// `shortcut` is the compact shortcut text; only the clear mode shows it.
ActivityEmptyCardTexts emptyCardTexts(ActivityEmptyMode mode, std::string_view shortcut);

// The hint of the primary button, chosen by its title; none for other titles.
std::optional<std::string_view> emptyCardPrimaryHint(std::string_view primaryTitle);

// The buttons the page gives the card.
struct ActivityEmptyCardActions {
    enum class Primary { recordNow, repairAccess, clearFilters };
    Primary primary = Primary::recordNow;
    std::string primaryTitle;
    std::string primarySystemImage;
    std::optional<std::string> secondaryTitle;  // always "Record now" when present
    std::optional<std::string> secondarySystemImage;

    friend bool operator==(const ActivityEmptyCardActions&, const ActivityEmptyCardActions&) = default;
};

ActivityEmptyCardActions emptyCardActions(ActivityEmptyMode mode);

inline constexpr std::string_view kLoadingTitle = "Loading Activity";
inline constexpr std::string_view kLoadingMessage = "Your recordings and clean text will appear here.";
inline constexpr std::string_view kLoadingAccessibilityLabel =
    "Loading Activity. Your recordings and clean text will appear here.";

}  // namespace orvane
