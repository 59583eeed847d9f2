/*
 * Opens media files for FFmpeg and takes ownership of what FFmpeg hands out. openInput opens the
 * file itself first, lets libavformat open it again through the descriptor, and returns an owning
 * handle once the stream information is read. Library failures surface as AudioMediaError, failed
 * packet and frame allocations as std::bad_alloc.
 */
#include "platform/audio/FfmpegHandles.h"

#include <mutex>
#include <new>
#include <optional>

#include "common/AtomicFile.h"

#include "platform/audio/AudioMediaError.h"

namespace orvane::ffmpeg {

void OutputFormatDeleter::operator()(AVFormatContext* context) const {
    if (!context) return;
    // avformat_free_context does not close pb, so the file is closed first; a format flagged
    // AVFMT_NOFILE has no pb of ours to close.
    if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

void silenceLibraryLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string fileUrl(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).string();
}

std::string descriptorUrl(int fd) { return "file:/proc/self/fd/" + std::to_string(fd); }

InputFormat openInput(const std::filesystem::path& path) {
    silenceLibraryLogging();
    // Recordings sit where other hands can put a link, a FIFO or a device: the file is opened as
    // every file there is, and FFmpeg opens that very file again through its descriptor.
    std::optional<OpenedFile> file;
    try {
        file = openFile(path, FinalLink::refuse);
    } catch (const std::filesystem::filesystem_error& error) {
        throw AudioMediaError("open", path, AVERROR(error.code().value()));
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // On failure FFmpeg frees the context and leaves raw null, so raw needs no owner until the
    // status is checked.
    int status = avformat_open_input(&raw, descriptorUrl(file->fd.get()).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) throw AudioMediaError("open", path, status);
    InputFormat input(raw);
    status = avformat_find_stream_info(input.get(), nullptr);
    if (status < 0) throw AudioMediaError("read stream information", path, status);
    return input;
}

Packet allocatePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

Frame allocateFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

}  // namespace orvane::ffmpeg
