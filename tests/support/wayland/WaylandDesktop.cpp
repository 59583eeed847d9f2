#include "support/wayland/WaylandDesktop.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/e2e/ApplicationTestBed.h"
#include "support/wayland/HostXServer.h"
#include "support/wayland/MutterRemoteDesktop.h"
#include "support/wayland/WlrVirtualInput.h"

// Xlib last: its macros (None, Bool, Status) collide with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks again and again (every 20 ms) until `done`; false after `limit`. For states no event
// tells this process about (a file another process writes, the X focus).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitBudget) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string processName(pid_t pid) {
    std::string name = readAll("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0 && !processName(pid).empty(); }

// Stops a process that is not our child (sway's XWayland): by PID, after checking its name.
void stopForeign(pid_t pid, const std::string& name) {
    if (!alive(pid) || processName(pid) != name) return;
    if (waitUntil([&] { return !alive(pid); }, 10s)) return;  // it ends with its compositor
    if (processName(pid) == name) ::kill(pid, SIGTERM);
    if (waitUntil([&] { return !alive(pid); }, 5s)) return;
    if (processName(pid) == name) ::kill(pid, SIGKILL);
    waitUntil([&] { return !alive(pid); }, 5s);
}

struct Account {
    uid_t uid;
    gid_t gid;
};

// The unprivileged user sway runs as. Several beds share it, each with its own folders.
Account unprivilegedUser() {
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) throw std::runtime_error("no user nobody");
    return {entry->pw_uid, entry->pw_gid};
}

std::vector<std::string> asUnprivileged(const Account& account, std::vector<std::string> arguments) {
    std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(account.uid),
                                     "--regid=" + std::to_string(account.gid), "--clear-groups", "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void makeFolder(const fs::path& path, mode_t mode, const Account* owner = nullptr) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    if (owner && ::chown(path.c_str(), owner->uid, owner->gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the unprivileged user");
}

// X servers want the socket folder world-writable and sticky; mutter creates it under the
// umask (0755) when it is missing, then refuses it.
void ensureX11SocketFolder() {
    const char* folder = "/tmp/.X11-unix";
    ::mkdir(folder, 01777);
    struct stat status {};
    if (::stat(folder, &status) == 0 && status.st_uid == 0 && (status.st_mode & 07777) != 01777)
        ::chmod(folder, 01777);
}

Display* openXDisplay(const std::string& name, const fs::path& authority) {
    // Xlib reads the authority file's name from the environment only.
    const char* previous = std::getenv("XAUTHORITY");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    if (authority.empty())
        ::unsetenv("XAUTHORITY");
    else
        ::setenv("XAUTHORITY", authority.c_str(), 1);
    Display* display = XOpenDisplay(name.c_str());
    if (saved)
        ::setenv("XAUTHORITY", saved->c_str(), 1);
    else
        ::unsetenv("XAUTHORITY");
    return display;
}

// X errors for windows that went away meanwhile are expected here; nothing else calls Xlib
// in these helpers while the handler is in place.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class XErrorsIgnored {
public:
    explicit XErrorsIgnored(Display* display) : display_(display) { previous_ = XSetErrorHandler(ignoreXError); }
    ~XErrorsIgnored() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

std::optional<unsigned long> cardinalProperty(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

bool hasProperty(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                        &count, &after, &data) == Success &&
                     type != 0;
    if (data) XFree(data);
    return has;
}

std::string textProperty(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return text;
}

std::vector<Window> childrenOf(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
        result.assign(children, children + count);
        XFree(children);
    }
    return result;
}

// The client windows: children of the root, and inside a window manager's frames, to `depth`.
void collectWindows(Display* display, Window window, int depth, std::vector<Window>& out) {
    for (const Window child : childrenOf(display, window)) {
        out.push_back(child);
        if (depth > 1) collectWindows(display, child, depth - 1, out);
    }
}

std::optional<Picture> pictureOf(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image =
        XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return picture;
}

// Where `part` shows whole in `screen`: the top left corner. It is looked for by its marks,
// pixels unlike the one left of them or the one above (a place one pixel off misses most of
// them), and found where nearly all of them are (the pointer may lie over a few).
std::optional<std::pair<int, int>> findPicture(const Picture& screen, const Picture& part) {
    if (part.width > screen.width || part.height > screen.height) return std::nullopt;
    std::vector<std::pair<int, int>> marks;
    for (int y = 1; y < part.height; ++y)
        for (int x = 1; x < part.width; ++x)
            if (part.at(x, y) != part.at(x - 1, y) || part.at(x, y) != part.at(x, y - 1)) marks.emplace_back(x, y);
    constexpr size_t kMarks = 256;
    if (marks.size() < kMarks) return std::nullopt;  // too plain to tell where it is
    std::vector<std::pair<int, int>> kept;
    for (size_t i = 0; i < kMarks; ++i) kept.push_back(marks[i * marks.size() / kMarks]);
    // A first look at every eighth mark rules out nearly every place at once.
    std::vector<std::pair<int, int>> first;
    for (size_t i = 0; i < kMarks; i += 8) first.push_back(kept[i]);
    const auto misses = [&](int left, int top, const std::vector<std::pair<int, int>>& which, size_t allowed) {
        size_t missed = 0;
        for (const auto& [x, y] : which)
            if (screen.at(left + x, top + y) != part.at(x, y) && ++missed > allowed) break;
        return missed;
    };
    std::optional<std::pair<int, int>> best;
    size_t fewest = kMarks / 8 + 1;
    for (int top = 0; top + part.height <= screen.height; ++top)
        for (int left = 0; left + part.width <= screen.width; ++left) {
            if (misses(left, top, first, first.size() / 8) > first.size() / 8) continue;
            const size_t missed = misses(left, top, kept, fewest - 1);
            if (missed < fewest) {
                fewest = missed;
                best = std::pair{left, top};
            }
        }
    return best;
}

