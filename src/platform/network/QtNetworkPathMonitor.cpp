/*
 * Turns Qt's reachability into satisfied or unsatisfied and passes it to one handler. start ties
 * both the change signal and a queued first report to context_, so destroying that object in
 * cancel ends both.
 */
#include "platform/network/NetworkPathMonitor.h"

#include <QObject>

namespace orvane {

namespace {

QNetworkInformation* networkInformation() {
    // Loaded once per process; without a backend the answer stays "unknown".
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    // Null tells callers that no backend was loaded, which they treat as satisfied.
    return loaded ? QNetworkInformation::instance() : nullptr;
}

}  // namespace

NetworkPathStatus pathStatusFor(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return NetworkPathStatus::unsatisfied;
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return NetworkPathStatus::satisfied;
}

QtNetworkPathMonitor::QtNetworkPathMonitor() = default;
QtNetworkPathMonitor::~QtNetworkPathMonitor() = default;

NetworkPathStatus QtNetworkPathMonitor::currentStatus() const {
    auto* information = networkInformation();
    return information ? pathStatusFor(information->reachability()) : NetworkPathStatus::satisfied;
}

void QtNetworkPathMonitor::start(Handler handler) {
    // A second start replaces the first handler instead of adding to it.
    cancel();
    // The handler runs in the thread this object is created in, so start belongs on the main
    // thread.
    context_ = std::make_unique<QObject>();
    if (auto* information = networkInformation()) {
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, context_.get(),
                         [handler](QNetworkInformation::Reachability reachability) { handler(pathStatusFor(reachability)); });
    }
    // The current status once, from the event loop, as a path monitor reports it on start.
    QMetaObject::invokeMethod(
        context_.get(), [this, handler] { handler(currentStatus()); }, Qt::QueuedConnection);
}

// Destroying the context disconnects the signal and drops a first report still waiting in the
// event loop. Harmless when nothing was started.
void QtNetworkPathMonitor::cancel() { context_.reset(); }

}  // namespace orvane
