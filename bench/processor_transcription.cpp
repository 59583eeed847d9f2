// The chunked cloud transcription of a 10-minute recording against the loopback test service,
// which answers every chunk 200 ms after it arrives. With three uploads in flight the stage
// should take about ceil(chunks / 3) x 200 ms of wall time; the counters report that bound,
// the CPU time of the pass's own thread (the processor's bookkeeping: checkpoints, events,
// store calls) and of the whole process (HTTP, TLS and the test service included), each per
// minute of audio.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>

#include "processing/processor/ProcessorHarness.h"
#include "support/audio/AudioFixture.h"

namespace {

using namespace orvane;
using namespace orvane::testing;

constexpr auto kChunkLatency = std::chrono::milliseconds{200};
constexpr double kRecordingSeconds = 600;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::filesystem::path tenMinuteSpeech() {
    AudioFixtureRecipe fixture;
    fixture.durationSeconds = kRecordingSeconds;
    fixture.signal = AudioFixtureSignal::speech;
    return cachedAudioFixture(fixture);
}

// One iteration: a new job with its chunks exported beforehand, then the transcription stage.
// The argument is the service's answer latency in milliseconds (0 shows the overhead alone).
void BM_TranscriptionStage(benchmark::State& state) {
    const std::filesystem::path recording = tenMinuteSpeech();
    const auto latency = std::chrono::milliseconds{state.range(0)};
    double threadCpu = 0, processCpu = 0, wall = 0;
    size_t chunkCount = 0;
    for (auto _ : state) {
        ProcessorHarness h;
        h.processing.setTranscriptionLatency(latency);
        OutboxJob job = h.queue(recording, {.durationSeconds = kRecordingSeconds});
        h.store->markUploading(job.id);
        std::vector<std::filesystem::path> chunks = h.chunker->chunks(h.store->audioURL(job.id));
        chunkCount = chunks.size();
        EventLog events;
        auto handler = [&](const OutboxProcessorEvent& e) { events(e); };

        const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        auto checkpoints = h.processor->transcribeChunksInCloud(chunks, job, false, handler);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        threadCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        wall += elapsed;
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(checkpoints);
        if (checkpoints.size() != chunkCount) state.SkipWithError("missing checkpoints");
    }
    const double iterations = static_cast<double>(state.iterations());
    const double minutes = kRecordingSeconds / 60.0;
    state.counters["chunks"] = static_cast<double>(chunkCount);
    state.counters["wall_ms"] = 1000.0 * wall / iterations;
    state.counters["bound_ms"] = 1.2 * std::ceil(static_cast<double>(chunkCount) / 3.0) * static_cast<double>(latency.count());
    state.counters["pass_thread_cpu_ms_per_audio_min"] = 1000.0 * threadCpu / iterations / minutes;
    state.counters["process_cpu_ms_per_audio_min"] = 1000.0 * processCpu / iterations / minutes;
}
BENCHMARK(BM_TranscriptionStage)->Arg(kChunkLatency.count())->Arg(0)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A whole pass over the same recording: chunking (FFmpeg export), uploads, stitching, cleanup
// and delivery.
void BM_WholePass(benchmark::State& state) {
    const std::filesystem::path recording = tenMinuteSpeech();
    double threadCpu = 0;
    for (auto _ : state) {
        ProcessorHarness h;
        h.processing.setTranscriptionLatency(kChunkLatency);
        h.queue(recording, {.durationSeconds = kRecordingSeconds});
        const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        h.pass();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        threadCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    }
    state.counters["pass_thread_cpu_ms_per_audio_min"] =
        1000.0 * threadCpu / static_cast<double>(state.iterations()) / (kRecordingSeconds / 60.0);
}
BENCHMARK(BM_WholePass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
