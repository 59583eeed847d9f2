// The meter's reading of a block of samples: dBFS relative to a full-scale sine.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/audio/PulseAudioRecorder.h"

namespace orvane {
namespace {

// Sum of squares of one second of a 1 kHz sine at 24 000 Hz.
double sineEnergy(double amplitude, int samples = 24000) {
    double sum = 0;
    for (int i = 0; i < samples; ++i) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * 1000 * i / 24000.0);
        sum += s * s;
    }
    return sum;
}

TEST(RecorderMeter, AveragePowerOfABlock) {
    struct Case {
        const char* name;
        double sumOfSquares;
        int64_t count;
        float expected;
    };
    const Case cases[] = {
        {"digital silence", 0, 24000, -160},
        {"no samples", 0, 0, -160},
        {"far below the floor", 1e-20, 24000, -160},
        {"full-scale sine", sineEnergy(1.0), 24000, 0},
        {"sine at a tenth of full scale", sineEnergy(0.1), 24000, -20},
        {"sine at a hundredth", sineEnergy(0.01), 24000, -40},
        {"full-scale square wave, clamped", 24000, 24000, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(averagePowerDecibels(row.sumOfSquares, row.count), row.expected, 0.01);
    }
}

}  // namespace
}  // namespace orvane
