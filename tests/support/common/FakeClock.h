#pragma once
#include <chrono>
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

private:
    mutable std::mutex mutex_;
    Date wall_;
    MonotonicTime monotonic_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace orvane::testing
