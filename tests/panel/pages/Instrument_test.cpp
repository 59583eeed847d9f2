/*
 * Checks the steps from activity to appearance of the instrument. instrumentLook reduces two flags
 * to one of three looks, and that look then selects the living state, the marks and the gradient.
 * Bar heights are separate and follow the sound level instead.
 */
#include "panel/pages/Instrument.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

TEST(InstrumentTest, LookAndLivingState) {
    // Recording wins when both flags are set, so background work never hides a running recording.
    EXPECT_EQ(instrumentLook(true, true), InstrumentLook::recording);
    EXPECT_EQ(instrumentLook(false, true), InstrumentLook::working);
    EXPECT_EQ(instrumentLook(false, false), InstrumentLook::idle);
    EXPECT_EQ(livingState(InstrumentLook::recording), LivingState::listening);
    EXPECT_EQ(livingState(InstrumentLook::working), LivingState::working);
    EXPECT_EQ(livingState(InstrumentLook::idle), LivingState::idle);
}

TEST(InstrumentTest, LevelBars) {
    // The extra parentheses keep the comma in the array type from splitting the macro arguments.
    // Heights are compared exactly, without a tolerance, so even a small change to the formula
    // fails.
    EXPECT_EQ(levelBarHeights(0.5, false), (std::array<double, 7>{16, 16, 20, 19, 19, 20, 20}));
    EXPECT_EQ(levelBarHeights(0.5, true), (std::array<double, 7>{8.5, 10.5, 12.5, 13.5, 11.5, 14.5, 12.5}));
    // The first bar fits 8 + 16 × level: 0.5 gives 16, and 2 gives 40. A caller wanting a limit
    // has to apply it beforehand.
    EXPECT_EQ(levelBarHeights(2, false)[0], 40);  // not clamped
}

TEST(InstrumentTest, MarksByLook) {
    const InstrumentMarks recording = instrumentMarks(InstrumentLook::recording);
    EXPECT_EQ(recording.discDiameter, 58);
    EXPECT_TRUE(recording.ring);
    EXPECT_EQ(recording.trailingSymbol, "stop.fill");
    EXPECT_EQ(recording.border, (TokenColor{BrandColor::accent, 0.28}));
    const InstrumentMarks working = instrumentMarks(InstrumentLook::working);
    EXPECT_EQ(working.discFill, TokenColor{BrandColor::surfaceMuted});
    EXPECT_FALSE(working.ring);
    EXPECT_EQ(instrumentMarks(InstrumentLook::idle).discFill, TokenColor{BrandColor::accent});
    EXPECT_EQ(instrumentMarks(InstrumentLook::idle).trailingSymbol, "arrow.up.right");
}

TEST(InstrumentTest, GradientByLookAndReduceTransparency) {
    using A = std::array<TokenColor, 3>;
    const A recording{TokenColor{BrandColor::accentWash, 0.58}, TokenColor{BrandColor::surface, 0.92},
                      TokenColor{BrandColor::accent, 0.12}};
    EXPECT_EQ(instrumentGradient(InstrumentLook::recording, false), recording);
    EXPECT_EQ(instrumentGradient(InstrumentLook::recording, true), recording);
    // Working and idle share one gradient. With the flag set, the first two stops become more
    // opaque, 0.96 to 1.0 and 0.74 to 0.88, while the accent stop stays at 0.055; the recording
    // gradient ignores the flag.
    for (InstrumentLook look : {InstrumentLook::working, InstrumentLook::idle}) {
        EXPECT_EQ(instrumentGradient(look, false), (A{TokenColor{BrandColor::surface, 0.96},
                                                      TokenColor{BrandColor::surfaceMuted, 0.74},
                                                      TokenColor{BrandColor::accent, 0.055}}));
        EXPECT_EQ(instrumentGradient(look, true), (A{TokenColor{BrandColor::surface, 1.0},
                                                     TokenColor{BrandColor::surfaceMuted, 0.88},
                                                     TokenColor{BrandColor::accent, 0.055}}));
    }
}

}  // namespace
}  // namespace orvane::panel::pages
