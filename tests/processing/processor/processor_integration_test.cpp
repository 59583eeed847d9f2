// Processing passes end to end: real outbox on disk, real FFmpeg chunking, the service client
// over HTTPS to the loopback test service, and the on-device adapters over fake engines.

// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/processor/ChunkTranscripts.h"
#include "processing/processor/ProcessorHarness.h"
#include "support/audio/AudioFixture.h"
#include "text/TextSegmentation.h"

namespace orvane::testing {
namespace {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;

// Generated once per build tree and shared by every test of the suite.
std::filesystem::path shortSpeech() {
    // Six seconds is short enough to go out as a single chunk, so tests that use it expect the key
    // of chunk 0 of 1 and progress from 0/1 to 1/1.
    AudioFixtureRecipe fixture;
    fixture.durationSeconds = 6;
    fixture.signal = AudioFixtureSignal::speech;
    return cachedAudioFixture(fixture);
}

std::filesystem::path tenMinuteSpeech() {
    AudioFixtureRecipe fixture;
    fixture.durationSeconds = 600;
    fixture.signal = AudioFixtureSignal::speech;
    return cachedAudioFixture(fixture);
}

// The keys come in the order the service logged the uploads. Chunks travel in parallel, so tests
// that compare whole sets sort both sides first.
std::vector<std::string> keysOf(const std::vector<ProcessingTestService::Upload>& uploads) {
    std::vector<std::string> keys;
    for (const auto& upload : uploads) keys.push_back(upload.idempotencyKey);
    return keys;
}

// A recording the scripted exporter reports as `seconds` long: chunk files of 1000 bytes.
std::shared_ptr<FakeAudioExporter> scriptedExporter(double seconds) {
    auto exporter = std::make_shared<FakeAudioExporter>();
    exporter->duration = seconds;
    return exporter;
}

// The 4000 bytes are no media at all. The file works only together with scriptedExporter, which
// reports a length without decoding; the real chunker would treat it as an unreadable recording.
std::filesystem::path smallRecording(const TemporaryDirectory& directory) {
    std::filesystem::path path = directory / "fake-recording.m4a";
    std::ofstream(path, std::ios::binary) << std::string(4000, 'a');
    return path;
}

// Asks the chunker's own planner for the number of chunks. The count is part of each idempotency
// key, so a test needs the exact figure and would break on a number written out by hand when the
// nominal length changes.
size_t plannedChunks(double seconds) {
    return AudioChunker::chunkRanges(seconds, AudioChunker::kNominalChunkLength).size();
}

class ProcessorIntegrationTest : public ::testing::Test {
protected:
    // Fills the fixture cache before the first test, so that encoding ten minutes of audio does
    // not fall inside a test that waits on a time limit. The returned paths are not needed here.
    static void SetUpTestSuite() {
        shortSpeech();
        tenMinuteSpeech();
    }
};

// Roads.

TEST_F(ProcessorIntegrationTest, DeliversASpeechRecordingThroughTheCloudWithProvenance) {
    ProcessorHarness h;
    // The answer has blanks and a line break around it. The stored raw transcript must lose those
    // and keep the "um", since removing filler words is the cleaner's work.
    h.processing.setTranscripts([](int64_t, int64_t) { return "  um so the audio is safe on this computer \n"; });
    h.processing.setCleaner([](const std::string&) { return ProcessingTestService::CleanAnswer{"So the audio is safe on this computer.", "none"}; });
    OutboxJob job = h.queue(shortSpeech(), {OutboxJob::Retention::saved});
    // Taken before the pass, to compare with the size of the upload and with the file that is left
    // after delivery.
    const std::string audioBefore = ProcessorHarness::bytes(h.store->audioURL(job.id));

    h.pass();

    DeliveredResult result = h.store->deliveredResult(job.id);
    EXPECT_EQ(result.raw, "um so the audio is safe on this computer");
    EXPECT_EQ(result.cleaned, "So the audio is safe on this computer.");
    EXPECT_TRUE(result.versions.empty());
    ASSERT_TRUE(result.job.transcriptionMetadata);
    EXPECT_EQ(result.job.transcriptionMetadata->executionLocation, PipelineExecutionLocation::cloud);
    ASSERT_EQ(result.job.transcriptionMetadata->modelSnapshots.size(), 1u);
    EXPECT_EQ(result.job.transcriptionMetadata->modelSnapshots[0].model, "test-transcriber");
    EXPECT_EQ(result.job.transcriptionMetadata->timing, (PipelineTimingMetadata{100, 150}));
    ASSERT_TRUE(result.job.cleanupMetadata);
    EXPECT_EQ(result.job.cleanupMetadata->modelSnapshots[0].model, "test-cleaner");
    EXPECT_EQ(result.job.cleanupFallback, PipelineCleanupFallback::none);
    EXPECT_EQ(result.job.baseSyncState, OutboxTextVersion::SyncState::pending);

    // Progress starts at 0/1 before an answer has come, and cleaning is told only after the last
    // chunk. A listener may rely on this order, so the whole list is compared.
    EXPECT_EQ(h.events.names(job.id),
              (std::vector<std::string>{"processing(uploading)", "transcriptionProgress(0/1)", "transcriptionProgress(1/1)",
                                        "processing(cleaning)", "delivered"}));
    // The delivered event carries the full result, equal to what the store reads back, so a
    // listener has no need to load the job again.
    const auto delivered = h.events.events().back();
    ASSERT_TRUE(delivered.result);
    EXPECT_EQ(*delivered.result, result);

    // A short recording is uploaded whole, under the key of chunk 0 of 1.
    const auto uploads = h.processing.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].idempotencyKey, chunkIdempotencyKey(job.id, 1, 0));
    EXPECT_EQ(uploads[0].bodyBytes, audioBefore.size());
    EXPECT_EQ(h.processing.cleanedTexts(), std::vector<std::string>{"um so the audio is safe on this computer"});
    // Delivery must leave the audio of this Saved job byte for byte as it was recorded.
    EXPECT_EQ(ProcessorHarness::bytes(h.store->audioURL(job.id)), audioBefore);
    EXPECT_TRUE(h.service.violations().empty());
}

