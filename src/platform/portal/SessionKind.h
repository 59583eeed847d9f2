#pragma once
// Which kind of desktop session the application runs in. A Wayland session is Wayland also when
// Qt talks X11 through XWayland: there a key grab only sees keys while one of our windows has
// the focus, and XTest cannot reach Wayland windows.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

enum class SessionKind { x11, wayland, none };

// `variable` reads the environment (absent → none). XDG_SESSION_TYPE decides when it names x11
// or wayland; otherwise WAYLAND_DISPLAY, then DISPLAY.
SessionKind detectSessionKind(const std::function<std::optional<std::string>(std::string_view)>& variable);
SessionKind currentSessionKind();

}  // namespace orvane
