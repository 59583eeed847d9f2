// The orvane program with a Saved user's long history on the end-to-end test bed (see
// tests/support/e2e): an outbox of 0, 10 000 or 50 000 finished Saved dictations (about 1 KB of
// raw and 1 KB of clean text each, their audio long purged), the panel never opened.
//
//   LongHistory/<finished>/<program>   program 0: this build; 1: the program named by
//                                      $ORVANE_BENCH_BASELINE_PROGRAM (a build of another
//                                      commit), for figures side by side in one run.
//     Launch: the program starts and is left alone until its CPU time stops growing (launch
//     settled); then its resident memory and the CPU it spent from its start. Beside them,
//     measured in this process on the same files: the texts' size, and the CPU time of reading
//     and parsing the records (every job.json decoded, raw.txt and cleaned.txt read).
//     First dictation: the program is started again (three times), and as soon as its icon is
//     in the tray a 2 s dictation is made; from its second press to the text in the field.
//
// The summary at the end sets each size beside the empty outbox of the same program:
//   memory / texts     (resident memory - that of the empty outbox) / the texts' size
//   launch / reading   (launch CPU - that of the empty outbox) / reading and parsing the records
//   press->text / empty  median first dictation / that of the empty outbox
//
// Run from the bench build: build/bench/bench/bench_long_history

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceRecorder.h"
#include "SavedHistoryOutbox.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/e2e/ChildProcess.h"
#include "support/service/ProcessingTestService.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::OutboxJob;
using orvane::testing::ApplicationTestBed;

constexpr size_t kTextBytes = 1000;  // of each of raw.txt and cleaned.txt
constexpr int kDictations = 7;
constexpr double kMiB = 1024.0 * 1024.0;

struct Figures {
    double textMiB = 0;
    double readParseSeconds = 0;
    double residentMiB = 0;
    double launchCpuSeconds = 0;
    double settleSeconds = 0;
    std::vector<double> pressToTextMs;
    std::vector<double> pressToRecordingMs;
};
// By (finished dictations, baseline program).
std::map<std::pair<int, bool>, Figures> figures;

double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What reading the history costs at the least: every record decoded and both texts read.
// Answers the CPU seconds and the texts' bytes.
std::pair<double, int64_t> readAndParse(const fs::path& outbox) {
    const double start = threadCpuSeconds();
    int64_t textBytes = 0;
    size_t jobs = 0;
    for (const auto& entry : fs::directory_iterator(outbox)) {
        const OutboxJob job = OutboxJob::decodeJson(readAll(entry.path() / "job.json"));
        textBytes += static_cast<int64_t>(readAll(entry.path() / job.rawTranscriptFilename).size());
        textBytes += static_cast<int64_t>(readAll(entry.path() / job.cleanedTextFilename).size());
        ++jobs;
    }
    benchmark::DoNotOptimize(jobs);
    return {threadCpuSeconds() - start, textBytes};
}

std::set<std::string> folderNames(const fs::path& outbox) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outbox)) names.insert(entry.path().filename().string());
    return names;
}

