/*
 * Reads audio files in three independent ways: decoding them to mono floats with FFmpeg, asking
 * ffprobe for its JSON report, and walking the MP4 box structure byte by byte. Decoding passes
 * packets through the decoder and then the resampler, and both are emptied at the end, in that
 * order. The box helpers return views into the caller's bytes, so the buffer must outlive each
 * result. Failures are thrown as exceptions, and missing optional ffprobe fields leave defaults.
 */
#include "support/audio/AudioInspection.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/audio/FfmpegHandles.h"
#include "support/audio/ProgramRunner.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

void check(int status, const char* what) {
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        throw std::runtime_error(std::string("decode: ") + what + ": " + text);
    }
}

// swr_free wants the address of a pointer in order to null it; here it nulls only the parameter's
// copy.
struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

}  // namespace

std::vector<float> decodeAudioSamples(const fs::path& path, int sampleRate) {
    auto input = ffmpeg::openInput(path);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // The stream index doubles as the status: negative means that no audio stream with a decoder
    // was found.
    check(index, "find audio stream");
    AVStream* stream = input->streams[index];
    ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
    // Gives the decoder the unit of the packet timestamps, which it needs to correct them when it
    // drops samples at the start.
    decoder->pkt_timebase = stream->time_base;
    check(avcodec_open2(decoder.get(), codec, nullptr), "open decoder");
    if (sampleRate <= 0) sampleRate = decoder->sample_rate;

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &decoder->ch_layout, decoder->sample_fmt,
                              decoder->sample_rate, 0, nullptr),
          "resampler options");
    std::unique_ptr<SwrContext, ResamplerDeleter> resampler(raw);
    check(swr_init(resampler.get()), "resampler");

    std::vector<float> samples;
    auto packet = ffmpeg::allocatePacket();
    auto frame = ffmpeg::allocateFrame();
    // Appends one frame's samples, resampled, to the result; a null source pulls out what the
    // resampler still holds. The vector first grows by an upper bound for the output and is then
    // cut back to the number actually produced, so no padding remains between frames.
    auto convert = [&](const AVFrame* source) {
        const int capacity = swr_get_out_samples(resampler.get(), source ? source->nb_samples : 0);
        if (capacity <= 0) return;
        const size_t offset = samples.size();
        samples.resize(offset + static_cast<size_t>(capacity));
        auto* out = reinterpret_cast<uint8_t*>(samples.data() + offset);
        const int converted = swr_convert(resampler.get(), &out, capacity,
                                          source ? const_cast<const uint8_t**>(source->extended_data) : nullptr,
                                          source ? source->nb_samples : 0);
        check(converted, "resample");
        samples.resize(offset + static_cast<size_t>(converted));
    };
    // Takes every frame the decoder has ready. EAGAIN means it needs another packet, EOF that the
    // flush is complete.
    auto receive = [&] {
        for (;;) {
            int status = avcodec_receive_frame(decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "decode");
            convert(frame.get());
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        int status = av_read_frame(input.get(), packet.get());
        if (status == AVERROR_EOF) break;
        check(status, "read");
        // Packets of other streams and those marked corrupt never reach the decoder, but they are
        // still unreferenced below, because the same packet object is filled again on the next
        // turn.
        if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
            check(avcodec_send_packet(decoder.get(), packet.get()), "send packet");
            receive();
        }
        av_packet_unref(packet.get());
    }
    // The order matters: the flush releases the decoder's delayed frames, receive passes them to
    // the resampler, and only then is the resampler emptied. Leaving out either step could lose
    // the end of the recording.
    check(avcodec_send_packet(decoder.get(), nullptr), "flush decoder");
    receive();
    convert(nullptr);
    return samples;
}

ProbedAudio probeWithFfprobe(const fs::path& path) {
    ProgramResult result = runProgram({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                       "-select_streams", "a:0", path.string()});
    if (result.exitCode != 0) throw std::runtime_error("ffprobe failed: " + result.standardError);
    // ffprobe prints durations, bit rates and sample rates as JSON strings but the channel count
    // as a number, hence the mixed conversions below.
    const auto json = nlohmann::json::parse(result.standardOutput);
    ProbedAudio probed;
    probed.formatName = json.at("format").at("format_name").get<std::string>();
    // A recording with no audio yet (a fragmented file's header alone) states no duration.
    if (json.at("format").contains("duration")) probed.duration = std::stod(json.at("format").at("duration").get<std::string>());
    if (json.at("format").contains("bit_rate")) probed.bitRate = std::stol(json.at("format").at("bit_rate").get<std::string>());
    const auto& streams = json.at("streams");
    if (streams.empty()) throw std::runtime_error("ffprobe found no audio stream in " + path.string());
    const auto& stream = streams.at(0);
    probed.codecName = stream.at("codec_name").get<std::string>();
    probed.profile = stream.value("profile", "");
    probed.sampleRate = std::stoi(stream.at("sample_rate").get<std::string>());
    probed.channels = stream.at("channels").get<int>();
    return probed;
}