pid_t lockOwner(int displayNumber) {
    const std::string text = readAll("/tmp/.X" + std::to_string(displayNumber) + "-lock");
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (...) {
        return -1;
    }
}

// Whether an X server listens on display `number`: its abstract socket is taken.
bool displayTaken(int number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a NUL first
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

// sway's XWayland takes the first display without a live lock file and gives up when another
// server listens there, and Xvfb started with -displayfd (a private display of another test)
// keeps no lock file. While this lives, lock files naming this process stand for such servers
// below the first free display.
class LocklessDisplaysHeld {
public:
    LocklessDisplaysHeld() {
        for (int number = 0; number < 64; ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const pid_t owner = lockOwner(number);
            if (owner > 0 && alive(owner)) continue;
            if (!displayTaken(number)) break;
            if (owner > 0) ::unlink(lock.c_str());  // its server is gone; the one listening has none
            const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) continue;
            char text[16];
            const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, static_cast<size_t>(size)) == size;
            ::close(fd);
            locks_.push_back(number);
            if (!written) break;
        }
    }
    ~LocklessDisplaysHeld() {
        for (const int number : locks_)
            if (lockOwner(number) == ::getpid()) ::unlink(("/tmp/.X" + std::to_string(number) + "-lock").c_str());
    }
    LocklessDisplaysHeld(const LocklessDisplaysHeld&) = delete;
    LocklessDisplaysHeld& operator=(const LocklessDisplaysHeld&) = delete;

private:
    std::vector<int> locks_;
};

constexpr const char* kSwayConfiguration = R"(xwayland enable
focus_follows_mouse no
# New windows take the focus as on an ordinary desktop.
focus_on_window_activation focus
)";

// No screen lock or blanking, no panel across the top.
constexpr const char* kWestonConfiguration = R"([core]
idle-time=0

[shell]
locking=false
panel-position=none
)";

}  // namespace

std::string compositorName(Compositor compositor) {
    switch (compositor) {
    case Compositor::Mutter:
        return "mutter";
    case Compositor::Sway:
        return "sway";
    case Compositor::Weston:
        return "weston";
    }
    return "?";
}

namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string whyTheBedsCannotRun() {
    if (::geteuid() != 0)
        return "the Wayland beds need root: they hand folders to the user nobody and start sway through setpriv";
    for (const char* program : {"mutter", "sway", "Xwayland", "foot", "Xvfb", "xdotool", "setpriv", "dbus-daemon"})
        if (!onPath(program)) return std::string("the Wayland beds need ") + program + ", which is not installed";
    return {};
}

std::string whyTheBedCannotRun(Compositor compositor) {
    if (compositor != Compositor::Weston) return whyTheBedsCannotRun();
    // Only root may take the X displays' lock files and sockets that weston's XWayland needs.
    if (::geteuid() != 0) return "the weston bed needs root: its XWayland takes an X display of the machine";
    for (const char* program : {"weston", "Xwayland", "Xvfb", "xdotool", "dbus-daemon"})
        if (!onPath(program)) return std::string("the weston bed needs ") + program + ", which is not installed";
    return {};
}

// ---------------------------------------------------------------- ProbeWindow

ProbeWindow::ProbeWindow(std::unique_ptr<ChildProcess> process, std::string name)
    : process_(std::move(process)), name_(std::move(name)) {}

std::optional<std::string> ProbeWindow::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) const {
    return waitForLineAfter(0, prefix, limit);
}

std::optional<std::string> ProbeWindow::waitForLineAfter(size_t mark, const std::string& prefix,
                                                         std::chrono::milliseconds limit) const {
    size_t seen = 0;
    return process_->waitForLine(
        [&](const std::string& line) { return seen++ >= mark && line.rfind(prefix, 0) == 0; }, limit);
}

// ---------------------------------------------------------------- WaylandDesktop

WaylandDesktop::WaylandDesktop(WaylandDesktopOptions options) : options_(options) {
    try {
        start();
    } catch (const std::exception& error) {
        const std::string text = std::string(error.what()) + "\n" + logs();
        shutDown();
        throw std::runtime_error(text);
    }
}

WaylandDesktop::~WaylandDesktop() { shutDown(); }

void WaylandDesktop::start() {
    guardian_ = std::make_unique<ProcessGuardian>();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-wayland-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    guardian_->protect(root_);
    // sway's user must reach its own folders and the bus inside this one, and list nothing.
    makeFolder(root_, 0711);
    runtime_ = root_ / "runtime";
    makeFolder(runtime_, 0700);
    for (const char* child : {"user/home", "user/config", "user/data", "user/cache", "user/state"})
        makeFolder(root_ / child, 0700);
    makeFolder(root_ / "compositor", 0700);

    makeFolder(root_ / "bus", 0711);
    const fs::path busConfiguration = root_ / "bus" / "session.conf";
    // Unlike PrivateSessionBus's, this bus lets every user in: sway's user and root share it.
    std::ofstream(busConfiguration) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (root_ / "bus" / "socket").string()
                                    << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + busConfiguration.string(), "--nofork",
                                 "--print-address=1"},
        ChildProcess::Options{{}, logPath("dbus"), true});
    const auto address = bus_->waitForLine([](const std::string& line) { return !line.empty(); }, kWaitBudget);
    if (!address) throw std::runtime_error("dbus-daemon did not start");
    busAddress_ = *address;

    ensureX11SocketFolder();
    switch (options_.compositor) {
    case Compositor::Mutter:
        startMutter();
        break;
    case Compositor::Sway:
        startSway();
        break;
    case Compositor::Weston:
        startWeston();
        break;
    }
}

