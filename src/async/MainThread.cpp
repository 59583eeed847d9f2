/*
 * Both functions go through the application object; without one, no thread counts as main.
 */
#include "async/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace orvane {

void postToMainThread(std::function<void()> call) {
    // Queued even from the main thread, so `call` never runs inside this function.
    if (auto* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

bool isMainThread() {
    auto* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace orvane
