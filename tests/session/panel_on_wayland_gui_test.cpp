// The panel of the real program on Wayland desktops (GNOME's mutter, sway and weston, the
// program on XWayland as in a person's session): it closes when another application takes the
// focus, native or not, as a popover does, and a press inside it where it really is leaves it
// open, also on sway with a real pointer after a click into a tiled X11 window, and on weston
// after a click into another X11 window.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <X11/Xlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/WaitBudget.h"
#include "support/e2e/AccessibilityBus.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/keychain/PrivateSecretService.h"
#include "support/wayland/WaylandDesktop.h"

namespace orvane::testing {

void PrintTo(Compositor compositor, std::ostream* out) { *out << compositorName(compositor); }

namespace {

using namespace std::chrono_literals;
constexpr int kPanelWidth = 540;
constexpr const char* kCoachSeenKey = "did-show-menu-bar-coach-v1";

class OnWaylandBeds : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = whyTheBedsCannotRun(); !why.empty()) GTEST_SKIP() << why;
    }
};

template <typename Param>
class OnWaylandBedsWith : public OnWaylandBeds, public ::testing::WithParamInterface<Param> {};

// Tests each on the desktop of its parameter, skipped where that one cannot run.
class OnTheWaylandBedOf : public ::testing::TestWithParam<Compositor> {
protected:
    void SetUp() override {
        if (const auto why = whyTheBedCannotRun(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
};

class OnWeston : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = whyTheBedCannotRun(Compositor::Weston); !why.empty()) GTEST_SKIP() << why;
    }
};

// Looks again and again until `condition`, on the shared budget: for what no event tells.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The desktop and the program on it; the panel is opened by a second launch (these desktops
// have no tray) and found through the X server, which knows where it really is.
class PanelSession {
public:
    explicit PanelSession(Compositor compositor) : desktop_(WaylandDesktopOptions{.compositor = compositor}) {}
    explicit PanelSession(WaylandDesktopOptions options) : desktop_(options) {}
    ~PanelSession() {
        if (program_) program_->stop();
        accessibility_.reset();  // before the desktop's bus goes
    }

    WaylandDesktop& desktop() { return desktop_; }

    std::string describe() const {
        return "\n--- orvane ---\n" + read(desktop_.folder() / "orvane.log") + desktop_.logs();
    }

    // The accessibility bus on the desktop's session bus: a program started after it shows its
    // elements there, and the test finds the panel's controls by the names a person hears.
    void watchAccessibility() {
        const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_.busAddress().c_str(), 1);
        try {
            accessibility_ = std::make_unique<AccessibilityBus>(desktop_.folder() / "accessibility-bus.log");
        } catch (...) {
            saved ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            throw;
        }
        saved ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // The showing control `name` of role `role` in `window` (one of the program's), once it is
    // there: its centre on the screen. The toolkit may believe its window is where it asked to
    // be (sway centres it): the control's place in its window is added to where the X server
    // has that window, once both hold still between two looks.
    std::optional<std::pair<int, int>> controlCentre(unsigned long window, const std::string& name,
                                                     const std::string& role) const {
        std::optional<std::pair<int, int>> centre, before;
        waitFor([&] {
            before = centre;
            centre.reset();
            const auto elements = accessibility_->elements(program_->pid());
            const auto control = findShowing(elements, name, role);
            const auto place = desktop_.placeOf(window);
            if (!control || !place) return false;
            const auto extents = accessibility_->extents(*control);
            if (!extents) return false;
            // The toolkit's idea of the window: the window element as wide and high as it.
            for (const auto& element : elements) {
                if (element.depth != 0) continue;
                const auto frame = accessibility_->extents(element);
                if (!frame || frame->width != place->width || frame->height != place->height ||
                    !contains(*frame, extents->x, extents->y))
                    continue;
                centre = {place->x + extents->x - frame->x + extents->width / 2,
                          place->y + extents->y - frame->y + extents->height / 2};
                break;
            }
            return centre && centre == before;
        });
        return centre;
    }

    // Scrolls every showing scroll bar of the program down by `steps`, as a screen reader does.
    void scrollDown(int steps) const {
        for (int step = 0; step < steps; ++step)
            for (const auto& element : accessibility_->elements(program_->pid()))
                if (element.showing && element.role == "scroll bar") accessibility_->doAction(element, "Increase");
    }

    // Presses the showing control `name` of role `role` as a screen reader does, without the
    // pointer; false when it is not there.
    bool pressWithoutThePointer(const std::string& name, const std::string& role) const {
        const auto control = findShowing(accessibility_->elements(program_->pid()), name, role);
        return control && accessibility_->doAction(*control, "Press");
    }

    // A viewable window of the program other than `panel`, at least `width` wide, once there.
    std::optional<unsigned long> otherWindow(unsigned long panel, int width) const {
        std::optional<unsigned long> found;
        waitFor([&] {
            for (const unsigned long window : desktop_.windowsOfProcess(program_->pid())) {
                const auto place = desktop_.placeOf(window);
                if (window != panel && place && place->width >= width && desktop_.viewable(window)) found = window;
            }
            return found.has_value();
        });
        return found;
    }

