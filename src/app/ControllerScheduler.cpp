/*
 * Gives the recorder controller its two ways of waiting: a single sleep handed on to the
 * application's scheduler, and a ticking object built on QTimer.
 */
#include "app/ControllerScheduler.h"

#include <QTimer>

namespace orvane::app {

namespace {

class QtRepeatingTimer final : public interim::RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> tick) {
        timer_.setTimerType(Qt::PreciseTimer);
        // The cast drops fractions of a millisecond: 1.9 ms becomes 1 ms, and an interval under 1
        // ms becomes 0, which fires on every pass of the event loop.
        timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace

QCoro::Task<> ControllerScheduler::sleepFor(std::chrono::nanoseconds duration, CancellationToken token) {
    co_await scheduler_.sleepFor(duration, std::move(token));
}

std::unique_ptr<interim::RepeatingTimer> ControllerScheduler::repeat(std::chrono::nanoseconds interval,
                                                                    std::function<void()> tick) {
    return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
}

}  // namespace orvane::app
