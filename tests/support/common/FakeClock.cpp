/*
 * Keeps a wall time and a monotonic time under one mutex, and moves them only by calls. sleepFor()
 * either advances both itself or blocks until advance() has carried the monotonic time far enough.
 * One condition variable serves both sides: it wakes sleepers after an advance, and
 * waitForBlockedSleeps() when a sleeper arrives or leaves.
 */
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
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    if (!sleepsWaitForAdvance_) {
        wall_ += std::chrono::duration_cast<Date::duration>(duration);
        monotonic_ += duration;
        return;
    }
    // The end is fixed on entry, so advances add up: a sleep of 10 s ends after two of 5 s.
    const MonotonicTime end = monotonic_ + duration;
    ++blockedSleeps_;
    changed_.notify_all();
    // The token's cancellation is polled: a wake-up registered on it could outlive this clock.
    while (monotonic_ < end && !token.isCancelled()) changed_.wait_for(lock, std::chrono::milliseconds{1});
    --blockedSleeps_;
    changed_.notify_all();
    // A sleep whose end was reached returns normally even if its token was cancelled meanwhile.
    if (monotonic_ < end) throw CancellationError();
}

// Moves the wall time only, so it ends no blocked sleep.
void FakeClock::set(Date date) {
    std::lock_guard lock(mutex_);
    wall_ = date;
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<Date::duration>(duration);
        monotonic_ += duration;
    }
    changed_.notify_all();
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

// Counts for later sleeps: one already blocked does not look at the flag again.
void FakeClock::setSleepsWaitForAdvance(bool on) {
    {
        std::lock_guard lock(mutex_);
        sleepsWaitForAdvance_ = on;
    }
    changed_.notify_all();
}

bool FakeClock::waitForBlockedSleeps(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return blockedSleeps_ >= count; });
}

}  // namespace orvane::testing
