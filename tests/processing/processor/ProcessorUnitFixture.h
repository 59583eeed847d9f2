/*
 * Wires a processor for tests that need no network, and puts jobs at a chosen point of their life.
 * The constructor joins the store, the client and the on-device adapters, while the fakes stay
 * reachable as members, so a test can script them beforehand and count their calls afterwards. One
 * fake clock serves the store, the speech adapter and the processor. makeJob takes a JobSetup and
 * drives the real store through its own transitions, so the records on disk are ones the store
 * wrote itself.
 */
#pragma once
// A processor over a real outbox in a temporary directory, a service client whose session is
// scripted in memory, and the on-device adapters over fake engines. No network.

#include <gtest/gtest.h>

#include <fstream>

#include "outbox/OutboxStore.h"
#include "pipeline/PipelineClient.h"
#include "processing/processor/OutboxProcessor.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/FakeSpeechEngine.h"
#include "support/pipeline/NoSavedAccountIdentity.h"

namespace orvane {

using testing::FakeClock;

// Where the job stands when its step fails.
enum class At { waiting, uploading, cleaning };

// An aggregate, so {At::waiting} sets the position alone. An empty pickedUpReason becomes queued
// in makeJob, while an empty pickedUpStage is handed on as no stage.
struct JobSetup {
    At at = At::uploading;
    OutboxJob::Retention retention = OutboxJob::Retention::notSaved;
    ProcessingPrivacy privacy = ProcessingPrivacy::automatic;
    std::optional<OutboxJob::ProcessingReason> pickedUpReason;
    std::optional<OutboxJob::FailureStage> pickedUpStage;
};

class CountingIdentity final : public orvane::testing::NoSavedAccountIdentity {
public:
    std::string inferenceServiceToken(const CancellationToken& = {}) override { return "token"; }
    std::string savedServiceToken(const CancellationToken& = {}) override { return "saved"; }
    void invalidateServiceSessions() override {}
    void resetInstallationCredentials() override {
        // Counted before the throw, so a reset that fails still shows as one attempt.
        ++resets;
        if (failReset) throw std::runtime_error("keychain failure");
    }
    AccountDeletionReceipt deleteAccount() override { throw std::logic_error("unused"); }
    void resetAfterAccountDeletion() override {}
    void deleteAllContentKeys() override {}
    int resets = 0;
    bool failReset = false;
};

class ProcessorUnitTest : public ::testing::Test {
protected:
    ProcessorUnitTest() {
        identity = std::make_shared<CountingIdentity>();
        store = std::make_shared<OutboxStore>(directory / "outbox",
                                              [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock);
        session = std::make_shared<testing::FakeHttpSession>();
        // The .invalid domain is reserved and never resolves, so the address names no real host.
        client = std::make_shared<PipelineClient>(
            identity, PipelineClientSettings{*parseServiceURL("https://service.invalid/"), "1.0.0", directory / "support"},
            session);
        // The speech engine and the model come from member initializers, so they already exist
        // when this body runs.
        processor = std::make_unique<OutboxProcessor>(store, client, std::make_shared<AudioChunker>(),
                                                      std::make_shared<OnDeviceSpeechAdapter>(speechEngine, clock),
                                                      std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
    }

    // The job as the pass picked it up, moved on to where its step failed.
    OutboxJob makeJob(const JobSetup& setup) {
        PreparedRecording prepared = store->prepareRecording(setup.retention, OutboxJob::RequestedOutput::clean,
                                                             setup.privacy, "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        // The fakes never read it, but a job without its recording goes nowhere.
        std::ofstream(prepared.audioURL) << "recorded audio";
        store->markWaitingForNetwork(id, 3.0, setup.pickedUpStage, setup.pickedUpReason.value_or(OutboxJob::ProcessingReason::queued));
        // Loaded before the transitions below, so the returned job still says waiting while the
        // store has moved on. A test that needs the current state must load the job again by its
        // id.
        OutboxJob pickedUp = store->loadJob(id);
        if (setup.at == At::uploading) store->markUploading(id);
        // Cleaning is reached through an on-device transcription with its raw transcript saved.
        // At::waiting matches neither branch and stays as queued.
        if (setup.at == At::cleaning) {
            store->markTranscribingOnDevice(id);
            store->saveRawTranscript("raw words", OutboxStageMetadata{}, id);
        }
        return pickedUp;
    }

    // Members are destroyed in reverse order, so the directory and the clock outlive the store,
    // the client and the processor built over them.
    testing::TemporaryDirectory directory;
    FakeClock clock;
    std::shared_ptr<CountingIdentity> identity;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<PipelineClient> client;
    std::shared_ptr<testing::FakeHttpSession> session;
    std::shared_ptr<testing::FakeSpeechEngine> speechEngine = std::make_shared<testing::FakeSpeechEngine>();
    std::shared_ptr<testing::FakeLanguageModel> model = std::make_shared<testing::FakeLanguageModel>();
    std::unique_ptr<OutboxProcessor> processor;
};

}  // namespace orvane