// Chunk i says words "c<i>w0 ... c<i>w9"; each chunk repeats the last three words of the one
// before it, as overlapping audio would.
std::string overlappingTranscript(int64_t index) {
    // For index 1 the text is "c0w7 c0w8. C0w9, c1w0 c1w1 ... c1w9". The repeated words differ
    // from their first appearance by a full stop, a capital and a comma, so a stitcher that
    // compared plain text would miss the overlap and keep the three words twice.
    std::string text;
    if (index > 0) text = "c" + std::to_string(index - 1) + "w7 c" + std::to_string(index - 1) + "w8. C" +
                          std::to_string(index - 1) + "w9, ";
    for (int w = 0; w < 10; ++w) text += "c" + std::to_string(index) + "w" + std::to_string(w) + (w == 9 ? "" : " ");
    return text;
}

// The expected result of stitching: ten words per chunk, none repeated, with the spelling of the
// earlier chunk at the seam. For a count of 2 it runs from c0w0 to c0w9 and on from c1w0 to c1w9.
std::string stitchedTranscript(int64_t count) {
    std::string text;
    for (int64_t i = 0; i < count; ++i)
        for (int w = 0; w < 10; ++w) {
            if (!text.empty()) text += ' ';
            text += "c" + std::to_string(i) + "w" + std::to_string(w);
        }
    return text;
}

TEST_F(ProcessorIntegrationTest, ChunksATenMinuteRecordingAndStitchesTheOverlaps) {
    ProcessorHarness h;
    h.processing.setTranscripts([](int64_t, int64_t index) { return overlappingTranscript(index); });
    OutboxJob job = h.queue(tenMinuteSpeech(), {.durationSeconds = 600});

    // Answers wait until the window is full, so the bound of three is reached whatever the load.
    h.processing.hold();
    // The pass blocks while the service holds its answers, so it runs on another thread and this
    // one lets the answers go.
    auto pass = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(3, std::chrono::seconds{120}));
    h.processing.release();
    pass.get();

    // The count is read from the chunk files that the pass left on disk, and the expected text,
    // keys and events below all follow from it.
    const auto chunkFolder = h.store->jobDirectory(job.id) / AudioChunker::kFolderName;
    const auto count = static_cast<int64_t>(std::distance(std::filesystem::directory_iterator(chunkFolder), {}));
    // A lower limit, so that the test cannot pass on a recording that was hardly split: 600
    // seconds in 14 chunks is about 43 seconds each.
    ASSERT_GE(count, 14);
    DeliveredResult result = h.store->deliveredResult(job.id);
    EXPECT_EQ(result.raw, stitchedTranscript(count));

    std::vector<std::string> expectedKeys;
    for (int64_t i = 0; i < count; ++i) expectedKeys.push_back(chunkIdempotencyKey(job.id, count, i));
    std::vector<std::string> keys = keysOf(h.processing.uploads());
    std::sort(keys.begin(), keys.end());
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(keys, expectedKeys);
    // hold() let the window fill, so 3 is reached for certain, and a fourth upload at the same
    // time would raise the maximum and fail here.
    EXPECT_EQ(h.processing.maxUploadsInFlight(), 3);

    std::vector<std::string> expectedEvents{"processing(uploading)"};
    // The loop runs up to and including count, because progress counts finished chunks from none
    // to all: 14 chunks give 15 events. Chunks may finish out of order, yet the figure still rises
    // by one each time.
    for (int64_t i = 0; i <= count; ++i)
        expectedEvents.push_back("transcriptionProgress(" + std::to_string(i) + "/" + std::to_string(count) + ")");
    expectedEvents.insert(expectedEvents.end(), {"processing(cleaning)", "delivered"});
    EXPECT_EQ(h.events.names(job.id), expectedEvents);
    EXPECT_TRUE(h.service.violations().empty());
}

TEST_F(ProcessorIntegrationTest, ReduceAddsAShorterVersionWithTheServiceProvenance) {
    ProcessorHarness h;
    h.processing.setTranscripts([](int64_t, int64_t) { return "the meeting moved to the large room on the third floor"; });
    OutboxJob job = h.queue(shortSpeech(), {.output = OutboxJob::RequestedOutput::reduce});

    h.pass();

    DeliveredResult result = h.store->deliveredResult(job.id);
    // No cleaner is set, so the test service returns the transcript as it came.
    EXPECT_EQ(result.cleaned, "the meeting moved to the large room on the third floor");
    ASSERT_EQ(result.versions.size(), 1u);
    EXPECT_EQ(result.versions[0].metadata.kind, OutboxTextVersion::Kind::reduced);
    // The test service's reduced text is the first five of the eleven words, which makes it easy
    // to tell from the cleaned text.
    EXPECT_EQ(result.versions[0].text, "the meeting moved to the");
    ASSERT_TRUE(result.versions[0].metadata.provenance);
    EXPECT_EQ(result.versions[0].metadata.provenance->model, "test-reducer");
    EXPECT_EQ(result.versions[0].metadata.provenance->policyVersion, "test-policy-v1");
    EXPECT_EQ(h.processing.reducedTexts(), std::vector<std::string>{result.cleaned});
    // Once a reduced version exists it is the current text, while `cleaned` keeps the full one.
    EXPECT_EQ(result.currentText(), "the meeting moved to the");
}

