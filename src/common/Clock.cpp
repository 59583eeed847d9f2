/*
 * Sleeps by waiting on the token, so a cancellation ends the sleep early and surfaces as
 * CancellationError.
 */
#include "common/Clock.h"

namespace orvane {

void SystemClock::sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token) {
    token.throwIfCancelled();
    if (!token.waitFor(duration)) throw CancellationError();
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace orvane
