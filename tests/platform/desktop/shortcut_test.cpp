/*
 * Checks the shortcut choices against a table that spells out their raw value, key code, modifier
 * mask and titles. One test walks that table beside allShortcuts(), so the order is checked along
 * with the values, and another rebuilds the double-tap variant titles from the masks in the same
 * rows. The remaining tests cover modifier names, the parsing of raw values and the mask of an
 * absent shortcut. The functions are called without any setup, and the tests share only the
 * constant table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/desktop/Shortcut.h"

namespace orvane {
namespace {

namespace m = shortcut_modifiers;

struct ShortcutRow {
    Shortcut shortcut;
    // The text form, which must convert both ways: rawValue() gives it and shortcutFromRawValue()
    // takes it back to the same choice.
    const char* raw;
    bool doubleTap;
    // Empty for the double-taps, which are made of modifiers alone; the other three rows all
    // expect the same key.
    std::optional<uint32_t> keyCode;
    // The modifiers of the plain shortcut, without the extra one of a variant. Bits add up: 0x900
    // is Super (0x100) with Alt (0x800).
    uint32_t mask;
    const char* title;
    const char* shortTitle;
    const char* reduceTitle;
    const char* incognitoTitle;
    // Must be a modifier the mask does not already hold, or the incognito variant would equal the
    // plain shortcut. Super is the usual extra; the rows that already contain it take Ctrl, and
    // Ctrl+Super takes Alt.
    uint32_t incognitoExtra;
};

// The nine choices in declaration order, with their titles in key names.
const ShortcutRow kRows[] = {
    {Shortcut::optionSpace, "optionSpace", false, 49, 0x800, "Press Alt+Space", "Alt+Space", "Alt+Shift+Space",
     "Alt+Super+Space", m::command},
    {Shortcut::controlSpace, "controlSpace", false, 49, 0x1000, "Press Ctrl+Space", "Ctrl+Space", "Ctrl+Shift+Space",
     "Ctrl+Super+Space", m::command},
    {Shortcut::controlOptionSpace, "controlOptionSpace", false, 49, 0x1800, "Press Ctrl+Alt+Space", "Ctrl+Alt+Space",
     "Ctrl+Alt+Shift+Space", "Ctrl+Alt+Super+Space", m::command},
    {Shortcut::optionDoubleTap, "optionDoubleTap", true, std::nullopt, 0x800, "Double-tap Alt", "Double-tap Alt",
     "Double-tap Shift+Alt", "Double-tap Super+Alt", m::command},
    {Shortcut::controlDoubleTap, "controlDoubleTap", true, std::nullopt, 0x1000, "Double-tap Ctrl", "Double-tap Ctrl",
     "Double-tap Ctrl+Shift", "Double-tap Ctrl+Super", m::command},
    {Shortcut::commandDoubleTap, "commandDoubleTap", true, std::nullopt, 0x100, "Double-tap Super", "Double-tap Super",
     "Double-tap Shift+Super", "Double-tap Ctrl+Super", m::control},
    {Shortcut::commandOptionDoubleTap, "commandOptionDoubleTap", true, std::nullopt, 0x900, "Double-tap Super+Alt",
     "Double-tap Super+Alt", "Double-tap Shift+Super+Alt", "Double-tap Ctrl+Super+Alt", m::control},
    {Shortcut::controlOptionDoubleTap, "controlOptionDoubleTap", true, std::nullopt, 0x1800, "Double-tap Ctrl+Alt",
     "Double-tap Ctrl+Alt", "Double-tap Ctrl+Shift+Alt", "Double-tap Ctrl+Super+Alt", m::command},
    {Shortcut::commandControlDoubleTap, "commandControlDoubleTap", true, std::nullopt, 0x1100, "Double-tap Ctrl+Super",
     "Double-tap Ctrl+Super", "Double-tap Ctrl+Shift+Super", "Double-tap Ctrl+Super+Alt", m::option},
};

TEST(Shortcut, NineChoicesInDeclarationOrderWithTheirValues) {
    const auto& all = allShortcuts();
    // Fatal on purpose: the loop indexes kRows by position in allShortcuts(), so a longer list
    // would read past the table.
    ASSERT_EQ(all.size(), std::size(kRows));
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& row = kRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.shortcut);
        EXPECT_EQ(rawValue(row.shortcut), row.raw);
        EXPECT_EQ(shortcutFromRawValue(row.raw), row.shortcut);
        EXPECT_EQ(isDoubleTap(row.shortcut), row.doubleTap);
        EXPECT_EQ(keyCode(row.shortcut), row.keyCode);
        EXPECT_EQ(carbonModifiers(row.shortcut), row.mask);
        // If a plain mask already held Shift, adding it would change nothing and the Reduce
        // variant could not be told from the plain shortcut.
        EXPECT_EQ(carbonModifiers(row.shortcut) & m::shift, 0u) << "the Reduce variant adds Shift";
        EXPECT_EQ(title(row.shortcut), row.title);
        EXPECT_EQ(shortTitle(row.shortcut), row.shortTitle);
        EXPECT_EQ(reduceTitle(row.shortcut), row.reduceTitle);
        EXPECT_EQ(incognitoTitle(row.shortcut), row.incognitoTitle);
        EXPECT_EQ(reduceExtraModifier(row.shortcut), m::shift);
        EXPECT_EQ(incognitoExtraModifier(row.shortcut), row.incognitoExtra);
    }
    EXPECT_EQ(all.front(), Shortcut::optionSpace);
    EXPECT_EQ(all.back(), Shortcut::commandControlDoubleTap);
}

TEST(Shortcut, VariantTitlesNameTheModifiersTheyAreRegisteredWith) {
    // A double-tap's variant titles read its mask plus the extra modifier, so they can only
    // name what really fires.
    for (const auto& row : kRows) {
        // The Space shortcuts are skipped because their titles name a key too and do not start
        // with "Double-tap".
        if (!row.doubleTap) continue;
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(reduceTitle(row.shortcut), "Double-tap " + modifierSymbols(row.mask | reduceExtraModifier(row.shortcut)));
        // For commandDoubleTap, the mask 0x100 with Ctrl (0x1000) gives 0x1100, which reads
        // "Ctrl+Super".
        EXPECT_EQ(incognitoTitle(row.shortcut),
                  "Double-tap " + modifierSymbols(row.mask | incognitoExtraModifier(row.shortcut)));
    }
}

// Each of the three holds two of Ctrl, Super and Alt and adds the third: 0x900, 0x1800 and 0x1100
// all end up as 0x1900. An incognito title therefore does not identify the choice behind it.
TEST(Shortcut, ThreeChoicesShareOneIncognitoTitle) {
    std::set<std::string> titles{incognitoTitle(Shortcut::commandOptionDoubleTap),
                                 incognitoTitle(Shortcut::controlOptionDoubleTap),
                                 incognitoTitle(Shortcut::commandControlDoubleTap)};
    // Equal strings collapse in the set, so a single element shows that all three titles agree.
    EXPECT_EQ(titles, std::set<std::string>{"Double-tap Ctrl+Super+Alt"});
}

// The order is Ctrl, Shift, Super, Alt, however the mask was put together, and a mask without any
// of these bits gives an empty string.
TEST(Shortcut, ModifierSymbolsInFixedOrder) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {m::command | m::shift | m::control | m::option, "Ctrl+Shift+Super+Alt"},
        {m::command | m::option, "Super+Alt"},
        {m::command | m::control, "Ctrl+Super"},
        {m::option | m::shift, "Shift+Alt"},
        {m::shift, "Shift"},
        {0x1 | 0x400 | 0x4000, ""},                  // bits other than the four modifiers
        {m::control | 0x2 | 0x10000, "Ctrl"},
    };
    for (const auto& [mask, expected] : cases) EXPECT_EQ(modifierSymbols(mask), expected) << std::hex << mask;
}

TEST(Shortcut, ParsingAcceptsExactlyTheRawValues) {
    const std::pair<const char*, std::optional<Shortcut>> cases[] = {
        {"optionSpace", Shortcut::optionSpace},
        {"commandControlDoubleTap", Shortcut::commandControlDoubleTap},
        {"optionspace", std::nullopt},
        {"OptionSpace", std::nullopt},
        {" optionSpace", std::nullopt},
        {"optionSpace ", std::nullopt},
        {"", std::nullopt},
        {"optionSpace\n", std::nullopt},
        {"option Space", std::nullopt},
        {"Press Alt+Space", std::nullopt},
        {"controlCommandDoubleTap", std::nullopt},  // the symbols' order, not the case name
    };
    // The quotes in the message make a leading or trailing space visible when a row fails.
    for (const auto& [text, expected] : cases) EXPECT_EQ(shortcutFromRawValue(text), expected) << '"' << text << '"';
    // The length is given so that the view keeps the zero byte: 11 letters, the zero and the x
    // make 13. A comparison that stopped at the zero would wrongly accept this as optionSpace.
    EXPECT_EQ(shortcutFromRawValue(std::string_view("optionSpace\0x", 13)), std::nullopt);
}

// An empty optional is valid input and means no modifiers, so callers need not test for a shortcut
// first.
TEST(Shortcut, MaskOfNoShortcutIsZero) { EXPECT_EQ(carbonModifiers(std::optional<Shortcut>()), 0u); }

}  // namespace
}  // namespace orvane
