#pragma once
// The one clock every animated view draws from: seconds since 2001-01-01 UTC, ticking while at
// least one running view holds it and not at all otherwise, so views that appear at different
// times run in step and nothing wakes the process while nothing moves. Each view holds it with
// the shortest interval between its frames; the clock ticks at the shortest of those held, so
// a field that needs 20 frames a second does not pay for a mark that needs 24 while the mark is
// not shown.

#include <set>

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
    // Seconds between ticks while running.
    Q_PROPERTY(double interval READ interval NOTIFY holdersChanged)
public:
    explicit FrameClock(QObject* parent = nullptr);

    double seconds() const { return seconds_; }
    int holders() const { return static_cast<int>(intervals_.size()); }
    bool running() const { return !intervals_.empty() && !frozen_; }
    double interval() const { return intervals_.empty() ? kDefaultInterval : *intervals_.begin(); }

    static constexpr double kDefaultInterval = 1.0 / 24;

    // A view's hold, with the shortest interval it needs between frames; release it with the
    // same interval.
    Q_INVOKABLE void hold(double minimumInterval = kDefaultInterval);
    Q_INVOKABLE void release(double minimumInterval = kDefaultInterval);

    // Tests and screenshots freeze time here; a frozen clock never ticks.
    Q_INVOKABLE void freezeAt(double seconds);

signals:
    void tick();
    void holdersChanged();

private:
    void advance();
    void retime();

    QTimer timer_;
    double seconds_ = 0;
    std::multiset<double> intervals_;
    bool frozen_ = false;
};

}  // namespace orvane::panel
