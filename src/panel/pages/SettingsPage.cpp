/*
 * Works out the Saved card from the switch, setup and error state, and composes the shortcut help
 * sentences. The results depend on the arguments alone, so the card must be built again after a
 * setup starts, ends or fails.
 */
#include "panel/pages/SettingsPage.h"

namespace orvane::panel::pages {

SavedCard savedCard(const SavedCardInput& in) {
    SavedCard card;
    card.footnote = in.savedOn ? "Clean and raw text sync with client-side encryption."
                               : "No orvane history. Turn on once when you want sync.";
    card.switchOn = in.savedOn;
    card.switchEnabled = !in.isConfiguringSaved;
    // Setting up wins over an error left from an earlier run.
    if (in.isConfiguringSaved) {
        card.statusLine = SavedStatusLine{"lock.shield", "Setting up Saved\u2026", std::nullopt};
    } else if (in.savedSetupError) {
        card.statusLine =
            SavedStatusLine{"exclamationmark.triangle.fill", *in.savedSetupError, TokenColor{BrandColor::caution}};
    }
    // With Saved off there is a button only to retry after an error, so a first setup shows its
    // status line without one.
    if (!in.savedOn && !in.savedSetupError) return card;
    SavedActionButton button;
    if (in.isConfiguringSaved) {
        button.title = "Working\u2026";
        button.working = true;
    } else {
        button.title = in.savedOn ? "Switch passkey\u2026" : "Try Saved again\u2026";
    }
    // The tint follows the error even during a new setup, when the status line no longer shows it.
    button.tint = in.savedSetupError ? TokenColor{BrandColor::caution} : TokenColor{BrandColor::inkSecondary};
    button.enabled = !in.isConfiguringSaved;
    button.accessibilityLabel = in.savedOn ? "Switch Saved passkey" : "Try Saved again";
    card.actionButton = button;
    return card;
}

std::string shortcutHelpText(const std::string& shortTitle, const std::string& reduceTitle,
                             const std::string& incognitoTitle, bool savedOn, bool incognitoHotKeyAvailable) {
    std::string text = shortTitle + " starts Clean. " + reduceTitle;
    // Incognito is explained only while Saved is on, and its shortcut is named only if it is
    // available; otherwise the toggle is offered.
    if (savedOn && incognitoHotKeyAvailable) {
        return text + " starts Reduce. " + incognitoTitle + " makes the next recording Incognito.";
    }
    if (savedOn) return text + " starts Reduce. Use the Incognito toggle when that shortcut conflicts.";
    return text + " starts Reduce. Either shortcut stops the current recording.";
}

std::string sessionShortcutHelpText(bool waylandSession) {
    if (!waylandSession) return {};
    // Starts with a space because it is appended to the shortcut help sentence.
    return " In a Wayland session your desktop may keep these keys from orvane: add shortcuts in your desktop's "
           "keyboard settings that run \"orvane --toggle\", \"orvane --toggle-reduce\" and "
           "\"orvane --toggle-incognito\".";
}

}  // namespace orvane::panel::pages
