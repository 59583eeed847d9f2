// The service client with the real identity client and content cipher: bearer sessions come
// from the identity test service, which the processing endpoints ask whether a token is live.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

#include "identity/ContentCipher.h"
#include "identity/IdentityClient.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/passkeys/FakePasskeyConsent.h"
#include "support/common/CaughtError.h"
#include "pipeline/IdentityClientServices.h"
#include "pipeline/PipelineClient.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// Members are built from top to bottom and each uses only those above it: the store needs the
// keychain, the endpoints need the service, and the client needs the cipher and the identity
// client. Keep that order when adding one.
class PipelineClientIdentityTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after each test of this fixture, so a violation recorded by the service fails a
        // test whose own checks passed.
        EXPECT_EQ(service.violations(), std::vector<std::string>{});
        // The identity endpoints go before the service.
        service.stop();
    }

    // Tests compare this count before and after a call to tell a reused session from a newly
    // issued one.
    size_t issuedSessions() const { return identityService.issuedSessions().size(); }

    InMemoryKeychain keychain;
    FakeClock clock;
    platform::UnsupportedAppAttestService attest;
    // The store, the passkeys and the cipher share one keychain, so a wipe or reset through the
    // client shows up in what the tests read directly.
    IdentityKeychainStore store{"production", keychain};
    FakePasskeyConsent consent;
    platform::SoftwarePasskeyAuthenticator passkeys{keychain, consent};
    TestService service;
    TestIdentityService identityService{service, clock};
    // A token is live for the processing endpoints only if its session exists and has no account,
    // so a session tied to an account is not accepted there.
    ProcessingTestService processing{service, [this](const std::string& token) {
        auto session = identityService.sessionForToken(token);
        return session && !session->accountId;
    }};
    TemporaryDirectory home;
    // Both clients share one session, as in the application.
    std::shared_ptr<HttpSession> session = service.makeClientSession();
    IdentityClient identity{*parseServiceURL(service.baseURL()), session, store, attest, passkeys, clock};
    ContentCipher cipher{keychain};
    PipelineClient client{std::make_shared<IdentityClientServices>(cipher, identity),
                          {*parseServiceURL(service.baseURL()), "1.2.0", home / "orvane"}, session};
};

}  // namespace

TEST_F(PipelineClientIdentityTest, RegistersOnFirstUseThenReusesTheInferenceSession) {
    EXPECT_EQ(client.clean("hello").cleaned, ProcessingTestService::cleanedFor("hello"));
    EXPECT_EQ(identityService.registrations().size(), 1u);
    // Counted after the first request, which had to register; from here on no new session may
    // appear.
    const size_t sessions = issuedSessions();
    EXPECT_TRUE(client.ensureInferenceSession());
    EXPECT_EQ(client.transform("A text.", PipelineTransformMode::reduce).text,
              ProcessingTestService::transformedFor("reduce", "A text."));
    EXPECT_EQ(issuedSessions(), sessions);

    // `at(0)` throws if no such request arrived, which fails the test rather than reading past the
    // end.
    auto clean = service.requests(ProcessingTestService::kCleanPath).at(0);
    EXPECT_EQ(clean.bearerToken(), identityService.issuedSessions().back().serviceToken);
}

// Shows the two depths of forgetting: invalidating drops the sessions but keeps the installation,
// while a reset drops the installation too, so the next request registers under a new id.
TEST_F(PipelineClientIdentityTest, InvalidatedSessionsAreRenewedAndAResetRegistersAgain) {
    client.clean("one");
    const size_t sessions = issuedSessions();
    const auto installation = store.inferenceInstallationID();

    client.invalidateServiceSessions();
    EXPECT_FALSE(store.readData(store.inferenceSessionName, false));
    EXPECT_FALSE(store.readData(store.sessionName, false));
    client.clean("two");
    // Exactly one new session, issued to the same installation.
    EXPECT_EQ(issuedSessions(), sessions + 1);
    EXPECT_EQ(store.inferenceInstallationID(), installation);

    const size_t registrations = identityService.registrations().size();
    client.resetInstallationCredentials();
    EXPECT_FALSE(store.inferenceInstallationID());
    client.clean("three");
    EXPECT_EQ(identityService.registrations().size(), registrations + 1);
    EXPECT_EQ(identityService.registrations().back(), store.inferenceInstallationID()->lowerString());
    EXPECT_NE(store.inferenceInstallationID(), installation);
}

TEST_F(PipelineClientIdentityTest, ASavedRequestWithoutAnAccountNeedsACredential) {
    EXPECT_EQ(caught<PipelineClientError>([&] { client.savedRequest(client.endpointURL("v1/history"), "GET", std::nullopt); }),
              PipelineClientError::missingCredential());
    // No path is given, so this covers the identity endpoints as well: the call fails before
    // anything is sent.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PipelineClientIdentityTest, WipingSavedDataRemovesKeysAndIdentityItems) {
    const Uuid account = Uuid::random();
    cipher.ensureKey(account);
    // Gives the wipe an installation to remove; without one, the later check that it is gone would
    // prove nothing.
    client.clean("registers an installation");
    ASSERT_TRUE(store.inferenceInstallationID());

    client.wipeSavedData();
    EXPECT_FALSE(cipher.hasKey(account));
    EXPECT_FALSE(store.inferenceInstallationID());
    EXPECT_FALSE(identity.cachedSession());
}