    // The program's showing elements, for failure messages.
    std::string showingElements() const {
        return accessibility_ ? "\n--- showing elements ---\n" + testing::describe(accessibility_->elements(program_->pid())) : "";
    }

    std::filesystem::path outboxFolder() const {
        return std::filesystem::path(environmentValue("XDG_DATA_HOME")) / "orvane" / "outbox";
    }

    std::filesystem::path settingsFile() const {
        return std::filesystem::path(environmentValue("XDG_CONFIG_HOME")) / "orvane" / "settings.json";
    }

    // What a screen reader sees of the program: started before the program, which looks for it
    // at start-up only.
    void startAccessibility() {
        // The bus launcher joins the session bus this process names.
        const char* const before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_.busAddress().c_str(), 1);
        accessibility_ = std::make_unique<AccessibilityBus>(desktop_.folder() / "accessibility-bus.log");
        if (saved)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    std::vector<AccessibleElement> accessibleElements() const {
        if (!accessibility_ || !program_) return {};
        return accessibility_->elements(program_->pid());
    }
    std::optional<ScreenRect> extents(const AccessibleElement& element) const {
        return accessibility_->extents(element);
    }
    std::optional<std::string> text(const AccessibleElement& element) const { return accessibility_->text(element); }

    // Starts the program and waits until it listens for later launches. The panel shows its
    // coach hint unless `coachSeen`.
    void startProgram(bool coachSeen = true) {
        nlohmann::json settings = nlohmann::json::object();
        if (coachSeen) settings[kCoachSeenKey] = true;
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile()) << settings.dump();
        std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
        if (accessibility_) environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        program_ = desktop_.startInSession(desktop_.sessionCommand({ORVANE_PROGRAM}), "orvane", environment);
        const auto socket = std::filesystem::path(environmentValue("XDG_RUNTIME_DIR")) / "orvane" / "instance";
        if (!waitFor([&] { return std::filesystem::exists(socket) || !program_->running(); }) ||
            !std::filesystem::exists(socket))
            throw std::runtime_error("the program never listened for a second launch" + describe());
    }

    // A second launch: the running program opens its panel, or gives a shown one the focus.
    void launchAgain() {
        auto second = desktop_.startInSession(desktop_.sessionCommand({ORVANE_PROGRAM}), "orvane-again",
                                              {"ASAN_OPTIONS=detect_leaks=0"});
        const auto status = second->waitForExit(kWaitBudget);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            throw std::runtime_error("the second launch did not hand over" + describe());
    }

    // Opens the panel at the pointer, moved to (x, y) first, and waits until it has the focus
    // (on weston, whose window manager never gives a tool window the focus, until weston shows
    // it; on sway also until sway shows it where it placed it).
    unsigned long openPanelAt(int x, int y) {
        desktop_.movePointer(x, y);
        launchAgain();
        std::optional<unsigned long> window;
        if (!waitFor([&] { return (window = panel()).has_value(); }))
            throw std::runtime_error("the panel did not open" + describe());
        if (desktop_.compositor() == Compositor::Weston) {
            if (!desktop_.shownPlace(*window)) throw std::runtime_error("weston did not show the panel" + describe());
        } else if (!desktop_.waitForInputFocus(
                       [&](unsigned long focus) { return desktop_.topLevelOf(focus) == *window; })) {
            throw std::runtime_error("the panel did not get the focus" + describe());
        } else if (desktop_.compositor() == Compositor::Sway && !desktop_.shownPlace(*window)) {
            throw std::runtime_error("sway did not place the panel" + describe());
        }
        return *window;
    }

    // A click at (x, y) of the panel's own, where the person sees it.
    void clickInPanel(unsigned long panel, int x, int y) {
        const auto shown = desktop_.shownPlace(panel);
        const auto place = desktop_.placeOf(panel);
        if (!shown || !place) throw std::runtime_error("the panel is not shown" + describe());
        // XWayland puts the pointer over the panel where the X server has it.
        desktop_.click(shown->x + x, shown->y + y, std::pair{place->x + x, place->y + y});
    }

    bool waitUntilClosed(unsigned long panel) const {
        return waitFor([&] { return !desktop_.viewable(panel); });
    }

    // The program still runs and answers: a second launch opens the closed panel again.
    bool opensAgain(unsigned long panel) {
        launchAgain();
        return program_->running() && waitFor([&] { return desktop_.viewable(panel); });
    }

    // A click at (x, y) with the panel open; true once the panel has closed. The close comes
    // after the press (or the focus it moved) went through the compositor, XWayland and the
    // program, which may answer a later launch first: wait for it.
    bool clickCloses(unsigned long panel, int x, int y) {
        desktop_.click(x, y);
        return waitUntilClosed(panel);
    }

    // A click at (x, y) with the panel open; true when the panel did not close by the time the
    // program answered a second launch made after the click. A close that comes later still is
    // not seen here: a click that should close the panel is checked with clickCloses.
    bool clickLeavesOpen(unsigned long panel, int x, int y, bool releasedAtOnce = false) {
        auto* display = static_cast<Display*>(desktop_.display());
        XSelectInput(display, panel, StructureNotifyMask);
        XSync(display, False);
        XEvent event;
        while (XCheckTypedWindowEvent(display, panel, UnmapNotify, &event)) {
        }
        desktop_.click(x, y, releasedAtOnce);
        launchAgain();
        XSync(display, False);
        return !XCheckTypedWindowEvent(display, panel, UnmapNotify, &event) && desktop_.viewable(panel);
    }

    bool coachSeen() const {
        std::ifstream in(settingsFile());
        const auto settings = nlohmann::json::parse(in, nullptr, false);
        return settings.is_object() && settings.value(kCoachSeenKey, false);
    }

    // The coach hint retires after a while on screen, and the panel asks again for its size
    // and place.
    bool waitUntilCoachRetired() const {
        return waitFor([&] { return coachSeen(); });
    }