void WaylandDesktop::startMutter() {
    const fs::path home = root_ / "compositor";
    compositor_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "-u", "XAUTHORITY",
                                 "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + runtime_.string(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                 "mutter", "--wayland", "--headless", "--virtual-monitor",
                                 std::to_string(options_.width) + "x" + std::to_string(options_.height)},
        ChildProcess::Options{{}, logPath("mutter"), false});
    // mutter names its displays in its log once XWayland's sockets are bound.
    int publicDisplay = -1, servicesDisplay = -1;
    const auto named = waitUntil([&] {
        if (!compositor_->running()) return true;
        const std::string log = readAll(logPath("mutter"));
        const auto x11 = log.find("Using public X11 display :");
        const auto wayland = log.find("Using Wayland display name '");
        if (x11 == std::string::npos || wayland == std::string::npos) return false;
        if (std::sscanf(log.c_str() + x11, "Using public X11 display :%d, (using :%d", &publicDisplay,
                        &servicesDisplay) != 2)
            return false;
        const auto start = wayland + std::strlen("Using Wayland display name '");
        const auto end = log.find('\'', start);
        if (end == std::string::npos) return false;
        waylandDisplay_ = log.substr(start, end - start);
        return true;
    });
    if (!named || !compositor_->running() || publicDisplay < 0) throw std::runtime_error("mutter did not start");
    xDisplayNumbers_ = {publicDisplay, servicesDisplay};
    xDisplay_ = ":" + std::to_string(publicDisplay);
    // The X authority file appears in the runtime folder with XWayland.
    const bool authorised = waitUntil([&] {
        for (const auto& entry : fs::directory_iterator(runtime_))
            if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
                xAuthority_ = entry.path();
                return true;
            }
        return !compositor_->running();
    });
    if (!authorised || xAuthority_.empty()) throw std::runtime_error("mutter wrote no X authority file");
    openX();
    remoteDesktop_ = std::make_unique<MutterRemoteDesktop>(busAddress_);
}