TEST_F(ProcessorIntegrationTest, DeliversOnTheDeviceWithTheFakeEngines) {
    ProcessorHarness h;
    h.speechEngine->mapLocale("en_US", "en_US");
    h.speechEngine->setResults({{"hello there", false}, {"hello there, general", true}, {"kenobi", true}});
    OutboxJob job = h.queue(shortSpeech(), {.privacy = ProcessingPrivacy::onDeviceOnly});

    h.pass(false);

    DeliveredResult result = h.store->deliveredResult(job.id);
    EXPECT_FALSE(result.raw.empty());
    EXPECT_EQ(result.cleaned, result.raw);  // the fake model echoes the transcript
    ASSERT_TRUE(result.job.transcriptionMetadata);
    EXPECT_EQ(result.job.transcriptionMetadata->executionLocation, PipelineExecutionLocation::onDevice);
    EXPECT_EQ(result.job.transcriptionMetadata->modelSnapshots[0].provider, "apple-speech");
    EXPECT_EQ(result.job.transcriptionMetadata->modelSnapshots[0].policyVersion, "apple-local-v1");
    EXPECT_FALSE(result.job.transcriptionMetadata->modelSnapshots[0].promptVersion);
    ASSERT_TRUE(result.job.cleanupMetadata);
    EXPECT_EQ(result.job.cleanupMetadata->modelSnapshots[0].provider, "apple-foundation-model");
    EXPECT_EQ(result.job.cleanupMetadata->modelSnapshots[0].promptVersion, std::optional<std::string>("apple-clean-v1"));
    // The stages differ from the cloud road in the first event alone: transcribing stands where
    // uploading would.
    EXPECT_EQ(h.events.names(job.id),
              (std::vector<std::string>{"processing(transcribing)", "transcriptionProgress(0/1)",
                                        "transcriptionProgress(1/1)", "processing(cleaning)", "delivered"}));
    EXPECT_TRUE(h.processing.uploads().empty());
}

TEST_F(ProcessorIntegrationTest, DownloadsSpeechAssetsForAnOnDeviceOnlyJobThenTranscribes) {
    ProcessorHarness h;
    h.speechEngine->mapLocale("en_US", "en_US");
    // The scripted statuses are used up one after the other: the assets are first merely
    // supported, then installed, which takes the job through the download before it transcribes.
    h.speechEngine->setAssetStatuses({SpeechAssetStatus::supported, SpeechAssetStatus::supported,
                                      SpeechAssetStatus::installed});
    h.speechEngine->setResults({{"words spoken on the device", true}});
    OutboxJob job = h.queue(shortSpeech(), {.privacy = ProcessingPrivacy::onDeviceOnly});

    h.pass(true);

    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
    std::vector<std::string> names = h.events.names(job.id);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "modelPreparationProgress(0.00)");
    // The number of preparation events is left open, so just the last three names are compared.
    std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"processing(transcribing)", "processing(cleaning)", "delivered"}));
    // After a download the job goes from transcribing to cleaning without chunk progress, unlike
    // the on-device job in the test above, which reports 0/1 and 1/1.
    for (const auto& name : names) EXPECT_EQ(name.find("transcriptionProgress"), std::string::npos);
}

TEST_F(ProcessorIntegrationTest, AFailedCloudCleanupResumesFromTheSavedTranscriptWithoutUploadingAgain) {
    ProcessorHarness h;
    // The fault is spent on one request: nothing removes it, and the second pass cleans the same
    // job without trouble.
    h.service.injectFault("POST", "/v1/clean",
                          Fault::errorEnvelope(503, "busy", "Busy", true, std::string("cleanup")));
    OutboxJob job = h.queue(shortSpeech());

    h.pass();
    OutboxJob failed = h.store->loadJob(job.id);
    EXPECT_EQ(failed.state, State::retryScheduled);
    EXPECT_EQ(failed.failureStage, Stage::cleanup);
    ASSERT_EQ(h.processing.uploads().size(), 1u);

    h.events.clear();
    // The retry has a date on the harness clock, which stands still unless a test moves it. Six
    // seconds is past the first back-off; without this step the second pass would find nothing
    // due.
    h.clock.advance(std::chrono::seconds{6});
    h.pass();
    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
    EXPECT_EQ(h.processing.uploads().size(), 1u);
    // With neither uploading nor progress in the list, the second pass took up the job at cleanup.
    // The upload count above, still 1, says the same from the service's side.
    EXPECT_EQ(h.events.names(job.id), (std::vector<std::string>{"processing(cleaning)", "delivered"}));
    // The transcription's provenance from the first pass stays with the job.
    ASSERT_TRUE(h.store->loadJob(job.id).transcriptionMetadata);
}

TEST_F(ProcessorIntegrationTest, AnOnDeviceReduceThatComesBackEmptyDeliversTheCleanText) {
    ProcessorHarness h;
    h.speechEngine->mapLocale("en_US", "en_US");
    h.speechEngine->setResults({{"please send the slides before the call on friday", true}});
    // The empty answer is tied to the reduce instructions, so the clean step still gets the fake
    // model's usual echo and only the shortening fails.
    h.model->script(std::string(localTransformInstructions(LocalTransformMode::reduce)), {FakeModelAnswer::text("")});
    OutboxJob job = h.queue(shortSpeech(), {.output = OutboxJob::RequestedOutput::reduce,
                                            .privacy = ProcessingPrivacy::onDeviceOnly});

    h.pass(false);

    DeliveredResult result = h.store->deliveredResult(job.id);
    EXPECT_EQ(result.cleaned, "please send the slides before the call on friday");
    // An empty reduction is dropped rather than stored as an empty version or counted as a
    // failure: the job is delivered and the clean text stays its current one.
    EXPECT_TRUE(result.versions.empty());
}

// Failures the service and the network inject.

struct InjectedFailure {
    // One row of the failure table: how to cause the fault, how to end it, what the job must look
    // like in between, and what has to happen before a later pass takes it up. An empty stage or
    // reason means that the job must have none, not that it goes unchecked.
    const char* name;
    std::function<void(ProcessorHarness&)> inject;
    // Does something only for conditions that last, such as being offline. Injected faults are
    // spent by the request they hit, so those rows pass a function with an empty body.
    std::function<void(ProcessorHarness&)> clear;
    State state;
    std::optional<Stage> stage;
    std::optional<Reason> reason;
    // How the job comes due again once the fault is gone.
    enum class Return { byItself, afterBackOff, byUserRetry } comesBack;
    QueuedJobOptions options = {};
};

