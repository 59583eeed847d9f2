/*
 * Drives one repeating timer from a set of requested frame intervals: hold adds an interval,
 * release takes one out, and retime then starts, retunes or stops the timer to suit the shortest
 * one left. Each timeout reads the system time afresh rather than adding up intervals, so late
 * ticks do not build up drift.
 */
#include "panel/views/FrameClock.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "panel/BrandMotion.h"

namespace orvane::panel {

FrameClock::FrameClock(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameClock::advance);
    seconds_ = referenceSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

void FrameClock::advance() {
    if (frozen_) return;
    seconds_ = referenceSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    emit tick();
}

namespace {

// Between 100 and 1 frames a second, whatever a view asks.
double held(double minimumInterval) { return std::clamp(minimumInterval, 0.01, 1.0); }

}  // namespace

void FrameClock::hold(double minimumInterval) {
    const bool first = intervals_.empty();
    intervals_.insert(held(minimumInterval));
    // The time stood still while nobody held the clock. Reading it now gives the first view the
    // current time instead of a stale one until the first timeout.
    if (first && !frozen_) advance();
    retime();
    emit holdersChanged();
}

void FrameClock::release(double minimumInterval) {
    // The same clamping as in hold makes the values match: release(0) finds the 0.01 that hold(0)
    // stored. Erasing through the iterator removes a single hold; erasing by value would drop
    // those of other views with an equal interval.
    const auto hold = intervals_.find(held(minimumInterval));
    if (hold == intervals_.end()) return;
    intervals_.erase(hold);
    retime();
    emit holdersChanged();
}

void FrameClock::retime() {
    if (!running()) {
        timer_.stop();
        return;
    }
    // Rounded up so that frames never come closer together than asked: 1/24 s is 41.67 ms and
    // becomes 42.
    const int milliseconds = static_cast<int>(std::ceil(interval() * 1000));
    // Starting an active timer again would begin its wait anew, so views coming and going could
    // keep putting off the next tick.
    if (timer_.isActive() && timer_.interval() == milliseconds) return;
    timer_.start(milliseconds);
}

void FrameClock::freezeAt(double seconds) {
    frozen_ = true;
    timer_.stop();
    seconds_ = seconds;
    // Stopped first: views that follow the clock only while it runs take the frozen time too.
    emit holdersChanged();
    emit tick();
}

}  // namespace orvane::panel
