/*
 * Synthesises recordings sample by sample, encodes them as AAC in M4A and keeps the results in a
 * cache folder. A recipe is turned into a function from sample index to amplitude; the encoding
 * loop fills frames from it, and after each frame the finished packets are moved to the muxer. The
 * cached path wraps that writer, so a recording is encoded only when no file with the recipe's
 * name exists. FFmpeg failures become exceptions carrying the name of the failed step. The silent
 * WAV writer is separate and uses no FFmpeg.
 */
#include "support/audio/AudioFixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/Uuid.h"
#include "platform/audio/FfmpegHandles.h"
#include "support/audio/AudioInspection.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// Raised whenever the generator's output changes, so stale cached files are not reused.
constexpr int kGeneratorVersion = 2;

// FFmpeg reports errors as negative numbers, so zero and positive results pass through.
void check(int status, const char* what) {
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        throw std::runtime_error(std::string("audio fixture: ") + what + ": " + text);
    }
}

// One repetition of the spoken text at the fixture's rate, followed by a short pause.
std::vector<float> speechLoop(const std::string& text) {
    TemporaryDirectory directory;
    const fs::path wave = directory / "speech.wav";
    // The "--" ends the options, so a text that starts with a dash is still spoken instead of
    // being parsed.
    ProgramResult result = runProgram({"espeak-ng", "-w", wave.string(), "--", text});
    if (result.exitCode != 0) throw std::runtime_error("espeak-ng failed: " + result.standardError);
    std::vector<float> samples = decodeAudioSamples(wave, kFixtureSampleRate);
    if (samples.empty()) throw std::runtime_error("espeak-ng produced no audio");
    // Appends 24000 * 3 / 10 = 7200 zero samples, 0.3 seconds, so that repetitions do not run
    // together.
    samples.resize(samples.size() + kFixtureSampleRate * 3 / 10, 0.0f);
    return samples;
}

std::function<float(int64_t)> signalOf(const AudioFixtureRecipe& recipe) {
    switch (recipe.signal) {
        case AudioFixtureSignal::tone: {
            // The phase advance per sample in radians: 440 Hz at 24000 Hz gives about 0.115, or
            // some 54.5 samples per period.
            const double step = 2 * M_PI * recipe.toneFrequency / kFixtureSampleRate;
            return [step](int64_t i) { return static_cast<float>(0.5 * std::sin(step * static_cast<double>(i))); };
        }
        case AudioFixtureSignal::silence:
            return [](int64_t) { return 0.0f; };
        case AudioFixtureSignal::speech: {
            // Speech is synthesised once, here, and the returned function only reads it. The
            // shared pointer keeps the samples alive and lets copies of the function share them.
            // The index wraps at the loop's length, which cannot be zero because speechLoop
            // rejects empty audio.
            auto loop = std::make_shared<std::vector<float>>(speechLoop(recipe.speechText));
            return [loop](int64_t i) { return (*loop)[static_cast<size_t>(i) % loop->size()]; };
        }
    }
    throw std::logic_error("unknown fixture signal");
}

// Moves every packet the encoder has ready into the file. EAGAIN means it wants another frame
// first, and EOF means a flush has completed; both are normal ends. The packet can be reused on
// each turn because av_interleaved_write_frame takes over its reference and leaves it blank.
void drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    for (;;) {
        int status = avcodec_receive_packet(encoder, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        check(status, "encode");
        // The encoder stamps packets in units of 1/24000 second, while the muxer may have chosen
        // another unit for the stream when it wrote the header.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(output, packet), "write packet");
    }
}

}  // namespace

std::string AudioFixtureRecipe::cacheName() const {
    const char* signalName = signal == AudioFixtureSignal::tone ? "tone" : signal == AudioFixtureSignal::silence ? "silence" : "speech";
    char name[160];
    // The default recipe gives "v2-tone-10.000s-indexed-440.0Hz-", then the hash of the speech
    // text in hexadecimal and ".m4a". Frequency and text are part of the name for every signal,
    // even one that ignores them.
    std::snprintf(name, sizeof name, "v%d-%s-%.3fs-%s-%.1fHz-%zx.m4a", kGeneratorVersion, signalName, durationSeconds,
                  layout == AudioFixtureLayout::fragmented ? "fragmented" : "indexed", toneFrequency,
                  std::hash<std::string>{}(speechText));
    return name;
}

