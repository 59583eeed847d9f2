// The cleanup adapter over the local language model served by a stand-in llama-server.

#include <gtest/gtest.h>

#include "platform/language_model/LlamaServerLanguageModel.h"
#include "platform/settings/SettingsFile.h"
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"
#include "support/common/TemporaryDirectory.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/LlamaStandInServer.h"

namespace orvane::testing {
namespace {

using Mode = LocalTransformMode;

// kFaithful keeps the figure 40 and the "not" and drops only the "um", 15 words becoming 14, so
// the adapter can hand it on with no fallback.
const std::string kRaw = "um so we need 40 chairs for the meeting on friday and not the tables";
const std::string kFaithful = "So we need 40 chairs for the meeting on Friday, and not the tables.";

class LlamaServerAdapterTest : public ::testing::Test {
protected:
    // The provider is built with these settings before SetUp runs, so it has to pick up the
    // address when it is used, not when it is constructed.
    void SetUp() override { settings->setString(kLanguageModelServerAddressKey, server.address()); }

    // What the server must receive: the mode's instructions, a blank line, the adapter's prompt
    // around the text, a blank line.
    static std::string sentPrompt(Mode mode, const std::string& text) {
        return std::string(localTransformInstructions(mode)) + "\n\n" + localTransformPrompt(text) + "\n\n";
    }
    // The tokens of prompt and instructions in the stand-in's word-per-token model.
    static int64_t overhead(Mode mode, const std::string& text) {
        // The two counts can be added because the blank lines that sentPrompt puts around them
        // hold no words.
        return FakeLanguageModel::wordCount(localTransformPrompt(text)) +
               FakeLanguageModel::wordCount(localTransformInstructions(mode));
    }

    // Members are initialised in this order and destroyed in reverse: the settings file needs the
    // directory, the provider needs the settings and the adapter needs the provider.
    TemporaryDirectory directory;
    std::shared_ptr<SettingsFile> settings = std::make_shared<SettingsFile>(directory / "settings.json");
    LlamaStandInServer server;
    std::shared_ptr<LlamaServerLanguageModelProvider> provider =
        std::make_shared<LlamaServerLanguageModelProvider>(settings);
    OnDeviceLanguageModelAdapter adapter{provider};
};

TEST_F(LlamaServerAdapterTest, CleanupAvailabilityFollowsTheServer) {
    EXPECT_EQ(localCleanupAvailability(*provider, "en_US"), LocalStageAvailability::available(foundationModelIdentifier()));
    // A server that answers but is still loading counts as preparing, which differs from one that
    // cannot be reached at all.
    server.setHealth(LlamaStandInServer::Health::loading);
    EXPECT_EQ(localCleanupAvailability(*provider, "en_US"), LocalStageAvailability::preparing());
    server.stop();
    EXPECT_EQ(localCleanupAvailability(*provider, "en_US"), LocalStageAvailability::unavailable());
    // The same provider sees the new address through the shared settings. The address lies in a
    // range reserved for documentation, so no model is found there.
    settings->setString(kLanguageModelServerAddressKey, "http://203.0.113.9:8080");
    EXPECT_EQ(localCleanupAvailability(*provider, "en_US"), LocalStageAvailability::unavailable());
}

TEST_F(LlamaServerAdapterTest, ACleanRunSendsThePromptExactlyWithTheWholeBudget) {
    server.setContextSize(1000);
    server.script({LlamaStandInAnswer::words(kFaithful)});

    EXPECT_EQ(adapter.transform(kRaw, Mode::clean, "en_US", false),
              (LocalTransformResult{kFaithful, foundationModelIdentifier(), PipelineCleanupFallback::none}));

    const auto completions = server.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].prompt, sentPrompt(Mode::clean, kRaw));
    // The answer may use all that the prompt leaves of the window: 1000 tokens less the words of
    // instructions and prompt.
    EXPECT_EQ(completions[0].nPredict, 1000 - overhead(Mode::clean, kRaw));
    // Temperature 0 and a top-k of 1 leave only the likeliest token to choose at each step.
    EXPECT_EQ(completions[0].temperature, 0.0);
    EXPECT_EQ(completions[0].topK, 1);
}

TEST_F(LlamaServerAdapterTest, AReduceRunIsCutAtTheBudget) {
    // Room for three tokens of answer.
    server.setContextSize(overhead(Mode::reduce, kFaithful) + 3);
    // Five words are scripted but the window leaves room for three, so "not tables." is never
    // sent.
    server.script({LlamaStandInAnswer::words("40 chairs Friday, not tables.")});

    // The shortened answer is kept with no fallback although its "not" is gone: a cut at the
    // budget is no failure in reduce mode.
    EXPECT_EQ(adapter.transform(kFaithful, Mode::reduce, "en_US", false),
              (LocalTransformResult{"40 chairs Friday,", foundationModelIdentifier(), PipelineCleanupFallback::none}));

    const auto completions = server.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].prompt, sentPrompt(Mode::reduce, kFaithful));
    EXPECT_EQ(completions[0].nPredict, 3);
    // nPredict is the limit the adapter asked for; piecesSent shows that the server stopped there.
    EXPECT_EQ(completions[0].piecesSent, 3);
}

TEST_F(LlamaServerAdapterTest, AServerGoneMidAnswerFallsBackToTheRawText) {
    // Two broken answers are scripted because the adapter asks a second time after the first one
    // fails.
    server.script({LlamaStandInAnswer::words(kFaithful, LlamaStandInAnswer::End::drop),
                   LlamaStandInAnswer::words(kFaithful, LlamaStandInAnswer::End::drop)});
    EXPECT_EQ(adapter.transform(kRaw, Mode::clean, "en_US", false),
              (LocalTransformResult{kRaw, foundationModelIdentifier(), PipelineCleanupFallback::raw}));
    // Exactly two requests: one retry, then the raw text, with no part of the broken answers kept.
    EXPECT_EQ(server.completions().size(), 2u);
}

}  // namespace
}  // namespace orvane::testing
