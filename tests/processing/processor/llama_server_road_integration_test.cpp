// The on-device road end to end with real engines: a recording under "On device only"
// transcribed by pocketsphinx and cleaned by a local model server (the llama-server stand-in),
// then delivered, with no request to the service.

#include <gtest/gtest.h>

#include "platform/language_model/LlamaServerLanguageModel.h"
#include "platform/settings/SettingsFile.h"
#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/processor/ProcessorHarness.h"
#include "support/ondevice/LlamaStandInServer.h"
#include "support/ondevice/RecorderAudioFixtures.h"

namespace orvane::testing {
namespace {

const std::filesystem::path kTestData = "/usr/share/pocketsphinx/test/data";

// What the stand-in model makes of a transcript: a capital and a full stop.
std::string sentenceOf(const std::string& transcript) {
    std::string sentence = transcript;
    if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return sentence + ".";
}

TEST(LlamaServerRoad, AnOnDeviceOnlyRecordingIsTranscribedByPocketsphinxCleanedByTheServerAndDelivered) {
    if (!std::filesystem::exists(kTestData / "goforward.raw")) GTEST_SKIP() << "pocketsphinx-testdata is not installed";

    ProcessorHarness h;
    LlamaStandInServer server;
    server.setDefaultAnswer(sentenceOf);
    auto settings = std::make_shared<SettingsFile>(h.directory / "config" / "settings.json");
    settings->setString(kLanguageModelServerAddressKey, server.address());
    auto models = std::make_shared<LlamaServerLanguageModelProvider>(settings);
    h.speech = std::make_shared<OnDeviceSpeechAdapter>(std::make_shared<PocketsphinxSpeechEngine>(), SystemClock::shared());
    h.text = std::make_shared<OnDeviceLanguageModelAdapter>(models);
    h.processor = std::make_unique<OutboxProcessor>(h.store, h.client, h.chunker, h.speech, h.text, models, h.clock);

    const auto recording = h.directory / "goforward.m4a";
    encodeRawPcmAsRecorderM4a(kTestData / "goforward.raw", 16000, recording);
    OutboxJob job = h.queue(recording, {.privacy = ProcessingPrivacy::onDeviceOnly, .durationSeconds = 3});

    h.pass(true);

    DeliveredResult result = h.store->deliveredResult(job.id);
    EXPECT_NE(result.raw.find("forward"), std::string::npos) << result.raw;
    EXPECT_EQ(result.cleaned, sentenceOf(result.raw));
    ASSERT_TRUE(result.job.cleanupMetadata);
    EXPECT_EQ(result.job.cleanupMetadata->executionLocation, PipelineExecutionLocation::onDevice);

    const auto completions = server.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].prompt, std::string(localTransformInstructions(LocalTransformMode::clean)) + "\n\n" +
                                         localTransformPrompt(result.raw) + "\n\n");
    EXPECT_TRUE(h.processing.uploads().empty());
    EXPECT_EQ(h.events.names(job.id).back(), "delivered");
}

}  // namespace
}  // namespace orvane::testing
