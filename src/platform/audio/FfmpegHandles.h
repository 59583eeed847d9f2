#pragma once
// Owning handles for FFmpeg objects and the one way this code opens media files.

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orvane::ffmpeg {

struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputFormat = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// Closes the output file (when opened) and frees the context; writes no trailer.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const;
};
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// The local file as an FFmpeg URL: "file:" and the absolute path, so no part of a path can
// select another protocol.
std::string fileUrl(const std::filesystem::path& path);

// The system writes no log: FFmpeg's own console messages are switched off once, before the
// first file is opened or created through this layer.
void silenceLibraryLogging();

// The file open at descriptor `fd` as an FFmpeg URL: opened through it, FFmpeg gets that very
// file, whatever has been put at its path since.
std::string descriptorUrl(int fd);

// Opens a local media file (file protocol only) and reads its stream information. Only a
// regular file is opened, never through a final link, without waiting for a FIFO's writer.
// Throws AudioMediaError.
InputFormat openInput(const std::filesystem::path& path);

Packet allocatePacket();
Frame allocateFrame();

}  // namespace orvane::ffmpeg
