// The outbox store's listings and one state transition, each beside a baseline that does
// only the unavoidable file work: reading and parsing the same records, and one raw write,
// fsync and rename of the same bytes, with and without the directory fsync. The writes run
// interleaved with repetitions and report medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "ProcessCpuTime.h"
#include "SavedHistoryOutbox.h"
#include "support/common/FileModesHold.h"
#include "support/common/TemporaryDirectory.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using orvane::bench::benchRecordCreatedAt;
using orvane::bench::processCpuSeconds;

// The job's folder with its record, written without fsync (setup only); answers the folder.
fs::path writeRecord(const fs::path& root, const OutboxJob& job) {
    const fs::path directory = root / job.id.upperString();
    fs::create_directory(directory);
    std::ofstream(directory / "job.json") << job.encodeJson();
    return directory;
}

// An outbox of `count` jobs in a mix of states.
struct Outbox {
    orvane::testing::TemporaryDirectory temp;
    fs::path root = temp / "outbox";
    std::unique_ptr<OutboxStore> store;

    explicit Outbox(int count) {
        fs::create_directories(root);
        const OutboxJob::State states[] = {OutboxJob::State::delivered, OutboxJob::State::waitingForNetwork,
                                           OutboxJob::State::retryScheduled, OutboxJob::State::actionRequired};
        Date start = *parseIso8601("2027-01-01T00:00:00Z");
        for (int i = 0; i < count; ++i) {
            OutboxJob job = benchRecordCreatedAt(start + std::chrono::seconds(i));
            job.state = states[i % 4];
            job.retryCount = i % 5;
            job.durationSeconds = 12.5;
            if (job.state == OutboxJob::State::retryScheduled) job.nextAttemptAt = job.createdAt + std::chrono::seconds(40);
            if (job.state == OutboxJob::State::delivered) {
                job.deliveredAt = job.updatedAt;
                job.transcriptionMetadata = OutboxStageMetadata{
                    PipelineExecutionLocation::cloud, {{"acme", "stt-large-3", "policy-7", std::nullopt}}, {3100, 3650}};
                job.cleanupMetadata = OutboxStageMetadata{
                    PipelineExecutionLocation::cloud, {{"acme", "clean-small-2", "policy-7", std::string("v5")}}, {900, 1210}};
            }
            writeRecord(root, job);
        }
        store = std::make_unique<OutboxStore>(root);
    }
};

Outbox& outboxOf(int count) {
    static std::map<int, std::unique_ptr<Outbox>> outboxes;
    auto& slot = outboxes[count];
    if (!slot) slot = std::make_unique<Outbox>(count);
    return *slot;
}

