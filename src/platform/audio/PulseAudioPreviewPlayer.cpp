/*
 * Plays a recording through the sound server as a preview. FileDecoder turns the file into
 * interleaved floats at its own sample rate, and the player opens a new connection and stream for
 * each playback. Write requests from the server pull the audio, so decoding mostly runs on the
 * event thread under the connection's lock. A short read marks the end: the stream is drained, and
 * reportFinished then posts the finish callback to the main thread. stop() silences that report
 * before it releases the stream.
 */
#include "platform/audio/PulseAudioPreviewPlayer.h"

#include <pulse/stream.h>

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

#include "platform/audio/AudioMediaError.h"
#include "platform/audio/FfmpegHandles.h"
#include "platform/audio/PulseAudioConnection.h"

namespace orvane {

namespace {

struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// The decoded audio of one file as interleaved float samples, read from the start again on
// demand.
class FileDecoder {
public:
    explicit FileDecoder(const std::filesystem::path& path) : path_(path), input_(ffmpeg::openInput(path)) {
        const AVCodec* codec = nullptr;
        // The stream and its decoder are chosen together, so a negative result covers a missing
        // audio stream as well as a codec without a decoder.
        streamIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex_ < 0) throw AudioMediaError("find an audio stream", path, streamIndex_);
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) throw std::bad_alloc();
        check(avcodec_parameters_to_context(decoder_.get(), input_->streams[streamIndex_]->codecpar), "decoder parameters");
        check(avcodec_open2(decoder_.get(), codec, nullptr), "open decoder");
        // Later code relies on these bounds: convert() multiplies by the channel count and
        // onWritable takes a remainder by it, so zero must not get through.
        if (decoder_->sample_rate <= 0 || decoder_->ch_layout.nb_channels <= 0 || decoder_->ch_layout.nb_channels > 8)
            throw AudioMediaError("read the audio format", path);
        av_channel_layout_default(&layout_, decoder_->ch_layout.nb_channels);
        SwrContext* raw = nullptr;
        // Only the sample format and the channel layout change; the rate is the same on both
        // sides, so the audio is not resampled.
        check(swr_alloc_set_opts2(&raw, &layout_, AV_SAMPLE_FMT_FLT, decoder_->sample_rate, &decoder_->ch_layout,
                                  decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr),
              "set up conversion");
        resampler_.reset(raw);
        check(swr_init(resampler_.get()), "set up conversion");
        packet_ = ffmpeg::allocatePacket();
        frame_ = ffmpeg::allocateFrame();
    }
    ~FileDecoder() { av_channel_layout_uninit(&layout_); }

    int sampleRate() const { return decoder_->sample_rate; }
    int channels() const { return layout_.nb_channels; }

    // Drops everything that remembers the old position: frames inside the decoder, converted
    // samples not yet handed out, and the end flags. A decoder that was drained at the end keeps
    // reporting the end until it is flushed.
    void rewind() {
        av_seek_frame(input_.get(), streamIndex_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder_.get());
        pending_.clear();
        offset_ = 0;
        ended_ = false;
        flushed_ = false;
    }

    // Up to `count` floats of audio into `out`; fewer only at the end.
    size_t read(float* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (offset_ == pending_.size()) {
                pending_.clear();
                offset_ = 0;
                if (!decodeMore()) break;
                continue;
            }
            // Leftovers carry over between calls: with 1024 floats pending, a request for 1000
            // leaves offset_ at 1000, and the next call takes the remaining 24 before decoding
            // more.
            const size_t take = std::min(count - done, pending_.size() - offset_);
            std::copy_n(pending_.data() + offset_, take, out + done);
            offset_ += take;
            done += take;
        }
        return done;
    }

