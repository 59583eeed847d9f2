/*
 * Pins the settings page's texts and the state of the Saved card. savedCard turns three inputs,
 * whether Saved is on, whether it is being set up and the last error, into a switch, an optional
 * status line, an optional button and a footnote. The shortcut help is built as sentences that
 * depend on Saved and on which shortcuts can be used.
 */
#include "panel/pages/SettingsPage.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

TEST(SavedCardTest, SixStates) {
    const TokenColor caution{BrandColor::caution};
    const TokenColor secondary{BrandColor::inkSecondary};
    struct Case {
        const char* name;
        SavedCardInput in;
        bool switchEnabled;
        std::optional<std::string> status;
        std::optional<std::string> button;
        TokenColor tint;
        bool buttonEnabled;
    };
    const std::string error = "Saved could not be set up.";
    // The braces hold on, configuring and error in that order. Setting up locks the switch in both
    // positions; the button exists when Saved is on, or when it is off with an error to retry. In
    // rows without a button the tint and enabled values are fillers.
    const Case cases[] = {
        {"off", {false, false, std::nullopt}, true, std::nullopt, std::nullopt, secondary, true},
        {"off, configuring", {false, true, std::nullopt}, false, "Setting up Saved\u2026", std::nullopt, secondary, true},
        {"off, error", {false, false, error}, true, error, "Try Saved again\u2026", caution, true},
        {"on", {true, false, std::nullopt}, true, std::nullopt, "Switch passkey\u2026", secondary, true},
        {"on, configuring", {true, true, std::nullopt}, false, "Setting up Saved\u2026", "Working\u2026", secondary, false},
        {"on, error", {true, false, error}, true, error, "Switch passkey\u2026", caution, true},
    };
    for (const auto& c : cases) {
        const SavedCard card = savedCard(c.in);
        EXPECT_EQ(card.switchOn, c.in.savedOn) << c.name;
        EXPECT_EQ(card.switchEnabled, c.switchEnabled) << c.name;
        // Reduces the optional line to its optional text, so that a missing line and a wrong text
        // fail in the same comparison.
        EXPECT_EQ(card.statusLine ? std::optional(card.statusLine->text) : std::nullopt, c.status) << c.name;
        EXPECT_EQ(card.actionButton ? std::optional(card.actionButton->title) : std::nullopt, c.button) << c.name;
        // Tint, enabled state and label can only be read when there is a button; its presence was
        // already checked by the title comparison above.
        if (card.actionButton) {
            EXPECT_EQ(card.actionButton->tint, c.tint) << c.name;
            EXPECT_EQ(card.actionButton->enabled, c.buttonEnabled) << c.name;
            // The spoken label stays the same while the visible title changes to "Working…" during
            // setup.
            EXPECT_EQ(card.actionButton->accessibilityLabel, c.in.savedOn ? "Switch Saved passkey" : "Try Saved again")
                << c.name;
        }
    }
}

TEST(SavedCardTest, SettingUpWinsOverAnEarlierErrorAndFootnoteFollowsSaved) {
    // Both a running setup and an old error are given; the line must describe the setup, since the
    // error belongs to an earlier try.
    const SavedCard card = savedCard({false, true, std::string("old error")});
    ASSERT_TRUE(card.statusLine);
    EXPECT_EQ(card.statusLine->text, "Setting up Saved\u2026");
    EXPECT_EQ(card.footnote, "No orvane history. Turn on once when you want sync.");
    EXPECT_EQ(savedCard({true, false, std::nullopt}).footnote, "Clean and raw text sync with client-side encryption.");
}

// The first flag says whether Saved is on, the second whether the Incognito shortcut works. With
// Saved off there is no Incognito sentence, so the third shortcut must not appear, whatever the
// second flag says.
TEST(ShortcutHelpTextTest, SentenceBySavedAndIncognitoShortcut) {
    EXPECT_EQ(shortcutHelpText("Alt+Space", "Alt+Shift+Space", "Alt+Super+Space", true, true),
              "Alt+Space starts Clean. Alt+Shift+Space starts Reduce. Alt+Super+Space makes the next recording "
              "Incognito.");
    EXPECT_EQ(shortcutHelpText("Alt+Space", "Alt+Shift+Space", "Alt+Super+Space", true, false),
              "Alt+Space starts Clean. Alt+Shift+Space starts Reduce. Use the Incognito toggle when that shortcut "
              "conflicts.");
    EXPECT_EQ(shortcutHelpText("Double-tap Alt", "Double-tap Shift+Alt", "unused", false, true),
              "Double-tap Alt starts Clean. Double-tap Shift+Alt starts Reduce. Either shortcut stops the current "
              "recording.");
    EXPECT_EQ(sessionShortcutHelpText(false), "");
    const std::string wayland = sessionShortcutHelpText(true);
    // The closing quote is part of each search text, so "orvane --toggle" can't be satisfied by
    // the longer commands that begin the same way.
    for (const char* command : {"\"orvane --toggle\"", "\"orvane --toggle-reduce\"", "\"orvane --toggle-incognito\""})
        EXPECT_NE(wayland.find(command), std::string::npos) << command;
    EXPECT_EQ(wayland.front(), ' ') << "it follows the sentence above";
}

}  // namespace
}  // namespace orvane::panel::pages
