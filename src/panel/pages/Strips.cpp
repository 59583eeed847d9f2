/*
 * Chooses the words, symbols and tints for the strip that tells where the finished text will go,
 * and the spoken label and facts of the ready card. Both functions build a new record from their
 * arguments and keep nothing between calls.
 */
#include "panel/pages/Strips.h"

namespace orvane::panel::pages {

DeliveryTargetStrip deliveryTargetStrip(const std::optional<std::string>& targetName, bool accessibilityEnabled,
                                        bool pasteAtCursorEnabled) {
    DeliveryTargetStrip strip;
    // The order of the tests matters: the paste setting comes first, then a known target, and
    // Accessibility is asked about only when no target is known.
    if (!pasteAtCursorEnabled) {
        strip.statusText = "Will copy when done";
    } else if (targetName) {
        strip.statusText = "Will paste into " + *targetName;
    } else if (accessibilityEnabled) {
        strip.statusText = "Will paste when done";
    } else {
        strip.statusText = "Will copy when done";
    }
    // With a named target or with pasting turned off the second line stays empty, as the hint is
    // about pasting at an unnamed cursor.
    if (!targetName && pasteAtCursorEnabled) {
        strip.secondLine = accessibilityEnabled ? "Keep typing. Clean text lands at the cursor."
                                                : "Enable Accessibility to paste at the cursor.";
    }
    if (targetName) {
        strip.symbol = "text.cursor";
        strip.symbolColour = {BrandColor::accent};
        strip.circleFill = {BrandColor::accentWash};
    } else {
        strip.symbol = "doc.on.doc";
    }
    return strip;
}

ReadyCard readyCard(const std::string& shortcut, const std::string& retentionLabel) {
    ReadyCard card;
    card.accessibilityLabel = "Ready for your next thought. Use " + shortcut +
                              " in any app. Clean text lands where you were typing. " + retentionLabel + ".";
    // The lock stands for every label not matched below, such as "Not saved". The labels are
    // compared as text with the words panelRetentionLabel returns, so a change of wording there
    // must be made here too.
    std::string retentionSymbol = "lock";
    if (retentionLabel == "Saved") retentionSymbol = "checkmark.seal";
    if (retentionLabel == "Incognito") retentionSymbol = "eye.slash";
    card.facts = {{shortcut + " anywhere", "keyboard"}, {"At cursor", "text.cursor"}, {retentionLabel, retentionSymbol}};
    return card;
}

}  // namespace orvane::panel::pages
