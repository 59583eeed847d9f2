#pragma once
// The injected source of time. Wall time dates records; the monotonic clock measures
// durations; sleeps go through the clock so tests never sleep for real.

#include <chrono>

#include "common/Cancellation.h"
#include "common/Date.h"

namespace orvane {

class Clock {
public:
    using MonotonicTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual Date now() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;
    // Sleeps for `duration`; throws CancellationError when `token` is cancelled first.
    virtual void sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token = {}) = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token = {}) override;

    // The process-wide system clock.
    static SystemClock& shared();
};

}  // namespace orvane
