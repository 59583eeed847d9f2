#pragma once
// The settings page's Saved card and the shortcut help sentence, as plain rules.

#include <optional>
#include <string>

#include "panel/BrandTokens.h"

namespace orvane::panel::pages {

struct SavedCardInput {
    bool savedOn = false;
    bool isConfiguringSaved = false;
    std::optional<std::string> savedSetupError;
};

struct SavedStatusLine {
    std::string symbol;
    std::string text;
    std::optional<TokenColor> colour;  // none: the secondary style
};

struct SavedActionButton {
    std::string title;  // "Working…" comes with a progress indicator in place of the symbol
    bool working = false;
    TokenColor tint{BrandColor::inkSecondary};
    bool enabled = true;
    std::string accessibilityLabel;
};

inline constexpr const char* kSavedActionButtonIdentifier = "choose-different-passkey-button";

struct SavedCard {
    std::string footnote;
    bool switchOn = false;
    bool switchEnabled = true;
    std::optional<SavedStatusLine> statusLine;
    std::optional<SavedActionButton> actionButton;
};

SavedCard savedCard(const SavedCardInput& in);

// The sentence under the shortcut picker. The titles are those of the chosen shortcut.
// What follows the shortcut help in a Wayland session, where the desktop decides which keys reach
// applications: how to bind the command-line toggles instead. Empty elsewhere.
std::string sessionShortcutHelpText(bool waylandSession);

std::string shortcutHelpText(const std::string& shortTitle, const std::string& reduceTitle,
                             const std::string& incognitoTitle, bool savedOn, bool incognitoHotKeyAvailable);

}  // namespace orvane::panel::pages
