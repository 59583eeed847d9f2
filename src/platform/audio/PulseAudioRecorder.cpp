#include "platform/audio/PulseAudioRecorder.h"

#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/PulseAudioConnection.h"

namespace orvane {

namespace {

constexpr float kSilenceDecibels = -160;
// The server is asked for blocks of 25 ms, but a source may deliver far smaller ones (hundreds
// a second). What arrived is taken every 50 ms instead, so the thread wakes 20 times a second
// whatever the source does; most of the meter's 24 readings a second see fresh audio, and a
// reading without any keeps the last level.
constexpr double kBlockSeconds = 0.025;
constexpr pa_usec_t kDrainInterval = 50'000;

AudioRecorderId nextRecorderId() {
    static std::atomic<AudioRecorderId> next{0};
    return ++next;
}

class PulseAudioRecorder final : public AudioRecorder {
public:
    PulseAudioRecorder(const std::filesystem::path& file, const AudioRecorderSettings& settings,
                       AudioRecorderFinishHandler onFinish, MainThreadPost post)
        : id_(nextRecorderId()),
          sampleRate_(settings.sampleRate),
          writer_(file, settings),
          onFinish_(std::move(onFinish)),
          post_(std::move(post)) {}

    ~PulseAudioRecorder() override { end(false); }

    AudioRecorderId id() const override { return id_; }

    bool record() override {
        if (started_) return false;
        started_ = true;
        if (!connection_.connect("orvane", [this] { endUnexpectedly(); })) {
            connection_.close();
            return false;
        }
        connection_.lock();
        const bool started = openStream();
        if (started)
            recording_ = true;
        else
            releaseStream();
        connection_.unlock();
        if (!started) connection_.close();
        return started;
    }

    double currentTime() const override {
        return static_cast<double>(captured_.load(std::memory_order_relaxed)) / sampleRate_;
    }

    void stop() override { end(true); }

    void updateMeters() override {
        std::lock_guard lock(meterMutex_);
        if (meterCount_ > 0) power_ = averagePowerDecibels(meterSum_, meterCount_);
        meterSum_ = 0;
        meterCount_ = 0;
    }

    float averagePower(int channel) const override {
        if (channel != 0) return kSilenceDecibels;
        std::lock_guard lock(meterMutex_);
        return power_;
    }

private:
    // With the lock held: the file's header, then a capture stream of the default source.
    bool openStream() {
        try {
            writer_.begin();
        } catch (const std::exception&) {
            return false;
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRate_), 1};
        stream_ = pa_stream_new(connection_.context(), "Dictation", &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseAudioRecorder::onStreamState, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(std::lround(kBlockSeconds * sampleRate_) * sizeof(float));
        if (pa_stream_connect_record(stream_, nullptr, &attributes, PA_STREAM_NOFLAGS) < 0) return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            connection_.wait();
        }
        timeval due{};
        pa_timeval_add(pa_gettimeofday(&due), kDrainInterval);
        drainTimer_ = connection_.api()->time_new(connection_.api(), &due, &PulseAudioRecorder::onDrainTimer, this);
        return drainTimer_ != nullptr;
    }

    static void onDrainTimer(pa_mainloop_api*, pa_time_event* event, const timeval*, void* opaque) {
        auto* self = static_cast<PulseAudioRecorder*>(opaque);
        if (!self->recording_) return;
        self->readAvailable();
        timeval due{};
        pa_timeval_add(pa_gettimeofday(&due), kDrainInterval);
        self->connection_.api()->time_restart(event, &due);
    }

