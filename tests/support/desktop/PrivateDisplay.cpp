/*
 * Gives a test program a desktop of its own: a temporary home, an Xvfb server and, as the options
 * ask, a session bus, a window manager, a tray and a compositor. runWithPrivateDisplay() builds it
 * before the QApplication and takes it down afterwards. The environment ties the parts together:
 * variables are set before the children that need them start, and the old values are put back at
 * the end. A service counts as started once it reports through a pipe or owns its X selection, not
 * as soon as its process exists.
 */
#include "support/desktop/PrivateDisplay.h"

#include "support/common/WaitBudget.h"

#include <QApplication>
#include <gtest/gtest.h>

// Xlib last: its macros (None, Bool, Status) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

// Handed to the spawned children, so what setenv() changed before a spawn reaches them.
extern char** environ;

namespace orvane::testing {

namespace {

// An openbox configuration without key or mouse bindings: the stock one grabs Alt+Space.
constexpr const char* kOpenboxConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";

// A file that cannot be opened gives an empty string, which lets error messages include a log that
// was never written.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads one line from `fd`, waiting at most `seconds`; none on end of file or time-out.
std::optional<std::string> readLine(int fd, int seconds) {
    std::string line;
    // One deadline for the whole line: a child that trickles out bytes does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{seconds};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        // Polling before each one-byte read keeps read() from blocking past the deadline.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // A line cut off by end of file is dropped, so a caller never takes half an address for a
        // whole one.
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Asks the child to end, gives it about 5 s (500 rounds of 10 ms), then kills it. The PID is set
// to -1 at the end, so a second call does nothing.
void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    // Our own unreaped child: its PID cannot have been reused.
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);  // a daemon a test froze takes the signal too
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
    // Zero means that the child is still running. If the loop above has already reaped it, this
    // call returns -1 and no SIGKILL is sent to a PID that is no longer ours.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}


// Holds the one display of the process. It is null until runWithPrivateDisplay() fills it and
// again after that function resets it.
std::unique_ptr<PrivateDisplay>& runningDisplay() {
    static std::unique_ptr<PrivateDisplay> display;
    return display;
}

}  // namespace

// Writes a configuration, starts the daemon and reads its address from a pipe. The environment is
// changed last, so a bus that fails to start leaves DBUS_SESSION_BUS_ADDRESS as it was.
PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto configuration = folder_ / "session.conf";
    std::ofstream(configuration) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (folder_ / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the daemon, which gets just the copy
    // made as its standard output. With our write end closed after the spawn, a daemon that dies
    // early shows up as end of file at once instead of after 30 s.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string log = (folder_ / "dbus.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> arguments{"dbus-daemon", "--config-file=" + configuration.string(), "--nofork",
                                       "--print-address=1"};
    // The pointers lead into `arguments`, which must stay alive and unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        // After a failed spawn the value of the PID is unspecified, so it is reset.
        pid_ = -1;
        throw std::runtime_error("cannot start dbus-daemon");
    }
    // The address is printed once the bus listens.
    const auto address = readLine(fds[0], 30);
    ::close(fds[0]);
    // The destructor does not run for a constructor that throws, so the daemon has to be stopped
    // here.
    if (!address || address->empty()) {
        stopChild(pid_);
        throw std::runtime_error("dbus-daemon did not start:\n" + readAll(log));
    }
    address_ = *address;
    // Remembered separately from an empty value: a variable that was unset before is unset again
    // by the destructor.
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (previous) previousAddress_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    stopChild(pid_);
    if (previousAddress_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Records the present value in `saved`, then sets the variable, or removes it when `value` is
// empty. An absent old value is recorded as nullopt, so that undoing removes the variable instead
// of leaving it empty.
void setEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>>& saved, const std::string& name,
                    const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// Directories come first, then the variables that point to them, then the processes that inherit
// those variables.
PrivateDisplay::PrivateDisplay(PrivateDisplayOptions options) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-display-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* child : {"home", "config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(root_ / child);
        ::chmod((root_ / child).c_str(), 0700);
    }
    setEnvironment(savedEnvironment_, "HOME", (root_ / "home").string());
    setEnvironment(savedEnvironment_, "XDG_CONFIG_HOME", (root_ / "config").string());
    setEnvironment(savedEnvironment_, "XDG_DATA_HOME", (root_ / "data").string());
    setEnvironment(savedEnvironment_, "XDG_CACHE_HOME", (root_ / "cache").string());
    setEnvironment(savedEnvironment_, "XDG_RUNTIME_DIR", (root_ / "runtime").string());
    // XAUTHORITY and WAYLAND_DISPLAY belong to the session the test was started from. Left set,
    // they could lead programs to credentials or a display other than the private ones.
    setEnvironment(savedEnvironment_, "XAUTHORITY", std::nullopt);
    setEnvironment(savedEnvironment_, "WAYLAND_DISPLAY", std::nullopt);
    setEnvironment(savedEnvironment_, "QT_QPA_PLATFORM", std::string("xcb"));
    // The destructor does not run when the constructor throws, so processes already started and
    // variables already changed are undone here.
    try {
        // The bus goes first because the programs started after it take its address from the
        // environment.
        if (options.sessionBus) bus_ = std::make_unique<PrivateSessionBus>(root_ / "dbus");
        startServer(options);
        if (options.windowManager) startWindowManager();
        if (options.trayHost) startTrayHost();
        if (options.compositor) startCompositor();
    } catch (...) {
        shutDown();
        throw;
    }
}

