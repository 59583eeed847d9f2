/*
 * Checks two functions that turn recorder settings into what a strip and a card show: wording,
 * symbols, colour and the accessibility label. Each test walks a table of inputs, calls the
 * function and compares the result field by field. Neither needs a window or an event loop.
 */
#include "panel/pages/Strips.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

TEST(DeliveryTargetStripTest, TextsBySettingTargetAndAccessibility) {
    struct Case {
        std::optional<std::string> target;
        bool accessibility;
        bool paste;
        const char* text;
        std::optional<std::string> second;
        const char* symbol;
    };
    // With pasting on, a named target gives the paste wording even without accessibility. With
    // pasting on and no target, accessibility decides between pasting and copying, and a second
    // line explains the outcome.
    const Case cases[] = {
        {"Editor", true, false, "Will copy when done", std::nullopt, "text.cursor"},
        {std::nullopt, true, false, "Will copy when done", std::nullopt, "doc.on.doc"},
        {"Editor", false, true, "Will paste into Editor", std::nullopt, "text.cursor"},
        {std::nullopt, true, true, "Will paste when done", "Keep typing. Clean text lands at the cursor.", "doc.on.doc"},
        {std::nullopt, false, true, "Will copy when done", "Enable Accessibility to paste at the cursor.", "doc.on.doc"},
    };
    for (const auto& c : cases) {
        const DeliveryTargetStrip strip = deliveryTargetStrip(c.target, c.accessibility, c.paste);
        EXPECT_EQ(strip.statusText, c.text);
        EXPECT_EQ(strip.secondLine, c.second) << c.text;
        EXPECT_EQ(strip.symbol, c.symbol) << c.text;
        EXPECT_EQ(strip.symbolColour, TokenColor{c.target ? BrandColor::accent : BrandColor::inkSecondary}) << c.text;
    }
}

TEST(ReadyCardTest, LabelAndFactsFollowShortcutAndRetention) {
    struct Case {
        const char* retention;
        const char* symbol;
    };
    // "saved" in lower case gets the lock, so the match is case-sensitive and a word it does not
    // know falls back to the lock.
    const Case cases[] = {{"Saved", "checkmark.seal"}, {"Incognito", "eye.slash"}, {"Not saved", "lock"}, {"saved", "lock"}};
    for (const auto& c : cases) {
        const ReadyCard card = readyCard("Alt+Space", c.retention);
        EXPECT_EQ(card.accessibilityLabel, std::string("Ready for your next thought. Use Alt+Space in any app. Clean "
                                                       "text lands where you were typing. ") +
                                               c.retention + ".");
        // A wrong size ends the test here, because the lines below index up to 2.
        ASSERT_EQ(card.facts.size(), 3u);
        EXPECT_EQ(card.facts[0].title, "Alt+Space anywhere");
        EXPECT_EQ(card.facts[1].title, "At cursor");
        EXPECT_EQ(card.facts[2].title, c.retention);
        EXPECT_EQ(card.facts[2].symbol, c.symbol) << c.retention;
    }
}

}  // namespace
}  // namespace orvane::panel::pages
