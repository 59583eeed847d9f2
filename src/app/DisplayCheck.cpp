/*
 * Tries X11 first, then Wayland, and words the failure by whether DISPLAY was set. X11 is tested
 * with a real connection, Wayland only by the presence of its socket file.
 */
#include "app/DisplayCheck.h"

#include <cstdlib>
#include <filesystem>

#include <X11/Xlib.h>

namespace orvane::app {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool waylandAnswers() {
    const std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    std::filesystem::path socket(name);
    // A bare name is looked up in the runtime folder: wayland-0 with /run/user/1000 gives
    // /run/user/1000/wayland-0. An absolute path is used as it stands.
    if (socket.is_relative()) {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        socket = std::filesystem::path(runtime) / socket;
    }
    std::error_code error;
    // With the error code argument a missing or unreadable path gives false instead of an
    // exception.
    return std::filesystem::is_socket(socket, error);
}

}  // namespace

std::string displayProblem() {
    const std::string display = environment("DISPLAY");
    if (!display.empty()) {
        if (Display* connection = XOpenDisplay(display.c_str())) {
            XCloseDisplay(connection);
            return {};
        }
        if (waylandAnswers()) return {};
        return "orvane: cannot open the display \"" + display + "\"; orvane needs a running graphical desktop session.";
    }
    if (waylandAnswers()) return {};
    return "orvane: no display (DISPLAY is not set); orvane needs a running graphical desktop session.";
}

}  // namespace orvane::app