// Hops from header to header without reading the contents: a first box of 28 bytes puts the next
// header at offset 28. A box that claims to reach past the end of the file is still listed and
// ends the walk, as do fewer than 8 leftover bytes.
std::vector<std::string> topLevelBoxes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path.string());
    const auto fileSize = static_cast<uint64_t>(fs::file_size(path));
    std::vector<std::string> boxes;
    uint64_t offset = 0;
    while (offset + 8 <= fileSize) {
        std::array<unsigned char, 16> header{};
        file.seekg(static_cast<std::streamoff>(offset));
        // Sixteen bytes cover the plain header and the optional 64-bit size. The read can come up
        // short only at the last box, since two headers need at least 16 bytes, so the failed
        // stream is not read again.
        file.read(reinterpret_cast<char*>(header.data()), 16);
        uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) | (uint64_t{header[2]} << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<const char*>(header.data() + 4), 4);
        // A size of 1 means that the real size follows the type as 64 bits; 0 means that the box
        // runs to the end of the file.
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        } else if (size == 0) {
            size = fileSize - offset;
        }
        // The size includes the 8-byte header, so anything smaller is invalid, and a zero would
        // keep the loop in place forever.
        if (size < 8) throw std::runtime_error("malformed box in " + path.string());
        offset += size;
    }
    return boxes;
}

namespace {

// The most significant byte comes first: 00 00 FA 00 gives 64000.
uint32_t bigEndian32(std::string_view bytes, size_t at) {
    if (at + 4 > bytes.size()) throw std::runtime_error("box cut short");
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The contents of the first box of `type` among the boxes that fill `bytes` after `skip` bytes.
std::string_view childBox(std::string_view bytes, const char* type, size_t skip = 0) {
    for (size_t at = skip; at + 8 <= bytes.size();) {
        const uint32_t size = bigEndian32(bytes, at);
        // Unlike in topLevelBoxes, the special sizes 0 and 1 count as malformed here. The returned
        // contents exclude the 8 header bytes.
        if (size < 8 || at + size > bytes.size()) throw std::runtime_error("malformed box");
        if (bytes.substr(at + 4, 4) == type) return bytes.substr(at + 8, size - 8);
        at += size;
    }
    throw std::runtime_error(std::string("no box ") + type);
}

// A descriptor of the elementary stream description: its tag, then its length in 7-bit groups.
std::string_view descriptor(std::string_view bytes, size_t at, unsigned char tag) {
    if (at >= bytes.size() || static_cast<unsigned char>(bytes[at]) != tag)
        throw std::runtime_error("unexpected descriptor");
    // Each length byte carries seven bits, and a set top bit says that another follows: 81 00
    // gives 1 * 128 + 0 = 128, and 80 80 80 22 gives 34.
    size_t length = 0;
    for (++at; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        length = (length << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) break;
    }
    if (at + length > bytes.size()) throw std::runtime_error("descriptor cut short");
    return bytes.substr(at, length);
}

}  // namespace

DeclaredBitRates declaredBitRates(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path.string());
    // Every view below points into this string, so it has to live until the rates are read.
    const std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string_view box = childBox(whole, "moov");
    // Each step narrows the view to the contents of the box just found, and the first match wins,
    // so this follows the first track.
    for (const char* type : {"trak", "mdia", "minf", "stbl"}) box = childBox(box, type);
    box = childBox(childBox(box, "stsd"), "mp4a", 8);  // past version, flags and the entry count
    box = childBox(box, "esds", 28);                   // past the audio sample entry's fields
    // Version and flags; the stream's descriptor: its id and flags (none set: nothing optional
    // follows); then the decoder's.
    const std::string_view stream = descriptor(box, 4, 0x03);
    if (stream.size() < 3 || stream[2] != 0) throw std::runtime_error("unexpected stream descriptor");
    // Offset 3 skips the two-byte id and the flags byte.
    const std::string_view decoder = descriptor(stream, 3, 0x04);
    // Object type, stream type and buffer size come before the two rates.
    return {bigEndian32(decoder, 5), bigEndian32(decoder, 9)};
}

}  // namespace orvane::testing
