/*
 * Turns mono float samples into AAC packets and muxes them into fragments that reach the disk one
 * by one. Samples gather in one frame; a full frame goes to the encoder, its packets to the muxer,
 * and the muxer's bytes through a custom I/O context to a descriptor opened here. The order is
 * constructor, begin(), write() as often as needed, finish(); write() and finish() do nothing
 * until begin() has succeeded or once finish() has started.
 */
#include "platform/audio/AacFragmentWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "platform/audio/AudioMediaError.h"
#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/FfmpegHandles.h"

namespace orvane {

namespace {

constexpr int kIoBufferSize = 32 * 1024;

// libavformat may replace the buffer it was given, so the one to free is the context's current
// buffer; avio_context_free leaves it alone.
struct AvioDeleter {
    void operator()(AVIOContext* context) const {
        if (!context) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

// A durable directory entry for the new file: a power cut right after the header must not
// lose the file itself.
void syncParentFolder(const std::filesystem::path& path) {
    // A bare name such as a.m4a has an empty parent path, so the path is made absolute first. A
    // folder that cannot be opened or synced is not reported.
    const int folder = ::open(std::filesystem::absolute(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    ::fsync(folder);
    ::close(folder);
}

}  // namespace

struct AacFragmentWriter::State {
    std::filesystem::path path;
    int fd = -1;
    int sampleRate = 0;
    ffmpeg::CodecContext encoder;
    ffmpeg::OutputFormat output;
    std::unique_ptr<AVIOContext, AvioDeleter> io;
    // Owned by `output`, so it is gone once closeOutput() has run.
    AVStream* stream = nullptr;
    ffmpeg::Frame frame;
    ffmpeg::Packet packet;
    int buffered = 0;           // samples waiting in `frame`
    int64_t samplesIn = 0;      // samples handed to write()
    int64_t nextFragmentEnd = 0;  // packet time (in samples) after which a fragment is cut
    bool begun = false;
    bool finished = false;

    ~State() {
        closeOutput();
        if (fd >= 0) ::close(fd);
    }

    // The container goes before the I/O context it writes through; the context is ours, so the
    // container's own deleter must not close it.
    void closeOutput() {
        if (output) output->pb = nullptr;
        output.reset();
        io.reset();
    }

    // A short write continues where it stopped and an interrupted one is retried, so the muxer
    // sees either the full size or a negative error code.
    static int writeBytes(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<State*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, buffer + done, static_cast<size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    // AVSEEK_SIZE asks for the file's size and must not move the position. lseek does not know the
    // AVSEEK_FORCE bit, so it is masked out.
    static int64_t seekTo(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<State*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(self->fd, &info) == 0 ? info.st_size : AVERROR(errno);
        }
        const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }

    void check(int status, const char* operation) const {
        if (status < 0) throw AudioMediaError(operation, path, status);
    }

    // Makes everything written so far durable: the muxer's buffer, then the disk.
    void flushToDisk() {
        avio_flush(output->pb);
        // avio_flush returns nothing; a failed write shows only in the context's error field.
        if (output->pb->error < 0) check(output->pb->error, "write");
        if (::fdatasync(fd) != 0 && errno != EINVAL) check(AVERROR(errno), "flush to disk");
    }

    void drainPackets() {
        for (;;) {
            const int status = avcodec_receive_packet(encoder.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "encode");
            // Taken before the rescale, because nextFragmentEnd counts samples and the muxer may
            // choose another stream time base. At 24000 Hz with 1024-sample frames the first cut
            // follows the packet ending at 24576 and the next the one ending at 48128; the limit
            // itself moves by 24000, so the overshoot does not add up.
            const int64_t end = packet->pts + packet->duration;
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            check(av_write_frame(output.get(), packet.get()), "write packet");
            if (end >= nextFragmentEnd) {
                // Cut the fragment and put it on the disk.
                check(av_write_frame(output.get(), nullptr), "write fragment");
                flushToDisk();
                nextFragmentEnd += static_cast<int64_t>(kFragmentSeconds * sampleRate);
            }
        }
    }

    // Needs an opened encoder, since opening sets frame_size. The buffer is new each time because
    // the encoder may still hold a reference to the samples just sent.
    void prepareFrame() {
        av_frame_unref(frame.get());
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        frame->nb_samples = encoder->frame_size;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "frame layout");
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        buffered = 0;
    }

    // A frame's time is the position of its first sample. After 2500 samples with 1024-sample
    // frames, finish() sends the remaining 452 with pts 2500 - 452 = 2048. Only the last frame may
    // be short.
    void sendFrame() {
        frame->nb_samples = buffered;
        frame->pts = samplesIn - buffered;
        check(avcodec_send_frame(encoder.get(), frame.get()), "encode");
        drainPackets();
        prepareFrame();
    }
};

AacFragmentWriter::AacFragmentWriter(const std::filesystem::path& path, const AudioRecorderSettings& settings)
    : state_(std::make_unique<State>()) {
    using Kind = AudioRecorderError::Kind;
    // Both ranges include their ends. A rate inside the range that the encoder does not support,
    // such as 10000 Hz, fails later in avcodec_open2 as Kind::encoder.
    if (settings.formatId != AudioRecorderSettings::kFormatMpeg4Aac || settings.channels != 1 ||
        settings.sampleRate < 8000 || settings.sampleRate > 96000 || settings.bitRate < 8000 ||
        settings.bitRate > 320000)
        throw AudioRecorderError(Kind::unsupportedSettings, path);
    ffmpeg::silenceLibraryLogging();
    State& s = *state_;
    s.path = path;
    s.sampleRate = settings.sampleRate;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw AudioRecorderError(Kind::encoder, path, AVERROR_ENCODER_NOT_FOUND);
    s.encoder.reset(avcodec_alloc_context3(codec));
    if (!s.encoder) throw std::bad_alloc();
    s.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.encoder->sample_rate = settings.sampleRate;
    av_channel_layout_default(&s.encoder->ch_layout, 1);
    s.encoder->bit_rate = settings.bitRate;
    s.encoder->profile = FF_PROFILE_AAC_LOW;
    s.encoder->time_base = AVRational{1, settings.sampleRate};

    AVFormatContext* raw = nullptr;
    int status = avformat_alloc_output_context2(&raw, av_guess_format("ipod", nullptr, nullptr), nullptr, nullptr);
    if (status < 0) throw AudioRecorderError(Kind::encoder, path, status);
    s.output.reset(raw);
    // Must be set before the encoder is opened: it puts the AAC configuration into the codec
    // parameters, where the M4A header needs it, instead of into the packets.
    s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(s.encoder.get(), codec, nullptr);
    if (status < 0) throw AudioRecorderError(Kind::encoder, path, status);

    s.stream = avformat_new_stream(s.output.get(), nullptr);
    if (!s.stream) throw std::bad_alloc();
    status = avcodec_parameters_from_context(s.stream->codecpar, s.encoder.get());
    if (status < 0) throw AudioRecorderError(Kind::encoder, path, status);
    s.stream->time_base = s.encoder->time_base;
    s.frame = ffmpeg::allocateFrame();
    s.packet = ffmpeg::allocatePacket();
    s.prepareFrame();
    s.nextFragmentEnd = static_cast<int64_t>(kFragmentSeconds * settings.sampleRate);

    // Opened only after the encoder is set up, so an encoder failure leaves an earlier file of the
    // name untouched by O_TRUNC.
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd < 0) throw AudioRecorderError(Kind::fileCreation, path, errno);
    ::fchmod(s.fd, 0600);  // an earlier file of the name may have had other permissions

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) throw std::bad_alloc();
    // The callbacks keep the address of the State, which stays the same because it lives on the
    // heap. The buffer belongs to the context only once this call succeeds.
    s.io.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &s, nullptr, &State::writeBytes, &State::seekTo));
    if (!s.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    s.output->pb = s.io.get();
    s.output->flags |= AVFMT_FLAG_CUSTOM_IO;
}

AacFragmentWriter::~AacFragmentWriter() = default;

void AacFragmentWriter::begin() {
    State& s = *state_;
    if (s.begun) return;
    AVDictionary* options = nullptr;
    // An empty index first and fragments cut by us, so each one can be flushed when it ends.
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof+frag_custom", 0);
    const int status = avformat_write_header(s.output.get(), &options);
    av_dict_free(&options);
    s.check(status, "write header");
    s.flushToDisk();
    syncParentFolder(s.path);
    // Set last, so that after a failed header or flush write() and finish() have no effect.
    s.begun = true;
}

// Any count will do: with 1024-sample frames, 2500 samples fill and send two frames and leave 452
// waiting for the next call.
void AacFragmentWriter::write(const float* samples, size_t count) {
    State& s = *state_;
    if (!s.begun || s.finished) return;
    while (count > 0) {
        const size_t room = static_cast<size_t>(s.encoder->frame_size - s.buffered);
        const size_t take = std::min(room, count);
        auto* destination = reinterpret_cast<float*>(s.frame->data[0]) + s.buffered;
        std::copy_n(samples, take, destination);
        s.buffered += static_cast<int>(take);
        s.samplesIn += static_cast<int64_t>(take);
        samples += take;
        count -= take;
        if (s.buffered == s.encoder->frame_size) s.sendFrame();
    }
}

void AacFragmentWriter::finish() {
    State& s = *state_;
    if (!s.begun || s.finished) return;
    // Set before any step that can throw, so a failed finish() is not run again; the destructor
    // then only releases what is left.
    s.finished = true;
    if (s.buffered > 0) s.sendFrame();  // a short last frame
    // A null frame tells the encoder that no input follows, so it hands out the packets it was
    // holding back.
    s.check(avcodec_send_frame(s.encoder.get(), nullptr), "flush encoder");
    s.drainPackets();
    s.check(av_write_trailer(s.output.get()), "write trailer");
    s.flushToDisk();
    s.closeOutput();
    if (::close(s.fd) != 0 && errno != EINTR) {
        // Cleared before check() throws, because the destructor would otherwise close a descriptor
        // number that may already belong to another file.
        s.fd = -1;
        s.check(AVERROR(errno), "close");
    }
    s.fd = -1;
}

// Counts samples as they are accepted, including those still waiting in the frame.
int64_t AacFragmentWriter::samplesWritten() const noexcept { return state_->samplesIn; }

}  // namespace orvane
