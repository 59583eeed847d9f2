// The private sound server of the test bed: what plays to its speakers can be heard on their
// monitor, what plays into its microphone feed reaches a client recording from the default
// source, with its shape intact, and a server just started feeds its microphone at once.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/audio/AudioInspection.h"
#include "support/common/TemporaryDirectory.h"
#include "support/pulse/PrivatePulseAudio.h"

using namespace orvane::testing;

namespace {

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new PrivatePulseAudioEnvironment);

constexpr int kRate = 24000;
constexpr size_t kBlock = kRate / 50;  // 20 ms

struct SimpleDeleter {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};

// A recording client of the server, reading mono float samples at 24 000 Hz from `source`
// (nullptr: the default source).
class Capture {
public:
    explicit Capture(const char* source) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(kBlock * sizeof(float));
        int error = 0;
        stream_.reset(pa_simple_new(nullptr, "test-bed", PA_STREAM_RECORD, source, "capture", &spec, nullptr,
                                    &attributes, &error));
        if (!stream_) throw std::runtime_error(std::string("cannot record: ") + pa_strerror(error));
    }

    std::vector<float> block() {
        std::vector<float> samples(kBlock);
        int error = 0;
        if (pa_simple_read(stream_.get(), samples.data(), samples.size() * sizeof(float), &error) < 0)
            throw std::runtime_error(std::string("read failed: ") + pa_strerror(error));
        return samples;
    }

    // Reads until a sound has come and gone: blocks above `threshold` RMS, then half a second
    // below it. Gives up after `limitSeconds` of audio.
    std::vector<float> soundEvent(double threshold, double limitSeconds) {
        std::vector<float> all;
        bool heard = false;
        size_t quietBlocks = 0;
        for (size_t blocks = 0; blocks < static_cast<size_t>(limitSeconds * 50); ++blocks) {
            auto samples = block();
            const bool loud = rms(samples) > threshold;
            heard = heard || loud;
            quietBlocks = loud ? 0 : quietBlocks + 1;
            all.insert(all.end(), samples.begin(), samples.end());
            if (heard && quietBlocks >= 25) return all;
        }
        throw std::runtime_error("no complete sound within the limit");
    }

    static double rms(const std::vector<float>& samples, size_t from = 0, size_t count = SIZE_MAX) {
        count = std::min(count, samples.size() - from);
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) sum += double(samples[i]) * samples[i];
        return count ? std::sqrt(sum / double(count)) : 0;
    }

private:
    std::unique_ptr<pa_simple, SimpleDeleter> stream_;
};

// RMS of consecutive 10 ms frames.
std::vector<double> envelope(const std::vector<float>& samples, int rate) {
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<double> result;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) result.push_back(Capture::rms(samples, at, frame));
    return result;
}

// The best Pearson correlation of `heard` against `spoken` over every shift of `heard`.
double bestCorrelation(const std::vector<double>& spoken, const std::vector<double>& heard) {
    double best = -1;
    for (size_t shift = 0; shift + spoken.size() <= heard.size(); ++shift) {
        const size_t n = spoken.size();
        const double meanA = std::accumulate(spoken.begin(), spoken.end(), 0.0) / double(n);
        const double meanB = std::accumulate(heard.begin() + long(shift), heard.begin() + long(shift + n), 0.0) / double(n);
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = spoken[i] - meanA, b = heard[shift + i] - meanB;
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

class PulseTestBed : public ::testing::Test {
protected:
    PrivatePulseAudio& server = PrivatePulseAudioEnvironment::server();
    TemporaryDirectory directory;
};

}  // namespace

TEST_F(PulseTestBed, ToneToTheSpeakersIsHeardOnTheirMonitor) {
    const auto tone = directory / "tone.wav";
    PrivatePulseAudio::writeTone(1000, 1.5, 0.5, tone);

    Capture monitor(PrivatePulseAudio::kPlaybackMonitor);
    server.startPlaying(tone, PrivatePulseAudio::kPlaybackSink);
    const auto heard = monitor.soundEvent(0.05, 10);
    server.finishPlaying();

    // Within the loud part: the tone's level (0.5 peak is 0.354 RMS) and its pitch, counted by
    // rising zero crossings over a whole second.
    auto first = std::find_if(heard.begin(), heard.end(), [](float s) { return std::fabs(s) > 0.25f; });
    ASSERT_NE(first, heard.end());
    const size_t start = size_t(first - heard.begin()) + kRate / 10;
    ASSERT_GE(heard.size(), start + kRate);
    EXPECT_NEAR(Capture::rms(heard, start, kRate), 0.354, 0.02);
    int crossings = 0;
    for (size_t i = start + 1; i < start + kRate; ++i) crossings += heard[i - 1] < 0 && heard[i] >= 0;
    EXPECT_NEAR(crossings, 1000, 3);
}

TEST_F(PulseTestBed, SpeechIntoTheMicrophoneFeedIsReadFromTheDefaultSource) {
    const auto speech = directory / "speech.wav";
    PrivatePulseAudio::writeSpeech("The quick brown fox jumps over the lazy dog.", speech);
    const auto spoken = decodeAudioSamples(speech, kRate);

    Capture microphone(nullptr);
    // Silence flows from the microphone while nothing plays: blocks arrive before the speech.
    EXPECT_LT(Capture::rms(microphone.block()), 1e-4);
    server.startPlaying(speech);
    const auto heard = microphone.soundEvent(0.01, 15);
    server.finishPlaying();

    // The words' rhythm survives the trip: the loudness envelopes line up almost exactly.
    EXPECT_GT(bestCorrelation(envelope(spoken, kRate), envelope(heard, kRate)), 0.95);
    EXPECT_NEAR(Capture::rms(heard), Capture::rms(spoken), 0.5 * Capture::rms(spoken));
}

// The server's own word on the microphone's feed right after it is handed out: it holds no more
// than a small block of audio ahead of now. An idle null sink renders two-second blocks; a
// feed still in one keeps every recording opened in it silent until the block ends.
TEST_F(PulseTestBed, AServerJustStartedFeedsTheMicrophoneInSmallBlocks) {
    server.restartServer();
    std::unique_ptr<FILE, int (*)(FILE*)> sinks(popen("pactl list sinks", "r"), pclose);
    ASSERT_TRUE(sinks);
    std::string text;
    char buffer[4096];
    while (const size_t n = fread(buffer, 1, sizeof buffer, sinks.get())) text.append(buffer, n);
    const auto feed = text.find(std::string("Name: ") + PrivatePulseAudio::kMicrophoneFeed + "\n");
    ASSERT_NE(feed, std::string::npos) << text;
    const auto latency = text.find("Latency: ", feed);
    ASSERT_NE(latency, std::string::npos) << text;
    const long microseconds = std::stol(text.substr(latency + 9));
    EXPECT_LT(microseconds, 100'000) << text.substr(feed, 600);
}
