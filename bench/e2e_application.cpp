// The orvane program as a whole on the end-to-end test bed (see tests/support/e2e): what the
// product itself adds between the person's second shortcut press and the text in the field,
// and what the running program costs while idle and while recording.
//
//   SecondPressToTextInField   a 60 s recording, a service that answers at once: from the
//                              second press (xdotool started) to the field reporting the text;
//                              the paste's own waits are part of it. Timed after a first,
//                              short dictation, which also registers the installation
//                              (reported as first_dictation_ms). The second argument is
//                              the number of a Saved user's finished dictations in the outbox
//                              before the program starts; 0 is the baseline for the others
//   IdleCost                   CPU share and resident memory of the program doing nothing
//   RecordingCost              CPU share and resident memory while a recording runs, in
//                              silence and while a voice speaks, beside parec | ffmpeg
//                              recording the same voice in the same window
//
// Run from the bench build: build/bench/bench/bench_e2e_application

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "ReferenceRecorder.h"
#include "SavedHistoryOutbox.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/common/TemporaryDirectory.h"
#include "support/e2e/ChildProcess.h"
#include "support/pulse/PrivatePulseAudio.h"
#include "support/service/ProcessingTestService.h"

namespace {

using namespace std::chrono_literals;
using orvane::OutboxJob;
using orvane::testing::ApplicationTestBed;
using orvane::testing::ChildProcess;

double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// CPU share (percent of one core) of the program over `span`.
double cpuShare(pid_t pid, std::chrono::seconds span) {
    const double before = orvane::bench::processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (orvane::bench::processCpuSeconds(pid) - before) / seconds;
}

void SecondPressToTextInField(benchmark::State& state) {
    orvane::testing::ApplicationTestBedOptions options;
    options.startApplication = false;
    ApplicationTestBed bed(options);
    const auto finished = static_cast<int>(state.range(1));
    orvane::bench::writeSavedHistory(bed.outboxFolder(), finished, *orvane::parseIso8601("2020-01-01T00:00:00Z"));
    bed.startApplication();
    // The microphone hears silence, and two chunks of silence are the same bytes: let the
    // service take one audio under two keys.
    bed.processing().setAudioChecks(false);
    auto& field = bed.openTextWindow();
    field.focus();
    size_t jobs = static_cast<size_t>(finished);
    // One dictation of `length`: the seconds from the second press to the text in the field,
    // or an error.
    auto dictate = [&](std::chrono::seconds length) -> std::variant<double, std::string> {
        bed.pressKeys("alt+space");
        if (!bed.waitForLastJob(++jobs, OutboxJob::State::recording, 30s)) return std::string("no recording started");
        std::this_thread::sleep_for(length);  // the person speaks; the microphone hears silence
        const size_t linesBefore = field.process().lines().size();
        const auto pressed = std::chrono::steady_clock::now();
        bed.pressKeys("alt+space");
        size_t seen = 0;
        const bool arrived = field.process()
                                 .waitForLine(
                                     [&](const std::string& line) {
                                         // A 60 s recording goes up in two chunks: any pasted text counts.
                                         return ++seen > linesBefore && line.rfind("text ", 0) == 0 && line.size() > 5;
                                     },
                                     60s)
                                 .has_value();
        const auto landed = std::chrono::steady_clock::now();
        if (!arrived) {
            std::string states;
            for (const auto& job : bed.jobs()) states.append(" ").append(orvane::kOutboxJobStateRawValues.raw(job.state));
            std::cerr << bed.logs() << "\n";
            return "the text did not arrive; jobs:" + states + "; field: " + field.text();
        }
        // The next round starts from an empty field.
        field.focus();
        bed.pressKeys("ctrl+a");
        bed.pressKeys("BackSpace");
        field.process().waitForLine([](const std::string& line) { return line == "text" || line == "text "; }, 10s);
        return std::chrono::duration<double>(landed - pressed).count();
    };

    // The first dictation of a fresh installation also registers it with the service: shown
    // on its own, so the timed rounds are what every later dictation costs.
    const auto first = dictate(2s);
    if (const auto* error = std::get_if<std::string>(&first)) {
        state.SkipWithError(error->c_str());
        return;
    }
    state.counters["first_dictation_ms"] = 1000 * std::get<double>(first);

    const auto length = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        const auto took = dictate(length);
        if (const auto* error = std::get_if<std::string>(&took)) {
            state.SkipWithError(error->c_str());
            break;
        }
        state.SetIterationTime(std::get<double>(took));
    }
}
BENCHMARK(SecondPressToTextInField)
    ->Args({60, 0})
    ->Args({60, 1000})
    ->Args({60, 5000})
    ->Args({60, 10000})
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void IdleCost(benchmark::State& state) {
    ApplicationTestBed bed;
    const pid_t pid = bed.application().pid();
    std::this_thread::sleep_for(5s);  // start-up work (routing policy, outbox recovery) ends
    double share = 0;
    for (auto _ : state) share = cpuShare(pid, 30s);
    state.counters["cpu_percent"] = share;
    state.counters["rss_MiB"] = residentMegabytes(pid);
}
BENCHMARK(IdleCost)->Iterations(1)->Unit(benchmark::kSecond);

// While a recording runs with the heads-up panel shown: the program's CPU share first in
// silence, then while a voice speaks into the microphone, and over the same voiced window the
// share of `parec | ffmpeg -c:a aac` recording the same source (the baseline).
void RecordingCost(benchmark::State& state) {
    ApplicationTestBed bed;
    orvane::testing::TemporaryDirectory directory;
    const auto speech = directory / "speech.wav";
    orvane::bench::writeLongSpeech(speech, 60);
    auto& field = bed.openTextWindow();
    field.focus();
    const pid_t pid = bed.application().pid();
    std::this_thread::sleep_for(5s);
    bed.pressKeys("alt+space");
    if (!bed.waitForLastJob(1, OutboxJob::State::recording, 30s)) {
        state.SkipWithError("no recording started");
        return;
    }
    std::this_thread::sleep_for(2s);  // the heads-up panel has faded in
    const double silence = cpuShare(pid, 15s);

    const pid_t voice = orvane::bench::spawnProgram(
        {"paplay", std::string("--device=") + orvane::testing::PrivatePulseAudio::kMicrophoneFeed, speech.string()});
    std::optional<orvane::bench::ReferenceRecorder> reference(std::in_place, directory / "reference.m4a");
    std::this_thread::sleep_for(2s);  // both hear the voice
    double share = 0, baseline = 0;
    for (auto _ : state) {
        const double program = orvane::bench::processCpuSeconds(pid), tools = reference->cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(30s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        share = 100.0 * (orvane::bench::processCpuSeconds(pid) - program) / seconds;
        baseline = 100.0 * (reference->cpuSeconds() - tools) / seconds;
    }
    reference.reset();
    ::kill(voice, SIGTERM);
    ::waitpid(voice, nullptr, 0);
    state.counters["silence_cpu_percent"] = silence;
    state.counters["cpu_percent"] = share;
    state.counters["parec_ffmpeg_cpu_percent"] = baseline;
    state.counters["ratio_to_parec_ffmpeg"] = baseline > 0 ? share / baseline : 0;
    state.counters["rss_MiB"] = residentMegabytes(pid);
    bed.pressKeys("alt+space");
}
BENCHMARK(RecordingCost)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
