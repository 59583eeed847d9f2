/*
 * Computes the panel's frame from the anchor, or from the pointer when there is none. The centre
 * point picks the screen, its half of that screen picks the side, and the result is then clamped
 * into the available area.
 */
#include "app/PanelPlacement.h"

#include <algorithm>

namespace orvane::app {

namespace {

const ScreenArea* screenAt(const std::vector<ScreenArea>& screens, std::optional<size_t> primary, int x, int y) {
    for (const auto& s : screens)
        if (s.frame.contains(x, y)) return &s;
    if (primary && *primary < screens.size()) return &screens[*primary];
    return nullptr;
}

// The lower bound is applied last, so a panel longer than the span starts at its low edge and
// overflows at the far end. Value 1900 with low 0, length 400 and span 1920 gives 1520.
int clampInto(int value, int low, int length, int span) {
    return std::max(low, std::min(value, low + span - length));
}

}  // namespace

std::optional<Rect> panelFrame(int width, int height, std::optional<Rect> anchor, int pointerX, int pointerY,
                               const std::vector<ScreenArea>& screens, std::optional<size_t> primary) {
    if (anchor && (anchor->width <= 0 || anchor->height <= 0)) anchor.reset();
    const int cx = anchor ? anchor->x + anchor->width / 2 : pointerX;
    const int cy = anchor ? anchor->y + anchor->height / 2 : pointerY;
    const ScreenArea* screen = screenAt(screens, primary, cx, cy);
    if (!screen) return std::nullopt;
    const Rect& area = screen->available;
    const bool upperHalf = cy < screen->frame.y + screen->frame.height / 2;
    int y;
    if (anchor)
        y = upperHalf ? anchor->y + anchor->height + kPanelGap : anchor->y - kPanelGap - height;
    else
        y = upperHalf ? cy + kPanelGap : cy - kPanelGap - height;
    const int x = clampInto(cx - width / 2, area.x, width, area.width);
    y = clampInto(y, area.y, height, area.height);
    return Rect{x, y, width, height};
}

}  // namespace orvane::app
