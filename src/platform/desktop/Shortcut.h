#pragma once
// The user's choice of global shortcut: three Space combinations and six double-taps of a
// modifier combination. One choice serves three hot keys: the main one, the Reduce variant
// (Shift added) and the Incognito variant (the first of Super, Ctrl, Alt, Shift the choice
// lacks). Stored under "global-shortcut" as its raw value, the case name.
//
// This pure type sits here, beside the hot keys that read it, rather than with the
// application's settings, so that the platform layer never includes from above.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/RawValues.h"

namespace orvane {

enum class Shortcut {
    optionSpace,
    controlSpace,
    controlOptionSpace,
    optionDoubleTap,
    controlDoubleTap,
    commandDoubleTap,
    commandOptionDoubleTap,
    controlOptionDoubleTap,
    commandControlDoubleTap,
};

inline constexpr RawValues<Shortcut, 9> kShortcutRawValues{{{
    {Shortcut::optionSpace, "optionSpace"},
    {Shortcut::controlSpace, "controlSpace"},
    {Shortcut::controlOptionSpace, "controlOptionSpace"},
    {Shortcut::optionDoubleTap, "optionDoubleTap"},
    {Shortcut::controlDoubleTap, "controlDoubleTap"},
    {Shortcut::commandDoubleTap, "commandDoubleTap"},
    {Shortcut::commandOptionDoubleTap, "commandOptionDoubleTap"},
    {Shortcut::controlOptionDoubleTap, "controlOptionDoubleTap"},
    {Shortcut::commandControlDoubleTap, "commandControlDoubleTap"},
}}};

// Modifier masks keep the classic hot-key bit values; "command" is the Super key and "option"
// the Alt key on this desktop.
namespace shortcut_modifiers {
inline constexpr uint32_t command = 0x100;
inline constexpr uint32_t shift = 0x200;
inline constexpr uint32_t option = 0x800;
inline constexpr uint32_t control = 0x1000;
}  // namespace shortcut_modifiers

// The key code of the Space key that the Space combinations use (and only that key).
inline constexpr uint32_t kShortcutSpaceKeyCode = 49;

// All nine choices in declaration order (the settings picker's order).
const std::array<Shortcut, 9>& allShortcuts();

// Exact, case-sensitive match of a raw value; anything else gives no value.
std::optional<Shortcut> shortcutFromRawValue(std::string_view text);
std::string_view rawValue(Shortcut shortcut);

bool isDoubleTap(Shortcut shortcut);
// The key code (49) for a Space combination, none for a double-tap.
std::optional<uint32_t> keyCode(Shortcut shortcut);
// The shortcut's modifier mask; 0 where no shortcut is given.
uint32_t carbonModifiers(Shortcut shortcut);
uint32_t carbonModifiers(std::optional<Shortcut> shortcut);

// The key names of the bits set in a mask, in the fixed order Ctrl, Shift, Super, Alt,
// joined with "+"; other bits are ignored; 0 gives the empty string.
std::string modifierSymbols(uint32_t mask);

// "Press Alt+Space", "Double-tap Ctrl+Super", ...
std::string title(Shortcut shortcut);
// The title without "Press ".
std::string shortTitle(Shortcut shortcut);
// The titles of the two variants, as the settings page shows them.
std::string reduceTitle(Shortcut shortcut);
std::string incognitoTitle(Shortcut shortcut);
// The extra modifiers the variants are registered with.
uint32_t reduceExtraModifier(Shortcut shortcut);
uint32_t incognitoExtraModifier(Shortcut shortcut);

}  // namespace orvane