// A job in actionRequired waits for a person, whatever the clock says. Putting it back to waiting
// for the network, with the reason queued and no error details, makes the next pass take it.
void userRetry(ProcessorHarness& h, const Uuid& id) {
    h.store->markWaitingForNetwork(id, std::nullopt, std::nullopt, Reason::queued);
}

TEST_F(ProcessorIntegrationTest, EachInjectedFailureLeavesItsStateAndALaterPassDelivers) {
    const std::string transcriptions = "/v1/transcriptions";
    // Both captures are by value because the returned function is kept in the table and runs long
    // after this call has ended; a reference to the parameter would dangle.
    auto fault = [transcriptions](Fault f) {
        return [transcriptions, f](ProcessorHarness& h) { h.service.injectFault("POST", transcriptions, f); };
    };
    auto nothing = [](ProcessorHarness&) {};
    using R = InjectedFailure::Return;
    const std::vector<InjectedFailure> cases = {
        {"offline", [](ProcessorHarness& h) { h.session->offline = true; },
         [](ProcessorHarness& h) { h.session->offline = false; }, State::waitingForNetwork, Stage::transcription,
         Reason::connection, R::byItself},
        // The network works and the service is down: no network change would wake the job, so
        // it is retried with back-off.
        {"service_refuses_connections", [](ProcessorHarness& h) { h.session->refusing = true; },
         [](ProcessorHarness& h) { h.session->refusing = false; }, State::retryScheduled, Stage::upload, std::nullopt,
         R::afterBackOff},
        // The service was reached, then the connection broke: the network works, so the job is
        // retried with back-off from the stage it broke in.
        {"connection_dropped", fault(Fault::dropConnection()), nothing, State::retryScheduled, Stage::transcription,
         std::nullopt, R::afterBackOff},
        {"answer_cut_short", fault(Fault::truncatedBody()), nothing, State::retryScheduled, Stage::transcription,
         std::nullopt, R::afterBackOff},
        {"connection_dropped_during_cleanup",
         [](ProcessorHarness& h) { h.service.injectFault("POST", "/v1/clean", Fault::dropConnection()); }, nothing,
         State::retryScheduled, Stage::cleanup, std::nullopt, R::afterBackOff},
        {"time_out",
         [transcriptions](ProcessorHarness& h) {
             // The client gives up after 400 ms while the answer takes 3000 ms, so the time-out is
             // certain to come first. Such a job is booked under the upload stage, whereas a
             // dropped connection counts as transcription.
             h.session->timeoutMs = 400;
             h.service.injectFault("POST", transcriptions, Fault::slow(std::chrono::milliseconds{3000}));
         },
         [](ProcessorHarness& h) { h.session->timeoutMs = 0; }, State::retryScheduled, Stage::upload, std::nullopt,
         R::afterBackOff},
        {"server_error_with_envelope",
         fault(Fault::errorEnvelope(503, "upstream_unavailable", "Try again", true, std::string("transcription"))),
         nothing, State::retryScheduled, Stage::transcription, std::nullopt, R::afterBackOff},
        {"server_error_without_envelope", fault(Fault::status(502, "<html>Bad gateway</html>", "text/html")), nothing,
         State::retryScheduled, Stage::transcription, std::nullopt, R::afterBackOff},
        {"unauthorized_then_fresh_credentials",
         [](ProcessorHarness& h) { h.processing.acceptToken("inference-token-1"); }, nothing, State::retryScheduled,
         Stage::authorization, Reason::authorizationRefreshing, R::byItself},
        {"client_update_required", fault(Fault::status(426, "{}")), nothing, State::actionRequired,
         Stage::clientCompatibility, std::nullopt, R::byUserRetry},
        {"no_speech",
         [](ProcessorHarness& h) {
             h.processing.failChunk(0, ServiceResponse::error(422, "no_speech_detected", "No speech"));
         },
         // Saved: a chunk without speech fails the job instead of standing as an empty checkpoint.
         nothing, State::actionRequired, Stage::transcription, Reason::noSpeechDetected, R::byUserRetry,
         {OutboxJob::Retention::saved}},
        {"chunk_too_large",
         [](ProcessorHarness& h) { h.processing.failChunk(0, ServiceResponse::error(413, "invalid_audio", "Too large")); },
         nothing, State::actionRequired, Stage::transcription, Reason::audioChunkTooLarge, R::byUserRetry},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per row gives each one its own store, service and clock, so neither a
        // leftover fault nor an advanced clock reaches the next row.
        ProcessorHarness h;
        OutboxJob job = h.queue(shortSpeech(), c.options);
        const std::string audio = ProcessorHarness::bytes(h.store->audioURL(job.id));
        c.inject(h);

        const std::optional<Date> wakeUp = h.pass();

        OutboxJob failed = h.store->loadJob(job.id);
        // Nothing but the pass's own date brings back a job that is not waiting for the network.
        if (c.comesBack == R::afterBackOff) {
            EXPECT_TRUE(wakeUp) << "no pass would ever come for it";
        }
        EXPECT_EQ(failed.state, c.state);
        EXPECT_EQ(failed.failureStage, c.stage);
        EXPECT_EQ(failed.processingReason, c.reason);
        EXPECT_EQ(h.events.names(job.id).back(), "changed");
        // A failure must never touch the recording, since it is what the later attempt is made
        // from.
        EXPECT_EQ(ProcessorHarness::bytes(h.store->audioURL(job.id)), audio);

        c.clear(h);
        // Rows marked byItself need neither step. The refused credentials are the telling case:
        // that job is retryScheduled, yet it is due again while the clock has not moved.
        if (c.comesBack == R::afterBackOff) h.clock.advance(std::chrono::seconds{6});
        if (c.comesBack == R::byUserRetry) userRetry(h, job.id);
        h.pass();
        EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
        EXPECT_EQ(ProcessorHarness::bytes(h.store->audioURL(job.id)), audio);
    }
}