private:
    void check(int status, const char* operation) const {
        if (status < 0) throw AudioMediaError(operation, path_, status);
    }

    // Decodes until some samples are pending; false at the end of the audio. A damaged packet
    // is skipped; a read error ends the audio there, as a file cut short would.
    bool decodeMore() {
        while (!ended_) {
            // Frames are collected before another packet is read, since one packet may yield
            // several frames or none.
            const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (received == 0) {
                convert();
                // A frame that converts to no samples does not end the audio; the loop moves on to
                // the next.
                if (!pending_.empty()) return true;
                continue;
            }
            if (received == AVERROR_EOF) {
                ended_ = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) continue;  // a frame that failed to decode
            // The decoder wants input although it was told there is no more, so the loop ends here
            // instead of reading again.
            if (flushed_) {
                ended_ = true;
                break;
            }
            const int status = av_read_frame(input_.get(), packet_.get());
            if (status < 0) {
                // A null packet switches the decoder to draining, so the frames it still holds
                // come out before it reports the end.
                avcodec_send_packet(decoder_.get(), nullptr);
                flushed_ = true;
                continue;
            }
            if (packet_->stream_index == streamIndex_) avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
        }
        return false;
    }

    void convert() {
        // This is an upper bound per channel, so pending_ is sized for it and then cut to what was
        // converted: a bound of 1056 in stereo makes room for 2112 floats, and 1024 converted
        // samples leave 2048.
        const int capacity = swr_get_out_samples(resampler_.get(), frame_->nb_samples);
        if (capacity <= 0) return;
        pending_.resize(static_cast<size_t>(capacity) * static_cast<size_t>(channels()));
        // Interleaved output has a single plane, so the address of this one pointer serves as the
        // whole plane array.
        auto* out = reinterpret_cast<uint8_t*>(pending_.data());
        const int converted = swr_convert(resampler_.get(), &out, capacity,
                                          const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        pending_.resize(converted > 0 ? static_cast<size_t>(converted) * static_cast<size_t>(channels()) : 0);
        av_frame_unref(frame_.get());
    }

    std::filesystem::path path_;
    ffmpeg::InputFormat input_;
    int streamIndex_ = -1;
    ffmpeg::CodecContext decoder_;
    AVChannelLayout layout_{};
    std::unique_ptr<SwrContext, ResamplerDeleter> resampler_;
    ffmpeg::Packet packet_;
    ffmpeg::Frame frame_;
    // Converted samples; those from offset_ onwards have not been handed out yet.
    std::vector<float> pending_;
    size_t offset_ = 0;
    bool ended_ = false;
    // The decoder has been told that the input is over, but may still hold frames; ended_ means
    // that none are left to come.
    bool flushed_ = false;
};

// A playback that has ended keeps its connection until the next play() or stop(): the end is
// reported on the event thread, which cannot join itself. A non-null connection_ therefore does
// not mean that audio is playing; finished_ tells.
class PulseAudioPreviewPlayer final : public AudioPreviewPlaying {
public:
    // The file is opened and its decoder set up here, so a file that cannot be decoded throws at
    // construction and not in play().
    PulseAudioPreviewPlayer(const std::filesystem::path& file, MainThreadPost post)
        : decoder_(file), post_(std::move(post)) {}

    ~PulseAudioPreviewPlayer() override { stop(); }

    void setOnFinish(std::function<void()> onFinish) override {
        std::lock_guard lock(onFinishMutex_);
        onFinish_ = std::move(onFinish);
    }

    std::function<void()> onFinish() const override {
        // The callback is returned as a copy, so it can be used after the mutex is released.
        std::lock_guard lock(onFinishMutex_);
        return onFinish_;
    }

    bool play() override {
        if (connection_) {
            bool over = false;
            {
                PulseAudioLock lock(*connection_);
                over = finished_;
            }
            if (!over) return true;  // already playing
            stop();
        }
        // No connection exists at this point and so no event thread, which is why the decoder and
        // the flags are reset without a lock.
        decoder_.rewind();
        finished_ = false;
        draining_ = false;
        started_ = false;
        connection_ = std::make_unique<PulseAudioConnection>();
        if (!connection_->connect("orvane", [this] { reportFinished(); })) {
            connection_.reset();
            return false;
        }
        // Held across openStream(), whose wait() needs it held exactly once so that the event
        // thread can get in and deliver the state changes.
        connection_->lock();
        const bool started = openStream();
        if (!started) {
            started_ = false;
            releaseStream();
        }
        connection_->unlock();
        // Destroying the connection joins the event thread, which needs the lock to leave its
        // loop, so this must come after unlock(). stop() keeps the same order.
        if (!started) connection_.reset();
        return started;
    }

