#pragma once
// A Wayland desktop of the test's own, with XWayland, on a machine with no display: GNOME's
// compositor (mutter, headless, run as root), sway (headless, run as the unprivileged user
// `nobody`, which root joins through `xhost +si:localuser:root`) or weston (nested in an Xvfb of
// its own, run as root). Everything lives in the
// test's own folder (runtime folders 0700, HOME, XDG folders) with a private session bus both
// users may join; a guardian kills what a crashed test leaves behind.
//
// It gives what a test of an X11 program on XWayland needs:
//   - the environment of a session (sessionEnvironment, sessionCommand, startInSession,
//     nativeClientEnvironment);
//   - native Wayland windows (foot, or a probe that reports what reaches it) and X11 probe
//     windows of other processes;
//   - real input: a pointer and a keyboard the compositor delivers as it does a device's
//     (mutter: its remote-desktop D-Bus interface; sway: a virtual pointer and keyboard, with
//     clicks through `swaymsg seat seat0 cursor`; nested: the host Xvfb's, through xdotool);
//   - what the X server says: the input focus, a window's real place, its top-level windows;
//   - on weston, where the person sees an X11 window (weston draws them elsewhere than the X
//     server has them).
//
// Unlike PrivateDisplay it leaves this process's environment alone: X11 calls of the process
// go through display(). Several desktops may run at once (each takes free X displays, its own
// sockets and folders). Not thread-safe: use it from the test's thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/common/WaitBudget.h"
#include "support/e2e/AccessibilityBus.h"
#include "support/e2e/ChildProcess.h"