PrivateDisplay::~PrivateDisplay() { shutDown(); }

// Also works on a display that was only partly started, since stop() passes over PIDs that are not
// positive. The X clients are stopped before the server they are connected to.
void PrivateDisplay::shutDown() {
    stop(compositorPid_);
    stop(trayPid_);
    stop(windowManagerPid_);
    stop(serverPid_);
    // The bus restores its own variable and stops its daemon here, before the folder that holds
    // its files is removed.
    bus_.reset();
    // Newest first, so that a variable saved twice ends with its oldest value.
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // Clearing the list and the root path leaves nothing for a second call to undo.
    savedEnvironment_.clear();
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
    root_.clear();
}

// Starts a program found through PATH and returns without waiting for it. Its output is appended
// to <root>/<logName>.log, where logs() finds it.
pid_t PrivateDisplay::spawn(const std::vector<std::string>& arguments, const std::string& logName) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = (root_ / (logName + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the opening of descriptor 1, since it makes standard error a copy of what that
    // is by then.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers but does not write to the strings.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

void PrivateDisplay::stop(pid_t& pid) { stopChild(pid); }

void PrivateDisplay::freezeWindowManager() {
    if (windowManagerPid_ <= 0) return;
    // openbox grabs the X server while it handles some events (it draws a window's new icon in
    // the frame under a grab): stopped then, it would hold the server for good, and every client
    // would hang at its next round trip. Once it has answered a request sent now, it has handled
    // everything sent to it before and waits for more.
    if (!windowManagerAnswers())
        throw std::runtime_error("openbox did not answer a request for frame extents:\n" + logs());
    ::kill(windowManagerPid_, SIGSTOP);
    // Stopped before the test goes on, so it handles nothing the test does next.
    int status = 0;
    ::waitpid(windowManagerPid_, &status, WUNTRACED);
}

// Sends a request over a connection of its own and waits up to the shared budget for the answer.
// False means that the display could not be opened or no answer came in time.
bool PrivateDisplay::windowManagerAnswers() const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) return false;
    // _NET_REQUEST_FRAME_EXTENTS for a window of no interest: the window manager answers by
    // setting _NET_FRAME_EXTENTS on it.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request goes out, otherwise a quick answer could pass unnoticed.
    XSelectInput(display, window, PropertyChangeMask);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root window with these masks, the message reaches the client that manages
    // windows there.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &request);
    XFlush(display);
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    while (!answered) {
        // Xlib's queue is emptied before poll() is used: events already read from the socket no
        // longer make it readable, and poll() would sleep over them.
        while (!answered && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Other properties, and a removal of this one, are not the answer.
            answered = event.type == PropertyNotify && event.xproperty.atom == extents &&
                       event.xproperty.state == PropertyNewValue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        // Wakes on anything from the server, not just the answer, hence the loop around it.
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
    XCloseDisplay(display);
    return answered;
}

void PrivateDisplay::thawWindowManager() {
    if (windowManagerPid_ > 0) ::kill(windowManagerPid_, SIGCONT);
}

// Starts Xvfb, learns its display number, publishes it as DISPLAY and splits the screen in two
// when asked. The window manager starts after this returns, so it finds the monitors already in
// place.
void PrivateDisplay::startServer(const PrivateDisplayOptions& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    try {
        // With -displayfd the server picks a free display number itself, so tests running side by
        // side do not compete for one. With -noreset it keeps its state when the last client
        // disconnects.
        serverPid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                            "-noreset"},
                           "xvfb");
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // Our write end is closed by now, so a server that exits early ends this wait at once.
    const auto number = readLine(fds[0], 30);
    ::close(fds[0]);
    // The server may still be running here; its PID is already stored, and the constructor's
    // handler stops it.
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start:\n" + logs());
    // A reply of 99 becomes the display name :99.
    name_ = ":" + *number;
    setEnvironment(savedEnvironment_, "DISPLAY", name_);

    if (options.twoMonitors) {
        // For 1920x1080 the halves are 960/508x1080/286+0+0 and 960/508x1080/286+960+0, in
        // pixels/millimetres and offset. An odd width leaves its last pixel column in neither
        // monitor.
        const int half = options.width / 2;
        const std::string left = std::to_string(half) + "/508x" + std::to_string(options.height) + "/286+0+0";
        const std::string right = std::to_string(half) + "/508x" + std::to_string(options.height) + "/286+" +
                                  std::to_string(half) + "+0";
        for (const auto& arguments : {std::vector<std::string>{"xrandr", "--setmonitor", "LEFT", left, "screen"},
                                      std::vector<std::string>{"xrandr", "--setmonitor", "RIGHT", right, "none"}}) {
            pid_t pid = spawn(arguments, "xrandr");
            // xrandr is waited for, so LEFT is defined before RIGHT and both before anything else
            // starts.
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw std::runtime_error("xrandr --setmonitor failed:\n" + logs());
        }
    }
}

void PrivateDisplay::startWindowManager() {
    const auto configuration = root_ / "openbox-rc.xml";
    std::ofstream(configuration) << kOpenboxConfiguration;
    windowManagerPid_ = spawn({"openbox", "--sm-disable", "--config-file", configuration.string()}, "openbox");
    // A successful spawn says just that the process exists. Owning WM_S0 shows that it has taken
    // over screen 0.
    if (!waitForSelectionOwner(name_, "WM_S0")) throw std::runtime_error("openbox did not start:\n" + logs());
}

void PrivateDisplay::startTrayHost() {
    // A tray that is already running is kept; a second one could not own the same selection.
    if (trayPid_ > 0) return;
    trayPid_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "true", "--transparent", "false"},
                     "trayer");
    if (!waitForSelectionOwner(name_, "_NET_SYSTEM_TRAY_S0")) throw std::runtime_error("trayer did not start:\n" + logs());
}

