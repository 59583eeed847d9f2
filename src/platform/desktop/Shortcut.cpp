/*
 * Derives the properties of a shortcut choice from one table. A row's double-tap flag and modifier
 * mask yield the key code, the titles and the extra modifiers of the Reduce and Incognito
 * variants; only the raw values come from the header's own table. A new choice therefore needs an
 * enum case, a raw value and a row, with the array sizes raised to match.
 */
#include "platform/desktop/Shortcut.h"

namespace orvane {

namespace {

namespace m = shortcut_modifiers;

struct ShortcutRow {
    Shortcut shortcut;
    bool doubleTap;
    uint32_t mask;
};

// Declaration order; the Space combinations first.
constexpr std::array<ShortcutRow, 9> kRows{{
    {Shortcut::optionSpace, false, m::option},
    {Shortcut::controlSpace, false, m::control},
    {Shortcut::controlOptionSpace, false, m::control | m::option},
    {Shortcut::optionDoubleTap, true, m::option},
    {Shortcut::controlDoubleTap, true, m::control},
    {Shortcut::commandDoubleTap, true, m::command},
    {Shortcut::commandOptionDoubleTap, true, m::command | m::option},
    {Shortcut::controlOptionDoubleTap, true, m::control | m::option},
    {Shortcut::commandControlDoubleTap, true, m::command | m::control},
}};

const ShortcutRow& row(Shortcut shortcut) {
    for (const auto& r : kRows)
        if (r.shortcut == shortcut) return r;
    // Each enum case has a row, so only a value outside the enum gets here.
    return kRows[0];
}

// The first modifier of `order` that `mask` lacks.
template <size_t N>
uint32_t firstMissing(uint32_t mask, const std::array<uint32_t, N>& order) {
    for (uint32_t bit : order)
        if ((mask & bit) == 0) return bit;
    // 0 means the mask already holds each bit of the order; no row comes near that, as the fullest
    // have two of the four.
    return 0;
}

// The Space combinations' titles name their symbols in the table's written order, which for
// Ctrl with Alt is also the fixed order; the one rule serves both.
std::string spaceTitle(uint32_t mask) { return modifierSymbols(mask) + "+Space"; }

std::string doubleTapTitle(uint32_t mask) { return "Double-tap " + modifierSymbols(mask); }

// The Space variants insert the extra key name just before "Space".
std::string spaceVariantTitle(uint32_t mask, const char* extra) {
    return modifierSymbols(mask) + "+" + extra + "+Space";
}

}  // namespace

const std::array<Shortcut, 9>& allShortcuts() {
    // Built once, on the first call, so the returned reference stays valid and row order is the
    // order callers see.
    static const std::array<Shortcut, 9> all = [] {
        std::array<Shortcut, 9> result{};
        for (size_t i = 0; i < kRows.size(); ++i) result[i] = kRows[i].shortcut;
        return result;
    }();
    return all;
}

std::optional<Shortcut> shortcutFromRawValue(std::string_view text) { return kShortcutRawValues.parse(text); }

std::string_view rawValue(Shortcut shortcut) { return kShortcutRawValues.raw(shortcut); }

bool isDoubleTap(Shortcut shortcut) { return row(shortcut).doubleTap; }

std::optional<uint32_t> keyCode(Shortcut shortcut) {
    if (isDoubleTap(shortcut)) return std::nullopt;
    return kShortcutSpaceKeyCode;
}

uint32_t carbonModifiers(Shortcut shortcut) { return row(shortcut).mask; }

uint32_t carbonModifiers(std::optional<Shortcut> shortcut) { return shortcut ? carbonModifiers(*shortcut) : 0; }

std::string modifierSymbols(uint32_t mask) {
    static constexpr std::array<std::pair<uint32_t, const char*>, 4> kOrder{{
        {m::control, "Ctrl"},
        {m::shift, "Shift"},
        {m::command, "Super"},
        {m::option, "Alt"},
    }};
    std::string result;
    // The order of this table, not of the bits, decides the text: 0x900 (command and option) gives
    // "Super+Alt".
    for (const auto& [bit, name] : kOrder) {
        if ((mask & bit) == 0) continue;
        if (!result.empty()) result += '+';
        result += name;
    }
    return result;
}

std::string shortTitle(Shortcut shortcut) {
    const auto& r = row(shortcut);
    return r.doubleTap ? doubleTapTitle(r.mask) : spaceTitle(r.mask);
}

std::string title(Shortcut shortcut) {
    return isDoubleTap(shortcut) ? shortTitle(shortcut) : "Press " + shortTitle(shortcut);
}

// No row contains Shift, so the first candidate wins for every current choice; the rest matter
// only if a row with Shift is added.
uint32_t reduceExtraModifier(Shortcut shortcut) {
    return firstMissing(carbonModifiers(shortcut), std::array{m::shift, m::option, m::control, m::command});
}

// For commandOptionDoubleTap (0x900) Super is taken, so the answer is Ctrl (0x1000), and the
// variant's title becomes "Double-tap Ctrl+Super+Alt".
uint32_t incognitoExtraModifier(Shortcut shortcut) {
    return firstMissing(carbonModifiers(shortcut), std::array{m::command, m::control, m::option, m::shift});
}

std::string reduceTitle(Shortcut shortcut) {
    const auto& r = row(shortcut);
    if (!r.doubleTap) return spaceVariantTitle(r.mask, "Shift");
    return doubleTapTitle(r.mask | reduceExtraModifier(shortcut));
}

std::string incognitoTitle(Shortcut shortcut) {
    const auto& r = row(shortcut);
    // The literal "Super" must agree with incognitoExtraModifier, and does because no Space row
    // contains command. It goes last, so controlOptionSpace reads "Ctrl+Alt+Super+Space", where
    // modifierSymbols on the joined mask would put Super before Alt.
    if (!r.doubleTap) return spaceVariantTitle(r.mask, "Super");
    return doubleTapTitle(r.mask | incognitoExtraModifier(shortcut));
}

}  // namespace orvane