    void stop() override {
        if (!connection_) return;
        {
            PulseAudioLock lock(*connection_);
            finished_ = true;  // from here on nothing is reported for this playback
            releaseStream();
        }
        connection_.reset();
    }

private:
    // With the lock held.
    bool openStream() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(decoder_.sampleRate()),
                                  static_cast<uint8_t>(decoder_.channels())};
        stream_ = pa_stream_new(connection_->context(), "Recording preview", &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseAudioPreviewPlayer::onStreamState, this);
        if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            connection_->wait();
        }
        // Audio is written only to a ready stream (a write before would be lost, a drain refused),
        // so the writer starts now, with whatever the server has already asked for.
        started_ = true;
        pa_stream_set_write_callback(stream_, &PulseAudioPreviewPlayer::onWritable, this);
        const size_t wanted = pa_stream_writable_size(stream_);
        // The value -1 is how PulseAudio reports an error here. This first fill runs on the thread
        // that called play(), with the lock held as in the callback.
        if (wanted > 0 && wanted != static_cast<size_t>(-1)) onWritable(stream_, wanted, this);
        return true;
    }

    // Needs the lock. The callbacks are removed before the disconnect, so the state change it
    // causes cannot come back into the player. Does nothing when there is no stream.
    void releaseStream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // On the event thread, with the lock held: the playback is over (played to the end, or the
    // server went away). The callback is the one set now.
    void reportFinished() {
        // A finished drain, a failed stream and a lost connection all lead here, and only the
        // first one reports. Before the stream is ready, a failure is told by play() returning
        // false instead.
        if (finished_ || !started_) return;
        finished_ = true;
        // Posted rather than called: a callback that ran here and called stop() would make the
        // event thread join itself.
        if (auto callback = onFinish(); callback && post_) post_(std::move(callback));
    }

    static void onWritable(pa_stream* stream, size_t bytes, void* opaque) {
        auto* self = static_cast<PulseAudioPreviewPlayer*>(opaque);
        if (self->finished_ || self->draining_) return;
        // The request is in bytes: 4096 become 1024 floats, which is 512 frames in stereo.
        self->buffer_.resize(bytes / sizeof(float));
        const size_t count = self->decoder_.read(self->buffer_.data(), self->buffer_.size());
        // The server takes whole frames only; in stereo, 1023 floats are cut to 1022.
        const size_t frameAligned = count - count % static_cast<size_t>(self->decoder_.channels());
        if (frameAligned > 0)
            pa_stream_write(stream, self->buffer_.data(), frameAligned * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        if (count < self->buffer_.size()) {
            // The end of the file: the playback finishes once the server has played it all.
            self->draining_ = true;
            // Dropping the reference does not cancel the drain. When no drain could be started,
            // onDrained would never run, so the end is reported at once.
            if (pa_operation* drain = pa_stream_drain(stream, &PulseAudioPreviewPlayer::onDrained, self))
                pa_operation_unref(drain);
            else
                self->reportFinished();
        }
    }

    static void onDrained(pa_stream*, int, void* opaque) { static_cast<PulseAudioPreviewPlayer*>(opaque)->reportFinished(); }

    static void onStreamState(pa_stream* stream, void* opaque) {
        auto* self = static_cast<PulseAudioPreviewPlayer*>(opaque);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->reportFinished();
        // Wakes openStream(), which sleeps until the stream is ready or has failed.
        self->connection_->signal();
    }

    FileDecoder decoder_;
    MainThreadPost post_;
    // Separate from the connection's lock, because the callback can be set while no connection
    // exists and is read on the event thread during playback.
    mutable std::mutex onFinishMutex_;
    std::function<void()> onFinish_;
    std::unique_ptr<PulseAudioConnection> connection_;
    pa_stream* stream_ = nullptr;
    std::vector<float> buffer_;
    // Under the lock once a playback runs.
    bool started_ = false;   // the stream is playing
    bool finished_ = false;  // the playback ended or was stopped: nothing more is reported
    // The last audio has been written and a drain requested; further write requests are ignored.
    bool draining_ = false;
};

}  // namespace

PulseAudioPreviewPlayerFactory::PulseAudioPreviewPlayerFactory(MainThreadPost postToMainThread)
    : post_(std::move(postToMainThread)) {}

// The file is opened during this call, so errors from the decoder's setup reach the caller. Each
// player gets its own copy of post_ and does not depend on the factory afterwards.
std::unique_ptr<AudioPreviewPlaying> PulseAudioPreviewPlayerFactory::makePlayer(const std::filesystem::path& file) {
    return std::make_unique<PulseAudioPreviewPlayer>(file, post_);
}

}  // namespace orvane
