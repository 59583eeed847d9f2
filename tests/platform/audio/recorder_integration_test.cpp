// The microphone recorder against the test bed's private sound server: what the virtual
// microphone hears ends up in the file in the recording format, the meter reads its level,
// and every end of a recording (stop, a lost server, destruction) leaves a finished file and
// at most one report on the main thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/MediaInfo.h"
#include "platform/audio/PulseAudioRecorder.h"
#include "support/audio/AudioInspection.h"
#include "support/audio/HeldPipe.h"
#include "support/audio/MainThreadLoop.h"
#include "support/common/CaughtError.h"
#include "support/common/TemporaryDirectory.h"
#include "support/pulse/PrivatePulseAudio.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::MainThreadLoop;
using testing::PrivatePulseAudio;
using testing::PrivatePulseAudioEnvironment;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new PrivatePulseAudioEnvironment);

// The encoder's priming and its last partly filled frame: what a file may hold beyond the
// samples captured.
constexpr double kEncoderSlack = 2048.0 / 24000;

struct ReceivedReport {
    AudioRecorderFinishReport report;
    bool onMainThread = false;
};

class RecorderIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        loop.drain();  // reports still queued would reach a test that is gone
        if (!server.serverRunning()) server.restartServer();
    }

    std::unique_ptr<AudioRecorder> makeRecorder(const fs::path& file, const AudioRecorderSettings& settings = {}) {
        return factory.makeRecorder(file, settings, [this](const AudioRecorderFinishReport& report) {
            reports.push_back({report, MainThreadLoop::onMainThread()});
        });
    }

    // Runs the main loop, a meter tick at a time, until the recorder has captured `seconds`.
    void recordFor(AudioRecorder& recorder, double seconds) {
        ASSERT_TRUE(loop.runUntil([&] { return recorder.currentTime() >= seconds; }));
    }

    PrivatePulseAudio& server = PrivatePulseAudioEnvironment::server();
    MainThreadLoop loop;
    PulseAudioRecorderFactory factory{loop.post()};
    std::vector<ReceivedReport> reports;
    testing::TemporaryDirectory directory;
};

TEST_F(RecorderIntegration, SpeechIsWrittenAsAacLcAt24kHzMonoIn64kbitFragmentedM4a) {
    const fs::path speech = directory / "speech.wav";
    PrivatePulseAudio::writeSpeech("Nothing is lost on the way. The audio goes to a durable outbox first.", speech);
    const fs::path file = directory / "audio.m4a";
    auto recorder = makeRecorder(file);

    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << "the file exists from creation on";
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder->record());
    server.playIntoMicrophone(speech);
    const double beforeStop = recorder->currentTime();
    recorder->stop();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // Once stopped, currentTime is the whole length: what the server had delivered is in it,
    // and never more than the time that passed (however late a busy machine read it).
    const double captured = recorder->currentTime();
    EXPECT_GE(captured, beforeStop);
    EXPECT_LE(captured, elapsed.count() + 0.05);
    ASSERT_EQ(reports.size(), 0u) << "the report is delivered later, on the main thread";
    loop.drain();

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report, (AudioRecorderFinishReport{recorder->id(), true}));
    EXPECT_TRUE(reports[0].onMainThread);

    const auto probed = testing::probeWithFfprobe(file);
    EXPECT_NE(probed.formatName.find("mp4"), std::string::npos) << probed.formatName;
    EXPECT_EQ(probed.codecName, "aac");
    EXPECT_EQ(probed.profile, "LC");
    EXPECT_EQ(probed.sampleRate, 24000);
    EXPECT_EQ(probed.channels, 1);
    EXPECT_NEAR(probed.duration, captured, kEncoderSlack + 0.01);
    EXPECT_NEAR(mediaDurationSeconds(file), captured, kEncoderSlack + 0.01);
    // Speech fills the bit budget; the container's share is small. FFmpeg's AAC encoder runs
    // up to about a third over its 64 kbit/s target on speech from the first moment to the last;
    // the band still tells 64 kbit/s from the 32 and 128 kbit/s settings around it.
    EXPECT_GT(probed.bitRate, 48000);
    EXPECT_LT(probed.bitRate, 96000);
    // The rate the encoder was set to, as the file states it: the band above cannot tell it from
    // the 48 and 56 kbit/s settings.
    const auto declared = testing::declaredBitRates(file);
    EXPECT_EQ(declared.average, 64000u);
    EXPECT_EQ(declared.maximum, 64000u);

    // Index first, then a fragment about every second.
    const auto boxes = testing::topLevelBoxes(file);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov");
    const auto fragments = std::count(boxes.begin(), boxes.end(), "moof");
    EXPECT_NEAR(static_cast<double>(fragments), captured, 1.5);

    // What the microphone heard is in the file: speech, not silence.
    const auto samples = testing::decodeAudioSamples(file);
    const float peak = *std::max_element(samples.begin(), samples.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_GT(std::fabs(peak), 0.2f);
}

