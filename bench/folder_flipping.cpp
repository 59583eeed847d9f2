// Recordings whose folders another process makes unreadable (mode 0000) for 300 ms of every
// 400 ms, for a minute, while the program works on them as it does by itself: a pass when a
// recording comes due (the earliest next attempt a pass answers) and when the store's retry of
// the folders it names (once a second) finds one usable again. The folders are then left
// usable and time runs on until every recording is delivered. Reported per recording: how
// many times it was uploaded, delivered, and counted as a failed try. The program runs here
// without the capabilities that override file modes, as a person's session runs it.
//
// The real store, processor and client against the loopback test service (answers at once);
// time is the real time of the minute, kept in the clock the store and processor read.
//
//   bench_folder_flipping [--recordings N] [--seconds S]
//
// Run from the bench build: build/bench/bench/bench_folder_flipping

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "processing/processor/ProcessorHarness.h"
#include "support/common/FileModesHold.h"

namespace {

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
    int recordings = 4;
    int seconds = 60;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--recordings") options.recordings = std::atoi(argv[i + 1]);
        if (name == "--seconds") options.seconds = std::atoi(argv[i + 1]);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Every thread started from here on meets file modes as a person's process does.
    const FileModesHold hold;
    auto exporter = std::make_shared<FakeAudioExporter>();
    exporter->duration = 3;
    ProcessorHarness h(exporter);
    if (!FileModesHold::check(h.directory.path())) {
        std::fprintf(stderr, "a file of mode 0000 is readable here: nothing to measure\n");
        return 2;
    }
    const fs::path audio = h.directory / "recording.m4a";
    std::ofstream(audio, std::ios::binary) << std::string(4000, 'a');
    std::vector<OutboxJob> jobs;
    for (int i = 0; i < options.recordings; ++i) {
        jobs.push_back(h.queue(audio));
        h.clock.advance(1s);
    }

    std::map<Uuid, int> delivered;
    const auto pass = [&]() -> std::optional<Date> {
        return h.processor->processPendingJobs(true, [&](const OutboxProcessorEvent& event) {
            if (event.kind == OutboxProcessorEvent::Kind::delivered) ++delivered[event.jobID];
        });
    };

    const Date startDate = h.clock.now();
    const auto startTime = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - startTime; };
    const auto stormLength = std::chrono::seconds{options.seconds};
    std::atomic<bool> storming{true};
    std::thread flipper([&] {
        while (elapsed() < stormLength) {
            for (const OutboxJob& job : jobs) fs::permissions(h.store->jobDirectory(job.id), fs::perms::none);
            std::this_thread::sleep_for(300ms);
            for (const OutboxJob& job : jobs) fs::permissions(h.store->jobDirectory(job.id), fs::perms::owner_all);
            std::this_thread::sleep_for(100ms);
        }
        storming = false;
    });

    // The program's own rhythm: a pass at once, then at each date it answers, and after every
    // retry of the named folders that finds one usable again.
    std::optional<Date> due = startDate;
    auto nextRetry = std::chrono::steady_clock::now();
    const auto allDelivered = [&] {
        for (const OutboxJob& job : jobs)
            if (h.store->loadJob(job.id).state != OutboxJob::State::delivered) return false;
        return true;
    };
    while (storming || !allDelivered()) {
        if (storming) {
            h.clock.set(startDate + std::chrono::duration_cast<Date::duration>(elapsed()));
        } else if (due && *due > h.clock.now()) {
            // The storm is over and nobody acts: time runs on to the next wake-up.
            h.clock.set(*due);
        }
        if (!storming && !due) due = h.clock.now() + std::chrono::seconds{1};
        bool found = false;
        if (std::chrono::steady_clock::now() >= nextRetry || !storming) {
            found = h.store->retryUnreadableEntries();
            nextRetry = std::chrono::steady_clock::now() + 1s;
        }
        if (found || (due && *due <= h.clock.now())) {
            due = pass();
        }
        if (storming) std::this_thread::sleep_for(20ms);
    }
    flipper.join();

    const auto uploads = h.processing.uploads();
    std::printf("%d recordings, folders unreadable 300 ms of every 400 ms for %d s\n", options.recordings,
                options.seconds);
    std::printf("%-38s %8s %10s %12s\n", "recording", "uploads", "delivered", "failed tries");
    int most = 0;
    for (const OutboxJob& job : jobs) {
        int count = 0;
        for (const auto& upload : uploads)
            if (upload.idempotencyKey.find(job.id.lowerString()) != std::string::npos) ++count;
        most = std::max(most, count);
        std::printf("%-38s %8d %10d %12lld\n", job.id.upperString().c_str(), count, delivered[job.id],
                    static_cast<long long>(h.store->loadJob(job.id).retryCount));
    }
    std::printf("most uploads of one recording: %d\n", most);
    return 0;
}
