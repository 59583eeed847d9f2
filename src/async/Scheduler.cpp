#include "async/Scheduler.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <coroutine>
#include <cstdint>
#include <system_error>
#include <utility>

#include "async/MainThread.h"

namespace orvane {

namespace {

// Shared by the sleeping coroutine, its timer and its cancellation callback; whichever comes
// first finishes the sleep, the other finds it finished.
struct SleepState {
    std::coroutine_handle<> waiter;
    std::unique_ptr<Scheduler::Timer> timer;
    CancellationRegistration cancellation;
    bool finished = false;
    bool elapsed = false;

    void finish(bool timeCame) {
        if (finished) return;
        finished = true;
        elapsed = timeCame;
        // Disarmed before the coroutine goes on, which may end the sleep's frame and this state.
        auto keepTimer = std::move(timer);
        cancellation.reset();
        std::exchange(waiter, {}).resume();
    }
};

class SleepAwaiter {
public:
    SleepAwaiter(std::function<std::unique_ptr<Scheduler::Timer>(std::function<void()>)> arm, CancellationToken token)
        : arm_(std::move(arm)), token_(std::move(token)), state_(std::make_shared<SleepState>()) {}

    bool await_ready() const { return token_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        std::weak_ptr<SleepState> weak = state_;
        state_->timer = arm_([weak] {
            if (auto state = weak.lock()) state->finish(true);
        });
        // The cancelling thread may be any thread; the sleep ends on the main thread. Ending the
        // sleep drops the callback, so a token kept for many sleeps collects none.
        state_->cancellation = token_.registerCallback([weak] {
            postToMainThread([weak] {
                if (auto state = weak.lock()) state->finish(false);
            });
        });
    }

    bool await_resume() const { return state_->elapsed; }

private:
    std::function<std::unique_ptr<Scheduler::Timer>(std::function<void()>)> arm_;
    CancellationToken token_;
    std::shared_ptr<SleepState> state_;
};

class BootTimeTimer final : public Scheduler::Timer {
public:
    BootTimeTimer(std::chrono::nanoseconds duration, std::function<void()> fire) {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
        // A zero it_value would disarm the timer: a sleep of none fires at the next turn.
        const auto nanoseconds = std::max<int64_t>(duration.count(), 1);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "timerfd_settime");
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this, fire = std::move(fire)] {
            uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
            notifier_->setEnabled(false);
            fire();  // may destroy this timer
        });
    }

    ~BootTimeTimer() override {
        // The notifier may be the sender of the signal being handled right now.
        notifier_->setEnabled(false);
        notifier_->disconnect();
        notifier_->deleteLater();
        ::close(fd_);
    }

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

QCoro::Task<bool> Scheduler::sleepFor(std::chrono::nanoseconds duration, CancellationToken token) {
    co_return co_await SleepAwaiter(
        [this, duration](std::function<void()> fire) { return arm(duration, std::move(fire)); }, std::move(token));
}

QCoro::Task<bool> Scheduler::sleepUntil(Date date, CancellationToken token) {
    const auto delay = std::max<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(date - clock_.now()), std::chrono::nanoseconds::zero());
    co_return co_await sleepFor(delay, std::move(token));
}

std::unique_ptr<Scheduler::Timer> SystemScheduler::arm(std::chrono::nanoseconds duration, std::function<void()> fire) {
    return std::make_unique<BootTimeTimer>(duration, std::move(fire));
}

}  // namespace orvane