// The folder of the one job made since `before` was listed, once its record says `state`.
std::optional<fs::path> waitForNewJob(const fs::path& outbox, const std::set<std::string>& before, OutboxJob::State state,
                                      std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(outbox)) {
            if (before.contains(entry.path().filename().string())) continue;
            try {
                if (OutboxJob::decodeJson(readAll(entry.path() / "job.json")).state == state) return entry.path();
            } catch (const std::exception&) {
                // not written yet
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Waits until the program's CPU time has not grown for two seconds; answers the seconds waited.
double waitUntilSettled(pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    double last = orvane::bench::processCpuSeconds(pid);
    for (int quiet = 0; quiet < 4 && std::chrono::steady_clock::now() - start < 300s;) {
        std::this_thread::sleep_for(500ms);
        const double now = orvane::bench::processCpuSeconds(pid);
        quiet = now - last < 0.015 ? quiet + 1 : 0;
        last = now;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 2.0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void LongHistory(benchmark::State& state) {
    const auto finished = static_cast<int>(state.range(0));
    const bool baseline = state.range(1) == 1;
    orvane::testing::ApplicationTestBedOptions options;
    options.startApplication = false;
    if (baseline) {
        const char* program = std::getenv("ORVANE_BENCH_BASELINE_PROGRAM");
        if (!program || !*program) {
            state.SkipWithError("ORVANE_BENCH_BASELINE_PROGRAM names no program to compare with");
            return;
        }
        options.program = program;
    }
    ApplicationTestBed bed(options);
    const fs::path outbox = bed.outboxFolder();
    orvane::bench::writeSavedHistory(outbox, finished, *orvane::parseIso8601("2020-01-01T00:00:00Z"),
                                     {kTextBytes, true});
    Figures& result = figures[{finished, baseline}];
    for (auto _ : state) {
        const auto [readParse, textBytes] = readAndParse(outbox);
        result.readParseSeconds = readParse;
        result.textMiB = static_cast<double>(textBytes) / kMiB;

        bed.startApplication();
        const pid_t pid = bed.application().pid();
        result.settleSeconds = waitUntilSettled(pid);
        result.launchCpuSeconds = orvane::bench::processCpuSeconds(pid);
        result.residentMiB = residentMiB(pid);
        bed.killApplication();

        // The microphone hears silence, and two chunks of silence are the same bytes.
        bed.processing().setAudioChecks(false);
        auto& field = bed.openTextWindow();
        for (int round = 0; round < kDictations; ++round) {
            bed.startApplication();
            field.focus();
            const auto names = folderNames(outbox);
            const auto firstPress = std::chrono::steady_clock::now();
            bed.pressKeys("alt+space");
            if (!waitForNewJob(outbox, names, OutboxJob::State::recording, 120s)) {
                std::cerr << bed.logs() << "\n";
                state.SkipWithError("no recording started");
                return;
            }
            result.pressToRecordingMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstPress).count());
            std::this_thread::sleep_for(2s);  // the person speaks; the microphone hears silence
            const size_t linesBefore = field.process().lines().size();
            const auto pressed = std::chrono::steady_clock::now();
            bed.pressKeys("alt+space");
            size_t seen = 0;
            const bool arrived =
                field.process()
                    .waitForLine(
                        [&](const std::string& line) {
                            return ++seen > linesBefore && line.rfind("text ", 0) == 0 && line.size() > 5;
                        },
                        120s)
                    .has_value();
            if (!arrived) {
                std::cerr << bed.logs() << "\n";
                state.SkipWithError("the text did not arrive");
                return;
            }
            result.pressToTextMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());
            field.focus();
            bed.pressKeys("ctrl+a");
            bed.pressKeys("BackSpace");
            field.process().waitForLine([](const std::string& line) { return line == "text" || line == "text "; }, 10s);
            bed.killApplication();
        }
        state.SetIterationTime(result.launchCpuSeconds);
    }
    state.counters["texts_MiB"] = result.textMiB;
    state.counters["rss_MiB"] = result.residentMiB;
    state.counters["launch_cpu_s"] = result.launchCpuSeconds;
    state.counters["read_parse_cpu_s"] = result.readParseSeconds;
    state.counters["settle_s"] = result.settleSeconds;
    state.counters["press_to_text_ms"] = median(result.pressToTextMs);
    state.counters["press_to_recording_ms"] = median(result.pressToRecordingMs);
}
// Each size for the baseline program first, then for this build.
BENCHMARK(LongHistory)
    ->ArgNames({"finished", "baseline"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({10'000, 1})
    ->Args({10'000, 0})
    ->Args({50'000, 1})
    ->Args({50'000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void printSummary() {
    std::printf("\n%-9s %-9s %9s %9s %8s %10s %10s %8s %12s %8s %12s\n", "finished", "program", "texts MiB", "RSS MiB",
                "x texts", "launch CPU", "read+parse", "x read", "press->text", "x empty", "press->rec");
    for (const int finished : {0, 10'000, 50'000}) {
        for (const bool baseline : {true, false}) {
            const auto found = figures.find({finished, baseline});
            if (found == figures.end() || found->second.pressToTextMs.empty()) continue;
            const Figures& f = found->second;
            const auto empty = figures.find({0, baseline});
            const bool hasEmpty = empty != figures.end() && !empty->second.pressToTextMs.empty();
            const auto ratio = [&](double value, double emptyValue, double base) {
                return hasEmpty && finished > 0 && base > 0 ? (value - emptyValue) / base : 0.0;
            };
            const double memory = ratio(f.residentMiB, hasEmpty ? empty->second.residentMiB : 0, f.textMiB);
            const double launch =
                ratio(f.launchCpuSeconds, hasEmpty ? empty->second.launchCpuSeconds : 0, f.readParseSeconds);
            const double press = hasEmpty ? median(f.pressToTextMs) / median(empty->second.pressToTextMs) : 0;
            std::printf("%-9d %-9s %9.1f %9.1f %8.2f %9.2fs %9.2fs %8.2f %10.0fms %8.2f %10.0fms\n", finished,
                        baseline ? "baseline" : "this", f.textMiB, f.residentMiB, memory, f.launchCpuSeconds,
                        f.readParseSeconds, launch, median(f.pressToTextMs), press, median(f.pressToRecordingMs));
        }
    }
    std::printf("press->text: median of %d first dictations, each right after a launch\n", kDictations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
