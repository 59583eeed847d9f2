// The local language model over the HTTP API of a stand-in llama-server on loopback, named in
// a real settings file.

#include <gtest/gtest.h>

#include <future>

#include "platform/http/CurlHttpSession.h"
#include "platform/language_model/LlamaServerLanguageModel.h"
#include "platform/settings/SettingsFile.h"
#include "support/common/ReservedPort.h"
#include "support/common/TemporaryDirectory.h"
#include "support/ondevice/LlamaStandInServer.h"

namespace orvane::testing {
namespace {

using Reason = LanguageModelUnavailableReason;
using End = LlamaStandInAnswer::End;

class LlamaServerModelTest : public ::testing::Test {
protected:
    void SetUp() override { settings->setString(kLanguageModelServerAddressKey, server.address()); }

    std::shared_ptr<LanguageModel> model() { return provider.makeModel({}); }

    static LanguageModelGenerationOptions budget(int64_t tokens) {
        LanguageModelGenerationOptions options;
        options.maximumResponseTokens = tokens;
        return options;
    }

    TemporaryDirectory directory;
    std::shared_ptr<SettingsFile> settings = std::make_shared<SettingsFile>(directory / "orvane" / "settings.json");
    LlamaStandInServer server;
    LlamaServerLanguageModelProvider provider{settings};
};

TEST(LoopbackServerAddress, OnlyThisComputerIsAccepted) {
    struct Case {
        const char* address;
        std::optional<std::string> baseURL;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://localhost", "http://localhost:8080"},
        {"http://127.1.2.3:81", "http://127.1.2.3:81"},
        {"http://[::1]:8081", "http://[::1]:8081"},
        {"http://192.168.1.20:8080", std::nullopt},
        {"http://10.0.0.1", std::nullopt},
        {"http://models.example.com:8080", std::nullopt},
        {"http://localhost.example.com", std::nullopt},
        {"http://[::2]:8080", std::nullopt},
        {"https://127.0.0.1:8080", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"http://user@127.0.0.1:8080", std::nullopt},
        {"http://127.0.0.1:8080@evil.example", std::nullopt},
        {"http://127.0.0.1:8080/v1", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"http://127.0.0.1:80x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(loopbackServerBaseURL(c.address), c.baseURL) << c.address;
}

TEST_F(LlamaServerModelTest, NoAddressOrOneElsewhereIsADeviceThatCannotRunTheModel) {
    for (std::optional<std::string> address : {std::optional<std::string>{}, std::optional<std::string>("http://192.0.2.7:8080"),
                                               std::optional<std::string>("https://" + server.address().substr(7))}) {
        if (address) settings->setString(kLanguageModelServerAddressKey, *address);
        else settings->remove(kLanguageModelServerAddressKey);
        const auto refused = model();
        EXPECT_EQ(refused->availability(), LanguageModelAvailability::unavailable(Reason::deviceNotEligible));
        EXPECT_FALSE(refused->supportsLocale("en_US"));
        EXPECT_THROW(refused->promptTokenCount("a b"), LanguageModelError);
    }
    EXPECT_TRUE(server.tokenized().empty());
    EXPECT_TRUE(server.completions().empty());
}

TEST(LoopbackOnlySession, NeverSendsToAnotherHostOrOverHttps) {
    CurlHttpSessionOptions options;
    options.plainHttpToLoopbackOnly = true;
    CurlHttpSession session(options);
    for (const char* url : {"http://192.0.2.7:8080/health", "https://127.0.0.1:8080/health",
                            "http://localhost.example.com/health", "http://127.0.0.1@192.0.2.7/health"}) {
        HttpRequest request;
        request.url = url;
        try {
            session.send(request);
            ADD_FAILURE() << url << " was sent";
        } catch (const HttpTransportError& error) {
            EXPECT_EQ(error.kind(), HttpTransportError::Kind::other) << url;
        }
    }
}

TEST_F(LlamaServerModelTest, AvailabilityFollowsTheHealthOfTheServer) {
    EXPECT_EQ(model()->availability(), LanguageModelAvailability::available());
    EXPECT_TRUE(model()->supportsLocale("pt_BR"));
    server.setHealth(LlamaStandInServer::Health::loading);
    EXPECT_EQ(model()->availability(), LanguageModelAvailability::unavailable(Reason::modelNotReady));
    server.setHealth(LlamaStandInServer::Health::ok);
    EXPECT_EQ(model()->availability(), LanguageModelAvailability::available());
    server.stop();
    // Nothing else is given its port meanwhile, so nothing else can answer there.
    EXPECT_FALSE(loopbackPortFree(server.port())) << "the stopped stand-in let go of its port";
    // Not running: nothing to wait for, the user has to start it.
    EXPECT_EQ(model()->availability(), LanguageModelAvailability::unavailable(Reason::notEnabled));
}

TEST_F(LlamaServerModelTest, ContextSizeAndTokenCountsComeFromTheServer) {
    server.setContextSize(2048);
    const auto m = model();
    EXPECT_EQ(m->contextSize(), 2048);
    EXPECT_EQ(m->promptTokenCount("one two three four"), 4);
    EXPECT_EQ(m->instructionsTokenCount("Clean this text."), 3);
    EXPECT_EQ(m->promptTokenCount(""), 0);
    EXPECT_EQ(server.tokenized(), (std::vector<std::string>{"one two three four", "Clean this text.", ""}));
}

TEST_F(LlamaServerModelTest, GenerationIsGreedyCappedAtTheBudgetAndCarriesTheInstructionsFirst) {
    server.script({LlamaStandInAnswer::words("Hello there, general Kenobi.")});
    const auto session = model()->makeSession("Be brief.");
    EXPECT_EQ(session->respond("Say hello.", budget(3), {}), "Hello there, general");

    const auto completions = server.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].prompt, "Be brief.\n\nSay hello.\n\n");
    EXPECT_EQ(completions[0].nPredict, 3);
    EXPECT_EQ(completions[0].temperature, 0.0);
    EXPECT_EQ(completions[0].topK, 1);
    EXPECT_EQ(completions[0].piecesSent, 3);
}

TEST_F(LlamaServerModelTest, CancellingMidGenerationClosesTheRequest) {
    server.script({LlamaStandInAnswer::words("The first words", End::hold)});
    const auto session = model()->makeSession("Be brief.");
    CancellationSource cancellation;
    auto answer = std::async(std::launch::async, [&] { return session->respond("Go on.", budget(100), cancellation.token()); });
    ASSERT_TRUE(server.waitUntilHolding());
    cancellation.cancel();
    EXPECT_THROW(answer.get(), CancellationError);
    ASSERT_TRUE(server.waitUntilAbandoned());
    EXPECT_TRUE(server.completions()[0].abandoned);
}

TEST_F(LlamaServerModelTest, AServerThatGoesAwayIsAModelError) {
    // Mid-answer: the stream ends without its last event.
    server.script({LlamaStandInAnswer::words("cut off here", End::drop)});
    const auto m = model();
    EXPECT_THROW(m->makeSession("x")->respond("y", budget(10), {}), LanguageModelError);

    // Gone before the question.
    server.stop();
    EXPECT_THROW(m->contextSize(), LanguageModelError);
    EXPECT_THROW(m->promptTokenCount("a"), LanguageModelError);
    EXPECT_THROW(m->instructionsTokenCount("a"), LanguageModelError);
    EXPECT_THROW(m->makeSession("x")->respond("y", budget(10), {}), LanguageModelError);
}

TEST_F(LlamaServerModelTest, ASettingChangeAppliesToTheNextModel) {
    const auto before = model();
    settings->remove(kLanguageModelServerAddressKey);
    EXPECT_EQ(model()->availability(), LanguageModelAvailability::unavailable(Reason::deviceNotEligible));
    EXPECT_EQ(before->availability(), LanguageModelAvailability::available());
}

}  // namespace
}  // namespace orvane::testing
