#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/Clock.h"

namespace orvane::testing {

// A clock that only moves when told to. sleepFor advances time at once and records the sleep.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Date start = Date{std::chrono::seconds{1'800'000'000}});

    Date now() const override;
    MonotonicTime monotonicNow() const override;
    void sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token = {}) override;

    void set(Date date);
    void advance(std::chrono::nanoseconds duration);
    std::vector<std::chrono::nanoseconds> sleeps() const;

    // Timers driven by the test: once on, sleepFor blocks until advance() has moved the
    // monotonic time to the end of the sleep (or its token is cancelled) and moves no time
    // itself, so a test can step a polling loop one period at a time.
    void setSleepsWaitForAdvance(bool on);
    // Waits (in real time, up to `limit`) until at least `count` sleeps are blocked in
    // sleepFor; false when the limit passed first.
    bool waitForBlockedSleeps(size_t count, std::chrono::milliseconds limit = std::chrono::seconds{10}) const;

private:
    mutable std::mutex mutex_;
    Date wall_;
    MonotonicTime monotonic_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    bool sleepsWaitForAdvance_ = false;
    size_t blockedSleeps_ = 0;
    mutable std::condition_variable changed_;
};

}  // namespace orvane::testing
