#pragma once
// Sleeps for main-thread coroutines, on the injected clock.

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/Cancellation.h"
#include "common/Clock.h"
#include "common/Date.h"

namespace orvane {

// Every sleep, timeout and delayed action of the application goes through one injected
// Scheduler, so tests decide when time passes (ManualScheduler in tests/support/async).
// Awaited from a coroutine on the main thread; the sleeping coroutine resumes there.
//
//   CancellationSource dismissal;          // held in a field; cancel() ends the sleep at once
//   QCoro::Task<> Panel::dismissLater() {
//       OwnerGuard self(this);
//       const bool elapsed = co_await scheduler_.sleepFor(3s, dismissal.token());
//       if (!self || !elapsed) co_return;   // owner gone, or cancelled: touch nothing
//       self->hide();
//   }
//
// A sleep yields true when its time came and false when its token was cancelled; it never
// throws. A token cancelled before the sleep starts ends it without suspending; a cancel during
// the sleep resumes the coroutine on the next turn of the main thread's event loop, never
// inside cancel() itself. The scheduler must outlive the sleeps it started.
class Scheduler {
public:
    // One armed timer; destroying it disarms it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    explicit Scheduler(Clock& clock) : clock_(clock) {}
    virtual ~Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    Clock& clock() const { return clock_; }

    // Sleeps for `duration` (none when zero or negative).
    QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, CancellationToken token = {});
    // Sleeps until the clock's wall time reaches `date`: the delay is taken once, at the start,
    // and then counted as sleepFor counts it (a date already past sleeps none).
    QCoro::Task<bool> sleepUntil(Date date, CancellationToken token = {});
    // A one-shot timer for an object that owns its wait and may go first: `fire` runs on the
    // main thread once `duration` has passed, never after the timer is destroyed. Unlike a
    // sleeping coroutine, nothing is left waiting for the event loop when the owner goes.
    std::unique_ptr<Timer> startTimer(std::chrono::nanoseconds duration, std::function<void()> fire) {
        return arm(duration, std::move(fire));
    }

protected:
    // Arms a one-shot timer that calls `fire` on the main thread once `duration` has passed.
    // `fire` is never called after the returned timer is destroyed.
    virtual std::unique_ptr<Timer> arm(std::chrono::nanoseconds duration, std::function<void()> fire) = 0;

private:
    Clock& clock_;
};

// The application's scheduler. Time spent suspended counts: each sleep is a timerfd on
// CLOCK_BOOTTIME watched by a QSocketNotifier, so a wake-up that fell due while the computer
// slept fires as soon as it resumes. Create and use it on the main thread.
//   SystemScheduler scheduler(SystemClock::shared());
class SystemScheduler final : public Scheduler {
public:
    explicit SystemScheduler(Clock& clock) : Scheduler(clock) {}

protected:
    std::unique_ptr<Timer> arm(std::chrono::nanoseconds duration, std::function<void()> fire) override;
};

}  // namespace orvane