void BM_BaselineReadAndParse(benchmark::State& state) {
    Outbox& outbox = outboxOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t parsed = 0;
        for (const auto& entry : fs::directory_iterator(outbox.root)) {
            benchmark::DoNotOptimize(parseJson(readFile(entry.path() / "job.json")));
            ++parsed;
        }
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_AllJobs(benchmark::State& state) {
    Outbox& outbox = outboxOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(outbox.store->allJobs());
}

void BM_RunnableJobs(benchmark::State& state) {
    Outbox& outbox = outboxOf(static_cast<int>(state.range(0)));
    Date now = *parseIso8601("2027-06-01T00:00:00Z");
    for (auto _ : state) benchmark::DoNotOptimize(outbox.store->runnableJobs(now));
}

BENCHMARK(BM_BaselineReadAndParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One listing as the controller makes it after each event of a dictation (the unfinished jobs
// and the folders to name), beside `count` folders of waiting recordings that cannot be opened
// (mode 0000), the launch's recovery done. The store meets file modes as a person's process
// does. Then the try of every such folder that the program makes now and then.
struct UnreadableOutbox {
    orvane::testing::TemporaryDirectory temp;
    fs::path root = temp / "outbox";
    std::unique_ptr<OutboxStore> store;

    explicit UnreadableOutbox(int count) {
        fs::create_directories(root);
        const Date start = *parseIso8601("2027-01-01T00:00:00Z");
        for (int i = 0; i < count + 3; ++i) {
            OutboxJob job = benchRecordCreatedAt(start + std::chrono::seconds(i));
            job.state = OutboxJob::State::waitingForNetwork;
            const fs::path directory = writeRecord(root, job);
            if (i >= 3) fs::permissions(directory, fs::perms::none);
        }
        store = std::make_unique<OutboxStore>(root);
        // A root changed within the last second is read again by every listing (its stamp
        // cannot be trusted yet); the program's listings meet a root that changed long before.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ~UnreadableOutbox() {
        for (const auto& entry : fs::directory_iterator(root)) fs::permissions(entry.path(), fs::perms::owner_all);
    }
};

void BM_ListingBesideUnreadableFolders(benchmark::State& state) {
    const orvane::testing::FileModesHold hold;
    UnreadableOutbox outbox(static_cast<int>(state.range(0)));
    std::fprintf(stderr, "(the launch names each unreadable folder on standard error)\n");
    outbox.store->recoverInterruptedJobs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(outbox.store->unfinishedJobs());
        benchmark::DoNotOptimize(outbox.store->sharedUnreadableEntries());
    }
    state.counters["named"] = static_cast<double>(outbox.store->unreadableEntries().size());
}
BENCHMARK(BM_ListingBesideUnreadableFolders)->Arg(0)->Arg(500)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RetryOfUnreadableFolders(benchmark::State& state) {
    const orvane::testing::FileModesHold hold;
    UnreadableOutbox outbox(static_cast<int>(state.range(0)));
    outbox.store->recoverInterruptedJobs();
    for (auto _ : state) benchmark::DoNotOptimize(outbox.store->retryUnreadableEntries());
}
BENCHMARK(BM_RetryOfUnreadableFolders)->Arg(500)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A Saved user's outbox after `count` dictations, and one recording just stopped and waiting
// for the network.
struct SavedOutbox {
    orvane::testing::TemporaryDirectory temp;
    fs::path root = temp / "outbox";
    std::unique_ptr<OutboxStore> store;

    explicit SavedOutbox(int count) {
        const Date start = *parseIso8601("2026-01-01T00:00:00Z");
        OutboxJob waiting = benchRecordCreatedAt(start + std::chrono::seconds(60 * count));
        waiting.retention = OutboxJob::Retention::saved;
        waiting.durationSeconds = 60;
        waiting.state = OutboxJob::State::waitingForNetwork;
        waiting.processingReason = OutboxJob::ProcessingReason::queued;
        fs::create_directories(root / waiting.id.upperString());
        std::ofstream(root / waiting.id.upperString() / "job.json") << waiting.encodeJson();
        orvane::bench::writeSavedHistory(root, count, start);
        store = std::make_unique<OutboxStore>(root);
    }
};

SavedOutbox& savedOutboxOf(int count) {
    static std::map<int, std::unique_ptr<SavedOutbox>> outboxes;
    auto& slot = outboxes[count];
    if (!slot) slot = std::make_unique<SavedOutbox>(count);
    return *slot;
}

// What one pass asks of the store over that outbox: due jobs, the published lists and counts
// reloaded after each of the job's events and at the end, the wake-up date, the Saved results
// to send. CPU time per pass, the first pass left out. With no finished job it is the floor.
// After a new folder: the root changed since the last pass, as after a new recording.
// The baseline asks each question of a new store, which reads every record as every listing
// did before the store kept them.
enum class Between { nothing, aNewFolder, aNewStore };
template <Between kBetweenPasses>
void passOverFinishedJobs(benchmark::State& state) {
    SavedOutbox& outbox = savedOutboxOf(static_cast<int>(state.range(0)));
    const Date now = *parseIso8601("2027-06-01T00:00:00Z");
    auto store = [&]() -> OutboxStore& {
        if (kBetweenPasses == Between::aNewStore) outbox.store = std::make_unique<OutboxStore>(outbox.root);
        return *outbox.store;
    };
    auto pass = [&] {
        benchmark::DoNotOptimize(store().runnableJobs(now));
        for (int refresh = 0; refresh < 6; ++refresh) {
            benchmark::DoNotOptimize(store().unfinishedJobs());
            benchmark::DoNotOptimize(store().pendingSavedSyncCount());
        }
        benchmark::DoNotOptimize(store().earliestNextAttempt());
        benchmark::DoNotOptimize(store().pendingSavedSyncResults());
    };
    pass();
    auto rootTime = fs::last_write_time(outbox.root);
    for (auto _ : state) {
        // As a new recording's folder moves the root's time: its folders are read again once.
        if (kBetweenPasses == Between::aNewFolder) fs::last_write_time(outbox.root, rootTime += std::chrono::seconds(1));
        pass();
    }
}
void BM_PassOverFinishedJobs(benchmark::State& state) { passOverFinishedJobs<Between::nothing>(state); }
void BM_PassOverFinishedJobsAfterANewFolder(benchmark::State& state) { passOverFinishedJobs<Between::aNewFolder>(state); }
void BM_BaselinePassReadingEveryRecord(benchmark::State& state) { passOverFinishedJobs<Between::aNewStore>(state); }

// The delivery's reload of the recent results (purge, every delivered result with its texts,
// the next purge date), beside reading and parsing every record and reading every text once.
void BM_RecentResultsOverFinishedJobs(benchmark::State& state) {
    OutboxStore& store = *savedOutboxOf(static_cast<int>(state.range(0))).store;
    const Date now = *parseIso8601("2027-06-01T00:00:00Z");
    store.deliveredResults();
    for (auto _ : state) {
        store.purgeExpiredLocalData(now);
        benchmark::DoNotOptimize(store.deliveredResults());
        benchmark::DoNotOptimize(store.nextAudioPurgeDates());
    }
}

// What a delivery reads now: the purge, the delivered job's own result, the next purge date.
void BM_DeliveredJobsResultOverFinishedJobs(benchmark::State& state) {
    OutboxStore& store = *savedOutboxOf(static_cast<int>(state.range(0))).store;
    const Date now = *parseIso8601("2027-06-01T00:00:00Z");
    const std::vector<DeliveredResult> all = store.deliveredResults();
    const std::vector<Uuid> delivered{all.empty() ? Uuid::random() : all.front().job.id};
    for (auto _ : state) {
        store.purgeExpiredLocalData(now);
        benchmark::DoNotOptimize(store.deliveredResults(delivered));
        benchmark::DoNotOptimize(store.nextAudioPurgeDates());
    }
}

void BM_BaselineReadRecordsAndTexts(benchmark::State& state) {
    SavedOutbox& outbox = savedOutboxOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(outbox.root)) {
            benchmark::DoNotOptimize(parseJson(readFile(entry.path() / "job.json")));
            benchmark::DoNotOptimize(readFileIfExists(entry.path() / "raw.txt"));
            benchmark::DoNotOptimize(readFileIfExists(entry.path() / "cleaned.txt"));
        }
    }
}