TEST_F(ProcessorIntegrationTest, ARecordingThatIsALinkMissingOrNotMediaNeedsThePersonAndNothingIsSent) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& audio, const std::filesystem::path& outside)> make;
    } cases[] = {
        // Whatever file a link names, it was not recorded here.
        {"link_to_a_file_outside", [](const auto& audio, const auto& outside) {
             // create_symlink fails if something already has the name, so the recording is removed
             // first.
             std::filesystem::remove(audio);
             std::filesystem::create_symlink(outside, audio);
         }},
        {"missing", [](const auto& audio, const auto&) { std::filesystem::remove(audio); }},
        // No retry makes these readable.
        {"not_media", [](const auto& audio, const auto&) { std::ofstream(audio, std::ios::trunc) << "not a recording\n"; }},
        {"empty", [](const auto& audio, const auto&) { std::ofstream(audio, std::ios::trunc); }},
        {"cut_in_its_header", [](const auto& audio, const auto&) { std::filesystem::resize_file(audio, 64); }},
    };
    for (const auto& c : cases) {
        // Both roads open the recording by themselves, one through the chunker and one through the
        // speech engine, so each kind of bad file is tried on both.
        for (const ProcessingPrivacy privacy : {ProcessingPrivacy::automatic, ProcessingPrivacy::onDeviceOnly}) {
            SCOPED_TRACE(std::string(c.name) + (privacy == ProcessingPrivacy::onDeviceOnly ? " on the device" : ""));
            ProcessorHarness h;
            // The device's own speech engine, reading the file as it finds it.
            h.speech = std::make_shared<OnDeviceSpeechAdapter>(std::make_shared<PocketsphinxSpeechEngine>(), h.clock);
            // The harness's first processor was built with the former speech adapter and would go
            // on using it, so a new one is made around the replacement.
            h.processor = std::make_unique<OutboxProcessor>(h.store, h.client, h.chunker, h.speech, h.text, h.model, h.clock);
            OutboxJob job = h.queue(shortSpeech(), {.privacy = privacy});
            // The link's target is a good recording that would transcribe without trouble. If the
            // job fails, it fails for being a link and not for what the link leads to.
            const std::filesystem::path outside = h.directory / "someone-elses.m4a";
            std::filesystem::copy_file(shortSpeech(), outside);
            // The stored copy is spoiled after queueing, so the job was accepted as sound and the
            // pass is the first to meet the damage.
            c.make(h.store->audioURL(job.id), outside);

            EXPECT_EQ(h.pass(), std::nullopt) << "nothing to retry by itself";

            OutboxJob stored = h.store->loadJob(job.id);
            EXPECT_EQ(stored.state, State::actionRequired);
            EXPECT_EQ(stored.failureStage, Stage::capture);
            EXPECT_TRUE(h.processing.uploads().empty());
        }
    }
}

TEST_F(ProcessorIntegrationTest, ASecondRefusalAfterTheAuthorizationRetryNeedsTheUser) {
    ProcessorHarness h;
    // No credentials the harness hands out will match this token, so the fresh ones are refused
    // just like the first.
    h.processing.acceptToken("a-token-never-issued");
    OutboxJob job = h.queue(shortSpeech());

    h.pass();
    // The first refusal gets one more try with new credentials. The clock does not move between
    // the two passes, so that try must be due at once.
    EXPECT_EQ(h.store->loadJob(job.id).state, State::retryScheduled);
    h.pass();

    OutboxJob stored = h.store->loadJob(job.id);
    EXPECT_EQ(stored.state, State::actionRequired);
    EXPECT_EQ(stored.failureStage, Stage::authorization);
    EXPECT_FALSE(stored.processingReason);
    // The credentials are reset after the first refusal and not after the second; otherwise a
    // service that keeps refusing would send the job round without end.
    EXPECT_EQ(h.identity->resets(), 1);
}

TEST_F(ProcessorIntegrationTest, AChunkFailureWaitsForTheUploadsInFlightAndStartsNoOther) {
    auto exporter = scriptedExporter(300);
    ProcessorHarness h(exporter);
    const auto count = static_cast<int64_t>(plannedChunks(300));
    // The window takes chunks 0, 1 and 2. At least two more must be left over, or the test could
    // not show that the failure keeps chunk 3 from starting.
    ASSERT_GE(count, 5);
    // Chunks 0 and 2 are held while chunk 1 fails, so the failure arrives with two uploads still
    // under way.
    h.processing.holdChunk(0);
    h.processing.holdChunk(2);
    h.processing.failChunk(1, ServiceResponse::error(503, "busy", "Busy", true, std::string("transcription")));
    OutboxJob job = h.queue(smallRecording(h.directory), {.durationSeconds = 300});

    auto pass = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(2));
    // Chunk 1's failure is booked before the other two answer.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    h.processing.release();
    pass.get();

    std::vector<std::string> keys = keysOf(h.processing.uploads());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected{chunkIdempotencyKey(job.id, count, 0), chunkIdempotencyKey(job.id, count, 1),
                                      chunkIdempotencyKey(job.id, count, 2)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(h.store->loadJob(job.id).state, State::retryScheduled);
    // The answers that came after the failure are kept as checkpoints. Had the pass dropped them,
    // the next run would have to send chunks 0 and 2 again.
    EXPECT_TRUE(h.store->loadChunkCheckpoint(job.id, 0, count));
    EXPECT_FALSE(h.store->loadChunkCheckpoint(job.id, 1, count));
    EXPECT_TRUE(h.store->loadChunkCheckpoint(job.id, 2, count));

    // The next run uploads only what has no checkpoint.
    h.clock.advance(std::chrono::seconds{6});
    h.pass();
    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
    auto all = keysOf(h.processing.uploads());
    // The log keeps growing over both runs. The first three entries belong to the failed run,
    // checked above, and are skipped here.
    std::vector<std::string> second(all.begin() + 3, all.end());
    std::sort(second.begin(), second.end());
    std::vector<std::string> rest;
    // What the second run must send: chunk 1, which failed, and chunk 3 onwards, which never
    // started. With 5 chunks that is 1, 3 and 4.
    for (int64_t i = 1; i < count; ++i)
        if (i != 2) rest.push_back(chunkIdempotencyKey(job.id, count, i));
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(second, rest);
}

