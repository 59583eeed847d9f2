// The Wayland desktops' own facts, on mutter and on sway: they come up with XWayland, a
// native window with the focus leaves the X focus at None, a clicked X11 client gets it, a
// click lands where it is asked to (the window at that place sees it there), keys reach the
// focused window, and nothing outlives the desktop. On weston, nested in an Xvfb: it comes up
// with XWayland, a click lands where it is asked to, and nothing outlives it.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "support/wayland/WaylandDesktop.h"

namespace orvane::testing {

void PrintTo(Compositor compositor, std::ostream* out) { *out << compositorName(compositor); }

namespace {

constexpr unsigned long kNone = 0;

class WaylandDesktopTest : public ::testing::TestWithParam<Compositor> {
protected:
    void SetUp() override {
        if (const auto why = whyTheBedsCannotRun(); !why.empty()) GTEST_SKIP() << why;
    }

    WaylandDesktopOptions options() const {
        WaylandDesktopOptions options;
        options.compositor = GetParam();
        return options;
    }

    // The X window of the probe's top level as the X server reports the focus.
    static bool focusIs(const WaylandDesktop& desktop, const ProbeWindow& probe) {
        const unsigned long focus = desktop.inputFocus();
        return focus == probe.window() || desktop.topLevelOf(focus) == probe.window();
    }

    // A point inside the X11 probe, at its real place, away from its edges.
    static std::pair<int, int> insideOf(const WaylandDesktop& desktop, const ProbeWindow& probe) {
        const auto place = desktop.placeOf(probe.window());
        if (!place) throw std::runtime_error("the probe's window is gone");
        return {place->x + place->width / 3, place->y + place->height / 3};
    }

};

TEST_P(WaylandDesktopTest, ComesUpWithXWaylandAndTheSessionOfAPerson) {
    WaylandDesktop desktop(options());
    ASSERT_NE(desktop.display(), nullptr) << desktop.logs();
    const auto environment = desktop.sessionEnvironment();
    for (const std::string name : {"DISPLAY=:", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=/", "XDG_SESSION_TYPE=wayland",
                                   "DBUS_SESSION_BUS_ADDRESS=unix:"}) {
        bool found = false;
        for (const auto& entry : environment) found |= entry.rfind(name, 0) == 0;
        EXPECT_TRUE(found) << name;
    }
    auto& probe = desktop.startX11Probe("comes-up");
    EXPECT_TRUE(desktop.viewable(probe.window()));
    const auto place = desktop.placeOf(probe.window());
    ASSERT_TRUE(place);
    EXPECT_TRUE(contains(ScreenRect{0, 0, desktop.width(), desktop.height()}, place->x, place->y));
    const auto byPid = desktop.windowsOfProcess(probe.process().pid());
    EXPECT_NE(std::find(byPid.begin(), byPid.end(), probe.window()), byPid.end());
    const auto byName = desktop.windowsNamed("comes-up");
    EXPECT_NE(std::find(byName.begin(), byName.end(), probe.window()), byName.end());
    EXPECT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); }))
        << "a new X11 window takes the focus\n"
        << desktop.logs();
}

TEST_P(WaylandDesktopTest, ANewNativeWindowTakesTheFocusAndTheXFocusBecomesNone) {
    WaylandDesktop desktop(options());
    auto& probe = desktop.startX11Probe("before-foot");
    ASSERT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); })) << desktop.logs();
    desktop.startFoot("orvane-foot");
    EXPECT_TRUE(desktop.waitForInputFocus([](unsigned long focus) { return focus == kNone; })) << desktop.logs();
    EXPECT_TRUE(probe.waitForLine("focus out"));
}

TEST_P(WaylandDesktopTest, AClickLandsWhereAskedAndGivesAnX11ClientTheFocus) {
    WaylandDesktop desktop(options());
    // First and as wide as the screen, so mutter puts it across the top, where the bed finds it.
    auto& native = desktop.startNativeProbe("orvane-native", desktop.width(), 400);
    ASSERT_TRUE(native.waitForLine("active")) << desktop.logs();
    const auto nativePlace = desktop.nativePlace(native);
    auto& probe = desktop.startX11Probe("clicked");
    ASSERT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); })) << desktop.logs();

    // The native window takes the focus by a click: the X focus goes to None.
    const auto [nativeX, nativeY] = centreOf(desktop.compositor() == Compositor::Sway ? desktop.nativePlace(native)
                                                                                       : nativePlace);
    size_t mark = native.lineCount();
    desktop.click(nativeX, nativeY);
    const auto nativePress = native.waitForLineAfter(mark, "press ");
    ASSERT_TRUE(nativePress) << desktop.logs();
    if (desktop.compositor() == Compositor::Mutter) {  // the place found is the probe's own
        EXPECT_EQ(*nativePress, "press " + std::to_string(nativeX - nativePlace.x) + " " +
                                    std::to_string(nativeY - nativePlace.y))
            << desktop.logs();
    }
    EXPECT_TRUE(desktop.waitForInputFocus([](unsigned long focus) { return focus == kNone; })) << desktop.logs();

    // A click into the X11 window at its real place: it sees the press there and gets the focus.
    const auto [x, y] = insideOf(desktop, probe);
    const auto place = *desktop.placeOf(probe.window());
    mark = desktop.lineMark(probe);
    desktop.click(x, y);
    const auto press = probe.waitForLineAfter(mark, "press ");
    ASSERT_TRUE(press) << desktop.logs();
    EXPECT_EQ(*press, "press " + std::to_string(x - place.x) + " " + std::to_string(y - place.y) + " " +
                          std::to_string(x) + " " + std::to_string(y));
    EXPECT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); })) << desktop.logs();
}

