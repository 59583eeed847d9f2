#pragma once
// Cooperative cancellation. A CancellationSource cancels; its tokens are checked at each
// checkpoint (throwIfCancelled) and wake waits that pass them. A default token never cancels.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled") {}
};

class CancellationRegistration;

class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }
    // Waits up to `duration`; returns false when cancelled first.
    bool waitFor(std::chrono::nanoseconds duration) const;
    // Runs `callback` once on cancellation (at once when already cancelled), unless the
    // registration is destroyed first, so a long-lived token does not collect the callbacks of
    // waits that ended long ago. The callback must not block; it runs on the cancelling thread.
    [[nodiscard]] CancellationRegistration registerCallback(std::function<void()> callback) const;
    // Callbacks registered and not yet run or dropped.
    size_t callbackCount() const;

private:
    friend class CancellationSource;
    friend class CancellationRegistration;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        uint64_t nextId = 1;
        std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Drops its callback from the token when destroyed. A callback that cancellation has already
// taken may still be running on the cancelling thread.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~CancellationRegistration() { reset(); }

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<CancellationToken::State> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<CancellationToken::State> state_;
    uint64_t id_ = 0;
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