TEST_F(ProcessorIntegrationTest, ACrashBetweenChunkUploadsResumesFromTheCheckpointsWithTheSameKeys) {
    auto exporter = scriptedExporter(300);
    ProcessorHarness h(exporter);
    const auto count = static_cast<int64_t>(plannedChunks(300));
    ASSERT_GE(count, 5);
    // Chunks 0 and 1 are answered at once. Three uploads can then be held together only if both
    // have finished, so their checkpoints exist when the task is cancelled.
    for (int64_t i = 2; i < count; ++i) h.processing.holdChunk(i);
    OutboxJob job = h.queue(smallRecording(h.directory), {.durationSeconds = 300});

    // The "crash": the pass's task ends while chunks 2, 3 and 4 are in flight. Nothing works on
    // the job then, so the pass leaves it waiting, as the launch's recovery would.
    CancellationSource task;
    auto pass = std::async(std::launch::async, [&] { return h.pass(true, task.token()); });
    ASSERT_TRUE(h.processing.waitForHeld(3));
    task.cancel();
    pass.get();
    // Released after the pass has ended, so the held answers come too late to become checkpoints
    // of the first run.
    h.processing.release();
    const auto firstRun = keysOf(h.processing.uploads());
    EXPECT_EQ(h.store->loadJob(job.id).state, State::waitingForNetwork);

    // The next launch recovers the job; a new processor resumes it.
    h.store->recoverInterruptedJobs();
    OutboxProcessor next(h.store, h.client, h.chunker, h.speech, h.text, h.model, h.clock);
    next.processPendingJobs(true, [&](const OutboxProcessorEvent& e) { h.events(e); });

    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
    const auto all = keysOf(h.processing.uploads());
    // Entries beyond the first run's length belong to the second processor. A multiset keeps
    // repeats, so a chunk sent twice would show as 2.
    std::vector<std::string> secondRun(all.begin() + static_cast<std::ptrdiff_t>(firstRun.size()), all.end());
    std::multiset<std::string> uploadedAgain(secondRun.begin(), secondRun.end());
    for (int64_t i = 0; i < count; ++i) {
        const std::string key = chunkIdempotencyKey(job.id, count, i);
        EXPECT_EQ(uploadedAgain.count(key), i < 2 ? 0u : 1u) << key;
    }
    // Chunks in flight at the crash go out again under the keys they had.
    for (const auto& key : firstRun) {
        if (key == chunkIdempotencyKey(job.id, count, 0) || key == chunkIdempotencyKey(job.id, count, 1)) continue;
        EXPECT_EQ(uploadedAgain.count(key), 1u) << key;
    }
    // The resumed run reports the two checkpoints first.
    auto names = h.events.names(job.id);
    EXPECT_NE(std::find(names.begin(), names.end(), "transcriptionProgress(2/" + std::to_string(count) + ")"), names.end());
}

// Cancellation.

TEST_F(ProcessorIntegrationTest, CancellingTheJobMidUploadStopsItAndEndsThePass) {
    ProcessorHarness h;
    h.processing.hold();
    OutboxJob older = h.queue(shortSpeech());
    // Passes take the newest job first. The minute between the two makes certain that the upload
    // being held is the second job's.
    h.clock.advance(std::chrono::minutes{1});
    OutboxJob job = h.queue(shortSpeech());

    auto pass = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(1));
    // The processor ends the running work and the store records the cancelled state. Both happen
    // while the answer is still held, so the pass learns of them before it could store a
    // transcript.
    h.processor->cancelProcessing(job.id);
    h.store->cancel(job.id);
    h.processing.release();
    pass.get();

    EXPECT_EQ(h.store->loadJob(job.id).state, State::canceled);
    // The answer was released after the cancellation and must leave no trace on the job.
    EXPECT_FALSE(h.store->loadChunkCheckpoint(job.id, 0, 1));
    EXPECT_EQ(h.store->loadJob(older.id).state, State::waitingForNetwork);  // waits for the next pass
    // Told let go once, at the end of the pass, so nothing shows it under way any more.
    const auto names = h.events.names(job.id);
    EXPECT_EQ(std::count(names.begin(), names.end(), "changed"), 1);
    EXPECT_EQ(names.back(), "changed");

    // The id left the cancelled set: the next pass is free to run the other job.
    h.pass();
    EXPECT_EQ(h.store->loadJob(older.id).state, State::delivered);
}

// The person stops the job being uploaded while its folder is moved out of the outbox (a person
// tidying up, a sync tool): the stop cannot be written, and nothing of the job's end can be when
// the answer comes. The pass tells the job let go all the same, so nothing shows it under way;
// once the folder is back the stop is written.
TEST_F(ProcessorIntegrationTest, AJobStoppedWhileItsFolderIsAwayIsToldLetGo) {
    ProcessorHarness h;
    h.processing.hold();
    const OutboxJob job = h.queue(shortSpeech());
    const std::filesystem::path folder = h.store->jobDirectory(job.id);
    const std::filesystem::path away = h.directory / "away";

    auto pass = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(1));
    // Moved while the upload is held, so the pass has already loaded the job and started work on
    // it when the folder vanishes.
    std::filesystem::rename(folder, away);
    h.processor->cancelProcessing(job.id);
    EXPECT_THROW(h.store->cancel(job.id), std::filesystem::filesystem_error);
    h.processing.release();
    pass.get();

    const auto names = h.events.names(job.id);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "changed") << "the pass let the job go without telling";
    std::filesystem::rename(away, folder);
    // The stop that could not be written is made up for here: the call finds the folder back in
    // place, and the job then loads as canceled although nobody cancelled it a second time.
    EXPECT_TRUE(h.store->retryUnreadableEntries());
    EXPECT_EQ(h.store->loadJob(job.id).state, State::canceled);
    EXPECT_EQ(h.processing.uploads().size(), 1u);
}

