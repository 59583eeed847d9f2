// Encoding and decoding of a typical "job.json": a delivered Saved job with both stage
// metadata records, a routing policy and two text versions.
#include <benchmark/benchmark.h>

#include "outbox/OutboxJob.h"

using namespace orvane;

namespace {

// Builds in memory the one record that the three benchmarks below encode, decode or parse. Each
// calls it once before its timed loop, so making the ids and dates costs the figures nothing. The
// ids are random, so the text differs from run to run.
OutboxJob typicalJob() {
    OutboxJob job;
    job.id = Uuid::random();
    job.createdAt = *parseIso8601("2027-01-15T08:00:00Z");
    job.updatedAt = *parseIso8601("2027-01-15T08:00:41Z");
    job.audioFilename = "audio.m4a";
    job.rawTranscriptFilename = "raw.txt";
    job.cleanedTextFilename = "cleaned.txt";
    job.retention = OutboxJob::Retention::saved;
    job.processingPrivacy = ProcessingPrivacy::automatic;
    job.localeIdentifier = "en_US";
    job.routingPolicyVersion = "apple-local-v1";
    job.routingPolicy = PipelineRoutingPolicy::builtIn();
    job.state = OutboxJob::State::delivered;
    job.retryCount = 1;
    job.deliveredAt = job.updatedAt;
    job.durationSeconds = 42.25;
    job.baseSyncState = OutboxTextVersion::SyncState::synced;
    // Two passes give two versions that differ in kind, id and filename and share the rest.
    for (auto kind : {OutboxTextVersion::Kind::reduced, OutboxTextVersion::Kind::correction}) {
        OutboxTextVersion version;
        version.id = Uuid::random();
        version.kind = kind;
        version.createdAt = job.updatedAt;
        // The name is derived from the id, so the id must be set first.
        version.filename = "version-" + version.id.lowerString() + ".txt";
        version.provenance = PipelineVersionProvenance{"acme", "clean-small-2", std::string("reduce-v3"), "policy-7"};
        version.syncState = OutboxTextVersion::SyncState::pending;
        job.textVersions.push_back(version);
    }
    // These initializers are positional: here the policy string comes before the optional last
    // value, while the version's provenance above ends with the policy. This record leaves the
    // optional empty and the cleanup record fills it, so both cases are encoded.
    job.transcriptionMetadata = OutboxStageMetadata{
        PipelineExecutionLocation::cloud, {{"acme", "stt-large-3", "policy-7", std::nullopt}}, {3100, 3650}};
    job.cleanupMetadata = OutboxStageMetadata{
        PipelineExecutionLocation::cloud, {{"acme", "clean-small-2", "policy-7", std::string("clean-v5")}}, {900, 1210}};
    job.cleanupFallback = PipelineCleanupFallback::none;
    return job;
}

void BM_EncodeJobJson(benchmark::State& state) {
    const OutboxJob job = typicalJob();
    for (auto _ : state) benchmark::DoNotOptimize(job.encodeJson());
    // Encodes once more after the timed loop to learn the size: 1,000 iterations of a 2,000-byte
    // record would count as 2,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.encodeJson().size()));
}
BENCHMARK(BM_EncodeJobJson);

void BM_DecodeJobJson(benchmark::State& state) {
    // The text is encoded once up front, so the loop times decoding alone.
    const std::string text = typicalJob().encodeJson();
    for (auto _ : state) benchmark::DoNotOptimize(OutboxJob::decodeJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeJobJson);

// The JSON parse alone, for scale: what decoding adds on top of it.
void BM_ParseJobJsonOnly(benchmark::State& state) {
    const std::string text = typicalJob().encodeJson();
    // No byte rate is set here, so compare the time per iteration with that of decoding: 30 us
    // against 20 us would mean 10 us spent beyond the parse.
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
}
BENCHMARK(BM_ParseJobJsonOnly);

}  // namespace

BENCHMARK_MAIN();
