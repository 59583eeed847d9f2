/*
 * Copies a time range of a recording's audio packets into a new M4A file without decoding or
 * encoding them again. The factory opens the source and checks that M4A can carry its audio; the
 * session then keeps that input open. Each export creates its file, seeks the shared input, shifts
 * the packet times so that the range starts at zero, and syncs the result. Any failure after
 * creation removes the file. Since exports share one read position, they must not overlap on one
 * session.
 */
#include "platform/audio/FfmpegAudioExporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/UniqueFd.h"
#include "platform/audio/AudioMediaError.h"
#include "platform/audio/FfmpegHandles.h"
#include "platform/audio/MediaInfo.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The M4A muxer of libavformat.
const AVOutputFormat* m4aFormat() { return av_guess_format("ipod", nullptr, nullptr); }

// Must directly follow the failed call, before anything else can change errno.
[[noreturn]] void failErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Creates the destination up front, private to the user and never over an existing file or
// through a link; the muxer then writes that very file through its descriptor (see
// descriptorUrl), whatever is put at the path meanwhile.
UniqueFd createPrivateFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) failErrno("create", path);
    return fd;
}

class FfmpegAudioExportSession final : public AudioExportSession {
public:
    FfmpegAudioExportSession(fs::path source, ffmpeg::InputFormat input, int streamIndex)
        : source_(std::move(source)), input_(std::move(input)), streamIndex_(streamIndex) {}

