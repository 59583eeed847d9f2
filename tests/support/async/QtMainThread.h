#pragma once
// The test's main thread as the application's main thread: one QCoreApplication for the test
// program, and ways to run its event loop until something has happened.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

#include "async/MainThread.h"
#include "support/common/WaitBudget.h"

namespace orvane::testing {

class QtMainThread {
public:
    // Creates the program's QCoreApplication on first use, unless its main made an application
    // of its own; call it from the test's main thread.
    static QCoreApplication& application() {
        if (QCoreApplication* made = QCoreApplication::instance()) return *made;
        static int argc = 1;
        static char name[] = "orvane-tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        return app;
    }

    // Runs the event loop until `done` holds; false when `limit` passed first. The limit only
    // guards against a hang: the loop waits for events, not for time.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitBudget) {
        application();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }

    // Runs every call queued to the main thread before this one.
    static void drain() {
        bool reached = false;
        postToMainThread([&] { reached = true; });
        runUntil([&] { return reached; });
    }
};

}  // namespace orvane::testing
