// Without an X server (a Wayland session, a console) no shortcut registers: the controller shows
// the conflict instead of pretending the shortcut works.

#include <gtest/gtest.h>

#include "platform/desktop/GlobalHotKey.h"

namespace orvane {
namespace {

TEST(GlobalHotKey, WithoutAnXServerNoShortcutRegisters) {
    int fired = 0;
    GlobalHotKey hotKey(1, [&] { ++fired; }, nullptr);
    for (Shortcut shortcut : allShortcuts()) EXPECT_FALSE(hotKey.registerShortcut(shortcut, 0)) << rawValue(shortcut);
    hotKey.unregister();
    EXPECT_EQ(hotKey.registeredShortcut(), std::nullopt);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace orvane
