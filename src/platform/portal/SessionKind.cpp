/*
 * Derives the session kind from environment variables, read through a callback so that the rules
 * can run without the real environment.
 */
#include "platform/portal/SessionKind.h"

#include <cstdlib>

namespace orvane {

SessionKind detectSessionKind(const std::function<std::optional<std::string>(std::string_view)>& variable) {
    const auto present = [&](std::string_view name) {
        const auto value = variable(name);
        return value && !value->empty();
    };
    // Another value, such as "tty", decides nothing and falls through to the display variables.
    if (const auto type = variable("XDG_SESSION_TYPE")) {
        if (*type == "wayland") return SessionKind::wayland;
        if (*type == "x11") return SessionKind::x11;
    }
    if (present("WAYLAND_DISPLAY")) return SessionKind::wayland;
    if (present("DISPLAY")) return SessionKind::x11;
    return SessionKind::none;
}

SessionKind currentSessionKind() {
    return detectSessionKind([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace orvane
