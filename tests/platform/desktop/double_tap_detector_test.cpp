// The double-tap state machine on a fake clock: taps timed at their release, 0.52 s window
// inclusive, a joining modifier rejects the hold and forgets a pending first tap.

#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/DoubleTapDetector.h"
#include "platform/desktop/Shortcut.h"
#include "support/common/FakeClock.h"

namespace orvane {
namespace {

namespace f = modifier_flags;
using std::chrono::milliseconds;

// A script step: advance the clock, then report the held modifiers.
struct Step {
    // Time since the previous step, not since the start of the script.
    milliseconds after;
    // The whole set of modifiers down after the change, not the key that changed; 0 means
    // everything is released.
    uint32_t held;
};

// Runs the script and returns the indices of the steps that fired.
std::vector<size_t> run(uint32_t required, const std::vector<Step>& steps) {
    // Clock and detector are new for each script, so no pending tap leaks from one row into the
    // next.
    testing::FakeClock clock;
    DoubleTapDetector detector;
    detector.setRequiredFlags(required);
    std::vector<size_t> fired;
    for (size_t i = 0; i < steps.size(); ++i) {
        // The clock moves before the report, so the delay counts towards this step. Delays of 0,
        // 50, 400 and 120 ms put the reports at 0, 50, 450 and 570 ms; the releases at 50 and 570
        // are exactly 520 ms apart, and step 3 fires.
        clock.advance(steps[i].after);
        if (detector.handleFlagsChanged(steps[i].held, clock.monotonicNow())) fired.push_back(i);
    }
    return fired;
}

constexpr milliseconds ms(int n) { return milliseconds{n}; }

struct Case {
    const char* name;
    uint32_t required;
    std::vector<Step> steps;
    // Zero-based step indices, so a row also checks at which report the detector fired, not just
    // how often. Empty means it must stay silent throughout.
    std::vector<size_t> fired;
};

TEST(DoubleTapDetector, Scripts) {
    // Short names for the rows, matching the key names in their descriptions: option is Alt and
    // command is Super.
    const uint32_t alt = f::option, ctrl = f::control, super = f::command, shift = f::shift;
    // Windows are measured from the first release (step 1) to the second release.
    const Case cases[] = {
        {"option double-tap fires at the second release", alt,
         {{ms(0), alt}, {ms(80), 0}, {ms(100), alt}, {ms(100), 0}}, {3}},
        {"exactly 0.52 s between releases still fires", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(400), alt}, {ms(120), 0}}, {3}},
        {"0.521 s between releases does not", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(400), alt}, {ms(121), 0}}, {}},
        {"a second tap held too long ends outside the window", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(100), alt}, {ms(900), 0}}, {}},
        {"a long first hold does not matter: taps are timed at release", alt,
         {{ms(0), alt}, {ms(3000), 0}, {ms(100), alt}, {ms(100), 0}}, {3}},
        {"another modifier joining rejects the hold", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(50), alt}, {ms(20), alt | shift}, {ms(20), 0}}, {}},
        {"a rejected hold forgets the pending first tap", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(50), alt}, {ms(20), alt | shift}, {ms(20), 0}, {ms(50), alt}, {ms(50), 0}},
         {}},
        {"after a rejection a new pair fires", alt,
         {{ms(0), alt}, {ms(20), alt | shift}, {ms(20), 0}, {ms(50), alt}, {ms(50), 0}, {ms(50), alt}, {ms(50), 0}},
         {6}},
        {"the other modifier pressed first never makes the set", alt,
         {{ms(0), shift}, {ms(10), alt | shift}, {ms(10), 0}, {ms(50), shift}, {ms(10), shift | alt}, {ms(10), 0}},
         {}},
        {"three quick taps fire once", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(50), alt}, {ms(50), 0}, {ms(50), alt}, {ms(50), 0}}, {3}},
        {"four quick taps fire twice", alt,
         {{ms(0), alt}, {ms(50), 0}, {ms(50), alt}, {ms(50), 0}, {ms(50), alt}, {ms(50), 0}, {ms(50), alt},
          {ms(50), 0}},
         {3, 7}},
        {"Super+Alt: pressed one after the other counts once both are held", super | alt,
         {{ms(0), super}, {ms(20), super | alt}, {ms(20), alt}, {ms(20), 0}, {ms(50), alt}, {ms(20), alt | super},
          {ms(20), super}, {ms(20), 0}},
         {7}},
        {"Super+Alt: one key alone is not a tap", super | alt,
         {{ms(0), super}, {ms(20), 0}, {ms(50), super}, {ms(20), 0}}, {}},
        {"releasing part of the set and pressing it again is the same hold", ctrl | alt,
         {{ms(0), ctrl | alt}, {ms(20), ctrl}, {ms(20), ctrl | alt}, {ms(20), 0}, {ms(50), ctrl | alt}, {ms(20), 0}},
         {5}},
        {"a superset of the required set is no tap", ctrl,
         {{ms(0), ctrl | alt}, {ms(20), 0}, {ms(50), ctrl | alt}, {ms(20), 0}}, {}},
        {"bits outside the four modifiers are ignored", ctrl,
         {{ms(0), ctrl | 0x10000 | 0x1}, {ms(20), 0x10000}, {ms(50), ctrl}, {ms(20), 0}}, {3}},
    };
    // A pair that fires uses up both taps. With four taps, steps 1 and 3 make one pair and steps 5
    // and 7 the next; with three, the release at step 5 is only a new first tap. A hold counts
    // once the held set equals the required one and ends when all modifiers are up: in the
    // Super+Alt row the partial releases at steps 2 and 6 do nothing, and the taps end at steps 3
    // and 7.
    for (const auto& c : cases) EXPECT_EQ(run(c.required, c.steps), c.fired) << c.name;
}