// The file is encoded and written on a thread of its own: capture goes on while the disk holds
// the writes up, and once they flow again the file holds everything captured.
TEST_F(RecorderIntegration, CaptureGoesOnWhileTheFilesWritesAreHeldUp) {
    const fs::path file = directory / "audio.m4a";
    testing::HeldPipe pipe(file);
    auto recorder = makeRecorder(file);
    // A recorder stuck in a write (as one that encodes on the capture thread would be) can then
    // still be destroyed.
    struct FlowAtTheEnd {
        testing::HeldPipe& pipe;
        ~FlowAtTheEnd() { pipe.flow(); }
    } flowAtTheEnd{pipe};
    // A sound, so that each fragment is several kilobytes (one of silence is a few hundred bytes).
    const fs::path tone = directory / "tone.wav";
    PrivatePulseAudio::writeTone(440, 6.0, 0.5, tone);
    server.startPlaying(tone);
    ASSERT_TRUE(recorder->record());
    ASSERT_GT(pipe.unread(), 0) << "the header is written when the recording starts";
    // The first fragment is written after a second; that write waits from then on.
    recordFor(*recorder, 3.5);

    pipe.flow();
    recorder->stop();
    const fs::path received = directory / "received.m4a";
    std::ofstream(received, std::ios::binary) << pipe.received();
    server.finishPlaying();
    loop.drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].report.successfully);
    EXPECT_NEAR(mediaDurationSeconds(received), recorder->currentTime(), kEncoderSlack + 0.01);
}

// The level of what the microphone hears, as the controller's meter timer reads it: a reading
// about every 1/24 s while a sound plays. The table's levels follow from the tone's amplitude.
TEST_F(RecorderIntegration, MeterReadsTheLevelOfWhatTheMicrophoneHears) {
    struct Case {
        const char* name;
        double amplitude;  // of a 1 kHz tone; 0 plays nothing
        float expected;    // dBFS
        float tolerance;
    };
    const Case cases[] = {
        {"silence", 0, -160, 0},
        {"full-scale tone", 1.0, 0, 0.5},
        {"-20 dBFS tone", 0.1, -20, 0.5},
        {"-40 dBFS tone", 0.01, -40, 0.5},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto recorder = makeRecorder(directory / (std::string(row.name) + ".m4a"));
        EXPECT_EQ(recorder->averagePower(0), -160) << "no reading before the first update";
        ASSERT_TRUE(recorder->record());
        const fs::path tone = directory / "tone.wav";
        if (row.amplitude > 0) {
            PrivatePulseAudio::writeTone(1000, 3.0, row.amplitude, tone);
            server.startPlaying(tone);
        }
        // The readings over the tone's three seconds. Most fall wholly inside the tone. Those at
        // its edges read lower, and so do those over a gap a starved player left in it on a
        // loaded machine; one over a handful of samples can read up to 3 dB off a whole
        // cycle's level. So the tone's level is the upper quartile of what was heard.
        std::vector<float> readings;
        const double until = recorder->currentTime() + 3.5;
        while (recorder->currentTime() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 24));
            recorder->updateMeters();
            readings.push_back(recorder->averagePower(0));
        }
        server.finishPlaying();
        recorder->stop();
        std::vector<float> heard;
        std::copy_if(readings.begin(), readings.end(), std::back_inserter(heard), [](float r) { return r > -100; });
        if (row.amplitude == 0) {
            EXPECT_TRUE(heard.empty()) << heard.size() << " readings above silence";
        } else {
            ASSERT_GE(heard.size(), 36u) << "three seconds of tone give about 72 readings";
            const auto quartile = heard.begin() + heard.size() * 3 / 4;
            std::nth_element(heard.begin(), quartile, heard.end());
            EXPECT_NEAR(*quartile, row.expected, row.tolerance);
        }
        EXPECT_EQ(recorder->averagePower(1), -160) << "a mono recording has no second channel";
    }
}

