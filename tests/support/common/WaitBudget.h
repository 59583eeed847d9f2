#pragma once
// How long a test waits for something to be drawn, mapped or answered before it gives up.

#include <chrono>

namespace orvane::testing {

// Enough for a loaded two-core machine running the sanitizers, three runnable processes per
// core, where a window that maps in a moment on a quiet one takes seconds. A wait ends as soon
// as what it waits for is there, so only a fault spends the whole budget, and a test that gives
// up still ends well inside its own time-out.
inline constexpr std::chrono::milliseconds kWaitBudget{30'000};

}  // namespace orvane::testing
