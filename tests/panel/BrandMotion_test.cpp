// The settle curves and the acoustic field's geometry at the sample points the views rely on.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panel/BrandMotion.h"

namespace orvane::panel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct CurveCase {
    double input;
    double expected;
};

// The curve rests at 1 up to 0.12, falls to 0.16 by 0.38, holds until 0.58 and is back at 1 by
// 0.86. The samples at 0.25 and 0.72 sit halfway along the two slopes, where the value is (1 +
// 0.16) / 2 = 0.58. Inputs outside 0 to 1, NaN and the infinities give the resting 1.
TEST(SettleDip, SamplePoints) {
    for (const auto& c : std::vector<CurveCase>{{0.0, 1.0}, {0.12, 1.0}, {0.25, 0.58}, {0.38, 0.16}, {0.5, 0.16},
                                                {0.58, 0.16}, {0.72, 0.58}, {0.86, 1.0}, {0.93, 1.0}, {1.0, 1.0},
                                                {1.7, 1.0}, {-0.3, 1.0}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0}}) {
        SCOPED_TRACE(c.input);
        EXPECT_NEAR(settleDip(c.input, 0), c.expected, 1e-12);
    }
}

TEST(SettleDip, DelayShiftsTheCurve) {
    // The delay is subtracted from the phase, so 0.35 with a delay of 0.1 reads the curve at 0.25.
    // The tolerance absorbs the rounding of that subtraction.
    EXPECT_NEAR(settleDip(0.35, 0.1), settleDip(0.25, 0), 1e-12);
    EXPECT_EQ(settleDip(0.2, 0.1), 1.0);  // e = 0.1, before the dip
    EXPECT_EQ(settleDip(0.5, kNaN), 1.0);
}

TEST(SettlePulse, SamplePoints) {
    // The pulse climbs from 1 at 0.34 to 1.28 at 0.48 and is back at 1 by 0.62; 1.14 is the
    // midpoint of either slope.
    for (const auto& c : std::vector<CurveCase>{{0.0, 1.0}, {0.34, 1.0}, {0.41, 1.14}, {0.48, 1.28}, {0.55, 1.14},
                                                {0.62, 1.0}, {0.8, 1.0}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0}}) {
        SCOPED_TRACE(c.input);
        EXPECT_NEAR(settlePulse(c.input), c.expected, 1e-12);
    }
}

TEST(SettleMark, FramesAtThePhasesOfTheCycle) {
    struct Case {
        double phase;
        std::array<double, 3> bars;
        double dot;
    };
    // Heights are the bases 16, 10 and 13 scaled by the dip, with a floor of 6. At 0.25 the first
    // bar is 16 * 0.58 = 9.28, the second has barely begun to shrink and the third has not moved,
    // since the bars dip one after another. At 0.5 even the tallest would be 16 * 0.16 = 2.56, so
    // all three sit on the floor.
    for (const auto& c : std::vector<Case>{
             {0.0, {16, 10, 13}, 1.0},
             {0.5, {6, 6, 6}, 1.264},
             {0.25, {9.28, 9.24, 13}, 1.0},
             {0.75, {11.41, 6, 6}, 1.0},
         }) {
        SCOPED_TRACE(c.phase);
        const auto frame = settleFrame(c.phase);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(frame.barHeights[i], c.bars[i], 0.01) << i;
        EXPECT_NEAR(frame.dotScale, c.dot, 0.001);
    }
}

TEST(SettleMark, BarsNeverGoBelowSixPointsAndTheStillMarkKeepsItsBaseHeights) {
    for (double p = 0; p < 1; p += 0.001)
        for (double h : settleFrame(p).barHeights) ASSERT_GE(h, 6.0) << p;
    const auto still = stillSettleFrame();
    EXPECT_EQ(still.barHeights, (std::array<double, 3>{16, 10, 13}));
    EXPECT_EQ(still.dotScale, 1.0);
}

TEST(SettleMark, PhaseRunsOnceEveryCycleForEveryMark) {
    EXPECT_NEAR(settlePhase(0), 0, 1e-12);
    EXPECT_NEAR(settlePhase(0.55), 0.5, 1e-12);
    // 1000 full cycles of 1.1 s plus 0.275 s, a quarter of a cycle. The tolerance is wider because
    // the large input leaves fewer digits for the remainder.
    EXPECT_NEAR(settlePhase(1.1 * 1000 + 0.275), 0.25, 1e-6);
    EXPECT_EQ(settlePhase(kNaN), 0);
    EXPECT_EQ(settlePhase(kInf), 0);
    EXPECT_NEAR(referenceSeconds(978307200.0 + 12), 12, 1e-9);
}

