#pragma once
// A scheduler whose time moves only when the test says so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "async/Scheduler.h"
#include "support/common/FakeClock.h"

namespace orvane::testing {

// Timers fall due on the fake clock's monotonic time. advance() moves the clock to each due
// timer in turn, in time order (ties in the order they were armed), and fires it there, so the
// resumed coroutine reads the time it asked for; sleeps armed by a resumed coroutine that fall
// due within the same advance fire in it too.
//
//   FakeClock clock;
//   ManualScheduler scheduler(clock);
//   auto task = controller.showFeedback();   // sleeps 2 s on the scheduler
//   scheduler.advance(1s);                    // nothing fires yet
//   scheduler.advance(1s);                    // the sleep ends inside this call
//
// A cancelled sleep resumes through the event loop, as in production: drain it
// (QtMainThread::drain) to let it end. Main thread only.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(FakeClock& clock) : Scheduler(clock), clock_(clock), timers_(std::make_shared<Timers>()) {}

    // Moves the clock `duration` forward, firing what falls due on the way.
    void advance(std::chrono::nanoseconds duration);
    // Fires what is due now without moving the clock.
    void runDue() { advance(std::chrono::nanoseconds::zero()); }

    // Armed timers that have not fired.
    size_t pendingCount() const { return timers_->size(); }
    // How long until the earliest armed timer falls due; none when nothing is armed.
    std::optional<std::chrono::nanoseconds> nextDueIn() const;

protected:
    std::unique_ptr<Timer> arm(std::chrono::nanoseconds duration, std::function<void()> fire) override;

private:
    using Key = std::pair<Clock::MonotonicTime, uint64_t>;  // due time, then arming order
    using Timers = std::map<Key, std::function<void()>>;

    FakeClock& clock_;
    std::shared_ptr<Timers> timers_;
    uint64_t armed_ = 0;
};

}  // namespace orvane::testing
