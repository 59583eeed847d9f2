/*
 * Works out how long a media file lasts without decoding it. The duration stated by the audio
 * stream, or failing that by the container, is taken as a claim and checked against the packets
 * near its end. With no claim at all, the whole file is read packet by packet instead. Both packet
 * walks poll for cancellation and turn ticks into seconds through the stream's time base.
 */
#include "platform/audio/MediaInfo.h"

#include <algorithm>
#include <optional>

#include "platform/audio/AudioMediaError.h"
#include "platform/audio/FfmpegHandles.h"

namespace orvane {

namespace {

double endOfLastPacket(AVFormatContext* input, const std::filesystem::path& path, const CancellationToken& cancellation) {
    auto packet = ffmpeg::allocatePacket();
    double end = 0;
    for (unsigned count = 0;; ++count) {
        if (count % 1024 == 0) cancellation.throwIfCancelled();
        int status = av_read_frame(input, packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) throw AudioMediaError("read", path, status);
        const AVStream* stream = input->streams[packet->stream_index];
        int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // A packet with neither timestamp is passed over. With time 47104, duration 1024 and a
        // time base of 1/48000 the end is 48128 / 48000, about 1.003 s.
        if (time != AV_NOPTS_VALUE)
            end = std::max(end, static_cast<double>(time + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base));
        av_packet_unref(packet.get());
    }
    return end;
}

// The end of the last complete packet of the stream, read from a little before `claimed`; a
// fragmented file cut short by a crash lists samples in its last fragment whose data never
// reached the disk, so the container claims more audio than there is. nullopt when the tail
// cannot be read.
std::optional<double> endOfTail(AVFormatContext* input, int index, double claimed, const CancellationToken& cancellation) {
    const AVStream* stream = input->streams[index];
    const AVRational timeBase = stream->time_base;
    // Two seconds before the claimed end: a claim of 10 s in a time base of 1/48000 gives 384000.
    // The same value is the seek's upper bound, so it is asked to land at or before the target.
    const int64_t target = static_cast<int64_t>((claimed - 2) / av_q2d(timeBase));
    if (avformat_seek_file(input, index, INT64_MIN, target, target, 0) < 0) return std::nullopt;
    // Stands in for the duration of packets that carry none: 1024 samples at 48000 Hz in a time
    // base of 1/1000 make 21 ticks.
    const int64_t frameTicks = stream->codecpar->frame_size > 0 && stream->codecpar->sample_rate > 0
                                   ? av_rescale_q(stream->codecpar->frame_size,
                                                  AVRational{1, stream->codecpar->sample_rate}, timeBase)
                                   : 0;
    auto packet = ffmpeg::allocatePacket();
    std::optional<int64_t> end;
    for (unsigned count = 0;; ++count) {
        if (count % 1024 == 0) cancellation.throwIfCancelled();
        // A read error ends the walk just as the end of the file does; the complete packets seen
        // so far still count.
        if (av_read_frame(input, packet.get()) < 0) break;
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_CORRUPT) && time != AV_NOPTS_VALUE) {
            const int64_t packetEnd = time + (packet->duration > 0 ? packet->duration : frameTicks);
            end = end ? std::max(*end, packetEnd) : packetEnd;
        }
        av_packet_unref(packet.get());
    }
    if (!end) return std::nullopt;
    return static_cast<double>(*end) * av_q2d(timeBase);
}

}  // namespace

double mediaDurationSeconds(const std::filesystem::path& path, const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    auto input = ffmpeg::openInput(path);
    int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::optional<double> claimed;
    if (audio >= 0) {
        const AVStream* stream = input->streams[audio];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            claimed = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    if (!claimed && input->duration != AV_NOPTS_VALUE && input->duration > 0)
        claimed = static_cast<double>(input->duration) / AV_TIME_BASE;
    if (!claimed) return endOfLastPacket(input.get(), path, cancellation);
    if (audio < 0) return *claimed;
    // Never more than the audio that is really there.
    std::optional<double> tail = endOfTail(input.get(), audio, *claimed, cancellation);
    // A claim of 60 s with a tail ending at 57.5 s gives 57.5; a tail beyond the claim does not
    // lengthen it.
    return tail ? std::min(*claimed, *tail) : *claimed;
}

}  // namespace orvane
