/*
 * Runs a PulseAudio main loop on its own thread and shares it with callers through one recursive
 * lock. The event thread gives that lock up in pollEvents, so callbacks run under it and callers
 * get in between loop turns. pollEvents also wakes waiters, sleeps out the pacing interval and
 * then polls. catchUp cuts that sleep short, and close joins the thread before it frees the
 * context and the loop.
 */
#include "platform/audio/PulseAudioConnection.h"

#include <cerrno>

namespace orvane {

PulseAudioConnection::~PulseAudioConnection() { close(); }

bool PulseAudioConnection::connect(const char* applicationName, LostHandler onLost) {
    onLost_ = std::move(onLost);
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    pa_mainloop_set_poll_func(loop_, &PulseAudioConnection::pollEvents, this);
    context_ = pa_context_new(api(), applicationName);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseAudioConnection::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    thread_ = std::thread([this] { run(); });
    PulseAudioLock lock(*this);
    // The state is read under the lock and wait() releases it only while sleeping, so a change
    // between the check and the wait cannot be missed.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        wait();
    }
    // Only from here on does a failing context reach onLost_; a failure while connecting is told
    // by the return value alone.
    ready_ = true;
    return true;
}

void PulseAudioConnection::run() {
    std::lock_guard lock(mutex_);
    int status = 0;
    pa_mainloop_run(loop_, &status);
}

void PulseAudioConnection::onContextState(pa_context* context, void* opaque) {
    auto* self = static_cast<PulseAudioConnection*>(opaque);
    const pa_context_state_t state = pa_context_get_state(context);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(state) && self->onLost_) {
        self->ready_ = false;
        self->onLost_();
    }
    self->signal();
}

// The event thread's wait for events, entered with the lock held once (the loop's previous
// turn has just been dispatched) and left with it held again.
int PulseAudioConnection::pollEvents(pollfd* descriptors, unsigned long count, int timeout, void* opaque) {
    using Clock = std::chrono::steady_clock;
    auto* self = static_cast<PulseAudioConnection*>(opaque);
    // Being back here means the turn polled for catchUp has been dispatched; it is counted before
    // the waiters wake to check the count.
    if (self->promptTurnPolled_) {
        self->promptTurnPolled_ = false;
        ++self->promptTurnsDone_;
    }
    if (self->onTurn_) self->onTurn_();
    self->woken_.notify_all();
    self->mutex_.unlock();

    const Clock::time_point entered = Clock::now();
    bool prompt = false;
    {
        std::unique_lock pace(self->paceMutex_);
        if (self->interval_ > std::chrono::nanoseconds::zero() && !self->interrupted_) {
            // A beat missed by more than an interval (nothing arrived for a while) starts anew
            // rather than making up for lost turns all at once.
            if (entered - self->nextTurn_ > self->interval_) self->nextTurn_ = entered;
            // With an interval of 100 ms and a beat due at 300, an entry at 250 sleeps until 300
            // and moves the beat to 400.
            self->paceWoken_.wait_until(pace, self->nextTurn_, [self] { return self->interrupted_; });
            self->nextTurn_ += self->interval_;
        }
        self->interrupted_ = false;
        prompt = self->promptTurnWanted_;
        self->promptTurnWanted_ = false;
    }
    if (prompt) {
        timeout = 0;
    } else if (timeout > 0) {
        // Time spent on the beat comes off the loop's own timeout: 500 ms with 100 slept leaves
        // 400. A negative timeout means no limit and stays as it is.
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - entered).count();
        timeout = slept >= timeout ? 0 : timeout - static_cast<int>(slept);
    }
    const int result = ::poll(descriptors, count, timeout);
    // The loop reads errno after a failed poll, so it is kept across the locking.
    const int error = errno;
    self->mutex_.lock();
    if (prompt) self->promptTurnPolled_ = true;
    errno = error;
    return result;
}

void PulseAudioConnection::pace(std::chrono::nanoseconds interval, std::function<void()> onTurn) {
    onTurn_ = std::move(onTurn);
    {
        std::lock_guard pace(paceMutex_);
        interval_ = interval;
        nextTurn_ = std::chrono::steady_clock::now() + interval;
    }
    interruptPace();
}

void PulseAudioConnection::catchUp() {
    // Without an event thread no turn would ever be counted and the wait below would not end.
    if (!thread_.joinable()) return;
    {
        std::lock_guard pace(paceMutex_);
        interval_ = std::chrono::nanoseconds::zero();
        promptTurnWanted_ = true;
    }
    interruptPace();
    pa_mainloop_wakeup(loop_);
    const uint64_t target = promptTurnsDone_ + 1;
    while (promptTurnsDone_ < target) wait();
}

void PulseAudioConnection::interruptPace() {
    {
        std::lock_guard pace(paceMutex_);
        interrupted_ = true;
    }
    paceWoken_.notify_all();
}

void PulseAudioConnection::close() {
    if (thread_.joinable()) {
        lock();
        pa_mainloop_quit(loop_, 0);
        unlock();
        // The event thread may be asleep until its next beat, which would hold up the join.
        interruptPace();
        thread_.join();
    }
    onTurn_ = nullptr;
    interval_ = std::chrono::nanoseconds::zero();
    interrupted_ = false;
    promptTurnWanted_ = false;
    promptTurnPolled_ = false;
    if (context_) {
        // The callback is removed first, because disconnecting changes the state and would
        // otherwise report a lost connection.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
    ready_ = false;
}

}  // namespace orvane