    void releaseStream() {
        if (drainTimer_) {
            connection_.api()->time_free(drainTimer_);
            drainTimer_ = nullptr;
        }
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // The end of a recording on the main thread: stop() (reported) or destruction (not).
    void end(bool report) {
        if (!started_) return;
        bool finishedHere = false;
        bool successfully = true;
        if (connection_.context()) {
            PulseAudioLock lock(connection_);
            // What the server already delivered belongs to the recording. Taking it may end the
            // recording by itself (the file cannot be written), which then reports on its own.
            if (recording_) readAvailable();
            if (recording_) {
                recording_ = false;
                finishedHere = true;
                releaseStream();
                try {
                    writer_.finish();
                } catch (const std::exception&) {
                    successfully = false;
                }
            }
        }
        releaseStream();
        connection_.close();
        if (finishedHere && report) deliver(successfully);
    }

    // On the event thread, with the lock held: the server or the device went away, or the file
    // could not be written. The file keeps what was captured; one unsuccessful report follows.
    void endUnexpectedly() {
        if (!recording_) return;
        recording_ = false;
        if (stream_) pa_stream_set_state_callback(stream_, nullptr, nullptr);
        try {
            writer_.finish();
        } catch (const std::exception&) {
            // The fragments already on the disk stay readable.
        }
        deliver(false);
    }

    void deliver(bool successfully) {
        if (!onFinish_ || !post_) return;
        post_([handler = onFinish_, report = AudioRecorderFinishReport{id_, successfully}] { handler(report); });
    }

    // With the lock held: takes every block the server has delivered.
    void readAvailable() {
        while (stream_ && pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                endUnexpectedly();
                return;
            }
            if (bytes == 0) return;
            const size_t count = bytes / sizeof(float);
            if (data) {
                consume(static_cast<const float*>(data), count);
            } else {
                // A hole in the stream: its length of silence keeps the recording's time true.
                silence_.assign(count, 0.0f);
                consume(silence_.data(), count);
            }
            pa_stream_drop(stream_);
            if (!recording_) return;
        }
    }

    void consume(const float* samples, size_t count) {
        try {
            writer_.write(samples, count);
        } catch (const std::exception&) {
            endUnexpectedly();
            return;
        }
        double sum = 0;
        for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        {
            std::lock_guard lock(meterMutex_);
            meterSum_ += sum;
            meterCount_ += static_cast<int64_t>(count);
        }
        captured_.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
    }

    static void onStreamState(pa_stream* stream, void* opaque) {
        auto* self = static_cast<PulseAudioRecorder*>(opaque);
        if (self->recording_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->endUnexpectedly();
        self->connection_.signal();
    }

    const AudioRecorderId id_;
    const int sampleRate_;
    AacFragmentWriter writer_;
    AudioRecorderFinishHandler onFinish_;
    MainThreadPost post_;
    PulseAudioConnection connection_;
    pa_stream* stream_ = nullptr;
    pa_time_event* drainTimer_ = nullptr;
    bool started_ = false;    // main thread only
    bool recording_ = false;  // under the connection's lock
    std::vector<float> silence_;
    std::atomic<int64_t> captured_{0};

    mutable std::mutex meterMutex_;
    double meterSum_ = 0;
    int64_t meterCount_ = 0;
    float power_ = kSilenceDecibels;
};

}  // namespace

float averagePowerDecibels(double sumOfSquares, int64_t count) {
    if (count <= 0 || !(sumOfSquares > 0)) return kSilenceDecibels;
    // A sine's mean square is half its peak squared: doubling puts a full-scale sine at 0 dB.
    const double decibels = 10.0 * std::log10(2.0 * sumOfSquares / static_cast<double>(count));
    if (decibels < kSilenceDecibels) return kSilenceDecibels;
    return decibels > 0 ? 0.0f : static_cast<float>(decibels);
}

PulseAudioRecorderFactory::PulseAudioRecorderFactory(MainThreadPost postToMainThread)
    : post_(std::move(postToMainThread)) {}

std::unique_ptr<AudioRecorder> PulseAudioRecorderFactory::makeRecorder(const std::filesystem::path& file,
                                                                       const AudioRecorderSettings& settings,
                                                                       AudioRecorderFinishHandler onFinish) {
    return std::make_unique<PulseAudioRecorder>(file, settings, std::move(onFinish), post_);
}

}  // namespace orvane