void WaylandDesktop::startSway() {
    const Account user = unprivilegedUser();
    const fs::path folder = root_ / "sway";
    makeFolder(folder, 0700, &user);
    swayHome_ = folder / "home";
    makeFolder(swayHome_, 0700, &user);
    const fs::path swayRuntime = folder / "runtime";
    makeFolder(swayRuntime, 0700, &user);
    const fs::path configuration = folder / "sway.conf";
    std::ofstream(configuration) << kSwayConfiguration << "output * resolution " << options_.width << "x"
                                 << options_.height << " position 0 0\n";
    if (::chown(configuration.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown failed");
    const LocklessDisplaysHeld held;  // until sway has its X display
    // sway refuses to run as root. A surrounding session's variables make it crash at start.
    std::vector<std::string> command{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "-u",
                                     "I3SOCK", "-u", "XAUTHORITY", "HOME=" + swayHome_.string(),
                                     "XDG_CONFIG_HOME=" + (swayHome_ / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + swayRuntime.string(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "WLR_BACKENDS=headless",
                                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
    if (options_.nested) {
        // Nested: the host's pointer and keyboard are sway's own devices.
        host_ = std::make_unique<HostXServer>(options_.width, options_.height, logPath("xvfb-host"));
        command.insert(command.end(), {"WLR_BACKENDS=x11", "DISPLAY=" + host_->name()});
    }
    for (const auto& part : asUnprivileged(user, {"sway", "-c", configuration.string()})) command.push_back(part);
    compositor_ = std::make_unique<ChildProcess>(command, ChildProcess::Options{{}, logPath("sway"), false});

    fs::path waylandSocket;
    const bool listening = waitUntil([&] {
        if (!compositor_->running()) return true;
        for (const auto& entry : fs::directory_iterator(swayRuntime)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sway-ipc.", 0) == 0) swaySocket_ = entry.path();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) waylandSocket = entry.path();
        }
        return !swaySocket_.empty() && !waylandSocket.empty();
    });
    if (!listening || !compositor_->running()) throw std::runtime_error("sway did not start");
    // Its socket is there a moment before sway answers on it.
    const bool answering = waitUntil([&] {
        return !compositor_->running() || runProgram(swayCommand({"-t", "get_version"}), kWaitBudget).exitCode == 0;
    });
    if (!answering || !compositor_->running())
        throw std::runtime_error("sway never answered on " + swaySocket_.string() +
                                 (compositor_->running() ? "" : " (it ended)"));
    // Root's clients reach the socket by its full path and keep a runtime folder of their own.
    waylandDisplay_ = waylandSocket.string();

    // XWayland's display is in sway's environment only: let sway tell it.
    const fs::path answer = swayHome_ / "display";
    swaymsg({"exec", "printf '%s\\n' \"$DISPLAY\" > '" + answer.string() + ".part' && mv '" + answer.string() +
                         ".part' '" + answer.string() + "'"});
    if (!waitUntil([&] { return fs::exists(answer); })) throw std::runtime_error("sway did not say its X display");
    xDisplay_ = readAll(answer);
    while (!xDisplay_.empty() && (xDisplay_.back() == '\n' || xDisplay_.back() == ' ')) xDisplay_.pop_back();
    if (xDisplay_.size() < 2 || xDisplay_[0] != ':') throw std::runtime_error("sway has no X display: " + xDisplay_);
    xDisplayNumbers_ = {std::stoi(xDisplay_.substr(1))};
    // XWayland (started at its first client) lets in its own user only; this lets root in.
    const auto granted = runProgram(asUnprivileged(user, {"xhost", "+si:localuser:root"}), kWaitBudget,
                                    {"DISPLAY=" + xDisplay_, "XAUTHORITY=", "HOME=" + swayHome_.string()});
    if (granted.exitCode != 0) throw std::runtime_error("xhost failed: " + granted.output);
    openX();
    // Headless sway has no input devices, so its seat offers clients no pointer or keyboard.
    if (!options_.nested) virtualInput_ = std::make_unique<WlrVirtualInput>(waylandSocket, options_.width, options_.height);
}

void WaylandDesktop::startWeston() {
    // Its x11 backend takes the host's pointer and keyboard for its own.
    host_ = std::make_unique<HostXServer>(options_.width, options_.height, logPath("xvfb-host"));
    const fs::path home = root_ / "compositor";
    const fs::path configuration = home / "weston.ini";
    std::ofstream(configuration) << kWestonConfiguration;
    waylandDisplay_ = "wayland-weston";
    compositor_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "-u", "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "-u", "XAUTHORITY",
                                 "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_RUNTIME_DIR=" + runtime_.string(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                 "DISPLAY=" + host_->name(), "weston", "--backend=x11-backend.so", "--output-count=1",
                                 "--use-pixman", "--width=" + std::to_string(options_.width),
                                 "--height=" + std::to_string(options_.height), "--xwayland",
                                 "--socket=" + waylandDisplay_, "--config=" + configuration.string(),
                                 "--log=" + logPath("weston").string()},
        ChildProcess::Options{{}, logPath("weston-output"), false});
    // weston listens on its socket, then names XWayland's display in its log (XWayland itself
    // starts at the first X client).
    int display = -1;
    const bool listening = waitUntil([&] {
        if (!compositor_->running()) return true;
        if (!fs::exists(runtime_ / waylandDisplay_)) return false;
        const std::string log = readAll(logPath("weston"));
        const auto at = log.find("xserver listening on display :");
        return at != std::string::npos &&
               std::sscanf(log.c_str() + at, "xserver listening on display :%d", &display) == 1;
    });
    if (!listening || !compositor_->running() || display < 0) throw std::runtime_error("weston did not start");
    xDisplayNumbers_ = {display};
    xDisplay_ = ":" + std::to_string(display);
    openX();
    // Absolute moves of the host's pointer land off in weston until the pointer has once been
    // at the screen's origin.
    host_->moveTo(0, 0);
}

void WaylandDesktop::openX() {
    Display* display = nullptr;
    // The sockets exist before XWayland answers (sway starts it at the first client).
    waitUntil([&] {
        display = openXDisplay(xDisplay_, xAuthority_);
        return display != nullptr || !compositor_->running();
    });
    if (!display) throw std::runtime_error("cannot open XWayland's display " + xDisplay_);
    xConnection_ = display;
    // The compositor's X window manager is ready once it owns WM_S0.
    const Atom manager = XInternAtom(display, "WM_S0", False);
    if (!waitUntil([&] { return XGetSelectionOwner(display, manager) != 0; }))
        throw std::runtime_error("the compositor's X window manager did not start");
}

void WaylandDesktop::shutDown() {
    probes_.clear();  // each stops its process
    helpers_.clear();
    virtualInput_.reset();
    remoteDesktop_.reset();
    if (xConnection_) XCloseDisplay(static_cast<Display*>(xConnection_));
    xConnection_ = nullptr;
    // XWayland is mutter's child, or (sway) no one's: wlroots starts it through a double fork.
    // The lock file holds the compositor's PID; XWayland is found by its display.
    pid_t xwayland = -1;
    if (compositor_ && !xDisplay_.empty()) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (processName(pid) != "Xwayland") continue;
            const std::string commandLine = readAll(entry.path() / "cmdline");
            const std::string first = commandLine.substr(commandLine.find('\0') + 1);
            if (first.rfind(xDisplay_ + std::string(1, '\0'), 0) == 0) xwayland = pid;
        }
    }
    if (compositor_) compositor_->stop(10s);
    if (xwayland > 0) stopForeign(xwayland, "Xwayland");
    cleanXLocks();
    compositor_.reset();
    host_.reset();
    bus_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
    if (guardian_) {
        guardian_->finishAndReport();
        guardian_.reset();
    }
    root_.clear();
}

void WaylandDesktop::cleanXLocks() {
    // A compositor stopped by a signal may leave its X lock files and sockets behind. The lock
    // holds the compositor's PID: remove only ours, and only once that process is gone.
    if (!compositor_) return;
    const pid_t ours = compositor_->pid();
    for (const int number : xDisplayNumbers_) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (lockOwner(number) != ours || alive(ours)) continue;
        ::unlink(("/tmp/.X11-unix/X" + std::to_string(number)).c_str());
        ::unlink(lock.c_str());
    }
}

// ---------------------------------------------------------------- the session

std::vector<std::string> WaylandDesktop::sessionEnvironment() const {
    const fs::path user = root_ / "user";
    std::vector<std::string> entries{
        "DISPLAY=" + xDisplay_,
        "XAUTHORITY=" + xAuthority_.string(),
        "WAYLAND_DISPLAY=" + waylandDisplay_,
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "XDG_SESSION_TYPE=wayland",
        "XDG_CURRENT_DESKTOP=" + (compositor() == Compositor::Mutter ? "GNOME" : compositorName(compositor())),
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
        "HOME=" + (user / "home").string(),
        "XDG_CONFIG_HOME=" + (user / "config").string(),
        "XDG_DATA_HOME=" + (user / "data").string(),
        "XDG_CACHE_HOME=" + (user / "cache").string(),
        "XDG_STATE_HOME=" + (user / "state").string(),
    };
    if (compositor() == Compositor::Sway) entries.push_back("SWAYSOCK=" + swaySocket_.string());
    return entries;
}

std::vector<std::string> WaylandDesktop::nativeClientEnvironment() const {
    auto entries = sessionEnvironment();
    entries.push_back("QT_QPA_PLATFORM=wayland");
    return entries;
}

std::vector<std::string> WaylandDesktop::sessionCommand(const std::vector<std::string>& arguments) const {
    // A person's session sets none of these; the test process may have.
    std::vector<std::string> command{"env", "-u", "QT_QPA_PLATFORM", "-u", "QT_QPA_PLATFORMTHEME"};
    if (compositor() == Compositor::Mutter) command.insert(command.end(), {"-u", "SWAYSOCK", "-u", "I3SOCK"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::unique_ptr<ChildProcess> WaylandDesktop::startInSession(const std::vector<std::string>& arguments,
                                                             const std::string& logName,
                                                             const std::vector<std::string>& environment) {
    auto entries = sessionEnvironment();
    entries.insert(entries.end(), environment.begin(), environment.end());
    bool platformGiven = false;
    for (const auto& entry : environment) platformGiven |= entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
    return std::make_unique<ChildProcess>(platformGiven ? arguments : sessionCommand(arguments),
                                          ChildProcess::Options{entries, logPath(logName), false});
}

// ---------------------------------------------------------------- windows of other processes

ChildProcess& WaylandDesktop::startFoot(const std::string& appId, bool maximized) {
    const fs::path started = root_ / ("foot-" + appId + "-" + std::to_string(++launches_) + ".started");
    std::vector<std::string> command{"foot", "--app-id=" + appId, "--title=" + appId};
    if (maximized)
        command.push_back("--maximized");
    else
        command.push_back("--window-size-chars=50x15");
    // The shell in it says it runs, then waits on the terminal.
    command.insert(command.end(), {"sh", "-c", "touch \"$0\"; exec cat", started.string()});
    auto entries = sessionEnvironment();
    helpers_.push_back(std::make_unique<ChildProcess>(
        command, ChildProcess::Options{entries, logPath("foot-" + appId), false}));
    ChildProcess& foot = *helpers_.back();
    if (!waitUntil([&] { return fs::exists(started) || !foot.running(); }) || !foot.running())
        throw std::runtime_error("foot did not start:\n" + readAll(logPath("foot-" + appId)));
    if (compositor() == Compositor::Sway &&
        !waitUntil([&] { return swayPlace(appId).has_value(); }))
        throw std::runtime_error("sway does not show foot " + appId);
    return foot;
}

ProbeWindow& WaylandDesktop::startNativeProbe(const std::string& appId, int width, int height, bool maximized) {
    std::vector<std::string> command{ORVANE_WAYLAND_NATIVE_PROBE, "--app-id", appId, "--title", appId, "--size",
                                     std::to_string(width) + "x" + std::to_string(height)};
    if (maximized) command.push_back("--maximized");
    auto entries = nativeClientEnvironment();
    entries.push_back("ASAN_OPTIONS=detect_leaks=0");  // Qt's caches live to the end
    probes_.push_back(std::make_unique<ProbeWindow>(
        std::make_unique<ChildProcess>(command, ChildProcess::Options{entries, logPath("probe-" + appId), true}),
        appId));
    ProbeWindow& probe = *probes_.back();
    if (!probe.waitForLine("shown")) throw std::runtime_error("the native probe " + appId + " did not show");
    if (compositor() == Compositor::Sway && !waitUntil([&] { return swayPlace(appId).has_value(); }))
        throw std::runtime_error("sway does not show the native probe " + appId);
    return probe;
}

ProbeWindow& WaylandDesktop::startX11Probe(const std::string& title, int width, int height, bool floating) {
    std::vector<std::string> command{ORVANE_WAYLAND_X11_PROBE, "--title", title, "--size",
                                     std::to_string(width) + "x" + std::to_string(height)};
    if (floating) command.push_back("--floating");
    probes_.push_back(std::make_unique<ProbeWindow>(
        std::make_unique<ChildProcess>(command,
                                       ChildProcess::Options{sessionEnvironment(), logPath("probe-" + title), true}),
        title));
    ProbeWindow& probe = *probes_.back();
    const auto line = probe.waitForLine("window ");
    if (!line) throw std::runtime_error("the X11 probe " + title + " did not map");
    probe.setWindow(std::stoul(line->substr(7)));
    return probe;
}

size_t WaylandDesktop::lineMark(ProbeWindow& probe) {
    if (probe.window() == 0) throw std::runtime_error(probe.name() + " is no X11 probe");
    auto* display = static_cast<Display*>(xConnection_);
    static long rounds = 0;
    const long round = ++rounds;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe.window();
    message.xclient.message_type = XInternAtom(display, "ORVANE_PROBE_SYNC", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = round;
    // No event mask: the message goes to the client that made the window, the probe.
    XSendEvent(display, probe.window(), False, 0, &message);
    XFlush(display);
    const std::string answer = "sync " + std::to_string(round);
    if (!probe.process().waitForLine([&](const std::string& line) { return line == answer; }, kWaitBudget))
        throw std::runtime_error("the X11 probe " + probe.name() + " never answered " + answer);
    const auto lines = probe.lines();
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), answer) - lines.begin()) + 1;
}

ScreenRect WaylandDesktop::nativePlace(ProbeWindow& probe, std::optional<std::pair<int, int>> hint) {
    if (compositor() == Compositor::Sway) {
        const auto place = swayPlace(probe.name());
        if (!place) throw std::runtime_error("sway does not show " + probe.name());
        return *place;
    }
    // mutter tells a client nothing about where its window is: point at where the window
    // should be and let the probe say where in it the pointer is.
    const auto lastSize = [&] {
        std::pair<int, int> size{0, 0};
        for (const auto& line : probe.lines())
            if (line.rfind("size ", 0) == 0) std::sscanf(line.c_str(), "size %d %d", &size.first, &size.second);
        return size;
    };
    const auto [width, height] = lastSize();
    const auto [x, y] = hint ? *hint : std::pair<int, int>{options_.width / 2, 60 + height / 2};
    std::pair<int, int> size{width, height};
    // Where in the probe the pointer is after a relative motion: the first hover it reports.
    const auto moveAndAsk = [&](int dx, int dy) -> std::optional<std::pair<int, int>> {
        const size_t mark = probe.lineCount();
        remoteDesktop_->moveBy(dx, dy);
        const auto line = probe.waitForLineAfter(mark, "hover ", 500ms);
        std::pair<int, int> at{0, 0};
        if (!line || std::sscanf(line->c_str(), "hover %d %d", &at.first, &at.second) != 2) return std::nullopt;
        return at;
    };
    // mutter grows a new window into place from half its size around its centre, and on a
    // loaded machine its frames, which move the window's picture and where the pointer lands in
    // it, come seldom: answers alike in a row prove nothing. The pointer goes back and forth
    // between (x, y) and a point a quarter of the window towards its inside; the window is at
    // full scale once the two answers lie exactly as far apart as the points, and settled once
    // two such rounds in a row give the same answers at the same size.
    const auto deadline = Clock::now() + kWaitBudget;
    remoteDesktop_->moveTo(x, y);
    std::optional<std::pair<int, int>> first;
    while (!first && Clock::now() < deadline) {
        // Qt drops a motion to where the pointer already was.
        moveAndAsk(1, 0);
        first = moveAndAsk(-1, 0);
    }
    const std::pair<int, int> step =
        first ? std::pair{first->first < width / 2 ? width / 4 : -width / 4,
                          first->second < height / 2 ? height / 4 : -height / 4}
              : std::pair{0, 0};
    bool settled = false, alikeBefore = false;
    std::pair<int, int> answer{0, 0};
    while (first && !settled && Clock::now() < deadline) {
        const auto sizeBefore = lastSize();
        const auto there = moveAndAsk(step.first, step.second);
        const auto here = moveAndAsk(-step.first, -step.second);
        const bool fullScale = here && there && there->first - here->first == step.first &&
                               there->second - here->second == step.second && lastSize() == sizeBefore;
        settled = fullScale && alikeBefore && *here == answer && size == sizeBefore;
        alikeBefore = fullScale;
        if (here) answer = *here;
        size = sizeBefore;
    }
    if (!settled) {
        std::string seen;
        for (const auto& line : probe.lines()) seen += "\n  " + line;
        throw std::runtime_error("the native probe " + probe.name() + " did not settle under " + std::to_string(x) +
                                 "," + std::to_string(y) + "; it said:" + seen);
    }
    return {x - answer.first, y - answer.second, size.first, size.second};
}

std::string WaylandDesktop::swayTree() const {
    const auto result = runProgram({"swaymsg", "-s", swaySocket_.string(), "-r", "-t", "get_tree"}, kWaitBudget);
    if (result.exitCode != 0) throw std::runtime_error("swaymsg get_tree failed: " + result.output);
    return result.output;
}

namespace {

void visitSwayViews(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& visit) {
    if ((node.value("type", "") == "con" || node.value("type", "") == "floating_con") &&
        ((node.contains("app_id") && !node["app_id"].is_null()) || (node.contains("window") && !node["window"].is_null())))
        visit(node);
    for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key))
            for (const auto& child : node[key]) visitSwayViews(child, visit);
}

ScreenRect rectOf(const nlohmann::json& rect) {
    return {rect.value("x", 0), rect.value("y", 0), rect.value("width", 0), rect.value("height", 0)};
}

}  // namespace