void writeAudioFixture(const fs::path& destination, const AudioFixtureRecipe& recipe) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // durations.
    if (!(recipe.durationSeconds > 0)) throw std::invalid_argument("fixture duration must be positive");
    // Built before the output is opened, so a failure of espeak-ng leaves no file behind.
    const auto signal = signalOf(recipe);

    ffmpeg::silenceLibraryLogging();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) throw std::runtime_error("no AAC encoder");
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = kFixtureSampleRate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->bit_rate = kFixtureBitRate;
    encoder->profile = FF_PROFILE_AAC_LOW;
    encoder->time_base = AVRational{1, kFixtureSampleRate};

    ffmpeg::OutputFormat output;
    {
        AVFormatContext* raw = nullptr;
        const std::string url = ffmpeg::fileUrl(destination);
        check(avformat_alloc_output_context2(&raw, av_guess_format("ipod", nullptr, nullptr), nullptr, url.c_str()),
              "create output");
        output.reset(raw);
    }
    // Must be set before the encoder is opened: MP4 keeps the decoder configuration in its index,
    // so the encoder has to hand it over separately instead of placing it in the packets.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Without noise substitution a decoder's output depends on the packets alone, so an
    // exported range decodes to exactly the recording's samples.
    AVDictionary* encoderOptions = nullptr;
    av_dict_set(&encoderOptions, "aac_pns", "0", 0);
    int opened = avcodec_open2(encoder.get(), codec, &encoderOptions);
    // Freed before the status is checked, since check may throw and the dictionary has no owner
    // that would release it.
    av_dict_free(&encoderOptions);
    check(opened, "open encoder");

    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) throw std::bad_alloc();
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "stream parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&output->pb, output->url, AVIO_FLAG_WRITE), "open file");
    AVDictionary* options = nullptr;
    if (recipe.layout == AudioFixtureLayout::fragmented) {
        av_dict_set(&options, "movflags", "+empty_moov+default_base_moof+frag_keyframe", 0);
        // In microseconds, so one fragment per second.
        av_dict_set(&options, "frag_duration", "1000000", 0);
    }
    int status = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    check(status, "write header");

    auto frame = ffmpeg::allocateFrame();
    auto packet = ffmpeg::allocatePacket();
    const int64_t total = std::llround(recipe.durationSeconds * kFixtureSampleRate);
    for (int64_t done = 0; done < total;) {
        // Only the last frame may be short. With 1024 samples per frame, 10 seconds are 240000
        // samples: 234 full frames, then one of 384.
        const int count = static_cast<int>(std::min<int64_t>(encoder->frame_size, total - done));
        // Unreferencing clears the fields as well as the buffer, so they are set again on each
        // turn. The encoder may still hold the previous buffer, which is why a new one is
        // allocated. Format, sample count and layout must be in place before av_frame_get_buffer,
        // which sizes the buffer from them.
        av_frame_unref(frame.get());
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        frame->nb_samples = count;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "frame layout");
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        auto* samples = reinterpret_cast<float*>(frame->data[0]);
        for (int i = 0; i < count; ++i) samples[i] = signal(done + i);
        // The time base is one sample, so the index of the frame's first sample is its timestamp.
        frame->pts = done;
        check(avcodec_send_frame(encoder.get(), frame.get()), "send frame");
        drain(encoder.get(), output.get(), stream, packet.get());
        done += count;
    }
    // A null frame tells the encoder that no more input comes; the drain that follows then runs
    // until EOF and collects the delayed packets. Both must precede the trailer, which completes
    // the file.
    check(avcodec_send_frame(encoder.get(), nullptr), "flush encoder");
    drain(encoder.get(), output.get(), stream, packet.get());
    check(av_write_trailer(output.get()), "write trailer");
    check(avio_closep(&output->pb), "close file");
}

fs::path cachedAudioFixture(const AudioFixtureRecipe& recipe) {
    const fs::path folder = ORVANE_AUDIO_FIXTURE_CACHE_DIR;
    fs::create_directories(folder);
    const fs::path path = folder / recipe.cacheName();
    if (fs::exists(path)) return path;
    // Parallel test processes may build the same file; each renames its own whole copy.
    const fs::path temporary = folder / (Uuid::random().lowerString() + ".tmp.m4a");
    try {
        writeAudioFixture(temporary, recipe);
        // Source and target share a folder, so the rename stays within one file system and other
        // processes see either no file or a complete one.
        fs::rename(temporary, path);
    } catch (...) {
        std::error_code ignored;
        // The overload with an error code does not throw on failure, so the original exception is
        // the one that reaches the caller.
        fs::remove(temporary, ignored);
        throw;
    }
    return path;
}

fs::path copyAudioFixture(const AudioFixtureRecipe& recipe, const fs::path& destination) {
    fs::copy_file(cachedAudioFixture(recipe), destination, fs::copy_options::overwrite_existing);
    return destination;
}

AudioFixtureRecipe speechFixture(double seconds, AudioFixtureLayout layout) {
    AudioFixtureRecipe recipe;
    recipe.durationSeconds = seconds;
    recipe.signal = AudioFixtureSignal::speech;
    recipe.layout = layout;
    return recipe;
}

void writeSilentWave(const fs::path& path, int seconds, uint32_t sampleRate) {
    // Two bytes per sample: one second at 24000 Hz is 48000 bytes, and the RIFF size below becomes
    // 48036. The 36 covers "WAVE" (4), the format chunk (24) and the data chunk's header (8).
    const uint32_t bytes = sampleRate * 2 * static_cast<uint32_t>(seconds);
    std::ofstream file(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file << "RIFF";
    u32(36 + bytes);
    file << "WAVEfmt ";
    // Chunk length, PCM format, one channel, sample rate, bytes per second, bytes per sample
    // frame, bits per sample.
    u32(16), u16(1), u16(1), u32(sampleRate), u32(sampleRate * 2), u16(2), u16(16);
    file << "data";
    u32(bytes);
    file << std::string(bytes, '\0');
    // Stream errors stick, so this one test also catches a failed open or an earlier failed write.
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace orvane::testing