void PrivateDisplay::startCompositor() {
    // Makes a repeated call harmless, and stopCompositor() resets the PID so that a later call
    // starts a new one.
    if (compositorPid_ > 0) return;
    // -n: plain compositing, no shadows of its own.
    compositorPid_ = spawn({"xcompmgr", "-n"}, "xcompmgr");
    if (!waitForSelectionOwner(name_, "_NET_WM_CM_S0"))
        throw std::runtime_error("xcompmgr did not start:\n" + logs());
}

void PrivateDisplay::stopCompositor() {
    if (compositorPid_ <= 0) return;
    stop(compositorPid_);
    // The process is gone by now, but the server frees the selection when it notices the closed
    // connection, which may be a little later.
    if (!waitForSelectionOwner(name_, "_NET_WM_CM_S0", 30, false))
        throw std::runtime_error("xcompmgr did not let go of the compositing selection:\n" + logs());
}

// Joins the logs that exist so far, each under a heading with its name, so it can be used after a
// partial start. The bus keeps its log in its own subfolder, hence dbus/dbus.
std::string PrivateDisplay::logs() const {
    std::string text;
    for (const char* name : {"xvfb", "openbox", "trayer", "xcompmgr", "xrandr", "dbus/dbus"}) {
        const auto path = root_ / (std::string(name) + ".log");
        if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + readAll(path);
    }
    return text;
}