// The delivered record is written, and at once the job's folder goes out of reach (moved by other
// hands) before anything reads it back: the delivery is told all the same, with what was written.
TEST_F(ProcessorIntegrationTest, ADeliveryIsToldFromWhatWasWrittenThoughTheFolderGoesAtOnce) {
    // A store that moves the job's folder away in the hook that runs once the delivered record is
    // written. That puts the loss exactly between the write and any later read, a moment no thread
    // timing could hit reliably.
    class FolderGoesAtDelivery final : public OutboxStore {
    public:
        FolderGoesAtDelivery(const std::filesystem::path& root, std::filesystem::path away, const Clock& clock)
            : OutboxStore(root, [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock),
              away_(std::move(away)) {}

    protected:
        void wroteDelivered(const Uuid& id) override { std::filesystem::rename(jobDirectory(id), away_); }

    private:
        std::filesystem::path away_;
    };
    ProcessorHarness h;
    const std::filesystem::path away = h.directory / "away";
    // A second store over the same root as the harness's own. The job is queued through the one
    // and processed through the other, which finds it on disk.
    auto store = std::make_shared<FolderGoesAtDelivery>(h.store->rootURL(), away, h.clock);
    OutboxProcessor processor(store, h.client, h.chunker, h.speech, h.text, h.model, h.clock);
    const OutboxJob job = h.queue(shortSpeech());

    EventLog events;
    processor.processPendingJobs(true, [&](const OutboxProcessorEvent& event) { events(event); }, {});
    // Confirms that the hook ran. Without the move, the checks below would prove nothing about a
    // folder out of reach.
    ASSERT_FALSE(std::filesystem::exists(store->jobDirectory(job.id))) << "the folder did not go";
    const auto all = events.events();
    const auto delivered = std::find_if(all.begin(), all.end(), [](const OutboxProcessorEvent& event) {
        return event.kind == OutboxProcessorEvent::Kind::delivered;
    });
    ASSERT_NE(delivered, all.end()) << "no delivery told; events: " << ::testing::PrintToString(events.names(job.id));
    ASSERT_TRUE(delivered->result);
    const DeliveredResult& result = *delivered->result;
    EXPECT_EQ(result.job.id, job.id);
    // The moved folder holds what was really written, so the told result is compared with its
    // files: first the job record, then both texts under the names that the record gives them.
    EXPECT_EQ(result.job, OutboxJob::decodeJson(ProcessorHarness::bytes(away / "job.json")));
    EXPECT_EQ(result.cleaned, ProcessorHarness::bytes(away / result.job.cleanedTextFilename));
    EXPECT_EQ(result.raw, ProcessorHarness::bytes(away / result.job.rawTranscriptFilename));
    EXPECT_FALSE(result.raw.empty());
}

// A record that goes bad under a pass (changed by hand, a disk fault) holds up no other job.
TEST_F(ProcessorIntegrationTest, AJobWhoseRecordCannotBeReadAgainWaitsAndTheOlderJobsGoOnInTheSamePass) {
    const struct {
        const char* name;
        size_t damaged;  // of the three jobs, oldest first; the newest is taken first
    } cases[] = {
        {"the next job, before the pass reaches it", 1},
        {"the job being uploaded", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorHarness h;
        h.processing.hold();
        std::vector<OutboxJob> jobs;
        // The jobs lie a minute apart, oldest at index 0. The pass therefore uploads index 2
        // first, and index 1 is the next in line.
        for (int i = 0; i < 3; ++i) {
            jobs.push_back(h.queue(shortSpeech()));
            h.clock.advance(std::chrono::minutes{1});
        }
        const OutboxJob& damaged = jobs[c.damaged];
        const std::filesystem::path record = h.store->jobDirectory(damaged.id) / "job.json";

        auto pass = std::async(std::launch::async, [&] { return h.pass(); });
        ASSERT_TRUE(h.processing.waitForHeld(1));
        // Written while the first upload is held, so the pass has begun with three good records
        // and meets the bad one halfway.
        writeFileAtomically(record, "{ not a record");
        h.processing.release();
        pass.get();

        for (const OutboxJob& job : jobs) {
            if (job.id == damaged.id) continue;
            EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
        }
        // The pass must not write over a record it cannot read, as a person might still repair it.
        EXPECT_EQ(ProcessorHarness::bytes(record), "{ not a record") << "left as it was";
        const auto names = h.events.names(damaged.id);
        EXPECT_NE(std::find(names.begin(), names.end(), "changed"), names.end());
        // Goes through the outbox again, so that the list of unreadable entries below reflects the
        // disk as it is now. The entry named there is the job's folder, not the record inside it.
        h.store->allJobs();
        EXPECT_EQ(h.store->unreadableEntries(), std::vector<std::filesystem::path>{record.parent_path()});
    }
}

TEST_F(ProcessorIntegrationTest, DeletionOfAllDataEndsTheRequestsInFlightAndBlocksPasses) {
    ProcessorHarness h;
    h.processing.hold();
    OutboxJob job = h.queue(shortSpeech());

    auto pass = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(1));
    h.processor->prepareForLocalDeletion();
    // The answer is still held at this point, so get() can return only because the deletion broke
    // off the request. Releasing first would hide a pass that merely waits for its answer.
    EXPECT_EQ(pass.get(), std::nullopt);
    h.processing.release();

    EXPECT_GE(h.session->cancelAllCalls.load(), 1);
    // No failure recorded on a job being deleted, but it is no longer left "uploading": should the
    // deletion not happen, it waits as an interrupted upload does.
    OutboxJob stored = h.store->loadJob(job.id);
    EXPECT_EQ(stored.state, State::waitingForNetwork);
    // Being broken off by a deletion is no failed attempt, so it does not count towards the
    // retries.
    EXPECT_EQ(stored.retryCount, 0);

    h.store->recoverInterruptedJobs();
    // The job is ready to run and the service answers again, yet passes stay blocked until
    // finishLocalDeletion. The pass returns no date either, so nothing is woken during the
    // deletion.
    EXPECT_EQ(h.pass(), std::nullopt);
    EXPECT_EQ(h.store->loadJob(job.id).state, State::waitingForNetwork);

    h.processor->finishLocalDeletion();
    h.pass();
    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
}

// Passes.

TEST_F(ProcessorIntegrationTest, ASecondPassAnswersAtOnceWithTheNextAttempt) {
    ProcessorHarness h;
    OutboxJob waiting = h.queue(shortSpeech());
    // Gives this job a retry date later than the standing clock, so the passes leave it alone and
    // have a date to report.
    h.store->scheduleRetry(waiting.id, Stage::upload, h.clock.now());
    const Date due = *h.store->loadJob(waiting.id).nextAttemptAt;
    h.processing.hold();
    OutboxJob job = h.queue(shortSpeech());

    auto first = std::async(std::launch::async, [&] { return h.pass(); });
    ASSERT_TRUE(h.processing.waitForHeld(1));
    EventLog secondEvents;
    // Called on this thread while the first pass is stuck on a held answer. It returns without
    // waiting and without an event of its own, but still gives the caller the date for the next
    // wake-up.
    EXPECT_EQ(h.processor->processPendingJobs(true, [&](const OutboxProcessorEvent& e) { secondEvents(e); }), due);
    EXPECT_TRUE(secondEvents.events().empty());
    // Still the first pass's: a third pass answers at once too.
    EXPECT_EQ(h.processor->processPendingJobs(true, [&](const OutboxProcessorEvent& e) { secondEvents(e); }), due);
    h.processing.release();
    EXPECT_EQ(first.get(), due);
    EXPECT_EQ(h.store->loadJob(job.id).state, State::delivered);
}

TEST_F(ProcessorIntegrationTest, TakesJobsNewestFirstAndAFailedJobDoesNotStopTheOthers) {
    ProcessorHarness h;
    std::vector<OutboxJob> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(h.queue(shortSpeech()));
        h.clock.advance(std::chrono::minutes{5});
    }
    // The first upload of the pass (the newest job's) fails.
    h.service.injectFault("POST", "/v1/transcriptions", Fault::errorEnvelope(500, "internal", "Oops", true));

    std::optional<Date> next = h.pass();

    std::vector<std::string> order;
    for (const auto& event : h.events.events()) {
        if (event.kind == OutboxProcessorEvent::Kind::delivered || event.kind == OutboxProcessorEvent::Kind::changed) {
            // Turns an event into its name and the job's place in `jobs`, so "changed:2" is the
            // newest of the three and "delivered:0" the oldest.
            order.push_back(describe(event) + ":" + std::to_string(std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) {
                                                                         return j.id == event.jobID;
                                                                     }) - jobs.begin()));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"changed:2", "delivered:1", "delivered:0"}));
    OutboxJob failed = h.store->loadJob(jobs[2].id);
    EXPECT_EQ(failed.state, State::retryScheduled);
    // The pass returns the failed job's own retry date, which is what the caller needs to start
    // the next one in time.
    EXPECT_EQ(next, failed.nextAttemptAt);
}

