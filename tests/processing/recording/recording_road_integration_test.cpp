// What the recorder writes is what the processing road reads: speech recorded from the
// virtual microphone is recognised after the chunker and the on-device transcription, and a
// recorder process killed at any moment leaves a file both read, holding all but at most the
// last fragment of what it had captured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>

#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/MediaInfo.h"
#include "platform/audio/PulseAudioRecorder.h"
#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/chunker/AudioChunker.h"
#include "processing/chunker/AudioChunkerError.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "support/audio/AudioInspection.h"
#include "support/audio/MainThreadLoop.h"
#include "support/common/CaughtError.h"
#include "support/common/TemporaryDirectory.h"
#include "support/pulse/PrivatePulseAudio.h"
#include "support/common/WordRecall.h"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::MainThreadLoop;
using testing::PrivatePulseAudio;
using testing::PrivatePulseAudioEnvironment;
using testing::recall;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new PrivatePulseAudioEnvironment);

// What a file may miss of what was captured when the process dies: the fragment being
// gathered, the encoder's two frames of delay and the server's blocks being read (25 ms each,
// at times two at once).
constexpr double kFragmentLoss = AacFragmentWriter::kFragmentSeconds + 2048.0 / 24000 + 0.05;

class RecordingRoad : public ::testing::Test {
protected:
    PrivatePulseAudio& server = PrivatePulseAudioEnvironment::server();
    MainThreadLoop loop;
    testing::TemporaryDirectory directory;
};

TEST_F(RecordingRoad, RecordedSpeechIsRecognisedAfterTheChunkerAndOnDeviceTranscription) {
    const std::string sentence = "The weather is nice today and I would like to go for a walk in the park.";
    const fs::path speech = directory / "speech.wav";
    PrivatePulseAudio::writeSpeech(sentence, speech);
    const fs::path file = directory / "audio.m4a";
    {
        PulseAudioRecorderFactory factory(loop.post());
        auto recorder = factory.makeRecorder(file, {}, {});
        ASSERT_TRUE(recorder->record());
        server.playIntoMicrophone(speech);
        recorder->stop();
    }
    loop.drain();

    const auto chunks = AudioChunker().chunks(file);
    ASSERT_EQ(chunks, std::vector<fs::path>{file}) << "a short recording goes up whole";
    OnDeviceSpeechAdapter adapter(std::make_shared<PocketsphinxSpeechEngine>(), SystemClock::shared());
    const auto transcript = adapter.transcribe(chunks[0], "en_US").text;
    EXPECT_GE(recall(sentence, transcript), 0.5) << transcript;
}

// A recorder process that prints the seconds it has captured, killed when it passes `target`.
struct KilledRecording {
    double lastReported = 0;
};

KilledRecording recordAndKill(const fs::path& file, double target) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string probe = ORVANE_RECORDER_KILL_PROBE;
    std::string path = file.string();
    char* argv[] = {probe.data(), path.data(), nullptr};
    pid_t pid = -1;
    const int status = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (status != 0) throw std::runtime_error("cannot start the recorder probe");

    KilledRecording result;
    FILE* lines = fdopen(out[0], "r");
    double seconds = 0;
    while (std::fscanf(lines, "%lf", &seconds) == 1) {
        result.lastReported = seconds;
        if (seconds >= target) break;
    }
    kill(pid, SIGKILL);
    int exit = 0;
    waitpid(pid, &exit, 0);
    std::fclose(lines);
    if (!WIFSIGNALED(exit)) throw std::runtime_error("the recorder probe ended before it was killed");
    return result;
}

TEST_F(RecordingRoad, ARecorderKilledAtAnyMomentLeavesAReadableFileWithinOneFragment) {
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, 5.0);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int empty = 0;
    double largestLoss = 0;
    for (int run = 0; run < 16; ++run) {
        const double target = moment(random);
        SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(target) + " s");
        const fs::path file = directory / ("killed-" + std::to_string(run) + ".m4a");
        const KilledRecording killed = recordAndKill(file, target);

        const double duration = mediaDurationSeconds(file);
        largestLoss = std::max(largestLoss, killed.lastReported - duration);
        EXPECT_GE(duration, killed.lastReported - kFragmentLoss);
        EXPECT_LE(duration, killed.lastReported + 0.5);
        if (killed.lastReported > kFragmentLoss) {
            EXPECT_GT(duration, 0) << "more than a fragment was captured";
        }

        const auto probed = testing::probeWithFfprobe(file);
        EXPECT_EQ(probed.codecName, "aac");
        EXPECT_EQ(probed.sampleRate, 24000);
        if (duration > 0) {
            EXPECT_EQ(AudioChunker().chunks(file), std::vector<fs::path>{file});
            // Every sample the file claims is there to decode.
            EXPECT_NEAR(static_cast<double>(testing::decodeAudioSamples(file).size()) / 24000, duration, 0.05);
        } else {
            // Killed within its first fragment: the chunker reads an empty recording as one.
            const auto error = testing::caught<AudioChunkerError>([&] { AudioChunker().chunks(file); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), AudioChunkerError::Case::invalidDuration);
            ++empty;
        }
    }
    std::printf("%d of 16 recordings were killed within their first fragment; largest loss %.3f s\n", empty,
                largestLoss);
}

}  // namespace
}  // namespace orvane
