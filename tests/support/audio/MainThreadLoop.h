#pragma once
// The test's main thread as the application's, seen as the audio layers see it: reports they
// post arrive on the test's Qt main thread.

#include <chrono>
#include <functional>

#include "async/MainThread.h"
#include "support/async/QtMainThread.h"
#include "platform/audio/MainThreadPost.h"

namespace orvane::testing {

class MainThreadLoop {
public:
    MainThreadLoop() { QtMainThread::application(); }

    // What production passes the audio layers.
    MainThreadPost post() const {
        return [](std::function<void()> call) { postToMainThread(std::move(call)); };
    }

    static bool onMainThread() { return isMainThread(); }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitBudget) {
        return QtMainThread::runUntil(done, limit);
    }
    void drain() { QtMainThread::drain(); }
};

}  // namespace orvane::testing
