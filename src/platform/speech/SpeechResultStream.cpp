/*
 * Passes results from a producer thread to a consumer through a queue guarded by one mutex and one
 * condition variable. An end flag and an optional error sit beside the queue, and the consumer
 * drains the queue before it looks at either. The first end wins: later results and later failures
 * are ignored.
 */
#include "platform/speech/SpeechResultStream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvane {

struct SpeechResultStream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SpeechTranscriptionResult> pending;
    bool ended = false;
    std::exception_ptr error;
};

SpeechResultStream::SpeechResultStream() : state_(std::make_shared<State>()) {}

void SpeechResultStream::yield(SpeechTranscriptionResult result) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        state_->pending.push_back(std::move(result));
    }
    // Notified after the lock is released, so a woken consumer does not at once block on the
    // mutex.
    state_->changed.notify_all();
}

void SpeechResultStream::finish() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
    }
    state_->changed.notify_all();
}

void SpeechResultStream::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        state_->ended = true;
        state_->error = std::move(error);
    }
    state_->changed.notify_all();
}

std::optional<SpeechTranscriptionResult> SpeechResultStream::next(const CancellationToken& cancellation) {
    const auto ready = [&] { return !state_->pending.empty() || state_->ended; };
    std::unique_lock lock(state_->mutex);
    CancellationRegistration wakeOnCancel;  // dropped when this wait ends
    if (!ready()) {
        // Wake this wait on cancellation. The wake-up holds only a weak reference, so a
        // cancellation after the stream is gone touches nothing.
        lock.unlock();
        std::weak_ptr<State> weak = state_;
        wakeOnCancel = cancellation.registerCallback([weak] {
            if (auto state = weak.lock()) {
                // Taking the mutex keeps the wake-up from falling between the waiter's check of
                // the condition and its sleep, where it would be lost.
                std::lock_guard wakeLock(state->mutex);
                state->changed.notify_all();
            }
        });
        lock.lock();
        // The condition is tested before sleeping, so a result that arrived while the mutex was
        // released is not missed.
        state_->changed.wait(lock, [&] { return ready() || cancellation.isCancelled(); });
    }
    // Queued results come first, then the end, then cancellation: a result already waiting is
    // returned even if the token has fired.
    if (!state_->pending.empty()) {
        auto result = std::move(state_->pending.front());
        state_->pending.pop_front();
        return result;
    }
    if (state_->ended) {
        if (state_->error) std::rethrow_exception(state_->error);
        return std::nullopt;
    }
    throw CancellationError();
}

}  // namespace orvane
