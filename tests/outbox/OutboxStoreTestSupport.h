#pragma once
// A store over a temporary root with a fake clock and a settable capacity, and helpers that
// place jobs in any state directly on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane::testing {

inline Date at(const char* iso) { return *parseIso8601(iso); }

// Expects `f` to throw OutboxStoreError equal to `expected`.
template <class F>
void expectStoreError(F&& f, const OutboxStoreError& expected, const std::string& context = "") {
    try {
        f();
    } catch (const OutboxStoreError& error) {
        EXPECT_EQ(error, expected) << context << ": got " << error.what() << ", expected " << expected.what();
        return;
    }
    ADD_FAILURE() << context << ": no OutboxStoreError, expected " << expected.what();
}

class OutboxStoreTest : public ::testing::Test {
protected:
    OutboxStoreTest()
        : root(temp / "data" / "orvane" / "outbox"),
          clock(at("2027-01-15T08:00:00Z")),
          store(root, [this](const std::filesystem::path&) { return capacity.load(); }, clock) {}

    // A record as job creation makes it, in `state`.
    OutboxJob makeJob(OutboxJob::State state, Date createdAt = at("2027-01-15T07:00:00Z")) {
        OutboxJob job;
        job.id = Uuid::random();
        job.createdAt = createdAt;
        job.updatedAt = createdAt;
        job.audioFilename = "audio.m4a";
        job.rawTranscriptFilename = "raw.txt";
        job.cleanedTextFilename = "cleaned.txt";
        job.localeIdentifier = "en_US";
        job.routingPolicyVersion = PipelineRoutingPolicy::builtIn().version;
        job.routingPolicy = PipelineRoutingPolicy::builtIn();
        job.state = state;
        return job;
    }

    // Writes the record into its directory (made when missing) and returns it.
    OutboxJob place(const OutboxJob& job) {
        createPrivateDirectories(store.jobDirectory(job.id));
        writeFileAtomically(store.jobDirectory(job.id) / "job.json", job.encodeJson());
        return job;
    }

    OutboxJob place(OutboxJob::State state, const std::function<void(OutboxJob&)>& change = {}) {
        OutboxJob job = makeJob(state);
        if (change) change(job);
        return place(job);
    }

    std::string fileIn(const OutboxJob& job, const std::string& name) {
        return readFile(store.jobDirectory(job.id) / name);
    }
    void writeIn(const OutboxJob& job, const std::string& name, const std::string& text) {
        writeFileAtomically(store.jobDirectory(job.id) / name, text);
    }
    bool existsIn(const OutboxJob& job, const std::string& name) {
        return std::filesystem::exists(store.jobDirectory(job.id) / name);
    }

    TemporaryDirectory temp;
    std::filesystem::path root;
    FakeClock clock;
    std::atomic<int64_t> capacity{int64_t{1} << 40};
    OutboxStore store;
};

}  // namespace orvane::testing