TEST(AcousticField, LoopGeometryFollowsTheLevelAndTheCanvas) {
    const auto loops = acousticLoops(400, 300, 1.0, FieldState::listening, false, 0);
    ASSERT_EQ(loops.size(), 4u);
    // At full level the radius is 400 * (0.58 + 0.15) * 1.08 = 315.36, which scales with the
    // canvas width.
    EXPECT_NEAR(loops[0].radius, 315.36, 1e-9);
    EXPECT_NEAR(loops[0].centreX, 184, 1e-9);
    EXPECT_NEAR(loops[0].centreY, 210, 1e-9);
    EXPECT_EQ(loops[2].paint, LoopPaint::stroke);
    EXPECT_NEAR(loops[2].lineWidth, 1.7, 1e-12);
}

TEST(AcousticField, LevelIsClampedAndReduceMotionUsesTheSmallAmplitudes) {
    struct Case {
        double energy;
        double expectedR;  // for a 400-wide canvas
    };
    // The level is held between 0.08 and 1, and NaN lands on the lower bound. So 0 gives 400 *
    // 0.592 = 236.8 and 1.5 gives 400 * 0.73 = 292; dividing by 1.08 below takes out the first
    // loop's own factor.
    for (const auto& c : std::vector<Case>{{0, 400 * (0.58 + 0.15 * 0.08)}, {1.5, 292}, {kNaN, 400 * (0.58 + 0.15 * 0.08)}}) {
        const auto loops = acousticLoops(400, 300, c.energy, FieldState::listening, false, 0);
        EXPECT_NEAR(loops[0].radius / 1.08, c.expectedR, 1e-9) << c.energy;
    }
    std::vector<double> amplitudes;
    for (const auto& l : acousticLoops(400, 300, 0.5, FieldState::listening, true, 0)) amplitudes.push_back(l.amplitude);
    EXPECT_EQ(amplitudes, (std::vector<double>{0.035, 0.03, 0.025, 0.025}));
    amplitudes.clear();
    for (const auto& l : acousticLoops(400, 300, 0.5, FieldState::working, true, 0)) amplitudes.push_back(l.amplitude);
    EXPECT_EQ(amplitudes, (std::vector<double>{0.02, 0.02}));
    for (auto state : {FieldState::idle, FieldState::delivered, FieldState::attention})
        EXPECT_TRUE(acousticLoops(400, 300, 0.5, state, false, 1).empty());
}

TEST(AcousticField, PhasesRestartAndStandStillUnderReduceMotion) {
    EXPECT_NEAR(acousticPhase(9.99, false), 0.58 * 9.99, 1e-12);
    // The phase grows by 0.58 per second and is back at 0 at 10 s; the drift below starts over at
    // 8 s in the same way.
    EXPECT_NEAR(acousticPhase(10.0, false), 0, 1e-12);
    EXPECT_EQ(acousticPhase(1234.5, true), 0);
    EXPECT_EQ(acousticPhase(kNaN, false), 0);
    EXPECT_NEAR(surfaceDrift(7.999, false), 22 * std::sin(0.64 * 7.999), 1e-9);
    EXPECT_NEAR(surfaceDrift(7.999, false), -20.2, 0.1);
    EXPECT_NEAR(surfaceDrift(8.0, false), 0, 1e-9);
    EXPECT_EQ(surfaceDrift(5, true), 0);
}

TEST(AcousticField, LoopPathIsClosedWithSixtyFivePoints) {
    const AcousticLoop loop{LoopPaint::stroke, 100, 50, 20, 0.1, 0.7, 0.5, 1};
    const auto points = loopPoints(loop);
    // The 65 points are stored as x, y pairs, and the last pair, at 128 and 129, repeats the first
    // so that the outline closes.
    ASSERT_EQ(points.size(), 130u);
    EXPECT_NEAR(points[0], points[128], 1e-9);
    EXPECT_NEAR(points[1], points[129], 1e-9);
    // i = 0: θ = 0, f = 1 + a sin(p) + 0.42 a sin(−0.7 p)
    const double f = 1 + 0.1 * std::sin(0.7) + 0.42 * 0.1 * std::sin(-0.49);
    // f is about 1.0447 here, so x is about 120.89; at angle 0 the offset is purely horizontal and
    // y stays at the centre.
    EXPECT_NEAR(points[0], 100 + 20 * f, 1e-9);
    EXPECT_NEAR(points[1], 50, 1e-9);
}

}  // namespace
}  // namespace orvane::panel
