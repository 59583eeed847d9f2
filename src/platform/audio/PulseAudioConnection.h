#pragma once
// One client connection to the sound server with its own event thread (PulseAudio's threaded
// main loop). Callbacks of streams made on it run on that thread with the loop's lock held;
// everything else touches the connection only between lock() and unlock().

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <functional>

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
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    // With the lock held: sleeps until signal(); the lock is released meanwhile.
    void wait() { pa_threaded_mainloop_wait(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Stops the event thread and drops the connection. Call without the lock, never on the
    // event thread; streams must be released first.
    void close();

private:
    static void onContextState(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    LostHandler onLost_;
    bool ready_ = false;
    bool running_ = false;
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
