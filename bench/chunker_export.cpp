// Chunking 10-minute and 60-minute recordings (benchmark argument: seconds) with the chunker, in
// both orders within one process (a long recording after a short one, and the other way round,
// as a long-running application meets them), beside the same cuts made by the ffmpeg
// command-line tool with stream copy, one process per chunk. Afterwards the peak resident
// memory of a fresh process that chunks each recording once is reported, as the child measures
// it itself (the kernel's figure for a spawned child includes the parent's peak). The ffmpeg
// figure is the kernel's and overstates it in the same way.
//
//   bench_chunker_export [benchmark flags]
//   bench_chunker_export --chunk-once <recording>   (the measured child)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "processing/chunker/AudioChunker.h"
#include "support/audio/AudioFixture.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"

namespace fs = std::filesystem;
using orvane::AudioChunker;
using orvane::MediaTime;
namespace testing = orvane::testing;

namespace {

struct Recordings {
    testing::TemporaryDirectory directory;
    std::map<int, fs::path> bySeconds;
};

Recordings& recordings() {
    static Recordings* shared = [] {
        auto* r = new Recordings;
        // 30 s is uploaded whole: its run shows the process's footprint without any export.
        for (int length : {30, 600, 3600}) {
            testing::AudioFixtureRecipe recipe;
            recipe.durationSeconds = length;
            recipe.signal = testing::AudioFixtureSignal::speech;
            const fs::path job = r->directory / (std::to_string(length) + "s");
            fs::create_directories(job);
            r->bySeconds[length] = testing::copyAudioFixture(recipe, job / "audio.m4a");
        }
        return r;
    }();
    return *shared;
}

std::string seconds(const MediaTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", time.seconds());
    return text;
}

void BM_Chunker(benchmark::State& state) {
    const fs::path recording = recordings().bySeconds.at(static_cast<int>(state.range(0)));
    const fs::path folder = recording.parent_path() / AudioChunker::kFolderName;
    AudioChunker chunker;
    size_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        count = chunker.chunks(recording).size();
    }
    state.counters["chunks"] = static_cast<double>(count);
}

void BM_FfmpegCommandLine(benchmark::State& state) {
    const fs::path recording = recordings().bySeconds.at(static_cast<int>(state.range(0)));
    const double duration = [&] {
        const auto result = testing::runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                 "default=noprint_wrappers=1:nokey=1", recording.string()});
        return std::stod(result.standardOutput);
    }();
    const auto plan = AudioChunker::chunkRanges(duration, AudioChunker::chunkDuration(fs::file_size(recording), duration));
    const fs::path folder = recording.parent_path() / "cli-chunks";
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directory(folder);
        state.ResumeTiming();
        for (size_t i = 0; i < plan.size(); ++i) {
            const auto start = MediaTime::fromSeconds(plan[i].start, AudioChunker::kExportTimescale);
            const auto length = MediaTime::fromSeconds(plan[i].length, AudioChunker::kExportTimescale);
            const auto result = testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", seconds(start), "-t",
                                                     seconds(length), "-i", recording.string(), "-c", "copy", "-movflags",
                                                     "+faststart", (folder / AudioChunker::chunkFileName(i)).string()});
            if (result.exitCode != 0) {
                state.SkipWithError(("ffmpeg failed: " + result.standardError).c_str());
                return;
            }
            peakKiB = std::max(peakKiB, result.peakResidentKiB);
        }
    }
    state.counters["chunks"] = static_cast<double>(plan.size());
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
}

// Both orders: "short_first" chunks 10 minutes, then 60; "long_first" the other way round.
void registerChunkerOrders() {
    for (const auto& [order, lengths] : {std::pair<const char*, std::vector<int>>{"short_first", {600, 3600}},
                                         std::pair<const char*, std::vector<int>>{"long_first", {3600, 600}}})
        for (int length : lengths)
            benchmark::RegisterBenchmark((std::string("BM_Chunker/") + order).c_str(), BM_Chunker)
                ->Arg(length)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
}

BENCHMARK(BM_FfmpegCommandLine)->Arg(600)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A fresh process, so its peak resident size is the chunker's own and not the benchmark's.
void reportPeakMemory(const char* self) {
    std::cout << "\nPeak resident memory of one chunking run in a fresh process:\n";
    for (const auto& [length, recording] : recordings().bySeconds) {
        fs::remove_all(recording.parent_path() / AudioChunker::kFolderName);
        const auto result = testing::runProgram({self, "--chunk-once", recording.string()});
        // The child prints its chunk count and its own peak in KiB.
        long chunks = 0, peakKiB = -1;
        std::istringstream(result.standardOutput) >> chunks >> peakKiB;
        std::cout << "  " << length << " s recording (" << fs::file_size(recording) << " bytes): "
                  << static_cast<double>(peakKiB) / 1024 << " MiB, " << result.wallSeconds * 1000
                  << " ms wall, " << chunks << " chunks" << (result.exitCode == 0 ? "" : " FAILED ")
                  << result.standardError << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--chunk-once") == 0) {
        const auto files = AudioChunker().chunks(argv[2]);
        std::cout << files.size() << " " << testing::ownPeakResidentKiB();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    recordings();
    registerChunkerOrders();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportPeakMemory("/proc/self/exe");
    return 0;
}
