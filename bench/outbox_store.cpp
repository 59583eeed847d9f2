// The outbox store's listings and one state transition, each beside a baseline that does
// only the unavoidable file work: reading and parsing the same records, and one raw write,
// fsync and rename of the same bytes, with and without the directory fsync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "support/common/TemporaryDirectory.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// An outbox of `count` jobs in a mix of states, written without fsync (setup only).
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
            OutboxJob job;
            job.id = Uuid::random();
            job.createdAt = start + std::chrono::seconds(i);
            job.updatedAt = job.createdAt;
            job.audioFilename = "audio.m4a";
            job.rawTranscriptFilename = "raw.txt";
            job.cleanedTextFilename = "cleaned.txt";
            job.localeIdentifier = "en_US";
            job.routingPolicyVersion = "apple-local-v1";
            job.routingPolicy = PipelineRoutingPolicy::builtIn();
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
            fs::path directory = root / job.id.upperString();
            fs::create_directory(directory);
            std::ofstream(directory / "job.json") << job.encodeJson();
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
// every write of the store does. Both figures are shown, so the transition can be read
// against either.
void rawDurableWrite(benchmark::State& state, bool syncDirectoryToo) {
    OneJob outbox;
    const std::string bytes = outbox.store.loadJob(outbox.id).encodeJson();
    const fs::path directory = outbox.store.jobDirectory(outbox.id);
    const fs::path target = directory / "job.json", temporary = directory / ".job.json.tmp";
    for (auto _ : state) {
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            state.SkipWithError("rename failed");
            break;
        }
        if (syncDirectoryToo) syncDirectory(directory);
    }
}

void BM_BaselineRawWriteFsyncRename(benchmark::State& state) { rawDurableWrite(state, false); }
void BM_BaselineRawWriteFsyncRenameFsyncDirectory(benchmark::State& state) { rawDurableWrite(state, true); }

// A state transition: read, check, change and durably rewrite one record.
void BM_Transition(benchmark::State& state) {
    OneJob outbox;
    for (auto _ : state)
        outbox.store.markWaitingForNetwork(outbox.id, std::nullopt, std::nullopt, OutboxJob::ProcessingReason::queued);
}

BENCHMARK(BM_BaselineRawWriteFsyncRename)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BaselineRawWriteFsyncRenameFsyncDirectory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Transition)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
