// The recorder's cost. Encoding: one minute of speech through the AAC fragment writer, fed
// in 25 ms blocks, flushed to the disk every second. Live: the real recorder on a private
// sound server for 30 s, with the meter read 24 times a second as the controller does; the
// process's CPU time (all threads) per minute of audio, its share of one core, and how much
// the resident memory grew while recording; beside it, in the same window, the share of
// `parec | ffmpeg -c:a aac` recording the same source (the baseline). Two microphones:
//   /0  the test bed's virtual microphone with speech playing into it; this source hands the
//       client hundreds of tiny blocks a second, far more than a sound card does;
//   /1  a source that delivers in blocks on its own clock, as a sound card does (a tone).
//
//   bench_recorder_capture [benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceRecorder.h"
#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/PulseAudioRecorder.h"
#include "support/audio/AudioFixture.h"
#include "support/audio/AudioInspection.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"
#include "support/pulse/PrivatePulseAudio.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kRate = 24000;
constexpr size_t kBlock = kRate / 40;  // 25 ms

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_EncodeOneMinuteOfSpeech(benchmark::State& state) {
    const auto speech = orvane::testing::decodeAudioSamples(
        orvane::testing::cachedAudioFixture(orvane::testing::speechFixture(60)), kRate);
    for (auto _ : state) {
        orvane::testing::TemporaryDirectory directory;
        AacFragmentWriter writer(directory / "audio.m4a", {});
        writer.begin();
        for (size_t at = 0; at < speech.size(); at += kBlock)
            writer.write(speech.data() + at, std::min(kBlock, speech.size() - at));
        writer.finish();
    }
    state.counters["audio_s"] = static_cast<double>(speech.size()) / kRate;
}
BENCHMARK(BM_EncodeOneMinuteOfSpeech)->Unit(benchmark::kMillisecond);

void BM_LiveRecording(benchmark::State& state) {
    constexpr double kSeconds = 30;
    const bool soundCardLike = state.range(0) == 1;
    orvane::testing::PrivatePulseAudio server;
    orvane::testing::TemporaryDirectory directory;
    const fs::path sentence = directory / "sentence.wav", speech = directory / "speech.wav";
    if (soundCardLike) {
        orvane::testing::runProgram({"pactl", "load-module", "module-sine-source", "source_name=card", "rate=48000"});
        orvane::testing::runProgram({"pactl", "set-default-source", "card"});
    } else {
        orvane::testing::PrivatePulseAudio::writeSpeech(
            "The weather is nice today and I would like to go for a walk in the park.", sentence);
        orvane::testing::runProgram({"sox", sentence.string(), speech.string(), "repeat", "8"});
    }

    PulseAudioRecorderFactory factory([](std::function<void()>) {});
    for (auto _ : state) {
        const fs::path file = directory / "audio.m4a";
        const long residentBefore = residentKiB();
        auto recorder = factory.makeRecorder(file, {}, {});
        const double cpuBefore = cpuSeconds();
        if (!recorder->record()) {
            state.SkipWithError("record() failed");
            return;
        }
        if (!soundCardLike) server.startPlaying(speech);
        std::optional<orvane::bench::ReferenceRecorder> reference(std::in_place, directory / "reference.m4a");
        const double referenceBefore = reference->cpuSeconds();
        while (recorder->currentTime() < kSeconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 24));
            recorder->updateMeters();
            benchmark::DoNotOptimize(recorder->averagePower(0));
        }
        const long residentDuring = residentKiB();
        const double captured = recorder->currentTime();
        recorder->stop();
        const double cpu = cpuSeconds() - cpuBefore;
        const double referenceCpu = reference->cpuSeconds() - referenceBefore;
        reference.reset();
        state.counters["audio_s"] = captured;
        state.counters["cpu_s_per_audio_min"] = cpu / captured * 60;
        state.counters["core_share_pct"] = cpu / captured * 100;
        state.counters["parec_ffmpeg_share_pct"] = referenceCpu / captured * 100;
        state.counters["rss_growth_KiB"] = static_cast<double>(residentDuring - residentBefore);
        state.counters["file_KiB"] = static_cast<double>(fs::file_size(file)) / 1024;
        server.finishPlaying();
        fs::remove(file);
        fs::remove(directory / "reference.m4a");
    }
}
BENCHMARK(BM_LiveRecording)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
