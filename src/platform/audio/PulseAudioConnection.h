#pragma once
// One client connection to the sound server with its own event thread. Callbacks of streams
// made on it run on that thread with the connection's lock held; everything else touches the
// connection only between lock() and unlock().
//
// The event thread can be paced: a capture source may hand the client hundreds of small blocks
// a second, and waking for each costs far more than the block's audio is worth. Paced, the
// thread takes whatever arrived once per interval; the server keeps the blocks meanwhile.

#include <poll.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class PulseAudioConnection {
public:
    // Called on the event thread, with the lock held, when an established connection fails
    // (the server went away).
    using LostHandler = std::function<void()>;

    PulseAudioConnection() = default;
    ~PulseAudioConnection();
    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    // Connects to the default server (PULSE_SERVER and the client configuration decide) and
    // starts the event thread. False when no server answers. Call once, without the lock.
    bool connect(const char* applicationName, LostHandler onLost);

    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const { return pa_mainloop_get_api(loop_); }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // With the lock held once: sleeps until signal(); the lock is released meanwhile.
    void wait() { woken_.wait(mutex_); }
    void signal() { woken_.notify_all(); }

    // With the lock held. From now on the event thread wakes at most once per `interval`, on a
    // steady beat, and runs `onTurn` (with the lock held) each time after it took what had
    // arrived. An interval of zero ends the pacing.
    void pace(std::chrono::nanoseconds interval, std::function<void()> onTurn);
    // With the lock held once: ends the pacing and returns once the event thread has taken
    // everything the server had sent by the time of the call.
    void catchUp();

    // Stops the event thread and drops the connection. Call without the lock, never on the
    // event thread; streams must be released first.
    void close();

private:
    static void onContextState(pa_context* context, void* self);
    static int pollEvents(pollfd* descriptors, unsigned long count, int timeout, void* self);
    void run();
    void interruptPace();

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    LostHandler onLost_;
    bool ready_ = false;
    std::thread thread_;
    std::recursive_mutex mutex_;
    std::condition_variable_any woken_;

    // Under mutex_.
    std::function<void()> onTurn_;
    bool promptTurnPolled_ = false;  // the event thread polled for a catch-up and dispatches it now
    uint64_t promptTurnsDone_ = 0;

    // The beat, under paceMutex_ (the event thread sleeps on it without the connection's lock).
    std::mutex paceMutex_;
    std::condition_variable paceWoken_;
    std::chrono::nanoseconds interval_{0};
    std::chrono::steady_clock::time_point nextTurn_;
    bool interrupted_ = false;
    bool promptTurnWanted_ = false;
};

// Holds a connection's lock for a scope.
class PulseAudioLock {
public:
    explicit PulseAudioLock(PulseAudioConnection& connection) : connection_(connection) { connection_.lock(); }
    ~PulseAudioLock() { connection_.unlock(); }
    PulseAudioLock(const PulseAudioLock&) = delete;
    PulseAudioLock& operator=(const PulseAudioLock&) = delete;

private:
    PulseAudioConnection& connection_;
};

}  // namespace orvane
