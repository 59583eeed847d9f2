#pragma once
// The motion curves shared by the settle mark and the animated fields, and the geometry of the
// acoustic field's loops. Pure functions of their inputs; the QML views call them per frame.

#include <array>
#include <vector>

namespace orvane::panel {

// x² (3 − 2x) with x clamped to 0…1.
double smoothstep(double x);

// Bar-height factor of the settle mark at `phase` with a start `delay` (same units).
// Not a number in: 1.
double settleDip(double phase, double delay);
// Dot scale of the settle mark at `phase`. Not a number in: 1.
double settlePulse(double phase);

// The settle mark at a phase of its 1.1 s cycle: the three bar heights in points (never below
// 6) and the dot's scale.
struct SettleFrame {
    std::array<double, 3> barHeights{};
    double dotScale = 1;
};
SettleFrame settleFrame(double phase);
// The still mark of reduce motion.
SettleFrame stillSettleFrame();
// The phase of the shared 1.1 s cycle at `secondsSinceReference` (the timeline date in seconds
// since 2001-01-01 UTC), so every mark on screen runs in step.
double settlePhase(double secondsSinceReference);

// Seconds since 2001-01-01 00:00:00 UTC of a Unix time in seconds.
double referenceSeconds(double unixSeconds);

enum class LoopPaint { radialFill, stroke };

// One wavy loop of the acoustic field, in canvas coordinates.
struct AcousticLoop {
    LoopPaint paint = LoopPaint::radialFill;
    double centreX = 0, centreY = 0;
    double radius = 0;
    double amplitude = 0;
    double phase = 0;
    double opacity = 0;
    double lineWidth = 0;  // strokes only
};

// Which of the five living states the field draws for (the same order as LivingState).
enum class FieldState { idle, listening, working, delivered, attention };

// The acoustic field's phase φ at `secondsSinceReference`; 0 with reduce motion.
double acousticPhase(double secondsSinceReference, bool reduceMotion);
// The loops to paint, lowest first, for a canvas of w × h. Energy is clamped to 0.08…1
// (not a number counts as 0.08). Idle, delivered and attention draw nothing.
std::vector<AcousticLoop> acousticLoops(double w, double h, double energy, FieldState state, bool reduceMotion,
                                        double phi);
// The 65 points (i = 0…64) of a loop's closed path, x and y interleaved.
std::vector<double> loopPoints(const AcousticLoop& loop);

// The instrument surface's horizontal drift in points at `secondsSinceReference`; 0 with
// reduce motion.
double surfaceDrift(double secondsSinceReference, bool reduceMotion);

}  // namespace orvane::panel
