#include "common/Cancellation.h"

#include <thread>

namespace orvane {

bool CancellationToken::isCancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool CancellationToken::waitFor(std::chrono::nanoseconds duration) const {
    if (!state_) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_for(lock, duration, [&] { return state_->cancelled; });
}

void CancellationToken::onCancel(std::function<void()> callback) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void CancellationSource::cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    state_->changed.notify_all();
    for (auto& callback : callbacks) callback();
}

bool CancellationSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace orvane
