/*
 * Pins the text, tints and actions that the empty Activity card yields for five modes. One table
 * drives emptyCardTexts and emptyCardActions with the same mode, so wording and buttons are
 * checked together. A second test fixes the full clear message and the hints looked up by button
 * text.
 */
#include "activity/ActivityEmptyCard.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Mode = ActivityEmptyMode;
using P = ActivityEmptyCardActions::Primary;

TEST(ActivityEmptyCardTest, ModeTable) {
    struct Case {
        Mode mode;
        const char* title;
        const char* eyebrow;
        const char* glyph;
        ActivityTint modeTint;
        ActivityTint primaryTint;
        P primary;
        bool secondary;
    };
    // The syncWaiting and repairAccess rows share a title and primary action, so eyebrow, glyph
    // and tints tell them apart. Only clear has a primary tint that differs from its mode tint.
    const Case cases[] = {
        {Mode::clear, "Clean slate", "Ready", "keyboard", ActivityTint::inkSecondary, ActivityTint::accent, P::recordNow, false},
        {Mode::cleanup, "Finishing cleanup", "Cleaning up", "trash.slash", ActivityTint::caution, ActivityTint::caution,
         P::recordNow, false},
        {Mode::syncWaiting, "Activity is clear", "Saved cleanup", "key.fill", ActivityTint::caution,
         ActivityTint::caution, P::repairAccess, true},
        {Mode::repairAccess, "Activity is clear", "Saved offline", "checkmark.seal", ActivityTint::success,
         ActivityTint::success, P::repairAccess, true},
        {Mode::noMatches, "No results", "Filters active", "line.3.horizontal.decrease.circle", ActivityTint::accent,
         ActivityTint::accent, P::clearFilters, true},
    };
    for (const auto& c : cases) {
        const auto texts = emptyCardTexts(c.mode, "Alt+Space");
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.eyebrow, c.eyebrow);
        EXPECT_EQ(texts.glyph, c.glyph);
        EXPECT_EQ(texts.modeTint, c.modeTint);
        EXPECT_EQ(texts.primaryTint, c.primaryTint);
        EXPECT_EQ(texts.showsShortcutChip, c.mode == Mode::clear);
        // Checks both directions: clear must contain "Alt+Space", while the other modes must leave
        // it out even though it is passed to them too.
        EXPECT_EQ(texts.message.find("Alt+Space") != std::string::npos, c.mode == Mode::clear) << c.title;
        const auto actions = emptyCardActions(c.mode);
        EXPECT_EQ(actions.primary, c.primary);
        EXPECT_EQ(actions.secondaryTitle.has_value(), c.secondary);
    }
}

TEST(ActivityEmptyCardTest, ClearMessageInsertsTheShortcutAsPassed) {
    // A shortcut with spaces and a hyphen must appear verbatim, without reformatting.
    EXPECT_EQ(emptyCardTexts(Mode::clear, "Double-tap Ctrl+Super").message,
              "Activity is empty. Use Double-tap Ctrl+Super from any app, or record here\u2014the next clean text "
              "lands back where you were typing.");
    EXPECT_EQ(emptyCardPrimaryHint("Clear filters"), "Shows the Activity items hidden by the current filters");
    EXPECT_EQ(emptyCardPrimaryHint("Record now"), "Starts a new dictation");
    // Text without a hint gives nullopt, not an empty string.
    EXPECT_EQ(emptyCardPrimaryHint("Repair access"), std::nullopt);
}

}  // namespace
}  // namespace orvane
