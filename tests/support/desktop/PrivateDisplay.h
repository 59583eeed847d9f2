#pragma once
// A desktop of the test's own on a machine with no display: an Xvfb server on a free display
// number (-displayfd), a screen of the size the test asks for (optionally split into two
// monitors), openbox with a configuration that binds no keys (so it grabs nothing the
// application wants), optionally a tray host (trayer) and a private D-Bus session bus. Every
// daemon lives in the test's own folder, with HOME and the XDG folders inside it.
//
// While it lives, this process's DISPLAY (and, with a bus, DBUS_SESSION_BUS_ADDRESS) point at
// it, so every X client of the process and every program it starts uses it. Create it before
// the Qt application: runWithPrivateDisplay does that.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class PrivateSessionBus;

struct PrivateDisplayOptions {
    int width = 1920;
    int height = 1080;
    // Two side-by-side monitors of width/2 each on one screen (xrandr monitors).
    bool twoMonitors = false;
    bool windowManager = true;
    bool trayHost = false;
    // A compositing manager (xcompmgr): windows with an alpha channel blend with what is below.
    bool compositor = false;
    bool sessionBus = true;  // Qt talks to the session bus (accessibility); never let it find another
};

class PrivateDisplay {
public:
    // Throws std::runtime_error, with the daemons' logs, when something does not come up.
    explicit PrivateDisplay(PrivateDisplayOptions options = {});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    const std::filesystem::path& folder() const { return root_; }
    const std::string& busAddress() const;

    // Starts the tray host when it is not running; returns when it owns the tray selection.
    void startTrayHost();

    // Starts the compositing manager when it is not running; returns when it owns the
    // compositing selection. Stopping it returns when the selection is free again.
    void startCompositor();
    void stopCompositor();

    // A window manager too busy to answer, as on a loaded machine: it handles nothing (a request
    // to focus a window, a map) until thawed.
    void freezeWindowManager();
    void thawWindowManager();

    // The logs of every daemon, for failure messages.
    std::string logs() const;

private:
    void shutDown();
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& logName);
    void stop(pid_t& pid);
    // Whether the window manager answered a request sent to it (within the wait budget).
    bool windowManagerAnswers() const;
    void startServer(const PrivateDisplayOptions& options);
    void startWindowManager();

    std::filesystem::path root_;
    std::string name_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    pid_t serverPid_ = -1;
    pid_t windowManagerPid_ = -1;
    pid_t trayPid_ = -1;
    pid_t compositorPid_ = -1;
};

// A D-Bus session bus of the test's own (never an autolaunched one): while it lives,
// DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateSessionBus {
public:
    // Throws std::runtime_error, with the daemon's log, when it does not come up.
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    std::filesystem::path folder_;
    std::string address_;
    std::optional<std::string> previousAddress_;
    pid_t pid_ = -1;
};

// Sets (or with none, unsets) an environment variable and remembers the old value.
void setEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>>& saved, const std::string& name,
                    const std::optional<std::string>& value);

// Waits until some client owns the selection `selection` on the display (XFixes events, no
// polling); false after `seconds`. With `owned` false, waits until nobody owns it.
bool waitForSelectionOwner(const std::string& display, const std::string& selection, int seconds = 30,
                           bool owned = true);

// The main of a gui test program: starts the private display, then a QApplication on it
// (platform xcb), then the tests. `options` decide the desktop.
int runWithPrivateDisplay(int argc, char** argv, PrivateDisplayOptions options = {});

// The display of the running gui test program.
PrivateDisplay& privateDisplay();

}  // namespace orvane::testing
