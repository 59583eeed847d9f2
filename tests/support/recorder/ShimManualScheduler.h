/*
 * Runs coroutine sleeps and repeating timers without real waiting. A sleep parks its coroutine in
 * a map ordered by due time, a timer keeps its next due time, and advance repeatedly picks the
 * earliest of both, moves the clock there and runs it inside the call. Cancelling a sleep instead
 * resumes it through the Qt event loop, so the test must process events to see it.
 */
#pragma once
// A manual scheduler on the fake clock for the interim scheduler: the test advances time and
// the sleeps and ticks due fire in time order.

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <map>
#include <memory>

#include "recorder/AsyncShim.h"
#include "support/common/FakeClock.h"

namespace orvane::testing {

class ShimManualScheduler final : public interim::Scheduler {
public:
    explicit ShimManualScheduler(FakeClock& clock) : clock_(clock) {}
    ~ShimManualScheduler() override {
        // A resumed coroutine erases its key from sleepers_, so the loop walks a map moved out of
        // its reach.
        auto sleepers = std::move(sleepers_);
        for (auto& [key, sleeper] : sleepers) sleeper->fire();
    }

    QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, CancellationToken token) override {
        auto sleeper = std::make_shared<Sleeper>();
        if (token.isCancelled()) co_return;
        // A negative duration counts as zero, and even a zero sleep waits for the next advance.
        // The sequence number keeps keys unique and fires sleeps due together in the order they
        // began.
        auto key = std::make_pair(clock_.monotonicNow() + std::max(duration, std::chrono::nanoseconds{0}), ++sequence_);
        sleepers_[key] = sleeper;
        std::weak_ptr<Sleeper> weak = sleeper;
        token.onCancel([weak] {
            // Queued, so the coroutine does not resume inside the cancelling call. The weak
            // pointer makes a cancel after the sleep has ended do nothing.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
                if (auto s = weak.lock()) s->fire();
            }, Qt::QueuedConnection);
        });
        Wait wait{sleeper};
        co_await wait;
        // Needed after a cancel; advance has already removed the entry of a sleep that fell due.
        sleepers_.erase(key);
    }

    std::unique_ptr<interim::RepeatingTimer> repeat(std::chrono::nanoseconds interval, std::function<void()> tick) override {
        auto timer = std::make_unique<Timer>(this);
        timers_[timer.get()] = TimerState{interval, clock_.monotonicNow() + interval, std::move(tick)};
        return timer;
    }

    // Moves the clock on, firing every sleep and tick that falls due, in time order.
    void advance(std::chrono::nanoseconds duration) {
        // The end is fixed first, and sleeps begun by resumed code count too: with a loop sleeping
        // 100 ms, advance(250 ms) resumes it at 100 and 200, then leaves the clock at 250.
        const auto end = clock_.monotonicNow() + duration;
        while (true) {
            std::optional<Clock::MonotonicTime> next;
            if (!sleepers_.empty()) next = sleepers_.begin()->first.first;
            for (auto& [t, state] : timers_)
                if (!next || state.next < *next) next = state.next;
            if (!next || *next > end) break;
            if (*next > clock_.monotonicNow()) clock_.advance(*next - clock_.monotonicNow());
            // At equal times the sleep goes before the tick.
            if (!sleepers_.empty() && sleepers_.begin()->first.first <= *next) {
                auto sleeper = sleepers_.begin()->second;
                sleepers_.erase(sleepers_.begin());
                sleeper->fire();
            } else {
                for (auto& [t, state] : timers_) {
                    if (state.next == *next) {
                        // The tick may destroy its own timer and erase this state, so the next due
                        // time is set first, a copy is called, and the loop is left at once.
                        // Another timer due at the same time gets its turn in the next round.
                        state.next += state.interval;
                        auto tick = state.tick;
                        tick();
                        break;
                    }
                }
            }
        }
        if (end > clock_.monotonicNow()) clock_.advance(end - clock_.monotonicNow());
    }

    size_t pendingSleeps() const { return sleepers_.size(); }
    size_t timers() const { return timers_.size(); }
    std::optional<std::chrono::nanoseconds> timerInterval() const {
        if (timers_.empty()) return std::nullopt;
        return timers_.begin()->second.interval;
    }

private:
    struct Sleeper {
        std::coroutine_handle<> handle;
        bool fired = false;
        void fire() {
            if (fired) return;
            fired = true;
            if (handle) std::exchange(handle, nullptr).resume();
        }
    };
    struct Wait {
        std::shared_ptr<Sleeper> sleeper;
        // fire() on a sleeper without a handle resumes nothing and does not act twice, so a
        // sleeper already fired must not suspend.
        bool await_ready() const noexcept { return sleeper->fired; }
        void await_suspend(std::coroutine_handle<> h) noexcept { sleeper->handle = h; }
        void await_resume() const noexcept {}
    };
    struct TimerState {
        std::chrono::nanoseconds interval;
        Clock::MonotonicTime next;
        std::function<void()> tick;
    };
    class Timer final : public interim::RepeatingTimer {
    public:
        explicit Timer(ShimManualScheduler* owner) : owner_(owner) {}
        // The scheduler must outlive its timers, as this writes to its map.
        ~Timer() override { owner_->timers_.erase(this); }

    private:
        ShimManualScheduler* owner_;
    };

    FakeClock& clock_;
    uint64_t sequence_ = 0;
    std::map<std::pair<Clock::MonotonicTime, uint64_t>, std::shared_ptr<Sleeper>> sleepers_;
    std::map<Timer*, TimerState> timers_;
};

}  // namespace orvane::testing
