#include "panel/views/FrameClock.h"

#include <QDateTime>

#include "panel/BrandMotion.h"

namespace orvane::panel {

FrameClock::FrameClock(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000 / 24);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameClock::advance);
    seconds_ = referenceSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

void FrameClock::advance() {
    if (frozen_) return;
    seconds_ = referenceSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    emit tick();
}

void FrameClock::hold() {
    if (holders_++ == 0 && !frozen_) {
        advance();
        timer_.start();
    }
    emit holdersChanged();
}

void FrameClock::release() {
    if (holders_ == 0) return;
    if (--holders_ == 0) timer_.stop();
    emit holdersChanged();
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
