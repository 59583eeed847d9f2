#pragma once
// Cooperative cancellation. A CancellationSource cancels; its tokens are checked at each
// checkpoint (throwIfCancelled) and wake waits that pass them. A default token never cancels.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvane {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled") {}
};

class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }
    // Waits up to `duration`; returns false when cancelled first.
    bool waitFor(std::chrono::nanoseconds duration) const;
    // Runs `callback` once on cancellation (at once when already cancelled). The callback must
    // not block; it runs on the cancelling thread.
    void onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        std::vector<std::function<void()>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}
    void cancel();
    bool isCancelled() const;
    CancellationToken token() const { return CancellationToken(state_); }

private:
    std::shared_ptr<CancellationToken::State> state_;
};

}  // namespace orvane
