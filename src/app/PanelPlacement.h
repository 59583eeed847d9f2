#pragma once
// Where the panel window goes: hanging below the status item when the item sits in the upper
// half of its screen, standing above it otherwise, centred on it; at the pointer when nothing
// tells where the item is. Always kept inside the screen's available area.

#include <optional>
#include <vector>

#include "app/LiveHudPolicy.h"

namespace orvane::app {

inline constexpr int kPanelGap = 6;

// `anchor`: the status item's rectangle (a D-Bus tray's click point as a 1 × 1 rectangle), none
// (or empty) when unknown. `screens` in the
// system's order; `primary` when no screen holds the anchor or the pointer. None without a
// screen.
std::optional<Rect> panelFrame(int width, int height, std::optional<Rect> anchor, int pointerX, int pointerY,
                               const std::vector<ScreenArea>& screens, std::optional<size_t> primary);

}  // namespace orvane::app
