// Waiting recordings whose folders read but cannot be written (another user's, 0755): every try
// of one fails before it can write that it began. Each iteration is a wave of such tries as the
// program makes them: the back-off has passed for all of them, one pass tries each, and (with
// `listing`) after each try the listing the controller makes at every event of the processor
// (the unfinished jobs, the folders to name, the Saved count and each waiting recording's audio
// size). Reported per failed try: CPU time of the whole process and file opens, at 20 and at 200
// such folders.
// The program runs here without the capabilities that override file modes, as a person's
// session runs it.
//
// The real store and processor against the loopback test service, which no try reaches.
//
// Run from the bench build: build/bench/bench/bench_failed_tries
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ProcessCpuTime.h"
#include "processing/processor/ProcessorHarness.h"
#include "support/common/FileModesHold.h"

namespace {

std::atomic<int64_t> opens{0};

int openCounted(int at, const char* path, int flags, va_list arguments) {
    ++opens;
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    return static_cast<int>(::syscall(SYS_openat, at, path, flags, mode));
}

}  // namespace

// Every open of a file or folder in this process, from its own code and its libraries', is
// counted on its way to the kernel.
extern "C" {
int openat(int at, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openCounted(at, path, flags, arguments);
    va_end(arguments);
    return fd;
}
int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openCounted(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}
// The same calls under their large-file names.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int at, const char* path, int flags, ...) __attribute__((alias("openat")));
DIR* opendir(const char* path) {
    ++opens;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd < 0) return nullptr;
    DIR* directory = ::fdopendir(fd);
    if (!directory) ::close(fd);
    return directory;
}
}

namespace {

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// `count` waiting recordings in folders of another user, the launch's recovery done.
struct UnwritableOutbox {
    std::unique_ptr<ProcessorHarness> harness;
    std::vector<OutboxJob> jobs;

    explicit UnwritableOutbox(int count) {
        auto exporter = std::make_shared<FakeAudioExporter>();
        exporter->duration = 3;
        harness = std::make_unique<ProcessorHarness>(exporter);
        const fs::path audio = harness->directory / "recording.m4a";
        std::ofstream(audio, std::ios::binary) << std::string(4000, 'a');
        for (int i = 0; i < count; ++i) {
            jobs.push_back(harness->queue(audio));
            harness->clock.advance(1s);
        }
        for (const OutboxJob& job : jobs) {
            const fs::path folder = harness->store->jobDirectory(job.id);
            fs::permissions(folder, fs::perms(0755));
            if (::chown(folder.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser) != 0)
                throw std::runtime_error("chown failed");
        }
        std::fprintf(stderr, "(the launch names each folder on standard error)\n");
        harness->store->recoverInterruptedJobs();
        // A record written within the last second is read again by every listing (its stamp
        // cannot be trusted yet); the program's listings meet records written long before.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ~UnwritableOutbox() {
        for (const OutboxJob& job : jobs) {
            const fs::path folder = harness->store->jobDirectory(job.id);
            if (::chown(folder.c_str(), ::geteuid(), ::getegid()) != 0) std::perror("chown");
        }
    }
};

// What the controller lists after each event of the processor (RecorderController::refreshOutbox).
void listAsTheControllerDoes(OutboxStore& store) {
    const std::vector<OutboxJob> jobs = store.unfinishedJobs();
    benchmark::DoNotOptimize(store.sharedUnreadableEntries());
    benchmark::DoNotOptimize(store.pendingSavedSyncCount());
    for (const OutboxJob& job : jobs) {
        try {
            benchmark::DoNotOptimize(store.audioFileSize(job.id));
        } catch (const std::exception&) {
        }
    }
}

void BM_FailedTries(benchmark::State& state) {
    const FileModesHold hold;
    const bool withListing = state.range(1) != 0;
    UnwritableOutbox outbox(static_cast<int>(state.range(0)));
    ProcessorHarness& h = *outbox.harness;
    if (!FileModesHold::checkOwners(h.directory.path())) {
        state.SkipWithError("a file of another user can be changed here: nothing to measure");
        return;
    }
    int64_t tries = 0;
    int64_t opened = 0;
    double cpu = 0;
    for (auto _ : state) {
        // Past the longest back-off: every recording is due again, and listed again by the
        // retry of the named folders that the program makes now and then (not measured).
        h.clock.advance(301s);
        h.store->retryUnreadableEntries();
        const int64_t opensBefore = opens.load();
        const double cpuBefore = orvane::bench::processCpuSeconds();
        int64_t failed = 0;
        h.processor->processPendingJobs(true, [&](const OutboxProcessorEvent& event) {
            if (event.kind != OutboxProcessorEvent::Kind::changed) return;
            ++failed;
            if (withListing) listAsTheControllerDoes(*h.store);
        });
        cpu += orvane::bench::processCpuSeconds() - cpuBefore;
        opened += opens.load() - opensBefore;
        tries += failed;
    }
    if (tries == 0) {
        state.SkipWithError("no try failed");
        return;
    }
    state.counters["tries"] = static_cast<double>(tries);
    state.counters["cpu_us_per_try"] = cpu * 1e6 / static_cast<double>(tries);
    state.counters["opens_per_try"] = static_cast<double>(opened) / static_cast<double>(tries);
}

}  // namespace

BENCHMARK(BM_FailedTries)
    ->ArgNames({"folders", "listing"})
    ->Args({20, 0})
    ->Args({200, 0})
    ->Args({20, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
