// On-device transcription of a 30-second and a 5-minute recording in the recorder's format
// (real speech from pocketsphinx-testdata, repeated to length), through the speech adapter
// and the pocketsphinx engine. The real-time factor is transcription time over audio length.
// Afterwards each recording is transcribed once in a fresh process, whose own peak resident
// memory it reports itself (the kernel's figure for a spawned child includes the peak of this
// process, which has run the benchmarks by then).
//
//   bench_ondevice_transcription [benchmark flags]
//   bench_ondevice_transcription --transcribe-once <recording>   (the measured child)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"
#include "support/ondevice/RecorderAudioFixtures.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

const fs::path kLibriVox = "/usr/share/pocketsphinx/test/data/librivox";

struct Recordings {
    orvane::testing::TemporaryDirectory directory;
    std::map<int, fs::path> bySeconds;
};

Recordings& recordings() {
    static Recordings* shared = [] {
        auto* r = new Recordings;
        // The five LibriVox clips end to end (about 29 s), looped to each length.
        std::vector<std::string> join;
        std::string filter;
        int index = 0;
        for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
            join.insert(join.end(), {"-i", (kLibriVox / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav")).string()});
            filter += "[" + std::to_string(index++) + ":a]";
        }
        filter += "concat=n=5:v=0:a=1";
        join.insert(join.end(), {"-filter_complex", filter});
        const fs::path speech = r->directory / "speech.m4a";
        orvane::testing::encodeRecorderM4a(join, speech);
        for (int seconds : {30, 300}) {
            const fs::path path = r->directory / ("speech-" + std::to_string(seconds) + "s.m4a");
            orvane::testing::encodeRecorderM4a(
                {"-stream_loop", "-1", "-i", speech.string(), "-t", std::to_string(seconds)}, path);
            r->bySeconds[seconds] = path;
        }
        return r;
    }();
    return *shared;
}

void Transcription(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const fs::path recording = recordings().bySeconds.at(seconds);
    OnDeviceSpeechAdapter adapter(std::make_shared<PocketsphinxSpeechEngine>(), SystemClock::shared());
    size_t characters = 0;
    double transcribing = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const LocalSpeechTranscription result = adapter.transcribe(recording, "en_US");
        transcribing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        characters = result.text.size();
        benchmark::DoNotOptimize(characters);
    }
    state.counters["audio_s"] = seconds;
    // Seconds of transcription per second of audio, averaged over the iterations.
    state.counters["real_time_factor"] = transcribing / static_cast<double>(state.iterations()) / seconds;
    state.counters["transcript_chars"] = static_cast<double>(characters);
}
BENCHMARK(Transcription)->Arg(30)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Transcription)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int transcribeOnce(const char* path) {
    OnDeviceSpeechAdapter adapter(std::make_shared<PocketsphinxSpeechEngine>(), SystemClock::shared());
    try {
        adapter.transcribe(path, "en_US");
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << orvane::testing::ownPeakResidentKiB();
    return 0;
}

// Peak resident memory, in MiB, of a fresh process that transcribes `recording` once.
double childPeakMiB(const char* self, const fs::path& recording) {
    const auto child = orvane::testing::runProgram({self, "--transcribe-once", recording.string()});
    long peakKiB = -1;
    if (child.exitCode != 0 || !(std::istringstream(child.standardOutput) >> peakKiB) || peakKiB < 0) return -1;
    return static_cast<double>(peakKiB) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--transcribe-once") == 0) return transcribeOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [seconds, path] : recordings().bySeconds)
        std::cout << "peak resident memory, one transcription of " << seconds << " s: " << childPeakMiB(argv[0], path)
                  << " MiB\n";
    return 0;
}
