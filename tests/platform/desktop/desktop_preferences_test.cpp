// What the desktop's published settings mean for the views: the portal's appearance keys and
// the desktop keys it relays, alone and together.

#include <gtest/gtest.h>

#include "platform/desktop/DesktopPreferences.h"

namespace orvane {
namespace {

// The outer key of DesktopSettings is one of these namespaces, the inner key a setting. The
// namespace also decides how a value is read: "color-scheme" is an unsigned number under the
// portal's name but text under GNOME's.
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kKde = QStringLiteral("org.kde.kdeglobals.KDE");

// Rows are filled by position, so changing the order of DesktopAppearance's flags would shift the
// meaning of the expected values without a compile error.
struct Case {
    const char* name;
    DesktopSettings settings;
    DesktopAppearance expected;  // reduceMotion, reduceTransparency, dark, schemeKnown
};

TEST(DesktopPreferences, SettingsMapOntoMotionContrastAndScheme) {
    // Value types matter here. The portal's numbers are unsigned, and the text "1" is ignored
    // there, while KDE's factor counts both as 0.0 and as the text "0". Only a factor of zero
    // reduces motion in these rows; 2.0 leaves it on. A portal 0 means no preference, so in the
    // last row GNOME's dark scheme and disabled animations both come through.
    const Case cases[] = {
        {"nothing published", {}, {false, false, false, false}},
        {"portal: no preference anywhere",
         {{kAppearance, {{"color-scheme", 0u}, {"contrast", 0u}, {"reduced-motion", 0u}}}},
         {false, false, false, false}},
        {"portal: reduced motion", {{kAppearance, {{"reduced-motion", 1u}}}}, {true, false, false, false}},
        {"portal: high contrast", {{kAppearance, {{"contrast", 1u}}}}, {false, true, false, false}},
        {"portal: prefer dark", {{kAppearance, {{"color-scheme", 1u}}}}, {false, false, true, true}},
        {"portal: prefer light", {{kAppearance, {{"color-scheme", 2u}}}}, {false, false, false, true}},
        {"GNOME: animations off", {{kGnome, {{"enable-animations", false}}}}, {true, false, false, false}},
        {"GNOME: animations on", {{kGnome, {{"enable-animations", true}}}}, {false, false, false, false}},
        {"GNOME: high contrast", {{kGnomeA11y, {{"high-contrast", true}}}}, {false, true, false, false}},
        {"GNOME: prefer dark", {{kGnome, {{"color-scheme", QStringLiteral("prefer-dark")}}}}, {false, false, true, true}},
        {"GNOME: default scheme", {{kGnome, {{"color-scheme", QStringLiteral("default")}}}}, {false, false, false, false}},
        {"KDE: animations instant", {{kKde, {{"AnimationDurationFactor", 0.0}}}}, {true, false, false, false}},
        {"KDE: animations instant, as text", {{kKde, {{"AnimationDurationFactor", QStringLiteral("0")}}}}, {true, false, false, false}},
        {"KDE: animations slower", {{kKde, {{"AnimationDurationFactor", 2.0}}}}, {false, false, false, false}},
        {"a portal value of the wrong type says nothing", {{kAppearance, {{"reduced-motion", QStringLiteral("1")}}}},
         {false, false, false, false}},
        {"the portal's light wins over GNOME's dark",
         {{kAppearance, {{"color-scheme", 2u}}}, {kGnome, {{"color-scheme", QStringLiteral("prefer-dark")}}}},
         {false, false, false, true}},
        {"no portal preference leaves GNOME's keys to decide",
         {{kAppearance, {{"color-scheme", 0u}, {"reduced-motion", 0u}}},
          {kGnome, {{"color-scheme", QStringLiteral("prefer-dark")}, {"enable-animations", false}}}},
         {true, false, true, true}},
    };
    for (const auto& c : cases) {
        const DesktopAppearance got = appearanceFromSettings(c.settings);
        EXPECT_EQ(got.reduceMotion, c.expected.reduceMotion) << c.name;
        // High contrast, whether from the portal or from GNOME, is reported through this flag.
        EXPECT_EQ(got.reduceTransparency, c.expected.reduceTransparency) << c.name;
        EXPECT_EQ(got.dark, c.expected.dark) << c.name;
        // Tells a light preference from no preference: dark is false for both, but the portal's 2
        // sets schemeKnown and 0 does not.
        EXPECT_EQ(got.schemeKnown, c.expected.schemeKnown) << c.name;
    }
}

}  // namespace
}  // namespace orvane