// What the store does at launch over that outbox, from a store that has read nothing, beside
// reading and parsing the same records and reading their texts, nothing else (read_parse_s),
// the two in turn in each iteration. The store's reading (reading_s): the records and texts
// read ahead, the listing of every result and the first pass's questions; its recovery
// (recovery_s): the sweep of every folder and the look at the open jobs. CPU time, user and
// kernel.
void BM_LaunchReading(benchmark::State& state) {
    SavedOutbox& outbox = savedOutboxOf(static_cast<int>(state.range(0)));
    const Date now = *parseIso8601("2027-06-01T00:00:00Z");
    double readParse = 0, reading = 0, recovery = 0;
    for (auto _ : state) {
        double start = processCpuSeconds();
        for (const auto& entry : fs::directory_iterator(outbox.root)) {
            const OutboxJob job = OutboxJob::decodeJson(readFile(entry.path() / "job.json"));
            benchmark::DoNotOptimize(readFileIfExists(entry.path() / job.rawTranscriptFilename));
            benchmark::DoNotOptimize(readFileIfExists(entry.path() / job.cleanedTextFilename));
        }
        readParse += processCpuSeconds() - start;

        OutboxStore store(outbox.root);
        start = processCpuSeconds();
        store.readRecordsAhead();
        const double readAhead = processCpuSeconds();
        store.recoverInterruptedJobs();
        const double recovered = processCpuSeconds();
        benchmark::DoNotOptimize(store.deliveredResults());
        benchmark::DoNotOptimize(store.runnableJobs(now));
        benchmark::DoNotOptimize(store.pendingSavedSyncResults());
        reading += (readAhead - start) + (processCpuSeconds() - recovered);
        recovery += recovered - readAhead;
    }
    const auto average = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
    state.counters["read_parse_s"] = average(readParse);
    state.counters["reading_s"] = average(reading);
    state.counters["recovery_s"] = average(recovery);
    state.counters["reading_x"] = reading / readParse;
    state.counters["launch_x"] = (reading + recovery) / readParse;
}
BENCHMARK(BM_LaunchReading)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePassReadingEveryRecord)->Arg(0)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOverFinishedJobs)->Arg(0)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOverFinishedJobsAfterANewFolder)->Arg(0)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentResultsOverFinishedJobs)->Arg(0)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveredJobsResultOverFinishedJobs)->Arg(0)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadRecordsAndTexts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllJobs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnableJobs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh outbox with one job waiting for the network.
struct OneJob {
    orvane::testing::TemporaryDirectory temp;
    OutboxStore store{temp / "outbox", [](const fs::path&) { return int64_t{1} << 40; }};
    Uuid id;
    OneJob() {
        id = store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::clean,
                                    ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn()).job.id;
        store.markWaitingForNetwork(id, 12.5, std::nullopt, OutboxJob::ProcessingReason::queued);
    }
};

