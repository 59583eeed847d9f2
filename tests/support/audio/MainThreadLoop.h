#pragma once
// The test's main thread as the application's: a Qt event loop that reports posted to the
// main thread arrive on, and ways to run it until something has happened.

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <functional>

#include "platform/audio/MainThreadPost.h"

namespace orvane::testing {

class MainThreadLoop {
public:
    MainThreadLoop() { application(); }

    // What production passes the audio layers: a queued call on an object of the main thread.
    MainThreadPost post() const {
        return [](std::function<void()> call) {
            QMetaObject::invokeMethod(&application(), std::move(call), Qt::QueuedConnection);
        };
    }

    static bool onMainThread() { return QThread::currentThread() == application().thread(); }

    // Runs the loop until `done` holds; false when `limit` passed first. The limit only guards
    // against a hang: waiting is on events.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }

    // Runs every call queued before this one.
    void drain() {
        bool reached = false;
        post()([&] { reached = true; });
        runUntil([&] { return reached; });
    }

private:
    static QCoreApplication& application() {
        static int argc = 1;
        static char name[] = "audio-tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        return app;
    }
};

}  // namespace orvane::testing
