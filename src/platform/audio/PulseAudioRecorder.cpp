#include "platform/audio/PulseAudioRecorder.h"

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/FragmentWriterThread.h"
#include "platform/audio/PulseAudioConnection.h"

namespace orvane {

namespace {

constexpr float kSilenceDecibels = -160;
// The event thread takes what arrived once per turn: a source may hand the client hundreds of
// tiny blocks a second, and the thread then wakes 25 times a second instead. A turn is a little
// shorter than the meter's 1/24 s, so every reading sees fresh audio. The server is asked for
// blocks of a turn's length too, which a sound card's source then delivers.
constexpr std::chrono::milliseconds kTurn{40};
// What the encoder may fall behind the microphone (a disk that stalls) before the recording ends
// by itself, unsuccessfully, rather than leave a gap in the file.
constexpr double kQueueSeconds = 10;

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
          queueCapacity_(static_cast<size_t>(std::lround(kQueueSeconds * settings.sampleRate))),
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
        if (started) {
            recording_ = true;
            connection_.pace(kTurn, [this] {
                if (recording_) readAvailable();
            });
        } else {
            releaseStream();
        }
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
    // With the lock held: the file's header and its writer thread, then a capture stream of the
    // default source.
    bool openStream() {
        try {
            writer_.begin();
        } catch (const std::exception&) {
            return false;
        }
        encoder_ = std::make_unique<FragmentWriterThread>(writer_, queueCapacity_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRate_), 1};
        stream_ = pa_stream_new(connection_.context(), "Dictation", &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseAudioRecorder::onStreamState, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(sampleRate_ * kTurn.count() / 1000 * sizeof(float));
        if (pa_stream_connect_record(stream_, nullptr, &attributes, PA_STREAM_NOFLAGS) < 0) return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            connection_.wait();
        }
    }

    void releaseStream() {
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
        if (connection_.context()) {
            PulseAudioLock lock(connection_);
            // What the server already sent belongs to the recording. Taking it may end the
            // recording by itself (the queue is full), which then reports on its own.
            if (recording_) {
                connection_.catchUp();
                readAvailable();
            }
            if (recording_) {
                recording_ = false;
                finishedHere = true;
            }
            releaseStream();
        }
        connection_.close();
        bool successfully = true;
        if (finishedHere) successfully = encoder_->finish();
        // An end of its own finishes the file on the writer thread and reports from there.
        encoder_.reset();
        if (finishedHere && report) deliver(successfully);
    }

    // On the event thread, with the lock held: the server or the device went away, or the
    // encoder cannot take more. The file keeps what was captured and is finished on the writer
    // thread; one unsuccessful report follows once it is.
    void endUnexpectedly() {
        if (!recording_) return;
        recording_ = false;
        if (stream_) pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (!encoder_) {
            deliver(false);
            return;
        }
        encoder_->finishLater([this](bool) { deliver(false); });
    }

    void deliver(bool successfully) {
        if (!onFinish_ || !post_) return;
        post_([handler = onFinish_, report = AudioRecorderFinishReport{id_, successfully}] { handler(report); });
    }

    // With the lock held: takes every block the server has delivered and hands it to the
    // writer thread at once.
    void readAvailable() {
        while (stream_) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                endUnexpectedly();
                return;
            }
            if (bytes == 0) break;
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
        encoder_->wake();
    }

    void consume(const float* samples, size_t count) {
        if (!encoder_->push(samples, count)) {
            // The writer failed or fell a whole queue behind: the recording ends here rather
            // than leave a gap in the file.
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
    const size_t queueCapacity_;
    AacFragmentWriter writer_;
    // Declared after the writer it drives: destroyed (and joined) first.
    std::unique_ptr<FragmentWriterThread> encoder_;
    AudioRecorderFinishHandler onFinish_;
    MainThreadPost post_;
    PulseAudioConnection connection_;
    pa_stream* stream_ = nullptr;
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
