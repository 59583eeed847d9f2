// Where the panel window opens: next to the tray icon, or at the pointer, always on screen.

#include <gtest/gtest.h>

#include "app/PanelPlacement.h"

namespace orvane::app {
namespace {

// Two 1920 × 1080 monitors side by side; a 28-pixel panel bar at the top of the left one.
const std::vector<ScreenArea> kScreens{
    {{0, 0, 1920, 1080}, {0, 28, 1920, 1052}},
    {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
};

TEST(PanelPlacement, NextToTheIconOrAtThePointerAndNeverOffScreen) {
    struct Case {
        const char* name;
        std::optional<Rect> anchor;
        int px, py;
        std::optional<Rect> expected;
    };
    const std::vector<Case> cases{
        {"icon in a top bar: hangs below it, centred", Rect{900, 2, 24, 24}, 0, 0, Rect{642, 32, 540, 430}},
        {"icon at the right edge: pushed back inside", Rect{1890, 2, 24, 24}, 0, 0, Rect{1380, 32, 540, 430}},
        {"icon in a bottom bar: stands above it", Rect{900, 1054, 24, 24}, 0, 0, Rect{642, 618, 540, 430}},
        {"icon on the second monitor", Rect{3000, 1054, 24, 24}, 0, 0, Rect{2742, 618, 540, 430}},
        {"no geometry: at the pointer", std::nullopt, 1000, 500, Rect{730, 506, 540, 430}},
        {"empty geometry counts as none", Rect{0, 0, 0, 0}, 1000, 700, Rect{730, 264, 540, 430}},
        {"pointer in a corner: kept in the available area", std::nullopt, 5, 1, Rect{0, 28, 540, 430}},
        {"pointer outside every screen: the primary one", std::nullopt, 9000, 9000, Rect{1380, 650, 540, 430}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panelFrame(540, 430, c.anchor, c.px, c.py, kScreens, 0), c.expected) << c.name;
}

TEST(PanelPlacement, NoScreenNoPlace) {
    EXPECT_EQ(panelFrame(540, 430, std::nullopt, 10, 10, {}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orvane::app
