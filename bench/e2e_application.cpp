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
//                              before the program starts; 0 is the baseline for the others.
//                              Each round's timeline (see DictationTimeline.h) goes to
//                              standard error; the counters are the moments' means in ms after
//                              the press, service_ms the time the service spent answering and
//                              beyond_service_ms the rest. A third argument of 1 runs the
//                              program named by $ORVANE_BENCH_BASELINE_PROGRAM (a build of
//                              another commit) in the same run, for figures side by side
//   SecondPressToTextBesideUnreadableFolders
//                              the same for a 2 s dictation, beside 0 or 8,000 folders of
//                              waiting recordings that the program cannot open (mode 0000,
//                              the program started without the capabilities that override
//                              file modes)
//   SettingsNotice             a readable settings file that names a set-aside settings file
//                              in a value of the first argument's length in bytes (0: none):
//                              from opening the panel to its frame (panel_ms) and its notice
//                              (notice_ms) reaching a screen reader; then, the panel closed, a
//                              2 s dictation from the first press to its result (after a first,
//                              untimed one), through the service or, with a second argument of
//                              1, on this computer only. A third argument of 1 runs the
//                              baseline program
//   IdleCost                   CPU share and resident memory of the program doing nothing
//   RecordingCost              CPU share and resident memory while a recording runs, in
//                              silence and while a voice speaks, beside parec | ffmpeg
//                              recording the same voice in the same window; on a desktop
//                              without and with a compositing manager
//
// Run from the bench build: build/bench/bench/bench_e2e_application

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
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
#include "support/service/TestService.h"

// Last: the macros of Xlib, which it includes, clash with names in the headers above.
#include "DictationTimeline.h"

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

// The moments of a round that the counters report, each as the mean over the timed rounds.
const std::vector<std::pair<std::string, std::string>> kTimelineCounters{
    {"xdotool ended", "t_keys_sent_ms"},            {"job waitingForNetwork", "t_queued_ms"},      {"job uploading", "t_uploading_ms"},
    {"chunk upload 1 arrived", "t_upload1_in_ms"}, {"chunk upload 2 answered", "t_upload2_out_ms"},
    {"job cleaning", "t_cleaning_ms"},             {"clean request arrived", "t_clean_in_ms"},
    {"clean request answered", "t_clean_out_ms"},  {"job delivered", "t_delivered_ms"},
    {"clipboard taken to paste", "t_paste_ms"},    {"text in the field", "t_text_ms"},
};

// When `baseline`, the bed runs the program named by $ORVANE_BENCH_BASELINE_PROGRAM; false (the
// benchmark skipped) when that names none.
bool chooseProgram(benchmark::State& state, bool baseline, orvane::testing::ApplicationTestBedOptions& options) {
    if (!baseline) return true;
    const char* program = std::getenv("ORVANE_BENCH_BASELINE_PROGRAM");
    if (!program || !*program) {
        state.SkipWithError("ORVANE_BENCH_BASELINE_PROGRAM names no program to compare with");
        return false;
    }
    options.program = program;
    return true;
}

// Whether the field reports a pasted text after its first `linesBefore` lines within `limit`.
bool waitForPastedText(orvane::testing::TextWindow& field, size_t linesBefore, std::chrono::seconds limit) {
    size_t seen = 0;
    return field.process()
        .waitForLine(
            [&](const std::string& line) {
                // A long recording goes up in chunks: any pasted text counts.
                return ++seen > linesBefore && line.rfind("text ", 0) == 0 && line.size() > 5;
            },
            limit)
        .has_value();
}

// The next round starts from an empty field.
void emptyField(ApplicationTestBed& bed, orvane::testing::TextWindow& field) {
    field.focus();
    bed.pressKeys("ctrl+a");
    bed.pressKeys("BackSpace");
    field.process().waitForLine([](const std::string& line) { return line == "text" || line == "text "; }, 10s);
}

// Folders of waiting recordings that the program cannot open (mode 0000), as a backup tool or
// a careless chmod -R leaves them.
void writeUnreadableFolders(const std::filesystem::path& root, int count) {
    std::filesystem::create_directories(root);
    for (int i = 0; i < count; ++i) {
        OutboxJob job = orvane::bench::benchRecordCreatedAt(*orvane::parseIso8601("2021-01-01T00:00:00Z") +
                                                            std::chrono::seconds(i));
        job.state = OutboxJob::State::waitingForNetwork;
        const std::filesystem::path folder = root / job.id.upperString();
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "job.json") << job.encodeJson();
        std::filesystem::permissions(folder, std::filesystem::perms::none);
    }
}