// The X11 window gets the session's first key: mutter's remote-desktop keyboard loses the first
// key of a new session on its way to XWayland, which the bed must make up for.
TEST_P(WaylandDesktopTest, KeysReachTheFocusedWindowNativeOrNot) {
    WaylandDesktop desktop(options());
    auto& probe = desktop.startX11Probe("keys");
    ASSERT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); })) << desktop.logs();
    size_t mark = desktop.lineMark(probe);
    desktop.pressKey(KEY_ESC);
    // X keycodes are evdev codes + 8.
    EXPECT_TRUE(probe.waitForLineAfter(mark, "key " + std::to_string(KEY_ESC + 8))) << desktop.logs();

    auto& native = desktop.startNativeProbe("orvane-keys");
    ASSERT_TRUE(native.waitForLine("active")) << desktop.logs();
    mark = native.lineCount();
    desktop.pressKey(KEY_ESC);
    EXPECT_TRUE(native.waitForLineAfter(mark, "key " + std::to_string(KEY_ESC))) << desktop.logs();
}

// sway takes the focus from the window (the X focus goes to None); mutter leaves it there.
TEST_P(WaylandDesktopTest, AClickOnTheEmptyDesktopTakesTheXFocusAwayOnSwayOnly) {
    WaylandDesktop desktop(options());
    // Floating, so sway leaves the rest of the workspace empty.
    auto& probe = desktop.startX11Probe("alone", 300, 200, true);
    ASSERT_TRUE(desktop.waitForInputFocus([&](unsigned long) { return focusIs(desktop, probe); })) << desktop.logs();
    const auto [x, y] = desktop.emptyPoint();
    // After the lines of the probe's map and focus: only what the click does counts.
    size_t mark = desktop.lineMark(probe);
    desktop.click(x, y);
    if (desktop.compositor() == Compositor::Sway) {
        EXPECT_TRUE(desktop.waitForInputFocus([](unsigned long focus) { return focus == kNone; }))
            << "focus still " << desktop.inputFocus() << "\n"
            << desktop.logs();
        return;
    }
    // Nothing tells when mutter is done with the click: a second click, into the probe, comes
    // after it, and the focus never moved in between.
    const auto [insideX, insideY] = insideOf(desktop, probe);
    desktop.click(insideX, insideY);
    ASSERT_TRUE(probe.waitForLineAfter(mark, "press ")) << desktop.logs();
    const auto lines = probe.lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<long>(mark), lines.end(), std::string("focus out")), 0)
        << desktop.logs();
}

// Whatever holds the X display `display` now is not ours: its lock is gone or names a live
// process.
void expectNoStaleLock(const std::string& display) {
    const auto lock = "/tmp/.X" + display.substr(1) + "-lock";
    if (std::filesystem::exists(lock)) {
        std::ifstream in(lock);
        pid_t owner = -1;
        in >> owner;
        EXPECT_EQ(::kill(owner, 0), 0) << lock << " is stale";
    }
}

TEST_P(WaylandDesktopTest, NothingOutlivesTheDesktop) {
    std::filesystem::path folder;
    std::string display;
    pid_t foot = -1;
    {
        WaylandDesktop desktop(options());
        folder = desktop.folder();
        display = desktop.xDisplay();
        foot = desktop.startFoot("orvane-short").pid();
        desktop.startX11Probe("short");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_NE(::kill(foot, 0), 0);
    expectNoStaleLock(display);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandDesktopTest, ::testing::Values(Compositor::Mutter, Compositor::Sway),
                         [](const auto& info) { return compositorName(info.param); });

class WestonDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = whyTheBedCannotRun(Compositor::Weston); !why.empty()) GTEST_SKIP() << why;
    }
};

// weston's pointer is the host Xvfb's, whose absolute moves land off until it has once been at
// the screen's origin: the X11 window sees the press where the bed was asked to make it. weston
// leaves the frames of X11 windows at the screen's origin in the X server and draws the windows
// where it chooses; one nearly as large as the screen it can only draw there too.
TEST_F(WestonDesktopTest, ComesUpAndAClickLandsWhereAskedOnAnX11Window) {
    WaylandDesktop desktop(WaylandDesktopOptions{.compositor = Compositor::Weston});
    ASSERT_NE(desktop.display(), nullptr) << desktop.logs();
    bool current = false;
    for (const auto& entry : desktop.sessionEnvironment()) current |= entry == "XDG_CURRENT_DESKTOP=weston";
    EXPECT_TRUE(current);
    auto& probe = desktop.startX11Probe("clicked", desktop.width() - 20, desktop.height() - 40);
    const auto place = desktop.placeOf(probe.window());
    ASSERT_TRUE(place) << desktop.logs();
    for (const auto& [x, y] : {std::pair{place->x + place->width / 3, place->y + place->height / 3},
                               std::pair{desktop.width() - 7, desktop.height() - 5}}) {
        const size_t mark = desktop.lineMark(probe);
        desktop.click(x, y);
        const auto press = probe.waitForLineAfter(mark, "press ");
        ASSERT_TRUE(press) << desktop.logs();
        EXPECT_EQ(*press, "press " + std::to_string(x - place->x) + " " + std::to_string(y - place->y) + " " +
                              std::to_string(x) + " " + std::to_string(y));
    }
}

TEST_F(WestonDesktopTest, NothingOutlivesTheDesktop) {
    std::filesystem::path folder;
    std::string display;
    {
        WaylandDesktop desktop(WaylandDesktopOptions{.compositor = Compositor::Weston});
        folder = desktop.folder();
        display = desktop.xDisplay();
        desktop.startX11Probe("short");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    expectNoStaleLock(display);
}

}  // namespace
}  // namespace orvane::testing