// One raw durable write of the same record's bytes: temporary file, write, fsync, rename;
// with `syncDirectoryToo`, also the directory fsync that makes the rename itself durable, as
// every write of the store does. Both are shown, so the transition can be read against either.
bool rawDurableWrite(const fs::path& directory, const std::string& bytes, bool syncDirectoryToo) {
    const fs::path target = directory / "job.json", temporary = directory / ".job.json.tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    if (syncDirectoryToo) syncDirectory(directory);
    return true;
}

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    const size_t middle = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(middle), samples.end());
    return samples[middle];
}

// The durable writes interleaved: each iteration does one raw write, one raw write with the
// directory fsync and one state transition (read, check, change and durably rewrite the
// record), in an order that rotates every iteration, all on the same file. Run one after the
// other, the figures and their ratios swung with the order (the file system's state left by
// the previous benchmark); interleaved, each sees the same conditions. Medians per operation
// and the transition's ratio to each raw write are reported; repetitions show the spread.
void BM_InterleavedDurableWrites(benchmark::State& state) {
    OneJob outbox;
    const std::string bytes = outbox.store.loadJob(outbox.id).encodeJson();
    const fs::path directory = outbox.store.jobDirectory(outbox.id);
    std::vector<double> samples[3];
    auto timed = [&](int operation) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        switch (operation) {
            case 0: ok = rawDurableWrite(directory, bytes, false); break;
            case 1: ok = rawDurableWrite(directory, bytes, true); break;
            case 2:
                outbox.store.markWaitingForNetwork(outbox.id, std::nullopt, std::nullopt,
                                                   OutboxJob::ProcessingReason::queued);
                break;
        }
        samples[operation].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        return ok;
    };
    int round = 0;
    for (auto _ : state) {
        for (int step = 0; step < 3; ++step) {
            if (!timed((round + step) % 3)) {
                state.SkipWithError("raw write failed");
                return;
            }
        }
        ++round;
    }
    const double raw = median(samples[0]), rawWithDirectory = median(samples[1]), transition = median(samples[2]);
    state.counters["raw_write_us"] = raw;
    state.counters["raw_write_dirsync_us"] = rawWithDirectory;
    state.counters["transition_us"] = transition;
    state.counters["transition_per_raw"] = raw > 0 ? transition / raw : 0;
    state.counters["transition_per_raw_dirsync"] = rawWithDirectory > 0 ? transition / rawWithDirectory : 0;
}

