#pragma once
// The delivery target strip shown while recording and the ready card of the quiet home page.

#include <optional>
#include <string>
#include <vector>

#include "panel/BrandTokens.h"

namespace orvane::panel::pages {

struct DeliveryTargetStrip {
    std::string statusText;  // also the row's accessibility label
    std::optional<std::string> secondLine;
    std::string symbol;
    TokenColor symbolColour{BrandColor::inkSecondary};
    TokenColor circleFill{BrandColor::surfaceMuted};
};

DeliveryTargetStrip deliveryTargetStrip(const std::optional<std::string>& targetName, bool accessibilityEnabled,
                                        bool pasteAtCursorEnabled);

struct ReadyFact {
    std::string title;
    std::string symbol;
};

struct ReadyCard {
    std::string accessibilityLabel;
    std::vector<ReadyFact> facts;
};

// `shortcut` is the short title of the chosen shortcut; `retentionLabel` the panel's label.
ReadyCard readyCard(const std::string& shortcut, const std::string& retentionLabel);

}  // namespace orvane::panel::pages