// Dictations of `length` after a first, untimed one, beside a Saved user's `finished`
// dictations and `unreadable` folders the program cannot open; with `modesHold` the program
// meets file modes as a person's does (without it, as root, it reads every folder).
void secondPressToText(benchmark::State& state, std::chrono::seconds length, int finished, int unreadable,
                       bool modesHold, bool baseline) {
    orvane::testing::ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = modesHold;
    if (!chooseProgram(state, baseline, options)) return;
    ApplicationTestBed bed(options);
    orvane::bench::writeSavedHistory(bed.outboxFolder(), finished, *orvane::parseIso8601("2020-01-01T00:00:00Z"));
    writeUnreadableFolders(bed.outboxFolder(), unreadable);
    bed.startApplication();
    // The microphone hears silence, and two chunks of silence are the same bytes: let the
    // service take one audio under two keys.
    bed.processing().setAudioChecks(false);
    auto& field = bed.openTextWindow();
    field.focus();
    size_t jobs = static_cast<size_t>(finished + unreadable);
    std::map<std::string, double> sums;
    std::map<std::string, int> counts;
    double serviceSum = 0, beyondSum = 0;
    int rounds = 0;
    std::vector<double> tooks;
    // One dictation of `length`: the seconds from the second press to the text in the field,
    // or an error. A timed round adds its timeline to the sums.
    auto dictate = [&](std::chrono::seconds length, bool timed) -> std::variant<double, std::string> {
        bed.pressKeys("alt+space");
        const auto recording = bed.waitForLastJob(++jobs, OutboxJob::State::recording, 30s);
        if (!recording) return std::string("no recording started");
        std::this_thread::sleep_for(length);  // the person speaks; the microphone hears silence
        const size_t linesBefore = field.process().lines().size();
        const auto pressed = std::chrono::steady_clock::now();
        orvane::bench::DictationTimeline timeline(bed.outboxFolder() / recording->id.upperString(), pressed);
        bed.pressKeys("alt+space");
        // The test's own part of the press: starting xdotool, which ends once the keys are sent.
        timeline.mark("xdotool ended", std::chrono::steady_clock::now());
        const bool arrived = waitForPastedText(field, linesBefore, 60s);
        const auto landed = std::chrono::steady_clock::now();
        timeline.stop(landed, &bed.service());
        if (!arrived) {
            std::string states;
            for (const auto& job : bed.jobs()) states.append(" ").append(orvane::kOutboxJobStateRawValues.raw(job.state));
            std::cerr << bed.logs() << "\n";
            return "the text did not arrive; jobs:" + states + "; field: " + field.text();
        }
        emptyField(bed, field);
        const double took = std::chrono::duration<double>(landed - pressed).count();
        std::cerr << "second press to text, " << length.count() << " s recording:\n" << timeline.describe();
        if (timed) {
            ++rounds;
            tooks.push_back(took);
            for (const auto& [name, ms] : timeline.marks()) {
                sums[name] += ms;
                ++counts[name];
            }
            serviceSum += timeline.serviceMilliseconds();
            beyondSum += 1000 * took - timeline.serviceMilliseconds();
        }
        return took;
    };

    // The first dictation of a fresh installation also registers it with the service: shown
    // on its own, so the timed rounds are what every later dictation costs.
    const auto first = dictate(2s, false);
    if (const auto* error = std::get_if<std::string>(&first)) {
        state.SkipWithError(error->c_str());
        return;
    }
    state.counters["first_dictation_ms"] = 1000 * std::get<double>(first);

    for (auto _ : state) {
        const auto took = dictate(length, true);
        if (const auto* error = std::get_if<std::string>(&took)) {
            state.SkipWithError(error->c_str());
            break;
        }
        state.SetIterationTime(std::get<double>(took));
    }
    if (rounds == 0) return;
    for (const auto& [name, counter] : kTimelineCounters)
        if (counts[name] > 0) state.counters[counter] = sums[name] / counts[name];
    state.counters["service_ms"] = serviceSum / rounds;
    state.counters["beyond_service_ms"] = beyondSum / rounds;
    std::sort(tooks.begin(), tooks.end());
    state.counters["median_ms"] = 1000 * tooks[tooks.size() / 2];
}

