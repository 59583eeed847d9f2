#pragma once
// The one clock every animated view draws from: seconds since 2001-01-01 UTC, ticking 24 times
// a second while at least one running view holds it and not at all otherwise, so views that
// appear at different times run in step and nothing wakes the process while nothing moves.

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace orvane::panel {

class FrameClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double seconds READ seconds NOTIFY tick)
    Q_PROPERTY(int holders READ holders NOTIFY holdersChanged)
    // Ticking now: held and not frozen.
    Q_PROPERTY(bool running READ running NOTIFY holdersChanged)
public:
    explicit FrameClock(QObject* parent = nullptr);

    double seconds() const { return seconds_; }
    int holders() const { return holders_; }
    bool running() const { return holders_ > 0 && !frozen_; }

    Q_INVOKABLE void hold();
    Q_INVOKABLE void release();

    // Tests and screenshots freeze time here; a frozen clock never ticks.
    Q_INVOKABLE void freezeAt(double seconds);

signals:
    void tick();
    void holdersChanged();

private:
    void advance();

    QTimer timer_;
    double seconds_ = 0;
    int holders_ = 0;
    bool frozen_ = false;
};

}  // namespace orvane::panel