std::optional<ScreenRect> WaylandDesktop::swayPlace(const std::string& appId, unsigned long xWindow) const {
    if (compositor() != Compositor::Sway) throw std::runtime_error("swayPlace on mutter");
    const auto tree = nlohmann::json::parse(swayTree());
    std::optional<ScreenRect> place;
    visitSwayViews(tree, [&](const nlohmann::json& view) {
        const bool byId = !appId.empty() && view.contains("app_id") && view["app_id"].is_string() &&
                          view["app_id"].get<std::string>() == appId;
        const bool byWindow = xWindow != 0 && view.contains("window") && view["window"].is_number() &&
                              view["window"].get<unsigned long>() == xWindow;
        if ((byId || byWindow) && view.contains("rect")) place = rectOf(view["rect"]);
    });
    return place;
}

std::optional<ScreenRect> WaylandDesktop::swayShownPlace(unsigned long window) const {
    // sway gives a new window the focus at once but places it (a floating one centred) in a
    // transaction that may wait for the other windows, and draws it only then: the X server has
    // it where it asked to be meanwhile. It is shown once the X server has it where sway's tree
    // puts its content, two looks in a row.
    std::optional<ScreenRect> place, before;
    const bool settled = waitUntil([&] {
        before = place;
        place.reset();
        const auto tree = nlohmann::json::parse(swayTree());
        std::optional<ScreenRect> content;
        visitSwayViews(tree, [&](const nlohmann::json& view) {
            if (view.contains("window") && view["window"].is_number() &&
                view["window"].get<unsigned long>() == window && view.contains("rect") && view.contains("window_rect")) {
                const ScreenRect outer = rectOf(view["rect"]), inner = rectOf(view["window_rect"]);
                content = ScreenRect{outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
            }
        });
        const auto x = placeOf(window);
        if (!x) return true;  // gone
        if (content == x) place = x;
        return place && place == before;
    });
    return settled ? place : std::nullopt;
}

void WaylandDesktop::focusNative(const std::string& appId, std::optional<ScreenRect> place) {
    if (compositor() == Compositor::Sway) {
        swaymsg({"[app_id=\"" + appId + "\"]", "focus"});
        return;
    }
    if (!place) throw std::runtime_error("on mutter a native window gets the focus by a click: give its place");
    const auto [x, y] = centreOf(*place);
    click(x, y);
}

// ---------------------------------------------------------------- real input

std::vector<std::string> WaylandDesktop::swayCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"swaymsg", "-s", swaySocket_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void WaylandDesktop::swaymsg(const std::vector<std::string>& arguments) const {
    const auto result = runProgram(swayCommand(arguments), kWaitBudget);
    if (result.exitCode != 0 || result.output.find("\"success\": false") != std::string::npos)
        throw std::runtime_error("swaymsg failed: " + result.output);
}

void WaylandDesktop::movePointer(int x, int y) {
    if (compositor() == Compositor::Mutter)
        remoteDesktop_->moveTo(x, y);
    else if (host_)
        host_->moveTo(x, y);
    else
        // A press from the virtual pointer right after it focused an X11 window did not reach
        // the window; the seat's own cursor commands do (the virtual device gives the seat a
        // pointer, so clients listen).
        swaymsg({"seat", "seat0", "cursor", "set", std::to_string(x), std::to_string(y)});
}

void WaylandDesktop::click(int x, int y, bool releasedAtOnce) { click(x, y, std::nullopt, releasedAtOnce); }

void WaylandDesktop::click(int x, int y, std::optional<std::pair<int, int>> xPointerThere, bool releasedAtOnce) {
    movePointer(x, y);
    const std::pair<int, int> expected = xPointerThere.value_or(std::pair{x, y});
    // Over an X11 window, XWayland must have the pointer there before the press, as it would
    // after a person's hand moved it: a press that follows at once can miss the window. While
    // the compositor still grows the window into place XWayland learns of a point elsewhere in
    // it, and of nothing new until the pointer moves: the pointer goes there again meanwhile.
    // sway centres a window whose width differs from the screen's by an odd number on a half
    // pixel: XWayland then has the pointer a pixel off, for as long as the window stays.
    auto again = Clock::now() + 500ms;
    const auto there = [&] {
        const auto [atX, atY] = xPointer();
        if (std::abs(atX - expected.first) <= 1 && std::abs(atY - expected.second) <= 1) return true;
        if (Clock::now() > again) {
            movePointer(x + 1, y);
            movePointer(x, y);
            again = Clock::now() + 500ms;
        }
        return false;
    };
    if ((xPointerThere || overXWindow(x, y)) && !waitUntil(there)) {
        const auto [atX, atY] = xPointer();
        throw std::runtime_error("XWayland never had the pointer at " + std::to_string(expected.first) + "," +
                                 std::to_string(expected.second) + " (it has it at " + std::to_string(atX) + "," +
                                 std::to_string(atY) + ")");
    }
    if (compositor() == Compositor::Mutter) {
        remoteDesktop_->button(BTN_LEFT, true);
        remoteDesktop_->button(BTN_LEFT, false);
    } else if (host_ && releasedAtOnce) {
        host_->click(1);
    } else if (host_) {
        host_->button(1, true);
        host_->button(1, false);
    } else {
        swaymsg({"seat", "seat0", "cursor", "press", "button1"});
        swaymsg({"seat", "seat0", "cursor", "release", "button1"});
    }
}

void WaylandDesktop::pressKey(unsigned code, const std::vector<unsigned>& modifiers) {
    const auto send = [&](unsigned key, bool pressed) {
        if (compositor() == Compositor::Mutter)
            remoteDesktop_->key(key, pressed);
        else if (host_)
            host_->key(key, pressed);
        else
            virtualInput_->key(key, pressed);
    };
    for (const unsigned modifier : modifiers) send(modifier, true);
    send(code, true);
    send(code, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
}

std::pair<int, int> WaylandDesktop::emptyPoint() const {
    std::vector<ScreenRect> covered;
    if (compositor() == Compositor::Sway) {
        const auto tree = nlohmann::json::parse(swayTree());
        visitSwayViews(tree, [&](const nlohmann::json& view) {
            if (view.value("visible", true)) {
                covered.push_back(rectOf(view["rect"]));
                if (view.contains("deco_rect")) {
                    // The title bar is above the rectangle, in the parent's coordinates.
                    auto deco = rectOf(view["deco_rect"]);
                    deco.x += covered.back().x;
                    deco.y = covered.back().y - deco.height;
                    covered.push_back(deco);
                }
            }
        });
    } else {
        // mutter: the X11 windows as the X server has them; native windows are not known here.
        auto* display = static_cast<Display*>(xConnection_);
        XErrorsIgnored ignored(display);
        for (const Window window : childrenOf(display, DefaultRootWindow(display))) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
                attributes.c_class == InputOutput)
                covered.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
        }
    }
    // From the lower left: mutter places new windows from the top centre.
    for (int y = options_.height - 20; y > 0; y -= 40)
        for (int x = 20; x < options_.width; x += 40) {
            bool free = true;
            for (const auto& rect : covered) free = free && !contains(rect, x, y);
            if (free) return {x, y};
        }
    throw std::runtime_error("windows cover the whole screen");
}