TEST_F(ProcessorIntegrationTest, ACanceledJobsStaleNextAttemptIsNoWakeUp) {
    ProcessorHarness h;
    OutboxJob job = h.queue(shortSpeech());
    // The retry date is set first and the cancellation comes after it, which leaves a canceled job
    // whose record still holds the date.
    h.store->scheduleRetry(job.id, Stage::upload, h.clock.now());
    h.store->cancel(job.id);
    h.clock.advance(std::chrono::minutes{10});
    // Makes sure the trap is set: the store does report a date, so a pass that handed it on
    // unfiltered would wake the caller for a job that will never run.
    ASSERT_TRUE(h.store->earliestNextAttempt());

    EXPECT_EQ(h.pass(), std::nullopt);
}

TEST_F(ProcessorIntegrationTest, CleansALongTranscriptInSegmentsThreeAtATime) {
    ProcessorHarness h;
    std::string raw;
    while (raw.size() < 5 * 23000) raw += "The quarterly numbers went up by 4 percent in March and nobody expected it. ";
    h.processing.hold();

    // Held so that the segments pile up: three requests waiting at once show that the window was
    // filled, and the maximum below that it was not exceeded.
    auto cleanup = std::async(std::launch::async, [&] { return h.processor->cleanTranscriptInCloud(raw); });
    ASSERT_TRUE(h.processing.waitForHeld(3));
    h.processing.release();
    CloudCleanupOutcome outcome = cleanup.get();

    // One request per segment. The expected number comes from the same splitting function and
    // limit, so it follows a change of either.
    EXPECT_EQ(h.processing.cleanedTexts().size(), splitIntoSegments(raw, kCloudCleanupSegmentCharacters).size());
    EXPECT_EQ(h.processing.maxCleansInFlight(), 3);
    EXPECT_EQ(outcome.fallback, PipelineCleanupFallback::none);
    // The provider times are added up although the requests overlap. The test service reports 200
    // ms for each, so six segments would give 1200.
    EXPECT_EQ(outcome.metadata.timing.providerMs, 200 * static_cast<int64_t>(h.processing.cleanedTexts().size()));
}

TEST_F(ProcessorIntegrationTest, AShortTranscriptIsCleanedInOneRequestExactlyAsGiven) {
    ProcessorHarness h;
    h.processing.setCleaner([](const std::string&) { return ProcessingTestService::CleanAnswer{"Hello there.", "moreLiteral"}; });

    // The line breaks at both ends must reach the service unchanged. Blanks matter only to the
    // check for an empty transcript further down.
    CloudCleanupOutcome outcome = h.processor->cleanTranscriptInCloud("\nhello there\n");

    EXPECT_EQ(h.processing.cleanedTexts(), std::vector<std::string>{"\nhello there\n"});
    EXPECT_EQ(outcome.cleaned, "Hello there.");
    EXPECT_EQ(outcome.fallback, PipelineCleanupFallback::moreLiteral);

    EXPECT_THROW(h.processor->cleanTranscriptInCloud(" \n  "), PipelineClientError);
    // The blank transcript was refused before a request went out, so the count still stands at the
    // one from the first call.
    EXPECT_EQ(h.processing.cleanedTexts().size(), 1u);
}

}  // namespace
}  // namespace orvane::testing