private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string environmentValue(const std::string& name) const {
        for (const auto& entry : desktop_.sessionEnvironment())
            if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
        return {};
    }

    // The program's viewable window as wide as the panel.
    std::optional<unsigned long> panel() const {
        for (const unsigned long window : desktop_.windowsOfProcess(program_->pid())) {
            const auto place = desktop_.placeOf(window);
            if (place && place->width == kPanelWidth && desktop_.viewable(window)) return window;
        }
        return std::nullopt;
    }

    WaylandDesktop desktop_;
    std::unique_ptr<AccessibilityBus> accessibility_;
    std::unique_ptr<ChildProcess> program_;
};

// What takes the focus from the open panel, on which desktop.
struct FocusTaker {
    const char* name;
    Compositor compositor;
    // Done before the panel opens; may be empty.
    std::function<void(WaylandDesktop&)> before;
    std::function<void(WaylandDesktop&)> take;
};

void PrintTo(const FocusTaker& taker, std::ostream* out) { *out << taker.name; }

constexpr const char* kNativeId = "orvane-native";

std::vector<FocusTaker> focusTakers() {
    // A native window along the top of the screen, where mutter puts it and where the panel,
    // opened at the lower right, does not cover it.
    const auto nativeAlongTheTop = [](WaylandDesktop& desktop) {
        auto& probe = desktop.startNativeProbe(kNativeId, desktop.width(), 300);
        if (!probe.waitForLine("active")) throw std::runtime_error("the native window never became active");
    };
    const auto clickTheNative = [](WaylandDesktop& desktop) { desktop.click(desktop.width() / 4, 100); };
    return {
        {"mutter_a_new_native_window", Compositor::Mutter, {},
         [](WaylandDesktop& desktop) { desktop.startNativeProbe(kNativeId, 400, 200); }},
        {"mutter_a_click_into_a_native_window", Compositor::Mutter, nativeAlongTheTop, clickTheNative},
        {"sway_foot_starting", Compositor::Sway, {}, [](WaylandDesktop& desktop) { desktop.startFoot("orvane-foot"); }},
        {"sway_a_native_window_focused_through_swaymsg", Compositor::Sway, nativeAlongTheTop,
         [](WaylandDesktop& desktop) { desktop.focusNative(kNativeId); }},
        {"sway_a_click_into_a_native_window", Compositor::Sway, nativeAlongTheTop, clickTheNative},
        {"sway_a_click_on_the_empty_workspace", Compositor::Sway, {}, [](WaylandDesktop& desktop) {
             const auto [x, y] = desktop.emptyPoint();
             desktop.click(x, y);
         }},
    };
}

class PanelFocusTakers : public OnWaylandBedsWith<FocusTaker> {};

// The X focus goes nowhere (None) when a native window takes it: that is another application's
// focus all the same.
TEST_P(PanelFocusTakers, ThePanelClosesWhenAnotherApplicationTakesTheFocus) {
    const FocusTaker& taker = GetParam();
    PanelSession session(taker.compositor);
    WaylandDesktop& desktop = session.desktop();
    if (taker.before) taker.before(desktop);
    session.startProgram();
    const unsigned long panel = session.openPanelAt(desktop.width() - 100, desktop.height() - 100);
    taker.take(desktop);
    ASSERT_TRUE(desktop.waitForInputFocus([&](unsigned long focus) { return desktop.topLevelOf(focus) != panel; }))
        << session.describe();
    EXPECT_TRUE(session.waitUntilClosed(panel))
        << "the panel stayed open with the X focus at " << desktop.inputFocus() << session.describe();
    EXPECT_TRUE(session.opensAgain(panel)) << "the program did not open its panel again" << session.describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelFocusTakers, ::testing::ValuesIn(focusTakers()),
                         [](const auto& info) { return std::string(info.param.name); });

class PanelPress : public OnTheWaylandBedOf {};

