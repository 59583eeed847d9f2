// Whole passes over the on-device road with fake engines: events, provenance, timing, the
// Reduce version and the cancellation checkpoints. No network.

// Job set-ups leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <fstream>

#include "processing/processor/ProcessorUnitFixture.h"

namespace orvane {
namespace {

using State = OutboxJob::State;
using testing::FakeModelAnswer;

// The fake engine, with the clock moved on while a file is transcribed.
class SlowSpeechEngine final : public SpeechEngine {
public:
    SlowSpeechEngine(std::shared_ptr<testing::FakeSpeechEngine> engine, FakeClock& clock,
                     std::chrono::nanoseconds duration)
        : engine_(std::move(engine)), clock_(clock), duration_(duration) {}

    bool isTranscriberAvailable() const override { return engine_->isTranscriberAvailable(); }
    std::optional<std::string> supportedLocale(std::string_view locale) const override {
        return engine_->supportedLocale(locale);
    }
    SpeechAssetStatus assetStatus(const LocaleTranscriber& transcriber) const override {
        return engine_->assetStatus(transcriber);
    }
    std::unique_ptr<SpeechAssetInstallationRequest> assetInstallationRequest(const LocaleTranscriber& transcriber) override {
        return engine_->assetInstallationRequest(transcriber);
    }
    std::unique_ptr<SpeechAudioInput> openAudioFile(const std::filesystem::path& path) override {
        clock_.advance(duration_);
        return engine_->openAudioFile(path);
    }
    std::unique_ptr<SpeechAudioAnalysis> makeAnalyzer(LocaleTranscriber& transcriber) override {
        return engine_->makeAnalyzer(transcriber);
    }

private:
    std::shared_ptr<testing::FakeSpeechEngine> engine_;
    FakeClock& clock_;
    std::chrono::nanoseconds duration_;
};

class OnDeviceRoadTest : public ProcessorUnitTest {
protected:
    OnDeviceRoadTest() {
        speechEngine->mapLocale("en_US", "en_US");
        speechEngine->setResults({{"please send the slides before the call", true}});
        processor = std::make_unique<OutboxProcessor>(
            store, client, std::make_shared<AudioChunker>(),
            std::make_shared<OnDeviceSpeechAdapter>(
                std::make_shared<SlowSpeechEngine>(speechEngine, clock, std::chrono::microseconds{1234500}), clock),
            std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
    }

    OutboxJob queue(OutboxJob::RequestedOutput output = OutboxJob::RequestedOutput::clean) {
        PreparedRecording prepared = store->prepareRecording(OutboxJob::Retention::notSaved, output,
                                                             ProcessingPrivacy::onDeviceOnly, "en_US",
                                                             PipelineRoutingPolicy::builtIn());
        std::ofstream(prepared.audioURL) << "recorded audio";  // the fake engine never reads it
        store->markWaitingForNetwork(prepared.job.id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        clock.advance(std::chrono::seconds{1});
        return store->loadJob(prepared.job.id);
    }

    std::optional<Date> pass(const std::function<void(const OutboxProcessorEvent&)>& also = {}) {
        return processor->processPendingJobs(false, [&](const OutboxProcessorEvent& event) {
            events.push_back(describe(event));
            if (also) also(event);
        });
    }

    std::vector<std::string> events;
};

TEST_F(OnDeviceRoadTest, DeliversWithTimedProvenanceAndAReducedVersion) {
    model->script(std::string(localTransformInstructions(LocalTransformMode::reduce)),
                  {FakeModelAnswer::text("send the slides before the call")});
    OutboxJob job = queue(OutboxJob::RequestedOutput::reduce);

    pass();

    EXPECT_EQ(events, (std::vector<std::string>{"processing(transcribing)", "transcriptionProgress(0/1)",
                                                "transcriptionProgress(1/1)", "processing(cleaning)", "delivered"}));
    DeliveredResult result = store->deliveredResult(job.id);
    ASSERT_TRUE(result.job.transcriptionMetadata);
    EXPECT_EQ(result.job.transcriptionMetadata->timing, (PipelineTimingMetadata{1234, 1234}));
    ASSERT_EQ(result.versions.size(), 1u);
    EXPECT_EQ(result.versions[0].metadata.kind, OutboxTextVersion::Kind::reduced);
    EXPECT_EQ(result.versions[0].text, "send the slides before the call");
    ASSERT_TRUE(result.versions[0].metadata.provenance);
    const PipelineVersionProvenance& provenance = *result.versions[0].metadata.provenance;
    EXPECT_EQ(provenance.provider, "apple-foundation-model");
    EXPECT_EQ(provenance.promptVersion, std::optional<std::string>("apple-reduce-v1"));
    EXPECT_EQ(provenance.policyVersion, "apple-local-v1");
    EXPECT_EQ(result.job.baseSyncState, OutboxTextVersion::SyncState::notApplicable);
}

// Given up with no stop written in the store (a deletion whose removal then failed, a stop
// whose write failed): nothing works on the job any more, so it is not left cleaning but waits
// to resume its cleanup, as an interrupted one does.
TEST_F(OnDeviceRoadTest, ACancellationBeforeDeliveryLeavesTheJobToResumeItsCleanup) {
    OutboxJob job = queue();
    OutboxJob later = queue();
    // The newest job is taken first; cancel it once its cleanup has begun.
    std::optional<Date> answer = pass([&](const OutboxProcessorEvent& event) {
        if (event.kind == OutboxProcessorEvent::Kind::processing && event.stage == State::cleaning) {
            processor->cancelProcessing(event.jobID);
        }
    });

    const OutboxJob given = store->loadJob(later.id);
    EXPECT_EQ(given.state, State::waitingForNetwork);
    EXPECT_EQ(given.failureStage, OutboxJob::FailureStage::cleanup);
    EXPECT_EQ(given.retryCount, 0);
    EXPECT_EQ(store->loadJob(job.id).state, State::waitingForNetwork);  // waits for the next pass
    EXPECT_EQ(events.back(), "changed");
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_NO_THROW(processor->reloadJob(later.id));  // its id left the cancelled set
}

TEST_F(OnDeviceRoadTest, AJobCanceledInTheStoreAfterListingEndsThePassBeforeItStarts) {
    OutboxJob oldest = queue();
    OutboxJob middle = queue();
    OutboxJob newest = queue();
    std::optional<Date> answer = pass([&](const OutboxProcessorEvent& event) {
        if (event.kind == OutboxProcessorEvent::Kind::delivered) store->cancel(middle.id);
    });
    EXPECT_EQ(store->loadJob(newest.id).state, State::delivered);
    EXPECT_EQ(store->loadJob(middle.id).state, State::canceled);
    EXPECT_EQ(store->loadJob(oldest.id).state, State::waitingForNetwork);
    EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace orvane