BENCHMARK(BM_InterleavedDurableWrites)
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// An older run's file of kept stops, taken over at launch: `range(0)` stops, the first 2,000 of
// them for waiting recordings in the outbox, the rest for folders long gone. The launch's reading
// ahead (launch_s: the takeover and the reading of the records) runs while the person presses the
// shortcut again and again, every 20 ms from the moment the launch begins: how long the first
// press waits for its recording's folder (first_press_s), and the longest wait of any press
// (longest_press_s). Then the store ends, as at a quit, writing the stops it can (quit_s, left
// out of the time). Real time, averaged over the iterations.
struct OlderStopsOutbox {
    static constexpr int kFolders = 2000;
    orvane::testing::TemporaryDirectory temp;
    fs::path root = temp / "outbox";
    std::set<std::string> folders;
    std::string file;

    explicit OlderStopsOutbox(int stops) {
        fs::create_directories(root);
        const Date start = *parseIso8601("2027-01-01T00:00:00Z");
        file = "{\"jobs\": [";
        for (int i = 0; i < stops; ++i) {
            std::string name = Uuid::random().upperString();
            if (i < kFolders) {
                OutboxJob job = benchRecordCreatedAt(start + std::chrono::seconds(i));
                job.state = OutboxJob::State::waitingForNetwork;
                name = job.id.upperString();
                folders.insert(name);
                writeRecord(root, job);
            }
            file += (i == 0 ? "\"" : ", \"") + name + "\"";
        }
        file += "]}\n";
    }

    // As before the first launch: the file, none of its entries, none of the recordings started.
    void reset() {
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".kept-stop-") || (!name.starts_with('.') && !folders.contains(name)))
                made.push_back(entry.path());
        }
        for (const fs::path& path : made) fs::remove_all(path);
        std::ofstream(root / ".kept-stops.json") << file;
    }
};

void BM_OlderKeptStopsTakeOver(benchmark::State& state) {
    OlderStopsOutbox outbox(static_cast<int>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
    double launch = 0, firstPress = 0, longestPress = 0, quit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        outbox.reset();
        ::sync();
        state.ResumeTiming();
        auto ending = std::make_unique<OutboxStore>(outbox.root);
        OutboxStore& store = *ending;
        std::atomic<bool> launched{false};
        std::vector<double> waits;
        const Clock::time_point start = Clock::now();
        std::thread presses([&] {
            for (Clock::time_point press = start; !launched.load() || waits.empty();
                 press += std::chrono::milliseconds(20)) {
                std::this_thread::sleep_until(press);
                const Clock::time_point pressed = Clock::now();
                store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                       ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
                waits.push_back(since(pressed));
            }
        });
        store.readRecordsAhead();
        launch += since(start);
        launched = true;
        presses.join();
        firstPress += waits.front();
        longestPress += *std::max_element(waits.begin(), waits.end());
        if (fs::exists(outbox.root / ".kept-stops.json")) state.SkipWithError("the older file stayed");
        state.PauseTiming();
        const Clock::time_point quitting = Clock::now();
        ending.reset();
        quit += since(quitting);
        state.ResumeTiming();
    }
    const auto average = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
    state.counters["launch_s"] = average(launch);
    state.counters["first_press_s"] = average(firstPress);
    state.counters["longest_press_s"] = average(longestPress);
    state.counters["quit_s"] = average(quit);
}
BENCHMARK(BM_OlderKeptStopsTakeOver)->Arg(20000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