// sway centres the floating panel wherever it asks to be and says nothing when it asks again for
// the same place, and weston draws it elsewhere than the X server has it: a press in the panel's
// lower part, where the person sees it, must not close it. The coach hint retiring makes the
// panel ask for its place again.
TEST_P(PanelPress, APressInsideThePanelWhereItReallyIsLeavesItOpen) {
    PanelSession session(GetParam());
    WaylandDesktop& desktop = session.desktop();
    session.startProgram(/*coachSeen=*/false);
    const unsigned long panel = session.openPanelAt(desktop.width() / 2, 100);
    auto* display = static_cast<Display*>(desktop.display());
    XSelectInput(display, panel, StructureNotifyMask);
    XSync(display, False);
    ASSERT_TRUE(session.waitUntilCoachRetired()) << "the coach hint never retired" << session.describe();

    for (const int above : {16, 30}) {
        const auto place = desktop.placeOf(panel);
        ASSERT_TRUE(place) << session.describe();
        session.clickInPanel(panel, 4, place->height - above);
    }
    // The program answers a second launch only after the presses, which came first.
    session.launchAgain();
    XSync(display, False);
    XEvent event;
    const bool unmapped = XCheckTypedWindowEvent(display, panel, UnmapNotify, &event);
    EXPECT_FALSE(unmapped) << "a press inside the panel closed it" << session.describe();
    EXPECT_TRUE(desktop.viewable(panel));
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelPress,
                         ::testing::Values(Compositor::Mutter, Compositor::Sway, Compositor::Weston),
                         [](const auto& info) { return compositorName(info.param); });

// weston raises an X11 window that a click activates, and maps the hidden panel's frame again
// where it lay in the X server's stacking, below that window, while it draws the panel on top: the
// X server would hand presses on the panel to the window the person sees behind it.
using PanelOnWeston = OnWeston;

TEST_F(PanelOnWeston, AfterAClickIntoAnotherX11WindowThePanelShownAgainTakesItsPresses) {
    PanelSession session(Compositor::Weston);
    WaylandDesktop& desktop = session.desktop();
    ProbeWindow& other = desktop.startX11Probe("orvane-x11", desktop.width() - 20, desktop.height() - 40);
    session.startAccessibility();
    session.startProgram();
    const auto [openX, openY] = std::pair{desktop.width() / 2, desktop.height() / 2};
    // A click into the other window where the panel does not cover it; true once the panel has
    // closed. As large as that window is, weston draws it where the X server has it.
    const auto clickTheOtherWindow = [&](unsigned long panel) {
        const auto shown = desktop.shownPlace(panel);
        const auto client = desktop.placeOf(other.window());
        if (!shown || !client)
            throw std::runtime_error("the panel or the X11 window is not shown" + session.describe());
        for (const auto& [x, y] : {std::pair{client->x + 40, client->y + 40},
                                   std::pair{client->x + client->width - 80, client->y + client->height - 80}})
            if (!contains(*shown, x, y)) return session.clickCloses(panel, x, y);
        throw std::runtime_error("the panel covers the X11 window's corners" + session.describe());
    };

    unsigned long panel = session.openPanelAt(openX, openY);
    ASSERT_TRUE(clickTheOtherWindow(panel)) << "a click into the X11 window left the panel open" << session.describe();
    panel = session.openPanelAt(openX, openY);

    // The Activity button, in the panel's own coordinates: the program's word on both places.
    std::optional<ScreenRect> button, window;
    ASSERT_TRUE(waitFor([&] {
        std::optional<ScreenRect> last;
        for (const auto& element : session.accessibleElements()) {
            if (element.depth == 0 && element.showing) last = session.extents(element);
            if (element.showing && element.role == "push button" && element.name.starts_with("Open Activity")) {
                button = session.extents(element);
                window = last;
                return button && window;
            }
        }
        return false;
    })) << "the panel shows no Activity button:\n"
        << describe(session.accessibleElements()) << session.describe();
    auto* display = static_cast<Display*>(desktop.display());
    XSelectInput(display, panel, StructureNotifyMask);
    XSync(display, False);
    const size_t mark = desktop.lineMark(other);
    session.clickInPanel(panel, button->x - window->x + button->width / 2, button->y - window->y + button->height / 2);

    const bool activityShown =
        waitFor([&] { return findShowing(session.accessibleElements(), "Activity", "panel").has_value(); });
    std::string reachedTheOtherWindow;
    const size_t end = desktop.lineMark(other);
    const auto lines = other.lines();
    for (size_t i = mark; i < end; ++i)
        if (lines[i].rfind("press ", 0) == 0) reachedTheOtherWindow += " (" + lines[i] + ")";
    EXPECT_TRUE(activityShown) << "the press on the Activity button did not show Activity"
                               << (reachedTheOtherWindow.empty() ? "" : "; it reached the X11 window beneath" +
                                                                            reachedTheOtherWindow)
                               << session.describe();
    // The program answers a second launch only after the press, which came first.
    session.launchAgain();
    XSync(display, False);
    XEvent event;
    const bool closed = XCheckTypedWindowEvent(display, panel, UnmapNotify, &event) || !desktop.viewable(panel);
    EXPECT_FALSE(closed) << "the press on the Activity button closed the panel" << session.describe();

    if (desktop.viewable(panel)) {
        EXPECT_TRUE(clickTheOtherWindow(panel))
            << "a click into the X11 window left the panel open: still shown after " << kWaitBudget.count() << " ms"
            << session.describe();
    }
}