namespace orvane::testing {

class ProcessGuardian;
class WlrVirtualInput;
class MutterRemoteDesktop;
class HostXServer;

enum class Compositor { Mutter, Sway, Weston };
std::string compositorName(Compositor compositor);  // "mutter", "sway", "weston"
// Why the mutter and sway beds cannot run on this machine (they need root and their programs);
// empty when they can.
std::string whyTheBedsCannotRun();
// The same for the bed of one compositor.
std::string whyTheBedCannotRun(Compositor compositor);

struct WaylandDesktopOptions {
    Compositor compositor = Compositor::Mutter;
    int width = 1920;
    int height = 1080;
    // sway only: sway nested in an Xvfb of its own (its x11 backend) instead of headless, with
    // the Xvfb's real pointer and keyboard driven through xdotool and XTest. weston always runs
    // so.
    bool nested = false;
};

// ScreenRect (x, y, width, height on the screen) comes from AccessibilityBus.h.
inline bool contains(const ScreenRect& rect, int x, int y) {
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}
inline std::pair<int, int> centreOf(const ScreenRect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

// A window of another process that prints one line for each thing that reaches it.
class ProbeWindow {
public:
    ProbeWindow(std::unique_ptr<ChildProcess> process, std::string name);
    ChildProcess& process() { return *process_; }
    const std::string& name() const { return name_; }
    // Waits for the first line, seen before or after the call, that starts with `prefix`.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds limit = kWaitBudget) const;
    // Waits for a line starting with `prefix` that comes after `mark` lines (see lineCount()).
    std::optional<std::string> waitForLineAfter(size_t mark, const std::string& prefix,
                                                std::chrono::milliseconds limit = kWaitBudget) const;
    size_t lineCount() const { return process_->lines().size(); }
    std::vector<std::string> lines() const { return process_->lines(); }
    // The X window (X11 probes only).
    unsigned long window() const { return window_; }
    void setWindow(unsigned long window) { window_ = window; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string name_;
    unsigned long window_ = 0;
};

class WaylandDesktop {
public:
    // Throws std::runtime_error, with the daemons' logs, when something does not come up.
    explicit WaylandDesktop(WaylandDesktopOptions options = {});
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    Compositor compositor() const { return options_.compositor; }
    const std::filesystem::path& folder() const { return root_; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }

    // --- the session ---
    const std::string& xDisplay() const { return xDisplay_; }          // ":N", XWayland
    const std::filesystem::path& xAuthority() const { return xAuthority_; }  // empty on sway
    // The socket's name in runtimeFolder() (mutter), or its full path (sway: root's clients
    // keep a runtime folder of their own, as Qt wants one of its own user).
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::filesystem::path& runtimeFolder() const { return runtime_; }
    const std::string& busAddress() const { return busAddress_; }
    // NAME=VALUE entries of a person's session on this desktop: DISPLAY, XAUTHORITY,
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, the session bus,
    // HOME and the XDG folders (a folder of their own inside the desktop's); on sway SWAYSOCK.
    // For ChildProcess, which adds them to this process's environment: start the program
    // through sessionCommand() so that QT_QPA_PLATFORM is unset as in a person's session.
    std::vector<std::string> sessionEnvironment() const;
    // The same with QT_QPA_PLATFORM=wayland: a native Wayland Qt program.
    std::vector<std::string> nativeClientEnvironment() const;
    // `arguments` behind `env -u ...` for what a session does not set but the test process may
    // (QT_QPA_PLATFORM: the program chooses its platform itself).
    std::vector<std::string> sessionCommand(const std::vector<std::string>& arguments) const;
    // Starts a program as the session would, with `environment` (NAME=VALUE) added; its output
    // goes to <logName>.log in the desktop's folder (see logs()).
    std::unique_ptr<ChildProcess> startInSession(const std::vector<std::string>& arguments, const std::string& logName,
                                                 const std::vector<std::string>& environment = {});

    // --- windows of other processes ---
    // foot with this app_id and title (a small one, 50x15 cells, unless `maximized`). Returns
    // once its shell runs and, on sway, once sway's tree shows it (mutter shows nothing: wait
    // for what the test expects, e.g. the X focus None; mutter places a new window near the
    // top and gives it the focus unless an always-on-top window covers it).
    ChildProcess& startFoot(const std::string& appId, bool maximized = false);
    // A native probe window (Qt on Wayland) with this app_id and title; returns once shown.
    ProbeWindow& startNativeProbe(const std::string& appId, int width = 400, int height = 300,
                                  bool maximized = false);
    // An X11 probe window (title `title`); returns once mapped. `floating`: a fixed-size dialog.
    ProbeWindow& startX11Probe(const std::string& title, int width = 400, int height = 300, bool floating = false);

    // A mark for ProbeWindow::waitForLineAfter that comes after every line the X11 probe owes
    // for what the X server sent it so far (the focus events of its map, say): the bed sends
    // the probe a message through the X server and waits for its answer, which comes after
    // them. Throws when the answer does not come.
    size_t lineMark(ProbeWindow& probe);

    // Where a native probe is on the screen. sway's tree says (the container, borders in).
    // mutter tells no client where a native window is: the pointer is moved between `hint`, a
    // point the window must cover, and a second point inside the window (and left at `hint`),
    // and the probe tells where in its widget the pointer is (the rectangle is then the
    // widget's, without the decoration Qt draws). mutter grows a new window into place: the
    // place is taken once the window is at its full scale (the two points lie as far apart in
    // it as on the screen) and the same in two rounds; throws, with what the probe saw, when it
    // does not settle. Without a hint: the top centre. mutter puts a new window at the top of
    // an empty screen, so a probe as wide as the screen started first covers the top centre.
    ScreenRect nativePlace(ProbeWindow& probe, std::optional<std::pair<int, int>> hint = std::nullopt);
    // sway only: the rectangle of the window with this app_id (native) or X11 window id.
    std::optional<ScreenRect> swayPlace(const std::string& appId, unsigned long xWindow = 0) const;

    // Gives the focus to the native window with this app_id: sway through its IPC; mutter by
    // a real click at `place` (mutter has no other way; the place must show that window).
    void focusNative(const std::string& appId, std::optional<ScreenRect> place = std::nullopt);

    // sway only: runs `swaymsg <arguments>` on this sway as root; throws when sway refuses.
    void swaymsg(const std::vector<std::string>& arguments) const;
    const std::filesystem::path& swaySocket() const { return swaySocket_; }

    // --- real input ---
    void movePointer(int x, int y);
    // A left click (press and release) at (x, y) of the screen. Over an X11 window it presses
    // only once XWayland has the pointer there, and throws "XWayland never had the pointer at
    // x,y" when that does not come within the wait budget. `xPointer`: where XWayland has the
    // pointer then when that is not (x, y), as over an X11 window that weston draws elsewhere
    // than the X server has it (see shownPlace). `releasedAtOnce`: on nested sway the release
    // goes out together with the press (xdotool's click, as a touchpad's tap gives them) rather
    // than from a second command; elsewhere the two are as near as ever.
    void click(int x, int y, std::optional<std::pair<int, int>> xPointer = std::nullopt, bool releasedAtOnce = false);
    void click(int x, int y, bool releasedAtOnce);
    // A point of the screen that no window covers, for a click on the empty desktop, from the
    // lower left; throws when windows cover the whole screen (sway tiles: float them or use
    // none). On mutter only the X11 windows are known: keep native ones away from the lower
    // left (mutter puts new windows near the top).
    std::pair<int, int> emptyPoint() const;
    // A key (evdev code from linux/input-event-codes.h) pressed and released; `modifiers`
    // (evdev codes too) held down around it.
    void pressKey(unsigned code, const std::vector<unsigned>& modifiers = {});

    // --- the X server (XWayland) ---
    // The X connection of the bed (kept open: on sway it keeps XWayland alive).
    void* display() const { return xConnection_; }
    // Where XWayland has the pointer (it learns of it only over X11 windows).
    std::pair<int, int> xPointer() const;
    // Whether a viewable X11 top-level window (or frame) covers (x, y), as the X server has it.
    bool overXWindow(int x, int y) const;
    // XGetInputFocus: 0 (None), 1 (PointerRoot) or a window.
    unsigned long inputFocus() const;
    // Waits until the X input focus satisfies `wanted`; false after `limit`.
    bool waitForInputFocus(const std::function<bool(unsigned long)>& wanted,
                           std::chrono::milliseconds limit = kWaitBudget) const;
    // The top-level client window (the one with WM_STATE or the window itself) that holds
    // `window`, e.g. the focus window.
    unsigned long topLevelOf(unsigned long window) const;
    // The window's place on the screen as the X server has it (XTranslateCoordinates to the
    // root); none when it is gone.
    std::optional<ScreenRect> placeOf(unsigned long window) const;
    // Where the person sees the window. weston draws an X11 window where it chooses (a new one
    // at random, a tool window where it asked to be), not where the X server has it (it leaves
    // the frames there at the screen's origin): there the window's picture is looked for on the
    // screen, and once it shows in one place, that place is returned (none when it does not
    // settle within the wait budget, shows too plain a picture to be told apart, or is gone).
    // sway draws a new window only once it has placed it: its place once the X server has it
    // where sway does. Elsewhere placeOf.
    std::optional<ScreenRect> shownPlace(unsigned long window) const;
    bool viewable(unsigned long window) const;
    // Top-level windows (children of the root, and the client windows inside frames) whose
    // _NET_WM_PID is `pid`.
    std::vector<unsigned long> windowsOfProcess(pid_t pid) const;
    // Top-level windows whose WM_NAME or _NET_WM_NAME, or WM_CLASS name or class, is `name`.
    std::vector<unsigned long> windowsNamed(const std::string& name) const;

    // The logs of every daemon and window, for failure messages.
    std::string logs() const;

private:
    void start();
    void startMutter();
    void startSway();
    void startWeston();
    void openX();
    void shutDown();
    void cleanXLocks();
    std::filesystem::path logPath(const std::string& name) const { return root_ / (name + ".log"); }
    std::vector<std::string> swayCommand(const std::vector<std::string>& arguments) const;
    std::string swayTree() const;
    // shownPlace on sway.
    std::optional<ScreenRect> swayShownPlace(unsigned long window) const;

    WaylandDesktopOptions options_;
    std::filesystem::path root_;
    std::filesystem::path runtime_;
    std::filesystem::path swayHome_;
    std::string xDisplay_;
    std::vector<int> xDisplayNumbers_;
    std::filesystem::path xAuthority_;
    std::string waylandDisplay_;
    std::string busAddress_;
    std::filesystem::path swaySocket_;
    std::unique_ptr<ProcessGuardian> guardian_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> compositor_;
    std::unique_ptr<MutterRemoteDesktop> remoteDesktop_;
    std::unique_ptr<WlrVirtualInput> virtualInput_;
    std::unique_ptr<HostXServer> host_;  // a nested compositor's X server
    std::vector<std::unique_ptr<ChildProcess>> helpers_;
    std::vector<std::unique_ptr<ProbeWindow>> probes_;
    void* xConnection_ = nullptr;
    int launches_ = 0;
};

}  // namespace orvane::testing
