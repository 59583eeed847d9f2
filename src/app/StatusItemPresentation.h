#pragma once
// What the status item shows: its tooltip and accessible text, the dot colour and the three
// bars of its picture, and the double-click window its click logic waits for.

#include <array>
#include <chrono>
#include <string>

#include "panel/ViewInput.h"

namespace orvane::app {

std::string statusAccessibilityText(const panel::ViewInput& in);

enum class StatusDotColor { red, orange, green };
StatusDotColor statusDotColor(const panel::ViewInput& in);

// One rounded bar of the 24 × 18 picture, in design points with y growing upwards.
struct StatusBar {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StatusBar&, const StatusBar&) = default;
};
// The bars' design heights (before clamping to 5…16): 15, 11, 7 at rest; the second and third
// grow with the voice while recording. A level that is not a number counts as none.
std::array<double, 3> statusBarHeights(bool recording, double envelope);
std::array<StatusBar, 3> statusBars(bool recording, double envelope);

// The system double-click interval clamped to 0.25…0.6 s, and the whole milliseconds the
// delayed click tasks sleep.
double doubleClickWindowSeconds(double systemInterval);
std::chrono::milliseconds doubleClickWindowSleep(double systemInterval);

}  // namespace orvane::app