TEST_F(PipelineClientIdentityTest, CancelAllAlsoEndsTheIdentityRequestOfAToken) {
    const std::string registerBegin = "/v1/identity/installation/register/begin";
    // Holds the first step of registration, so the request is still getting its token when it is
    // cancelled.
    service.injectFault("POST", registerBegin, Fault::slow(std::chrono::seconds(60)));
    auto clean = std::async(std::launch::async, [&]() -> std::optional<HttpTransportError::Kind> {
        try {
            client.clean("never sent");
        } catch (const HttpTransportError& error) {
            return error.kind();
        }
        return std::nullopt;
    });
    // Waits up to about 30 seconds (6000 times 5 ms) for the registration to arrive. That is half
    // the 60-second hold, so the request is still pending when the loop ends.
    for (int i = 0; i < 6000 && service.requests(registerBegin).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(service.requests(registerBegin).size(), 1u);
    client.cancelAllRequests();
    // The cancellation reaches the caller as the transport's own error, not a mapped one.
    EXPECT_EQ(clean.get(), HttpTransportError::Kind::cancelled);
    // The text itself was never sent, since the request ended in its token step.
    EXPECT_TRUE(service.requests(ProcessingTestService::kCleanPath).empty());
}

TEST_F(PipelineClientIdentityTest, CancellingOneRequestInItsTokenStepEndsThatRequestAloneAtOnce) {
    // Neither request finds an installation, so each registers one; both registrations are held
    // at the service until the test lets them go.
    // The gate outlives the test body: the service's stop listener runs in TearDown.
    struct Gate {
        // Guards both fields below. One condition variable serves both directions, the test
        // waiting for `held` and the handlers for `released`, hence `notify_all` throughout.
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    };
    // Blocks the service's handling of each registration. Both must be held at the same time for
    // the count to reach 2.
    service.observe([gate](const ServiceRequest& request) {
        if (request.path != "/v1/identity/installation/register/begin") return;
        std::unique_lock lock(gate->mutex);
        ++gate->held;
        gate->changed.notify_all();
        // The flag stays set once released, so a registration that arrives later passes straight
        // through.
        gate->changed.wait(lock, [&] { return gate->released; });
    });
    service.onStop(release);

    // Takes the future's result, so it can be called once per future. No value means the request
    // succeeded; an exception of another type passes through.
    auto kindOf = [](std::future<PipelineCleanResult>& result) -> std::optional<HttpTransportError::Kind> {
        try {
            result.get();
        } catch (const HttpTransportError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    // Two separate sources, so cancelling one leaves the other request's token untouched.
    CancellationSource cancelled, kept;
    // A future from `std::async` waits for its task when destroyed. The release guard is declared
    // after both futures and so is destroyed first, which keeps an early return from a failed
    // assertion from hanging.
    auto first = std::async(std::launch::async, [&] { return client.clean("first", cancelled.token()); });
    auto second = std::async(std::launch::async, [&] { return client.clean("second", kept.token()); });
    // Whatever happens below, nothing stays held when the two requests are waited for.
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });
    {
        std::unique_lock lock(gate->mutex);
        // Cancelling sooner could catch a request before its token step; a count of 2 shows that
        // both are inside it.
        gate->changed.wait(lock, [&] { return gate->held == 2; });
    }

    cancelled.cancel();
    // The cancelled request ends while the other one's token step is still held (a bound only
    // so that a regression fails instead of hanging).
    ASSERT_EQ(first.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(kindOf(first), HttpTransportError::Kind::cancelled);
    // A wait of zero only looks: `timeout` means the second request is still pending.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release();
    EXPECT_EQ(second.get().cleaned, ProcessingTestService::cleanedFor("second"));
    // Only the second text reached the service.
    EXPECT_EQ(service.requests(ProcessingTestService::kCleanPath).size(), 1u);
}

TEST(PipelineClientConstruction, TakesThisBuildsConfigurationAndTouchesNoFile) {
    TemporaryDirectory data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copies the value, because the pointer from `getenv` may not survive the `setenv` below.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    // Must come before the client is built, as the paths checked below are expected under this
    // directory.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);

    InMemoryKeychain keychain;
    platform::UnsupportedAppAttestService attest;
    IdentityKeychainStore store{"production", keychain};
    FakePasskeyConsent consent;
    platform::SoftwarePasskeyAuthenticator passkeys{keychain, consent};
    IdentityClient identity{apiBaseURL(), CurlHttpSession::shared(), store, attest, passkeys};
    ContentCipher cipher{keychain};
    PipelineClient client{cipher, identity};
    EXPECT_EQ(client.baseURL().text, apiBaseURL().text);
    EXPECT_EQ(client.clientVersion(), clientVersion());
    EXPECT_EQ(client.historyCacheURL(), data / "orvane" / "saved-history-cache-v1.json");
    EXPECT_EQ(client.pendingSavedVersionDirectoryURL(), data / "orvane" / "saved-version-outbox-v1");
    // Naming the cache and outbox paths must not create them, nor their parent directory.
    EXPECT_TRUE(fs::is_empty(data.path()));
    // Building the objects makes no keychain call at all, not even a read.
    EXPECT_TRUE(keychain.calls().empty());

    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process find the environment as it was.
    if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}
