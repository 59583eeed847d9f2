#include "platform/audio/MediaInfo.h"

#include <algorithm>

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
        if (time != AV_NOPTS_VALUE)
            end = std::max(end, static_cast<double>(time + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base));
        av_packet_unref(packet.get());
    }
    return end;
}

}  // namespace

double mediaDurationSeconds(const std::filesystem::path& path, const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    auto input = ffmpeg::openInput(path);
    int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
        const AVStream* stream = input->streams[audio];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        return static_cast<double>(input->duration) / AV_TIME_BASE;
    return endOfLastPacket(input.get(), path, cancellation);
}

}  // namespace orvane