// sway nested in an X server of its own, so that its pointer is a real one (xdotool on that
// server), with foot and an X11 window tiled side by side. After a click into the X11 window,
// XWayland was seen to report the pointer at the screen's top edge at the next press, which
// went to the panel all the same.
class NestedSwayAfterAnX11Click {
public:
    // `accessible`: the test finds the panel's controls over the accessibility bus; the panel
    // then opens without its coach hint, which would change its height while the test clicks.
    explicit NestedSwayAfterAnX11Click(bool accessible = false)
        : session_(WaylandDesktopOptions{.compositor = Compositor::Sway, .nested = true}) {
        WaylandDesktop& desktop = session_.desktop();
        desktop.startFoot("orvane-foot");
        x11_ = &desktop.startX11Probe("orvane-x11");
        if (accessible) {
            session_.watchAccessibility();
            // A keyring on the session's bus, as a person's desktop has one: without it Activity
            // says Saved history could not be checked, is never empty, and the panel keeps its
            // height when Activity opens.
            keyring_.emplace(desktop.busAddress());
        }
        session_.startProgram(/*coachSeen=*/accessible);
    }

    PanelSession& session() { return session_; }
    ProbeWindow& x11Window() { return *x11_; }

    // A click into the left half of the X11 window, which takes the focus (and closes an open
    // panel); returns where.
    std::pair<int, int> clickTheX11Window() {
        WaylandDesktop& desktop = session_.desktop();
        const auto place = desktop.placeOf(x11_->window());
        if (!place) throw std::runtime_error("the X11 window is gone" + session_.describe());
        const int x = place->x + place->width / 4, y = place->y + place->height * 3 / 4;
        desktop.click(x, y);
        if (!desktop.waitForInputFocus([&](unsigned long focus) { return desktop.topLevelOf(focus) == x11_->window(); }))
            throw std::runtime_error("the click did not focus the X11 window" + session_.describe());
        return {x, y};
    }

    // Then a second launch opens the panel with the pointer still there.
    unsigned long clickTheX11WindowAndOpenThePanel() {
        const auto [x, y] = clickTheX11Window();
        return session_.openPanelAt(x, y);
    }

private:
    PanelSession session_;
    ProbeWindow* x11_ = nullptr;
    std::optional<PrivateSecretService> keyring_;  // goes before the session's bus
};

// Where in the panel a press lands.
struct PressSpot {
    const char* name;
    std::function<std::pair<int, int>(const ScreenRect&)> at;
};

void PrintTo(const PressSpot& spot, std::ostream* out) { *out << spot.name; }

std::vector<PressSpot> pressSpots() {
    return {
        {"top", [](const ScreenRect& r) { return std::pair{r.x + r.width / 2, r.y + 10}; }},
        {"centre", [](const ScreenRect& r) { return centreOf(r); }},
        {"30_above_the_lower_edge", [](const ScreenRect& r) { return std::pair{r.x + r.width / 2, r.y + r.height - 30}; }},
        {"16_above_the_lower_edge", [](const ScreenRect& r) { return std::pair{r.x + r.width / 2, r.y + r.height - 16}; }},
        // Where the panel covers the X11 window (the others lie where the tiled windows meet).
        {"over_the_x11_window",
         [](const ScreenRect& r) { return std::pair{r.x + r.width * 3 / 4, r.y + r.height / 2}; }},
    };
}

class PanelPressAfterAnX11Click : public OnWaylandBedsWith<PressSpot> {};

// XWayland was seen stamping the press it gave the panel 1 ms later than the raw press about
// once in 14 presses: each spot is pressed again and again, each time right after a click into
// the X11 window and as the panel opens; first with the coach hint on it, then once the coach
// hint retired (the first time right after the panel asked again for its place).
constexpr int kPressesEach = 12;

