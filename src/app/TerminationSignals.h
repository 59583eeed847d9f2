#pragma once
// SIGTERM, SIGINT and SIGHUP (the session ending, a service manager stopping us, Ctrl+C in a
// terminal) turned into one call on the main thread: the signal handler only writes a byte to
// a pipe that the event loop watches.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::app {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `onSignal` runs on the main thread for each signal received.
    // Destroyed, it leaves the three signals ignored.
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvane::app
