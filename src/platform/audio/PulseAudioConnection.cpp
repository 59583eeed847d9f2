#include "platform/audio/PulseAudioConnection.h"

namespace orvane {

PulseAudioConnection::~PulseAudioConnection() { close(); }

bool PulseAudioConnection::connect(const char* applicationName, LostHandler onLost) {
    onLost_ = std::move(onLost);
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), applicationName);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseAudioConnection::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    running_ = true;
    PulseAudioLock lock(*this);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        wait();
    }
    ready_ = true;
    return true;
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

void PulseAudioConnection::close() {
    if (running_) {
        pa_threaded_mainloop_stop(loop_);
        running_ = false;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    ready_ = false;
}

}  // namespace orvane