TEST_P(PanelPressAfterAnX11Click, APressInsideThePanelLeavesItOpen) {
    NestedSwayAfterAnX11Click bed;
    PanelSession& session = bed.session();
    WaylandDesktop& desktop = session.desktop();
    for (const bool askedAgain : {false, true}) {
        const char* const when = askedAgain ? "after the panel asked again for its place" : "as the panel first opened";
        SCOPED_TRACE(when);
        int closes = 0;
        for (int press = 0; press < kPressesEach; ++press) {
            const unsigned long panel = bed.clickTheX11WindowAndOpenThePanel();
            if (askedAgain && press == 0) {
                ASSERT_TRUE(session.waitUntilCoachRetired()) << "the coach hint never retired" << session.describe();
            }
            // Where sway shows it: the coach hint retiring resizes it, and sway centres it anew.
            const auto place = desktop.shownPlace(panel);
            ASSERT_TRUE(place) << session.describe();
            const auto [x, y] = GetParam().at(*place);
            if (session.clickLeavesOpen(panel, x, y)) continue;
            ++closes;
            ADD_FAILURE() << "press " << press + 1 << " at " << x << "," << y << " inside the panel at " << place->x
                          << "," << place->y << " " << place->width << "x" << place->height
                          << " closed it; XWayland has the pointer at " << desktop.xPointer().first << ","
                          << desktop.xPointer().second;
        }
        RecordProperty(askedAgain ? "closes_later" : "closes_at_once", std::to_string(closes) + " of " +
                                                                           std::to_string(kPressesEach));
        if (closes > 0) ADD_FAILURE() << closes << " of " << kPressesEach << " presses closed the panel " << when
                                      << session.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(NestedSway, PanelPressAfterAnX11Click, ::testing::ValuesIn(pressSpots()),
                         [](const auto& info) { return std::string(info.param.name); });

// What is not the panel still closes it: the X11 window, and (once the tiled windows are gone)
// the empty workspace.
using PanelPressAfterAnX11ClickElsewhere = OnWaylandBeds;

TEST_F(PanelPressAfterAnX11ClickElsewhere, APressOnTheX11WindowOrTheEmptyWorkspaceClosesThePanel) {
    NestedSwayAfterAnX11Click bed;
    PanelSession& session = bed.session();
    WaylandDesktop& desktop = session.desktop();
    unsigned long panel = bed.clickTheX11WindowAndOpenThePanel();
    const auto client = desktop.placeOf(bed.x11Window().window());
    const auto shown = desktop.placeOf(panel);
    ASSERT_TRUE(client && shown) << session.describe();
    // Where the floating panel does not cover the X11 window: a press where it does is on the panel.
    std::optional<std::pair<int, int>> spot;
    for (const auto& [x, y] : {std::pair{client->x + client->width / 4, client->y + client->height / 2},
                               std::pair{client->x + client->width * 3 / 4, client->y + client->height / 2},
                               std::pair{client->x + client->width / 2, client->y + 40},
                               std::pair{client->x + client->width / 2, client->y + client->height - 40}})
        if (!spot && !contains(*shown, x, y)) spot = {x, y};
    ASSERT_TRUE(spot) << "the panel covers the X11 window" << session.describe();
    EXPECT_TRUE(session.clickCloses(panel, spot->first, spot->second))
        << "a press on the X11 window left the panel open: still shown after " << kWaitBudget.count() << " ms"
        << session.describe();

    const auto [clickX, clickY] = bed.clickTheX11Window();
    bed.x11Window().process().stop();
    desktop.swaymsg({"[app_id=\"orvane-foot\"]", "kill"});
    std::pair<int, int> empty;
    ASSERT_TRUE(waitFor([&] {
        try {
            empty = desktop.emptyPoint();
            return !desktop.swayPlace("orvane-foot") && !desktop.swayPlace("", bed.x11Window().window());
        } catch (const std::runtime_error&) {
            return false;  // the tiled windows still cover the screen
        }
    })) << "the tiled windows did not go" << session.describe();
    panel = session.openPanelAt(clickX, clickY);
    const auto [x, y] = empty;
    EXPECT_TRUE(session.clickCloses(panel, x, y))
        << "a press on the empty workspace left the panel open: still shown after " << kWaitBudget.count() << " ms"
        << session.describe();
}

// Clicks whose release follows the press at once (xdotool's click, a touchpad's tap) on nested
// sway, on controls whose release moves the panel or closes a window of the program: by the time
// the program judges such a press, the pointer may lie over the X11 window beneath. The press
// was inside the program's windows: the panel stays open, every time. The controls are found
// over the accessibility bus.

// Rounds of each: such clicks were seen closing the panel about every second time.
constexpr int kQuickClicks = 15;

class PanelQuickClick : public OnWaylandBeds {
protected:
    void start() { bed_.emplace(/*accessible=*/true); }
    PanelSession& session() { return bed_->session(); }
    WaylandDesktop& desktop() { return session().desktop(); }

    // Opens the panel after a click into the X11 window. The first press after such a click was
    // seen to reach no window (XWayland has the pointer leave the panel just before it): an
    // ordinary click on `name` of `role`, a text of the page that does nothing, goes first.
    // None, and a failure, when that text is not there or the click closed the panel.
    std::optional<unsigned long> openThePanel(const std::string& name, const std::string& role) {
        const unsigned long panel = bed_->clickTheX11WindowAndOpenThePanel();
        if (!click(panel, panel, name, role)) return std::nullopt;
        return panel;
    }

    // An ordinary click on the control `name` of `role` in `window` while `panel` is open; false,
    // and a failure, when the control is not there or the click closed the panel.
    bool click(unsigned long panel, unsigned long window, const std::string& name, const std::string& role) {
        const auto at = session().controlCentre(window, name, role);
        if (!at) {
            ADD_FAILURE() << "no " << role << " \"" << name << "\" showing" << session().showingElements()
                          << session().describe();
            return false;
        }
        if (session().clickLeavesOpen(panel, at->first, at->second)) return true;
        ADD_FAILURE() << "a click on the " << role << " \"" << name << "\" closed the panel" << session().describe();
        return false;
    }

    // A quick click on the control `name` of `role` in `window` while `panel` is open; true when
    // the panel stayed open, else a failure that says where the click was.
    bool quickClickLeavesOpen(unsigned long panel, unsigned long window, const std::string& name,
                              const std::string& role, int round) {
        const auto at = session().controlCentre(window, name, role);
        if (!at) {
            ADD_FAILURE() << "no " << role << " \"" << name << "\" showing" << session().showingElements()
                          << session().describe();
            return false;
        }
        const auto panelPlace = desktop().placeOf(panel), windowPlace = desktop().placeOf(window);
        const bool leftOpen = session().clickLeavesOpen(panel, at->first, at->second, /*releasedAtOnce=*/true);
        if (leftOpen) return true;
        const auto [x, y] = desktop().xPointer();
        std::ostringstream message;
        message << "quick click " << round << " of " << kQuickClicks << " at " << at->first << "," << at->second
                << " on " << role << " \"" << name << "\"";
        if (windowPlace)
            message << " of the window at " << windowPlace->x << "," << windowPlace->y << " " << windowPlace->width
                    << "x" << windowPlace->height;
        if (panelPlace)
            message << " (the panel at " << panelPlace->x << "," << panelPlace->y << " " << panelPlace->width << "x"
                    << panelPlace->height << ")";
        ADD_FAILURE() << message.str() << " closed the panel; XWayland has the pointer at " << x << "," << y;
        return false;
    }

    std::optional<NestedSwayAfterAnX11Click> bed_;
};

// The Activity button of the panel's header: the page turns to Activity, which is empty, the
// panel shrinks and sway centres it again. Activity's Done, pressed as a screen reader does,
// brings the home page back for the next round.
TEST_F(PanelQuickClick, OnTheActivityButtonItTurnsThePageAndLeavesThePanelOpen) {
    start();
    const auto panel = openThePanel("orvane", "label");
    ASSERT_TRUE(panel);
    for (int round = 1; round <= kQuickClicks; ++round) {
        ASSERT_TRUE(quickClickLeavesOpen(*panel, *panel, "Activity", "push button", round));
        ASSERT_TRUE(session().controlCentre(*panel, "Done", "push button"))
            << "Activity did not show in round " << round << session().showingElements();
        ASSERT_TRUE(session().pressWithoutThePointer("Done", "push button")) << "round " << round;
        ASSERT_TRUE(session().controlCentre(*panel, "Activity", "push button"))
            << "the home page did not come back in round " << round << session().showingElements();
    }
}

// Cancel in Qt's own save dialog (the desktop offers no file chooser here) of an export: the
// release closes the dialog, and the pointer lies over the X11 window beneath it.
TEST_F(PanelQuickClick, OnCancelInTheSaveDialogOfAnExportItLeavesThePanelOpen) {
    start();
    const auto panel = openThePanel("orvane", "label");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(click(*panel, *panel, "Retention: Not saved", "push button"));
    ASSERT_TRUE(session().controlCentre(*panel, "Settings", "heading")) << session().showingElements();
    // The data section is at the foot of the settings page.
    session().scrollDown(12);
    ASSERT_TRUE(click(*panel, *panel, "Export data", "push button"));
    for (int round = 1; round <= kQuickClicks; ++round) {
        // The first press after the dialog closed was seen to reach no window, as after a click
        // into the X11 window: a click on the page's heading goes first.
        if (round > 1) {
            ASSERT_TRUE(click(*panel, *panel, "Settings", "heading")) << "round " << round;
        }
        ASSERT_TRUE(click(*panel, *panel, "Save a copy of the export", "push button")) << "round " << round;
        const auto dialog = session().otherWindow(*panel, 700);
        ASSERT_TRUE(dialog) << "no save dialog in round " << round << session().describe();
        ASSERT_TRUE(quickClickLeavesOpen(*panel, *dialog, "Cancel", "push button", round));
        ASSERT_TRUE(waitFor([&] { return !desktop().viewable(*dialog); }))
            << "the save dialog stayed after Cancel in round " << round << session().describe();
    }
}

// xvkbd, an on-screen keyboard Debian ships: a window mutter manages whose hints say it takes no
// input. mutter gives the focus to its frame at each press on it, where no typing lands: the panel
// stays open and takes the focus back, and typing goes on into its field. A key xvkbd sends before
// the focus is back is lost, as in any other application on mutter. A click into another
// application's window then closes the panel.
using PanelOnMutter = OnWaylandBeds;

TEST_F(PanelOnMutter, APressOnAnOnScreenKeyboardLeavesThePanelTheFocusAndAClickIntoAnotherWindowClosesIt) {
    PanelSession session(Compositor::Mutter);
    WaylandDesktop& desktop = session.desktop();
    auto* display = static_cast<Display*>(desktop.display());
    // Clear of the panel, which opens at the top centre: the other window at the left, the
    // keyboard along the foot of the screen.
    ProbeWindow& other = desktop.startX11Probe("orvane-x11", 300, 300);
    OnScreenKeyboard keyboard(
        display, [&](const std::vector<std::string>& command) { return desktop.startInSession(command, "xvkbd"); },
        40, desktop.height() - 380);
    seedDeliveredResults(session.outboxFolder(), {"Hills beyond the river.", "A quiet morning."});
    session.startAccessibility();
    session.startProgram();
    const unsigned long panel = session.openPanelAt(desktop.width() / 2, 100);

    // The panel's controls by the names a person hears (of any role when `role` is empty).
    const auto control = [&](const std::string& prefix, const std::string& role) {
        std::optional<std::pair<int, int>> centre;
        waitFor([&] {
            for (const auto& element : session.accessibleElements())
                if (element.showing && (role.empty() || element.role == role) && element.name.starts_with(prefix))
                    return (centre = session.controlCentre(panel, element.name, element.role)).has_value();
            return false;
        });
        return centre;
    };
    const auto activity = control("Open Activity", "push button");
    ASSERT_TRUE(activity) << session.showingElements() << session.describe();
    ASSERT_TRUE(session.clickLeavesOpen(panel, activity->first, activity->second)) << session.describe();
    const auto search = control("Search clean and raw text", "");
    ASSERT_TRUE(search) << session.showingElements() << session.describe();
    ASSERT_TRUE(session.clickLeavesOpen(panel, search->first, search->second)) << session.describe();
    const auto [keyboardX, keyboardY, keyboardWidth, keyboardHeight] = keyboard.place();
    const auto panelPlace = desktop.placeOf(panel), otherPlace = desktop.placeOf(other.window());
    ASSERT_TRUE(panelPlace && otherPlace) << session.describe();
    for (const ScreenRect& rect : {*panelPlace, *otherPlace})
        ASSERT_TRUE(keyboardY >= rect.y + rect.height || keyboardX >= rect.x + rect.width)
            << "the keyboard lies over a window at " << rect.x << "," << rect.y << session.describe();

    const auto searchText = [&] {
        for (const auto& element : session.accessibleElements())
            if (element.showing && element.name == "Search clean and raw text")
                return session.text(element).value_or("(no text)");
        return std::string("(no field)");
    };
    // What the X server tells of the panel's focus and map, read in order.
    XSelectInput(display, panel, StructureNotifyMask | FocusChangeMask);
    XSync(display, False);
    XEvent event;
    while (XCheckWindowEvent(display, panel, StructureNotifyMask | FocusChangeMask, &event)) {
    }
    // The focus left the panel and came back to it, before any unmap.
    const auto focusCameBack = [&] {
        bool left = false;
        return waitFor([&] {
            while (XCheckWindowEvent(display, panel, StructureNotifyMask | FocusChangeMask, &event)) {
                if (event.type == UnmapNotify) return true;
                if (event.type == FocusOut && event.xfocus.mode == NotifyNormal &&
                    event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer)
                    left = true;
                if (left && event.type == FocusIn && event.xfocus.mode == NotifyNormal) return true;
            }
            return false;
        }) && event.type == FocusIn;
    };
    for (const char letter : std::string("hil")) {
        const auto [x, y] = keyboard.keyCentre(letter);
        desktop.click(x, y);
        ASSERT_TRUE(focusCameBack()) << "after the key \"" << letter << "\" the panel "
                                     << (desktop.viewable(panel) ? "stays open" : "closed") << " with the X focus at 0x"
                                     << std::hex << desktop.inputFocus() << std::dec << session.describe();
    }
    // What xvkbd typed went to the field, or nowhere when it typed before the focus came back; a
    // key of the computer's keyboard goes there now.
    RecordProperty("typed_by_xvkbd", searchText());
    desktop.pressKey(KEY_Q);
    EXPECT_TRUE(waitFor([&] { return searchText().find('q') != std::string::npos; }))
        << "after a key of the computer's keyboard the search field holds \"" << searchText() << "\""
        << session.describe();
    EXPECT_EQ(searchText().find_first_not_of("hilq"), std::string::npos) << searchText();
    EXPECT_TRUE(desktop.viewable(panel));
    for (const auto& line : other.lines()) EXPECT_FALSE(line.starts_with("key ")) << "a key went to the other window";

    const auto [x, y] = centreOf(*otherPlace);
    EXPECT_TRUE(session.clickCloses(panel, x, y))
        << "a click into the other window left the panel open" << session.describe();
}

}  // namespace
}  // namespace orvane::testing