// ---------------------------------------------------------------- the X server

std::pair<int, int> WaylandDesktop::xPointer() const {
    auto* display = static_cast<Display*>(xConnection_);
    Window root = 0, child = 0;
    int rootX = -1, rootY = -1, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return {rootX, rootY};
}

bool WaylandDesktop::overXWindow(int x, int y) const {
    auto* display = static_cast<Display*>(xConnection_);
    XErrorsIgnored ignored(display);
    for (const Window window : childrenOf(display, DefaultRootWindow(display))) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput &&
            contains(ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height}, x, y))
            return true;
    }
    return false;
}

unsigned long WaylandDesktop::inputFocus() const {
    auto* display = static_cast<Display*>(xConnection_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

bool WaylandDesktop::waitForInputFocus(const std::function<bool(unsigned long)>& wanted,
                                       std::chrono::milliseconds limit) const {
    // No event tells a client where the focus went; ask again and again.
    return waitUntil([&] { return wanted(inputFocus()); }, limit);
}

unsigned long WaylandDesktop::topLevelOf(unsigned long window) const {
    auto* display = static_cast<Display*>(xConnection_);
    if (window <= PointerRoot) return window;
    XErrorsIgnored ignored(display);
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const Window root = DefaultRootWindow(display);
    Window current = window;
    Window topmost = window;
    while (current != 0 && current != root) {
        if (hasProperty(display, current, state)) return current;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        topmost = current;
        current = parent;
    }
    // A frame: the client is inside.
    std::vector<Window> inside;
    collectWindows(display, topmost, 2, inside);
    for (const Window candidate : inside)
        if (hasProperty(display, candidate, state)) return candidate;
    return topmost;
}

std::optional<ScreenRect> WaylandDesktop::placeOf(unsigned long window) const {
    auto* display = static_cast<Display*>(xConnection_);
    XErrorsIgnored ignored(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
    return ScreenRect{x, y, attributes.width, attributes.height};
}

std::optional<ScreenRect> WaylandDesktop::shownPlace(unsigned long window) const {
    if (compositor() == Compositor::Sway) return swayShownPlace(window);
    if (compositor() != Compositor::Weston) return placeOf(window);
    auto* display = static_cast<Display*>(xConnection_);
    std::optional<ScreenRect> place, before;
    // weston draws what the window shows a little after the X server has it, and only at the
    // next input event; a window that changed its size may move a frame later: the place is
    // taken once two looks in a row find it there.
    const bool settled = waitUntil([&] {
        std::optional<Picture> picture;
        {
            XErrorsIgnored ignored(display);
            picture = pictureOf(display, window);
        }
        if (!picture) return true;  // gone
        host_->nudgePointer();
        before = place;
        place.reset();
        if (const auto at = findPicture(host_->screen(), *picture))
            place = ScreenRect{at->first, at->second, picture->width, picture->height};
        return place && place == before;
    });
    return settled ? place : std::nullopt;
}

bool WaylandDesktop::viewable(unsigned long window) const {
    auto* display = static_cast<Display*>(xConnection_);
    XErrorsIgnored ignored(display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<unsigned long> WaylandDesktop::windowsOfProcess(pid_t pid) const {
    auto* display = static_cast<Display*>(xConnection_);
    XErrorsIgnored ignored(display);
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> windows;
    collectWindows(display, DefaultRootWindow(display), 2, windows);
    std::vector<unsigned long> result;
    for (const Window window : windows)
        if (cardinalProperty(display, window, property) == static_cast<unsigned long>(pid)) result.push_back(window);
    return result;
}

std::vector<unsigned long> WaylandDesktop::windowsNamed(const std::string& name) const {
    auto* display = static_cast<Display*>(xConnection_);
    XErrorsIgnored ignored(display);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    std::vector<Window> windows;
    collectWindows(display, DefaultRootWindow(display), 2, windows);
    std::vector<unsigned long> result;
    for (const Window window : windows) {
        const std::string className = textProperty(display, window, XA_WM_CLASS);
        const std::string instance = className.substr(0, className.find('\0'));
        const std::string klass =
            className.find('\0') == std::string::npos ? "" : std::string(className.c_str() + instance.size() + 1);
        if (textProperty(display, window, XA_WM_NAME) == name || textProperty(display, window, netName) == name ||
            instance == name || klass == name)
            result.push_back(window);
    }
    return result;
}

std::string WaylandDesktop::logs() const {
    std::string text;
    if (root_.empty()) return text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_, error))
        if (entry.path().extension() == ".log")
            text += "--- " + entry.path().filename().string() + "\n" + readAll(entry.path());
    for (const auto& probe : probes_) {
        text += "--- what reached " + probe->name() + "\n";
        for (const auto& line : probe->lines()) text += line + "\n";
    }
    return text;
}

}  // namespace orvane::testing