// Waits until the selection has an owner, or has none when `wanted` is false, and tells whether
// that state was reached. A display that cannot be opened gives false in either case.
bool waitForSelectionOwner(const std::string& displayName, const std::string& selection, int seconds, bool wanted) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    int eventBase = 0, errorBase = 0;
    // Starts as the opposite of what is wanted, so a server without the XFixes extension also ends
    // in false.
    bool owned = !wanted;
    if (XFixesQueryExtension(display, &eventBase, &errorBase)) {
        const Atom atom = XInternAtom(display, selection.c_str(), False);
        // An owner that goes away frees the selection without a new owner being set.
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), atom,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // Asked after the events are selected: a change between an earlier check and the selection
        // would otherwise be missed and the wait would run out.
        owned = XGetSelectionOwner(display, atom) != None;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{seconds};
        while (owned != wanted) {
            while (owned != wanted && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                // The owner is asked for again because a queued event may describe a state that
                // has already changed.
                if (event.type == eventBase + XFixesSelectionNotify) owned = XGetSelectionOwner(display, atom) != None;
            }
            if (owned == wanted) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{ConnectionNumber(display), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
        }
    }
    XCloseDisplay(display);
    return owned == wanted;
}

const std::string& PrivateDisplay::busAddress() const {
    // A static string, so the returned reference stays valid when there is no bus.
    static const std::string none;
    return bus_ ? bus_->address() : none;
}

// Valid while runWithPrivateDisplay() runs the tests; outside that, and when tests are merely
// listed, there is no object to refer to.
PrivateDisplay& privateDisplay() { return *runningDisplay(); }

namespace {

QtMessageHandler previousMessageHandler = nullptr;

// A warning from one of our own QML files (a binding loop, a type error, an undefined value)
// fails the test that caused it: a normal run prints none.
void failOnOwnQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QString ours = QStringLiteral("qrc:/qt/qml/Orvane/");
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        (message.contains(ours) || QString::fromUtf8(context.file ? context.file : "").startsWith(ours)))
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    // Passed on in any case, so messages still appear where they did before.
    if (previousMessageHandler) previousMessageHandler(type, context, message);
}

// The GL driver (Mesa's *_dri.so) keeps a few blocks for the life of the process (on some
// CPUs the cache layout it detects once), pointed to only from its own globals. Closing the X
// connection unloads it, and LeakSanitizer would then report those blocks. Kept mapped, they
// stay reachable; a block of ours left behind is still reported. The walk holds the loader's
// lock, so the drivers are pinned after it.
void keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            // The name is copied into the list because the walk's own data is not kept. Returning
            // 0 lets the walk continue.
            const std::string_view path = info->dlpi_name;
            if (path.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(found)->emplace_back(path);
            return 0;
        },
        &drivers);
    // RTLD_NOLOAD loads nothing new and finds just what is already mapped; RTLD_NODELETE then
    // keeps it mapped until the process ends.
    for (const auto& driver : drivers) dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

int runWithPrivateDisplay(int argc, char** argv, PrivateDisplayOptions options) {
    ::testing::InitGoogleTest(&argc, argv);
    // Installed before the application exists, so warnings during its start are seen too.
    previousMessageHandler = qInstallMessageHandler(failOnOwnQmlWarnings);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no desktop
    // Must come before the QApplication, which reads DISPLAY and QT_QPA_PLATFORM when it is built.
    runningDisplay() = std::make_unique<PrivateDisplay>(options);
    int result = 0;
    {
        QApplication application(argc, argv);
        // Otherwise a test that closes its last window could make the application quit under the
        // tests that follow.
        application.setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
        // Done while the application still holds its X connection, since the drivers may be
        // unloaded once that closes.
        keepGlDriversLoaded();
    }
    // The block above has already destroyed the application, so its connection is closed before
    // the server stops.
    runningDisplay().reset();
    return result;
}

}  // namespace orvane::testing
