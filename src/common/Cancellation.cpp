/*
 * Lets one source cancel work that holds its tokens. Both share a State whose mutex guards the
 * flag and the callbacks; registrations hold it weakly, so they do not keep it alive. cancel()
 * sets the flag and takes the callbacks in one locked step, then wakes waiters and runs the
 * callbacks unlocked, so a callback can use the token without deadlock.
 */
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
    // wait_for returns the flag's value, so an earlier cancellation ends the wait at once.
    return !state_->changed.wait_for(lock, duration, [&] { return state_->cancelled; });
}

size_t CancellationToken::callbackCount() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->callbacks.size();
}

CancellationRegistration CancellationToken::registerCallback(std::function<void()> callback) const {
    if (!state_) return {};
    {
        std::lock_guard lock(state_->mutex);
        // Test and insertion share one lock; otherwise cancel() could come between them and the
        // callback would never run.
        if (!state_->cancelled) {
            const uint64_t id = state_->nextId++;
            state_->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    callback();
    return {};
}

void CancellationRegistration::reset() {
    // Ids start at 1, so 0 marks a registration with nothing to drop.
    if (id_ == 0) return;
    std::function<void()> dropped;  // destroyed after the lock is released
    if (auto state = state_.lock()) {
        std::lock_guard lock(state->mutex);
        auto& callbacks = state->callbacks;
        for (auto entry = callbacks.begin(); entry != callbacks.end(); ++entry) {
            if (entry->first != id_) continue;
            dropped = std::move(entry->second);
            callbacks.erase(entry);
            break;
        }
    }
    state_.reset();
    id_ = 0;
}

void CancellationSource::cancel() {
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    state_->changed.notify_all();
    for (auto& entry : callbacks) entry.second();
}

bool CancellationSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace orvane