void SecondPressToTextInField(benchmark::State& state) {
    secondPressToText(state, std::chrono::seconds(state.range(0)), static_cast<int>(state.range(1)), 0, false,
                      state.range(2) == 1);
}
// The empty outbox, five rounds, after the same rounds of a baseline program when one is named.
BENCHMARK(SecondPressToTextInField)
    ->Args({60, 0, 1})
    ->Args({60, 0, 0})
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SecondPressToTextInField)
    ->Args({60, 1000, 0})
    ->Args({60, 5000, 0})
    ->Args({60, 10000, 0})
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 2 s dictation beside the given number of folders the program cannot open, all made so
// before it starts, the program meeting file modes as a person's does (0 is the baseline).
// Seven rounds; median_ms is their median.
void SecondPressToTextBesideUnreadableFolders(benchmark::State& state) {
    secondPressToText(state, std::chrono::seconds(2), 0, static_cast<int>(state.range(0)), true, false);
}
BENCHMARK(SecondPressToTextBesideUnreadableFolders)
    ->Arg(0)->Arg(8000)
    ->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void SettingsNotice(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    const bool onDevice = state.range(1) == 1;
    orvane::testing::ApplicationTestBedOptions options;
    options.startApplication = false;
    options.accessibility = true;
    if (!chooseProgram(state, state.range(2) == 1, options)) return;
    ApplicationTestBed bed(options);
    // Without the name, the same processing choice is stored; with it, Automatic is a choice made
    // since, and on this computer only is the notice's own reading.
    nlohmann::json settings = {{"processing-disclosure-v1", true}};
    if (length > 0) {
        // The start of a name the program gives, then filler: no such file was ever set aside.
        std::string name = bed.settingsFile().string() + ".unreadable";
        name.resize(length, 'x');
        settings["unreadable-settings-kept-as"] = name;
    }
    if (!onDevice || length == 0) settings["processing-privacy"] = onDevice ? "onDeviceOnly" : "automatic";
    bed.writeSettings(settings);
    bed.startApplication();
    bed.processing().setAudioChecks(false);
    auto& field = bed.openTextWindow();

    // The panel opens once, as a person looks at the notice, and closes when the field takes
    // the focus: its home page is then built, and stays, for the dictations.
    const auto opened = std::chrono::steady_clock::now();
    bed.launchAgain()->waitForExit(60s);
    const auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
    };
    if (!bed.waitForElement("orvane", "frame", 240s)) {
        state.SkipWithError("the panel did not open");
        return;
    }
    state.counters["panel_ms"] = since();
    if (length > 0) {
        const bool shown = bed.waitUntil(
            [&] {
                return orvane::testing::findShowingStartingWith(bed.accessibleElements(), "orvane set the file aside")
                    .has_value();
            },
            240s);
        if (!shown) {
            state.SkipWithError("the notice did not reach the screen reader within 240 s");
            return;
        }
        state.counters["notice_ms"] = since();
    }
    field.focus();
    if (!bed.waitForNoElement("orvane", 60s)) {
        state.SkipWithError("the panel did not close");
        return;
    }
    size_t jobs = 0;
    // One dictation of 2 s: the seconds from the first press to its result (the text in the
    // field; on this computer only, the job waiting at cleanup with its transcript), or none.
    auto dictate = [&]() -> std::optional<double> {
        const auto pressed = std::chrono::steady_clock::now();
        bed.pressKeys("alt+space");
        if (!bed.waitForLastJob(++jobs, OutboxJob::State::recording, 240s)) return std::nullopt;
        std::this_thread::sleep_for(2s);
        const size_t linesBefore = field.process().lines().size();
        bed.pressKeys("alt+space");
        const bool done = onDevice ? bed.waitUntil(
                                         [&] {
                                             const auto all = bed.jobs();
                                             return all.size() == jobs &&
                                                    (all.back().state == OutboxJob::State::waitingForModel ||
                                                     all.back().state == OutboxJob::State::actionRequired);
                                         },
                                         240s)
                                   : waitForPastedText(field, linesBefore, 240s);
        if (!done) return std::nullopt;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        if (!onDevice) emptyField(bed, field);
        return took;
    };
    if (!dictate()) {
        state.SkipWithError("the first dictation had no result");
        return;
    }
    for (auto _ : state) {
        const auto took = dictate();
        if (!took) {
            state.SkipWithError("a dictation had no result within 240 s");
            return;
        }
        state.SetIterationTime(*took);
    }
}
// Arguments: the stored name's length (0: none), 1 for processing on this computer only, 1 for
// the baseline program. An empty settings file but for the processing choice, then names of
// 16 KiB, 256 KiB and 4 MiB less 200 B; on this computer the baseline program too, up to
// 256 KiB (a longer name keeps it busy for minutes).
BENCHMARK(SettingsNotice)
    ->Args({0, 0, 0})
    ->Args({(4 << 20) - 200, 0, 0})
    ->Args({0, 1, 1})
    ->Args({16 << 10, 1, 1})
    ->Args({256 << 10, 1, 1})
    ->Args({0, 1, 0})
    ->Args({16 << 10, 1, 0})
    ->Args({256 << 10, 1, 0})
    ->Args({(4 << 20) - 200, 1, 0})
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
// share of `parec | ffmpeg -c:a aac` recording the same source (the baseline). Argument 1: a
// compositing manager runs, so the heads-up panel draws its halo and shadow.
void RecordingCost(benchmark::State& state) {
    orvane::testing::ApplicationTestBedOptions options;
    options.compositor = state.range(0) != 0;
    ApplicationTestBed bed(options);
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
BENCHMARK(RecordingCost)->ArgName("composited")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
