/*
 * Keeps armed timers in a map ordered by due time and arming number, and fires them from advance()
 * as the fake clock reaches each one. The map is shared with the handles arm() returns, and
 * destroying a handle removes its entry.
 */
#include "support/async/ManualScheduler.h"

namespace orvane::testing {

namespace {

class ManualTimer final : public Scheduler::Timer {
public:
    ManualTimer(std::weak_ptr<std::map<std::pair<Clock::MonotonicTime, uint64_t>, std::function<void()>>> timers,
                std::pair<Clock::MonotonicTime, uint64_t> key)
        : timers_(std::move(timers)), key_(key) {}
    ~ManualTimer() override {
        // The weak pointer lets a handle outlive the scheduler. After firing, the key is already
        // gone and erase does nothing.
        if (auto timers = timers_.lock()) timers->erase(key_);
    }

private:
    std::weak_ptr<std::map<std::pair<Clock::MonotonicTime, uint64_t>, std::function<void()>>> timers_;
    std::pair<Clock::MonotonicTime, uint64_t> key_;
};

}  // namespace

void ManualScheduler::advance(std::chrono::nanoseconds duration) {
    const auto target = clock_.monotonicNow() + duration;
    while (!timers_->empty() && timers_->begin()->first.first <= target) {
        // Taken out before the call, so the callback can arm timers or destroy its own handle
        // without disturbing the running function.
        auto node = timers_->extract(timers_->begin());
        const auto now = clock_.monotonicNow();
        // An overdue timer fires at the current time; the clock isn't turned back.
        if (node.key().first > now) clock_.advance(node.key().first - now);
        node.mapped()();
    }
    // Read again because callbacks may have moved the clock themselves.
    const auto now = clock_.monotonicNow();
    if (target > now) clock_.advance(target - now);
}

std::optional<std::chrono::nanoseconds> ManualScheduler::nextDueIn() const {
    if (timers_->empty()) return std::nullopt;
    return std::max<std::chrono::nanoseconds>(timers_->begin()->first.first - clock_.monotonicNow(),
                                              std::chrono::nanoseconds::zero());
}

std::unique_ptr<Scheduler::Timer> ManualScheduler::arm(std::chrono::nanoseconds duration, std::function<void()> fire) {
    // Negative durations count as zero. Two 2 s timers armed at 5 s are both due at 7 s, and the
    // lower number fires first.
    const Key key{clock_.monotonicNow() + std::max(duration, std::chrono::nanoseconds::zero()), armed_++};
    timers_->emplace(key, std::move(fire));
    return std::make_unique<ManualTimer>(timers_, key);
}

}  // namespace orvane::testing