TEST_F(RecorderIntegration, LostServerEndsTheRecordingOnceOnTheMainThreadWithAReadableFile) {
    const fs::path file = directory / "audio.m4a";
    auto recorder = makeRecorder(file);
    ASSERT_TRUE(recorder->record());
    recordFor(*recorder, 2.5);

    server.killServer();
    ASSERT_TRUE(loop.runUntil([&] { return !reports.empty(); }));
    const double captured = recorder->currentTime();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report, (AudioRecorderFinishReport{recorder->id(), false}));
    EXPECT_TRUE(reports[0].onMainThread);

    // A stop after the end reports nothing more.
    recorder->stop();
    loop.drain();
    EXPECT_EQ(reports.size(), 1u);

    const auto probed = testing::probeWithFfprobe(file);
    EXPECT_EQ(probed.codecName, "aac");
    EXPECT_NEAR(mediaDurationSeconds(file), captured, kEncoderSlack + 0.01) << "the file was finished, not cut";
}

TEST_F(RecorderIntegration, RecordAnswersFalseWithoutASoundServer) {
    server.killServer();
    auto recorder = makeRecorder(directory / "audio.m4a");
    EXPECT_FALSE(recorder->record());
    recorder->stop();
    loop.drain();
    EXPECT_TRUE(reports.empty()) << "a recording that never began does not finish";
}

TEST_F(RecorderIntegration, DestroyingARecordingRecorderFinishesTheFileWithoutAReport) {
    const fs::path file = directory / "audio.m4a";
    double captured = 0;
    {
        auto recorder = makeRecorder(file);
        ASSERT_TRUE(recorder->record());
        recordFor(*recorder, 1.5);
        captured = recorder->currentTime();
    }
    loop.drain();
    EXPECT_TRUE(reports.empty());
    EXPECT_NEAR(mediaDurationSeconds(file), captured, 0.1 + kEncoderSlack);
}

TEST_F(RecorderIntegration, EveryRecorderHasItsOwnId) {
    auto first = makeRecorder(directory / "a.m4a");
    auto second = makeRecorder(directory / "b.m4a");
    EXPECT_NE(first->id(), second->id());
}

TEST_F(RecorderIntegration, CreationFailsForSettingsItCannotWriteAndFilesItCannotCreate) {
    AudioRecorderSettings stereo;
    stereo.channels = 2;
    AudioRecorderSettings otherFormat;
    otherFormat.formatId = 0x6C70636D;  // linear PCM
    fs::create_directory(directory / "folder");
    fs::create_symlink(directory / "elsewhere.m4a", directory / "link.m4a");

    struct Case {
        const char* name;
        fs::path file;
        AudioRecorderSettings settings;
        AudioRecorderError::Kind kind;
    };
    const Case cases[] = {
        {"two channels", directory / "a.m4a", stereo, AudioRecorderError::Kind::unsupportedSettings},
        {"not AAC", directory / "b.m4a", otherFormat, AudioRecorderError::Kind::unsupportedSettings},
        {"missing folder", directory / "missing" / "audio.m4a", {}, AudioRecorderError::Kind::fileCreation},
        {"a folder", directory / "folder", {}, AudioRecorderError::Kind::fileCreation},
        {"a symbolic link", directory / "link.m4a", {}, AudioRecorderError::Kind::fileCreation},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto error = testing::caught<AudioRecorderError>([&] { makeRecorder(row.file, row.settings); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
    }
    EXPECT_FALSE(fs::exists(directory / "elsewhere.m4a")) << "nothing was written through the link";
}

}  // namespace
}  // namespace orvane
