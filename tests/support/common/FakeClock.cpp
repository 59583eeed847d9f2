#include "support/common/FakeClock.h"

namespace orvane::testing {

FakeClock::FakeClock(Date start) : wall_(start), monotonic_(std::chrono::hours{1000}) {}

Date FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::MonotonicTime FakeClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void FakeClock::sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token) {
    token.throwIfCancelled();
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    wall_ += std::chrono::duration_cast<Date::duration>(duration);
    monotonic_ += duration;
}

void FakeClock::set(Date date) {
    std::lock_guard lock(mutex_);
    wall_ = date;
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<Date::duration>(duration);
    monotonic_ += duration;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace orvane::testing
