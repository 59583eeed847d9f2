#include "platform/speech/FfmpegSpeechAudioReader.h"

#include <algorithm>
#include <deque>
#include <string>

#include "platform/audio/AudioMediaError.h"
#include "platform/audio/FfmpegHandles.h"
#include "platform/speech/SpeechEngineError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvane {

namespace {

std::string describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const std::string& what, int code) {
    throw SpeechEngineError(what + ": " + describe(code));
}

}  // namespace

struct FfmpegSpeechAudioReader::Decoder {
    int outputRate = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVChannelLayout inputLayout{};  // what the resampler reads
    int inputFormat = -1;
    int inputRate = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool inputEnded = false;   // no more packets; the decoder has been told
    bool decoderDrained = false;
    bool resamplerDrained = false;
    std::deque<int16_t> ready;

    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        av_channel_layout_uninit(&inputLayout);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    void open(const std::filesystem::path& path) {
        // Opened as every recording is: a local regular file only, never through a final link,
        // without waiting for a FIFO's writer.
        try {
            format = ffmpeg::openInput(path).release();
        } catch (const AudioMediaError& error) {
            fail(error.operation() == "open" ? "Cannot open audio file" : "Cannot read audio file", error.code());
        }
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex < 0) fail("No audio stream", streamIndex);
        codec = avcodec_alloc_context3(decoder);
        if (!codec) throw SpeechEngineError("Cannot allocate audio decoder");
        int status = avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar);
        if (status < 0) fail("Cannot configure audio decoder", status);
        status = avcodec_open2(codec, decoder, nullptr);
        if (status < 0) fail("Cannot open audio decoder", status);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw SpeechEngineError("Cannot allocate audio buffers");
    }

    // The resampler follows the frames that actually arrive: it is made from the first one and
    // made again, after handing over what it still holds, whenever a frame comes in another
    // layout, format or rate (a damaged or foreign file may change them part-way; reading a
    // frame with the old settings would read past its planes).
    void ensureResampler(const AVFrame& frame) {
        AVChannelLayout layout{};
        if (frame.ch_layout.nb_channels > 0 && frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_copy(&layout, &frame.ch_layout);
        } else {
            av_channel_layout_default(&layout, std::max(1, frame.ch_layout.nb_channels));
        }
        if (resampler && frame.format == inputFormat && frame.sample_rate == inputRate &&
            av_channel_layout_compare(&layout, &inputLayout) == 0) {
            av_channel_layout_uninit(&layout);
            return;
        }
        if (resampler) {
            convert(nullptr, 0);
            swr_free(&resampler);
        }
        av_channel_layout_uninit(&inputLayout);
        inputLayout = layout;  // takes over what `layout` holds
        inputFormat = frame.format;
        inputRate = frame.sample_rate;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int status = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, outputRate, &inputLayout,
                                         static_cast<AVSampleFormat>(inputFormat), inputRate, 0, nullptr);
        if (status < 0) fail("Cannot configure resampler", status);
        status = swr_init(resampler);
        if (status < 0) fail("Cannot start resampler", status);
    }

    void convert(const uint8_t** input, int inputSamples) {
        const int capacity = swr_get_out_samples(resampler, inputSamples);
        if (capacity <= 0) return;
        std::vector<int16_t> output(static_cast<size_t>(capacity));
        uint8_t* outputPlanes[] = {reinterpret_cast<uint8_t*>(output.data())};
        const int produced = swr_convert(resampler, outputPlanes, capacity, input, inputSamples);
        if (produced < 0) fail("Cannot resample audio", produced);
        ready.insert(ready.end(), output.begin(), output.begin() + produced);
    }

    // Moves decoded frames into `ready`; returns false when the decoder wants more input.
    bool receiveFrames() {
        for (;;) {
            const int status = avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN)) return false;
            if (status == AVERROR_EOF) {
                decoderDrained = true;
                return true;
            }
            if (status < 0) fail("Cannot decode audio", status);
            if (frame->nb_samples > 0) {
                ensureResampler(*frame);
                convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            }
            av_frame_unref(frame);
            if (!ready.empty()) return true;
        }
    }

    // Produces more samples into `ready`; returns false at the end of the audio.
    bool produce() {
        while (ready.empty()) {
            if (decoderDrained) {
                if (!resampler || resamplerDrained) return false;
                resamplerDrained = true;
                convert(nullptr, 0);  // what the resampler still holds
                continue;
            }
            if (receiveFrames()) continue;
            if (inputEnded) {
                // A decoder that asks for input after being told the end has nothing left.
                decoderDrained = true;
                continue;
            }
            const int status = av_read_frame(format, packet);
            if (status == AVERROR_EOF) {
                inputEnded = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (status < 0) fail("Cannot read audio file", status);
            if (packet->stream_index == streamIndex) {
                const int sent = avcodec_send_packet(codec, packet);
                // A damaged packet (the torn tail of an interrupted recording) is skipped.
                if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) fail("Cannot decode audio", sent);
            }
            av_packet_unref(packet);
        }
        return true;
    }
};

FfmpegSpeechAudioReader::FfmpegSpeechAudioReader(const std::filesystem::path& path, int sampleRate)
    : decoder_(std::make_unique<Decoder>()) {
    decoder_->outputRate = sampleRate;
    decoder_->open(path);
}

FfmpegSpeechAudioReader::~FfmpegSpeechAudioReader() = default;

int FfmpegSpeechAudioReader::sampleRate() const { return decoder_->outputRate; }

size_t FfmpegSpeechAudioReader::read(std::span<int16_t> buffer) {
    size_t written = 0;
    while (written < buffer.size() && decoder_->produce()) {
        auto& ready = decoder_->ready;
        const size_t count = std::min(buffer.size() - written, ready.size());
        std::copy_n(ready.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(written));
        ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count));
        written += count;
    }
    return written;
}

}  // namespace orvane