TEST(DoubleTapDetector, FirstTapExpiresAfterTheWindow) {
    testing::FakeClock clock;
    DoubleTapDetector detector;
    detector.setRequiredFlags(f::option);
    detector.handleFlagsChanged(f::option, clock.monotonicNow());
    // Press and release share one clock reading: a hold of zero length is still a tap and leaves a
    // first tap pending.
    detector.handleFlagsChanged(0, clock.monotonicNow());
    EXPECT_TRUE(detector.hasPendingTap(clock.monotonicNow()));
    // The window's last instant, 520 ms after the release, still counts; one more millisecond ends
    // it.
    clock.advance(ms(520));
    EXPECT_TRUE(detector.hasPendingTap(clock.monotonicNow()));
    clock.advance(ms(1));
    EXPECT_FALSE(detector.hasPendingTap(clock.monotonicNow()));
    // A tap after that starts a new pair.
    EXPECT_FALSE(detector.handleFlagsChanged(f::option, clock.monotonicNow()));
    // This release is 521 ms after the first one, too late to complete that pair, so it becomes
    // the first tap of a new one.
    EXPECT_FALSE(detector.handleFlagsChanged(0, clock.monotonicNow()));
    clock.advance(ms(100));
    EXPECT_FALSE(detector.handleFlagsChanged(f::option, clock.monotonicNow()));
    // Only 100 ms after the previous release, so the new pair is complete and fires.
    EXPECT_TRUE(detector.handleFlagsChanged(0, clock.monotonicNow()));
}

TEST(DoubleTapDetector, NewRequiredSetForgetsTheHold) {
    testing::FakeClock clock;
    DoubleTapDetector detector;
    detector.setRequiredFlags(f::option);
    detector.handleFlagsChanged(f::option, clock.monotonicNow());
    detector.handleFlagsChanged(0, clock.monotonicNow());
    // The same set again: the reset does not depend on the value changing. The clock has not moved
    // since the tap, so expiry cannot explain why it is gone.
    detector.setRequiredFlags(f::option);
    EXPECT_FALSE(detector.hasPendingTap(clock.monotonicNow()));
    EXPECT_FALSE(detector.isDown());
}

TEST(DoubleTapDetector, MaskToFlagsAndStillHeld) {
    namespace m = shortcut_modifiers;
    EXPECT_EQ(modifierFlagsFromMask(m::option), f::option);
    EXPECT_EQ(modifierFlagsFromMask(m::control | m::command), f::control | f::command);
    // Bits that stand for no modifier are dropped in the translation, not carried into the flags.
    EXPECT_EQ(modifierFlagsFromMask(m::shift | 0x1), f::shift);
    EXPECT_EQ(modifierFlagsFromMask(0), 0u);
    // Released as soon as one required modifier is up; a mask without modifiers is never held.
    EXPECT_TRUE(modifiersStillHeld(f::option | f::control, m::option | m::control));
    EXPECT_FALSE(modifiersStillHeld(f::option, m::option | m::control));
    // Extra modifiers do no harm here, unlike in the detector, where a superset of the required
    // set is no tap.
    EXPECT_TRUE(modifiersStillHeld(f::option | f::shift, m::option));
    // Zero needs its own answer: a bare check that every required modifier is held would be true
    // for an empty mask.
    EXPECT_FALSE(modifiersStillHeld(f::all, 0));
}

}  // namespace
}  // namespace orvane
