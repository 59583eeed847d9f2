// Which session we run in, and how a shortcut choice reads as a portal trigger.

#include <gtest/gtest.h>

#include <map>

#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/portal/SessionKind.h"

namespace orvane {
namespace {

TEST(SessionKind, IsDecidedByTheSessionTypeThenTheDisplays) {
    struct Case {
        std::map<std::string, std::string> environment;
        SessionKind expected;
    };
    // An explicit x11 or wayland wins over the display variables. Another type such as tty decides
    // nothing, so WAYLAND_DISPLAY is looked at next and DISPLAY last: the tty case has both and
    // counts as Wayland.
    const std::vector<Case> cases{
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, SessionKind::x11},
        // Qt through XWayland still lives in a Wayland session.
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::wayland},
        {{{"XDG_SESSION_TYPE", "wayland"}}, SessionKind::wayland},
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, SessionKind::wayland},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::x11},
        {{{"DISPLAY", ":5"}}, SessionKind::x11},
        {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, SessionKind::none},
        {{}, SessionKind::none},
    };
    for (const auto& c : cases) {
        // The environment is passed in as a lookup, so the cases never touch the real one. An
        // unset variable gives nullopt and one set to nothing gives an empty string; both must
        // count as no display.
        const auto kind = detectSessionKind([&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.environment.find(std::string(name));
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        });
        EXPECT_EQ(kind, c.expected) << ::testing::PrintToString(c.environment);
    }
}

TEST(PortalTrigger, NamesTheSpaceCombinationsAndNoDoubleTap) {
    // The expected strings also fix the order of the modifiers: CTRL, ALT, SHIFT, LOGO, then the
    // key.
    EXPECT_EQ(portalTrigger(Shortcut::optionSpace, 0), QStringLiteral("ALT+space"));
    EXPECT_EQ(portalTrigger(Shortcut::controlSpace, 0), QStringLiteral("CTRL+space"));
    EXPECT_EQ(portalTrigger(Shortcut::controlOptionSpace, 0), QStringLiteral("CTRL+ALT+space"));
    EXPECT_EQ(portalTrigger(Shortcut::optionSpace, shortcut_modifiers::shift), QStringLiteral("ALT+SHIFT+space"));
    EXPECT_EQ(portalTrigger(Shortcut::controlOptionSpace, shortcut_modifiers::command),
              QStringLiteral("CTRL+ALT+LOGO+space"));
    // Walks the whole list instead of naming the double taps, so one added later is covered too.
    for (auto shortcut : allShortcuts()) {
        if (isDoubleTap(shortcut)) {
            EXPECT_FALSE(portalTrigger(shortcut, 0)) << rawValue(shortcut);
        }
    }
}

}  // namespace
}  // namespace orvane