    void exportRange(const MediaTimeRange& range, const fs::path& destination,
                     const CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        // Stays outside the try block: when the destination already exists, creation throws and
        // the handler must not delete that earlier file.
        const UniqueFd file = createPrivateFile(destination);
        try {
            write(range, file.get(), destination, cancellation);
            // write() has closed the muxer's output by now, so its buffered bytes are in the file
            // before the sync.
            if (::fsync(file.get()) != 0) failErrno("fsync", destination);
        } catch (...) {
            std::error_code ignored;
            fs::remove(destination, ignored);
            throw;
        }
    }

private:
    void write(const MediaTimeRange& range, int file, const fs::path& destination, const CancellationToken& cancellation) {
        AVStream* in = input_->streams[streamIndex_];
        const AVRational timeBase = in->time_base;
        // Converts the range to the stream's own ticks: 900 at timescale 600 is 1.5 s, which is
        // 36000 ticks of 1/24000 s. A duration under half a tick rounds to 0 and is refused below.
        const int64_t start = av_rescale_q_rnd(range.start.value, AVRational{1, range.start.timescale}, timeBase,
                                               AV_ROUND_NEAR_INF);
        const int64_t length = av_rescale_q_rnd(range.duration.value, AVRational{1, range.duration.timescale},
                                                timeBase, AV_ROUND_NEAR_INF);
        if (length <= 0 || start < 0) throw AudioMediaError("export of an empty range", destination);
        const int64_t end = start + length;
        // Packets without a stated duration (the first of a fragment) last one codec frame.
        const int64_t frameTicks =
            in->codecpar->frame_size > 0
                ? av_rescale_q(in->codecpar->frame_size, AVRational{1, in->codecpar->sample_rate}, timeBase)
                : 0;

        // Land a little before the range: the packet before the first one in the range is
        // copied too, as decoder pre-roll that the edit list hides.
        const int64_t seekTarget = start - av_rescale_q(1, AVRational{1, 2}, timeBase);
        // The target is also the upper limit, so the seek cannot land after it. If it fails, the
        // second call asks for the lowest possible time to reach the start of the stream.
        int status = avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, seekTarget, seekTarget, 0);
        if (status < 0) status = avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, INT64_MIN, INT64_MIN, 0);
        if (status < 0) throw AudioMediaError("seek", source_, status);

        ffmpeg::silenceLibraryLogging();
        ffmpeg::OutputFormat output;
        {
            AVFormatContext* raw = nullptr;
            const std::string url = ffmpeg::descriptorUrl(file);
            status = avformat_alloc_output_context2(&raw, m4aFormat(), nullptr, url.c_str());
            if (status < 0) throw AudioMediaError("create output", destination, status);
            output.reset(raw);
        }
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out) throw AudioMediaError("create output stream", destination, AVERROR(ENOMEM));
        status = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (status < 0) throw AudioMediaError("copy codec parameters", destination, status);
        // The source container's tag may not be valid in M4A; 0 lets the muxer pick its own.
        out->codecpar->codec_tag = 0;
        out->time_base = timeBase;
        status = avio_open(&output->pb, output->url, AVIO_FLAG_WRITE);
        if (status < 0) throw AudioMediaError("open output", destination, status);
        AVDictionary* options = nullptr;
        // The index before the audio, so a reader can start without seeking to the end.
        av_dict_set(&options, "movflags", "+faststart", 0);
        status = avformat_write_header(output.get(), &options);
        av_dict_free(&options);
        if (status < 0) throw AudioMediaError("write header", destination, status);

        auto packet = ffmpeg::allocatePacket();
        ffmpeg::Packet preRoll;
        int64_t preRollDuration = 0;
        bool wroteAny = false;
        // Writes one packet with its time relative to the range start. With the start at 36000 and
        // 1024-tick packets, the pre-roll at 34816 becomes -1184 and the next packet, at 35840,
        // becomes -160; the part before zero is what the edit list hides. Audio packets are not
        // reordered, so dts equals pts. The caller still owns the packet and unreferences it.
        auto emit = [&](AVPacket* p, int64_t pts, int64_t duration) {
            av_packet_free_side_data(p);
            p->stream_index = 0;
            p->pts = p->dts = pts - start;
            p->duration = duration;
            p->flags &= AV_PKT_FLAG_KEY;
            p->pos = -1;
            av_packet_rescale_ts(p, timeBase, out->time_base);
            int written = av_write_frame(output.get(), p);
            if (written < 0) throw AudioMediaError("write", destination, written);
            wroteAny = true;
        };

        for (unsigned count = 0;; ++count) {
            // The count includes skipped packets, so cancellation is also noticed while reading up
            // to the range.
            if (count % 256 == 0) cancellation.throwIfCancelled();
            status = av_read_frame(input_.get(), packet.get());
            if (status == AVERROR_EOF) break;
            if (status < 0) throw AudioMediaError("read", source_, status);
            // A recording cut short by a crash ends in a packet whose data is incomplete; a
            // decoder would reject it, so it is left out.
            if (packet->stream_index != streamIndex_ || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
                av_packet_unref(packet.get());
                continue;
            }
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (pts == AV_NOPTS_VALUE) throw AudioMediaError("read a packet without time", source_);
            const int64_t duration = packet->duration > 0 ? packet->duration : frameTicks;
            // Lies wholly before the range, including a packet that ends exactly at its start.
            // Each one replaces the one before, so only the nearest is kept as pre-roll.
            if (pts + duration <= start) {
                if (!preRoll) preRoll = ffmpeg::allocatePacket();
                av_packet_unref(preRoll.get());
                av_packet_move_ref(preRoll.get(), packet.get());
                preRollDuration = duration;
                continue;
            }
            // A packet that begins inside the range is kept even if it runs past the end. With the
            // end at 60000, the packet at 59392 is written with duration 608 and the one at 60416
            // stops the loop.
            if (pts >= end) {
                av_packet_unref(packet.get());
                break;
            }
            // The pre-roll waits until a packet of the range itself turns up; a range without
            // audio therefore leaves wroteAny false and fails below instead of producing a file of
            // pre-roll alone.
            if (!wroteAny && preRoll) {
                const int64_t preRollPts = preRoll->pts != AV_NOPTS_VALUE ? preRoll->pts : preRoll->dts;
                emit(preRoll.get(), preRollPts, preRollDuration);
                av_packet_unref(preRoll.get());
            }
            // The last packet is cut to the range's end through its duration.
            emit(packet.get(), pts, pts + duration > end ? end - pts : duration);
            av_packet_unref(packet.get());
        }
        if (!wroteAny) throw AudioMediaError("export of a range without audio", destination);
        status = av_write_trailer(output.get());
        if (status < 0) throw AudioMediaError("write trailer", destination, status);
        // Closed explicitly because the last buffered bytes may fail to be written only here, and
        // a destructor could not report that.
        status = avio_closep(&output->pb);
        if (status < 0) throw AudioMediaError("close output", destination, status);
    }

    fs::path source_;
    ffmpeg::InputFormat input_;
    int streamIndex_;
};

}  // namespace

double FfmpegAudioExporter::loadDuration(const fs::path& source, const CancellationToken& cancellation) {
    return mediaDurationSeconds(source, cancellation);
}

std::unique_ptr<AudioExportSession> FfmpegAudioExporter::makeExportSession(const fs::path& source) {
    auto input = ffmpeg::openInput(source);
    int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return nullptr;
    const AVCodecParameters* parameters = input->streams[stream]->codecpar;
    // The session divides by the sample rate when it works out the length of a codec frame, so a
    // stream without one is turned down here.
    if (parameters->sample_rate <= 0) return nullptr;
    // Only 1 means that the format can store the codec; 0 and the negative answer for unknown both
    // count as no.
    if (avformat_query_codec(m4aFormat(), parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) return nullptr;
    return std::make_unique<FfmpegAudioExportSession>(source, std::move(input), stream);
}

}  // namespace orvane
