/*
 * Turns a time or a phase into numbers to draw: bar heights, a dot scale, wavy loops and a
 * sideways drift. For the settle mark, settlePhase folds seconds into one cycle, and settleFrame
 * feeds that phase to settleDip and settlePulse, both eased by smoothstep. For the field,
 * acousticPhase gives the angle that acousticLoops places in each loop, and loopPoints turns a
 * loop into coordinates. No state is kept between calls, so equal inputs give equal frames.
 */
#include "panel/BrandMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::panel {

double smoothstep(double x) {
    // Tested first because comparisons with NaN are false, so the clamp would not bring it into
    // range.
    if (std::isnan(x)) return 0;
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

// Falls from 1 to 0.16, holds there, then climbs back. At e = 0.25 the fall is half done: 0.13 /
// 0.26 = 0.5, eased to 0.5, giving 1 - 0.42 = 0.58.
double settleDip(double phase, double delay) {
    const double e = phase - delay;
    if (!(e > 0.12 && e < 1.0)) return 1.0;  // NaN fails both comparisons
    if (e <= 0.38) return 1 - 0.84 * smoothstep((e - 0.12) / 0.26);
    if (e <= 0.58) return 0.16;
    if (e <= 0.86) return 0.16 + 0.84 * smoothstep((e - 0.58) / 0.28);
    return 1.0;
}

// Peaks at 1.28 when p is 0.48, the middle of the undelayed bar's low hold (0.38 to 0.58).
double settlePulse(double p) {
    if (std::isnan(p)) return 1.0;
    if (p <= 0.34) return 1.0;
    if (p <= 0.48) return 1 + 0.28 * smoothstep((p - 0.34) / 0.14);
    if (p <= 0.62) return 1.28 - 0.28 * smoothstep((p - 0.48) / 0.14);
    return 1.0;
}

namespace {
constexpr std::array<double, 3> kSettleBarBase{16, 10, 13};
}

SettleFrame settleFrame(double phase) {
    SettleFrame frame;
    // Each bar starts 0.09 s after the one before; dividing by 1.1 turns that into phase. The
    // floor of 6 cuts the dip short: the first bar would reach 16 * 0.16 = 2.56 but stops at 6.
    for (size_t i = 0; i < 3; ++i)
        frame.barHeights[i] = std::max(6.0, kSettleBarBase[i] * settleDip(phase, double(i) * 0.09 / 1.1));
    frame.dotScale = settlePulse(phase);
    return frame;
}

SettleFrame stillSettleFrame() { return SettleFrame{kSettleBarBase, 1}; }

double settlePhase(double t) {
    if (!std::isfinite(t)) return 0;
    const double r = std::fmod(t, 1.1);
    // fmod keeps the sign of t, so a negative remainder is moved up one cycle: t = -0.275 becomes
    // 0.825, phase 0.75.
    return (r < 0 ? r + 1.1 : r) / 1.1;
}

double referenceSeconds(double unixSeconds) { return unixSeconds - 978307200.0; }

double acousticPhase(double t, bool reduceMotion) {
    if (reduceMotion || !std::isfinite(t)) return 0;
    return 0.58 * std::fmod(t, 10.0);
}

std::vector<AcousticLoop> acousticLoops(double w, double h, double energy, FieldState state, bool reduceMotion,
                                        double phi) {
    // Energy sets size as well as opacity: on a 400 by 200 canvas at full energy, R = 400 * 0.73 =
    // 292.
    const double L = std::isnan(energy) ? 0.08 : std::clamp(energy, 0.08, 1.0);
    const double m = std::max(w, h);
    const double R = m * (0.58 + 0.15 * L);
    // Reduced motion flattens the waves but does not remove them; position, radius and opacity
    // follow the same formulas either way.
    const auto amp = [&](double moving, double still) { return reduceMotion ? still : moving; };
    using P = LoopPaint;
    switch (state) {
        case FieldState::listening:
            return {
                {P::radialFill, 0.46 * w, 0.70 * h, 1.08 * R, amp(0.12 + 0.035 * L, 0.035), phi, 0.085 + 0.11 * L, 0},
                {P::radialFill, 0.62 * w, 0.50 * h, 0.60 * R, amp(0.15 + 0.02 * L, 0.03), 1.7 - 0.8 * phi,
                 0.105 + 0.14 * L, 0},
                {P::stroke, 0.52 * w, 0.68 * h, 0.78 * R, amp(0.11, 0.025), 2.2 + 0.6 * phi, 0.09 + 0.095 * L,
                 0.9 + 0.8 * L},
                {P::stroke, 0.52 * w, 0.60 * h, 0.46 * R, amp(0.125, 0.025), 0.8 - phi, 0.07 + 0.08 * L, 0.8 + 0.7 * L},
            };
        case FieldState::working:
            return {
                {P::radialFill, 0.52 * w, 0.54 * h, 0.78 * R, amp(0.08, 0.02), phi, 0.05, 0},
                {P::stroke, 0.52 * w, 0.54 * h, 0.42 * R, amp(0.09, 0.02), phi + 1.4, 0.06, 0.8},
            };
        case FieldState::idle:
        case FieldState::delivered:
        case FieldState::attention: return {};
    }
    return {};
}

std::vector<double> loopPoints(const AcousticLoop& loop) {
    std::vector<double> points;
    points.reserve(130);
    const double a = loop.amplitude, p = loop.phase;
    for (int i = 0; i <= 64; ++i) {
        // i = 64 is a full turn, so the last point meets the first up to rounding. The whole
        // multiples 3 and 5 of theta are what make the wave join up there.
        const double theta = 2 * std::numbers::pi * i / 64;
        // f stays within 1 ± 1.42a. The largest amplitude from acousticLoops is 0.17, so the
        // radius keeps at least about 0.76 of its length and the path never crosses the centre.
        const double f = 1 + a * std::sin(p + 3 * theta) + 0.42 * a * std::sin(5 * theta - 0.7 * p);
        points.push_back(loop.centreX + loop.radius * std::cos(theta) * f);
        points.push_back(loop.centreY + loop.radius * std::sin(theta) * f);
    }
    return points;
}

double surfaceDrift(double t, bool reduceMotion) {
    if (reduceMotion || !std::isfinite(t)) return 0;
    return 22 * std::sin(0.64 * std::fmod(t, 8.0));
}

}  // namespace orvane::panel
