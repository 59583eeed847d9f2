/*
 * Runs the identity client against a test service and checks the requests it sends, what the
 * keychain holds afterwards, and the token or error the caller gets. The identity endpoints are
 * attached to the test service and share the fake clock with the client, so both judge a session's
 * lifetime by the same time. A typical test runs one flow to reach a state, clears the recorded
 * requests, and then examines one further call. No test moves the clock: an expired session is
 * made by giving it a very short lifetime before it is issued.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "support/common/CaughtError.h"
#include "identity_client_fixture.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

const Uuid kAccount = *Uuid::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");

constexpr const char* kRegisterBegin = "/v1/identity/installation/register/begin";
constexpr const char* kRegisterFinish = "/v1/identity/installation/register/finish";
constexpr const char* kDeviceChallenge = "/v1/identity/device/challenge";
constexpr const char* kDeviceToken = "/v1/identity/device/token";

class IdentityClientOverHttps : public ::testing::Test, protected IdentityKeychainHarness {
protected:
    void TearDown() override {
        auto violations = service.violations();
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(violations.empty()) << violations.front();
        // The identity endpoints go before the service.
        service.stop();
    }

    // Keeps order and repeats, so comparing the whole list also catches an extra, missing or
    // retried request.
    std::vector<std::string> paths() const {
        std::vector<std::string> result;
        for (const auto& request : service.requests()) result.push_back(request.path);
        return result;
    }

    // Needs a stored inference identifier, because the optional is dereferenced unchecked.
    std::string inferenceInstallation() const { return store.inferenceInstallationID()->lowerString(); }

    // A registered Saved installation that belongs to kAccount, as a passkey flow leaves it.
    void enrolSavedAccount() {
        // The registration comes first because it stores the identifier that linkAccount needs. No
        // session is stored or held at the end, so the first savedServiceToken() afterwards has to
        // ask the service for one.
        client.registerNewSavedInstallation();
        identity.linkAccount(store.installationID()->lowerString(), kAccount.lowerString());
        putUuid(store.accountIDName, kAccount, true);
    }

    // Members are destroyed in reverse order: client, identity, service. TearDown stops the
    // service while identity still exists, so that no request arrives at endpoints that are
    // already gone.
    TestService service;
    TestIdentityService identity{service, clock};
    ScriptedIdentityClient client{*parseServiceURL(service.baseURL()), service.makeClientSession(), store, attest,
                                  authenticator, clock};
};

}  // namespace

TEST_F(IdentityClientOverHttps, FirstUseRegistersTheInferenceInstallation) {
    std::optional<Uuid> storedBeforeRegistration;
    service.observe([&](const ServiceRequest& request) {
        // Reading the store at the moment the begin request arrives shows that the identifier is
        // written before the network is used, not after the answer.
        if (request.path == kRegisterBegin) storedBeforeRegistration = store.inferenceInstallationID();
    });
    const std::string answered = Uuid::random().lowerString();
    // The service will answer with a different identifier from the one sent. registrations() still
    // lists the one sent, while the keychain must end up with this one.
    identity.answerNextRegistrationWith(answered);

    std::string token = client.inferenceServiceToken();

    EXPECT_EQ(paths(), (std::vector<std::string>{kRegisterBegin, kRegisterFinish}));
    ASSERT_TRUE(storedBeforeRegistration);
    EXPECT_EQ(identity.registrations(), std::vector<std::string>{storedBeforeRegistration->lowerString()});
    // The service's answer decides the identifier kept.
    EXPECT_EQ(inferenceInstallation(), answered);
    auto session = store.inferenceSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->serviceToken, token);
    EXPECT_EQ(session->scope, "inference");
    EXPECT_TRUE(identity.sessionForToken(token));
    EXPECT_TRUE(hasDeviceKey(true));
    EXPECT_FALSE(hasDeviceKey(false));

    // The inference session is never held in memory.
    EXPECT_FALSE(client.cachedSession());
}

TEST_F(IdentityClientOverHttps, ReusesASessionUntilThirtySecondsBeforeItEnds) {
    struct Case {
        std::chrono::milliseconds lifetime;
        bool renewed;
    };
    // The clock is not moved, so the time left equals the lifetime. With 30,000 ms left the
    // session is exactly at the margin and is renewed; with 30,001 ms it is one past the margin
    // and is reused.
    for (const Case c : {Case{30'000ms, true}, Case{30'001ms, false}}) {
        client.resetInstallationCredentials();  // a clean start for each case
        identity.setSessionLifetime(c.lifetime);
        std::string first = client.inferenceServiceToken();
        service.clearRecords();

        std::string second = client.inferenceServiceToken();
        if (c.renewed) {
            // Renewal keeps the installation: a challenge and a token request, with no new
            // registration.
            EXPECT_EQ(paths(), (std::vector<std::string>{kDeviceChallenge, kDeviceToken})) << c.lifetime.count();
            EXPECT_NE(second, first);
            EXPECT_EQ(store.inferenceSession()->serviceToken, second);
        } else {
            EXPECT_TRUE(paths().empty()) << c.lifetime.count();
            EXPECT_EQ(second, first);
        }
    }
}

TEST_F(IdentityClientOverHttps, AStoredSessionWithoutIdentifierAsksForATokenForANewOne) {
    // One millisecond is far below the thirty-second margin, so the session is stored but already
    // unusable, and the next call has to renew it.
    identity.setSessionLifetime(1ms);
    client.inferenceServiceToken();
    const std::string registered = inferenceInstallation();
    // Only the identifier goes. The expired session left behind sends the next call to the device
    // token step instead of a registration, and the client writes a fresh identifier before it
    // asks.
    store.deleteItem(store.inferenceInstallationIDName, false);
    service.clearRecords();

    // The new identifier is unknown to the service: its refusal reaches the caller unchanged.
    auto error = caught<IdentityClientError>([&] { client.inferenceServiceToken(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), IdentityClientError::Case::serverRejected);
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_EQ(error->code(), "unknown_installation");
    EXPECT_EQ(error->path(), kDeviceChallenge);
    auto requests = service.requests(kDeviceChallenge);
    ASSERT_EQ(requests.size(), 1u);
    // The identifier in the request must be both new and the one now stored, so it was saved even
    // though the service refused it.
    EXPECT_NE(requests[0].json()["installationId"], registered);
    EXPECT_EQ(requests[0].json()["installationId"], inferenceInstallation());
}

TEST_F(IdentityClientOverHttps, ARejectedDeviceTokenIsNotRetriedAndKeepsTheCredentials) {
    identity.setSessionLifetime(1ms);
    client.inferenceServiceToken();
    identity.revokeInstallation(inferenceInstallation());
    // Copies the whole keychain, so the comparison at the end covers keys, identifiers and the
    // session alike.
    auto before = keychain.items();
    service.clearRecords();

    auto error = caught<IdentityClientError>([&] { client.inferenceServiceToken(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_EQ(error->code(), "installation_revoked");
    // The challenge is still answered and the refusal comes at the token step. This 401 keeps its
    // own status and code, unlike the authorizationRejected error that makes the client register
    // again, so no registration follows.
    EXPECT_EQ(paths(), (std::vector<std::string>{kDeviceChallenge, kDeviceToken}));
    auto after = keychain.items();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].value, before[i].value);
}

TEST_F(IdentityClientOverHttps, AnInvalidAttestationKeyStartsANewInstallationInTheSameCall) {
    // The service moved the installation to the attestation tier, but no key id is stored.
    identity.setTierForNewInstallations("appAttest");
    identity.setSessionLifetime(1ms);
    client.inferenceServiceToken();
    const std::string rejected = inferenceInstallation();
    // Kept for the later comparison: a new identifier alone would not show that the device key was
    // replaced too.
    const std::string rejectedKey = identity.installation(rejected)->publicKeySpki;
    // The tier and the lifetime are put back before the call under test, so that the replacement
    // installation needs no attestation and gets a session that lasts.
    identity.setTierForNewInstallations(std::nullopt);
    identity.setSessionLifetime(1h);
    service.clearRecords();

    std::string token = client.inferenceServiceToken();

    // There is no token request in this list: after the challenge the client finds that it has no
    // attestation key id and gives up on the old installation. The same call then registers a new
    // one.
    EXPECT_EQ(paths(), (std::vector<std::string>{kDeviceChallenge, kRegisterBegin, kRegisterFinish}));
    EXPECT_NE(inferenceInstallation(), rejected);
    EXPECT_NE(identity.installation(inferenceInstallation())->publicKeySpki, rejectedKey);  // a new device key
    EXPECT_EQ(store.inferenceSession()->serviceToken, token);
    // The failed attempt counts as the one device token call. The two registrations are the one in
    // the set-up and the one that replaced the installation.
    EXPECT_EQ(client.deviceTokenCalls(), 1);
    EXPECT_EQ(client.registrationCalls(), 2);
}

TEST_F(IdentityClientOverHttps, EachRecoveryRunsAtMostOncePerCall) {
    identity.setSessionLifetime(1ms);
    client.inferenceServiceToken();
    const std::string first = inferenceInstallation();
    service.clearRecords();

    // Device token rejected, then the new registration rejected: one more registration follows,
    // and its own rejection reaches the caller.
    client.failNextDeviceToken(IdentityClientError::authorizationRejected());
    client.failNextRegistration(IdentityClientError::authorizationRejected());
    client.failNextRegistration(IdentityClientError::authorizationRejected());
    auto error = caught<IdentityClientError>([&] { client.inferenceServiceToken(); });
    EXPECT_EQ(error, IdentityClientError::authorizationRejected());
    EXPECT_EQ(client.deviceTokenCalls(), 1);
    // The 1 is the set-up. The 2 are the registration after the rejected token and the one after
    // that registration was rejected. Both queues are now empty, so a third attempt would have
    // reached the service and succeeded instead of throwing.
    EXPECT_EQ(client.registrationCalls(), 1 + 2);
    EXPECT_TRUE(service.requests().empty());
    // The rejected device token made the client discard the old session, and neither registration
    // got far enough to store another.
    EXPECT_FALSE(store.inferenceSession());
    // What was written before the failing step stays: the newest identifier.
    ASSERT_TRUE(store.inferenceInstallationID());
    EXPECT_NE(inferenceInstallation(), first);

    // A rejected registration is recovered once with another identifier.
    client.failNextRegistration(IdentityClientError::authorizationRejected());
    const std::string abandoned = inferenceInstallation();
    std::string token = client.inferenceServiceToken();
    // The service has seen two registrations: the set-up and the one that just succeeded. The
    // scripted failures never reached it, so the abandoned identifier must not be the last one
    // listed.
    EXPECT_EQ(identity.registrations().size(), 2u);
    EXPECT_NE(identity.registrations().back(), abandoned);
    EXPECT_EQ(inferenceInstallation(), identity.registrations().back());
    EXPECT_EQ(store.inferenceSession()->serviceToken, token);

    // Other errors are not recovered.
    identity.setSessionLifetime(1ms);
    // Without a session the next call registers again and stores one that lasts 1 ms. The call
    // after it therefore goes to the device token step, where the scripted error waits.
    store.deleteItem(store.inferenceSessionName, false);
    client.inferenceServiceToken();
    service.clearRecords();
    client.failNextDeviceToken(IdentityClientError::serverUnavailable());
    EXPECT_EQ(caught<IdentityClientError>([&] { client.inferenceServiceToken(); }), IdentityClientError::serverUnavailable());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(IdentityClientOverHttps, ServiceFailuresReachTheCallerMapped) {
    // An error status becomes an error case of the client: 426 gives clientUpdateRequired here,
    // and 503 gives serverUnavailable below. Each injected fault is used up by the call that
    // follows it.
    service.injectFault("POST", kRegisterBegin, Fault::errorEnvelope(426, "client_update_required", "Update"));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.inferenceServiceToken(); }), IdentityClientError::clientUpdateRequired());
    // This fault is on the finish request, so it arrives after the begin request has been
    // answered. A failure halfway through must not leave a session behind either.
    service.injectFault("POST", kRegisterFinish, Fault::errorEnvelope(503, "busy", "Later", true));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.inferenceServiceToken(); }), IdentityClientError::serverUnavailable());
    // An answer with the wrong API version is reported as invalidResponse, not as a refusal by the
    // server.
    service.injectFault("POST", kRegisterFinish, Fault::wrongApiVersion());
    EXPECT_EQ(caught<IdentityClientError>([&] { client.inferenceServiceToken(); }), IdentityClientError::invalidResponse());
    EXPECT_FALSE(store.inferenceSession());
    // With the faults used up, the same client registers normally, so the failed attempts left
    // nothing that blocks a later one.
    EXPECT_FALSE(client.inferenceServiceToken().empty());
}

TEST_F(IdentityClientOverHttps, SavedTokenComesFromADeviceTokenOfTheSavedInstallation) {
    enrolSavedAccount();
    EXPECT_TRUE(has(store.savedInstallationRegistrationName));
    // Planted by hand to show that obtaining a Saved session removes this marker along with the
    // registration record.
    store.writeData(Bytes{1}, store.freshPasskeyMarkerName, false);
    service.clearRecords();

    std::string token = client.savedServiceToken();

    EXPECT_EQ(paths(), (std::vector<std::string>{kDeviceChallenge, kDeviceToken}));
    auto session = store.savedSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->serviceToken, token);
    EXPECT_EQ(session->accountID, kAccount);
    // The new session is both stored and held, unlike an inference session, and the two copies
    // must agree.
    EXPECT_EQ(client.cachedSession(), session);
    EXPECT_FALSE(has(store.savedInstallationRegistrationName));
    EXPECT_FALSE(has(store.freshPasskeyMarkerName));
    EXPECT_EQ(identity.sessionForToken(token)->accountId, kAccount.lowerString());

    // Held and usable: no request.
    service.clearRecords();
    EXPECT_EQ(client.savedServiceToken(), token);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(IdentityClientOverHttps, SavedSessionRenewsAtTheThirtySecondEdge) {
    enrolSavedAccount();
    for (const auto& [lifetime, renewed] : {std::pair{30'000ms, true}, std::pair{30'001ms, false}}) {
        // Both copies are removed so that the next call has to obtain a session with this case's
        // lifetime.
        client.setCachedSession(std::nullopt);
        store.deleteItem(store.sessionName, false);
        identity.setSessionLifetime(lifetime);
        std::string token = client.savedServiceToken();
        service.clearRecords();
        // With 30,000 ms the second call returns a new token and sends requests; with 30,001 ms it
        // returns the same token and sends none.
        EXPECT_EQ(client.savedServiceToken() != token, renewed) << lifetime.count();
        EXPECT_EQ(service.requests().empty(), !renewed) << lifetime.count();
    }
}

TEST_F(IdentityClientOverHttps, AHeldSessionOfAnotherAccountIsDroppedAndTheNextCallRenews) {
    enrolSavedAccount();
    // This session has an hour left and no stored counterpart, so the account mismatch is the only
    // reason to drop it.
    client.setCachedSession(IdentitySession{Uuid::random(), Uuid::random(), "foreign", nowMs() + 3'600'000, std::nullopt});
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedServiceToken(); }), IdentityClientError::authorizationRejected());
    // The mismatch ends the call with an error before any token is requested. Renewal is left to
    // the next call, which finds no held session and sends the single token request counted below.
    EXPECT_TRUE(service.requests(kDeviceToken).empty());
    EXPECT_FALSE(client.savedServiceToken().empty());
    EXPECT_EQ(service.requests(kDeviceToken).size(), 1u);
}

TEST_F(IdentityClientOverHttps, ARejectedSavedRegistrationStartsOverOnlyWithoutAnAccount) {
    client.registerNewSavedInstallation();
    const Uuid first = *store.installationID();
    // The service now holds another key for the next registration of this identifier.
    store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    service.clearRecords();

    client.registerNewSavedInstallation();  // 409 for the old identifier, then a new one
    // The first pair is the attempt with the old identifier, refused at the finish step; the
    // second pair registers the new identifier.
    EXPECT_EQ(paths(), (std::vector<std::string>{kRegisterBegin, kRegisterFinish, kRegisterBegin, kRegisterFinish}));
    EXPECT_NE(*store.installationID(), first);
    // The registration record must name the new identifier, or it would describe an installation
    // that was given up.
    EXPECT_EQ(store.savedInstallationRegistration()->installationID, *store.installationID());
    EXPECT_EQ(identity.registrations().back(), store.installationID()->lowerString());

    // With an account stored, the same rejection is refused and nothing is deleted.
    putUuid(store.accountIDName, kAccount, true);
    // Repeats the key mismatch from above, so that the stored account is the only difference
    // between the two cases.
    store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    const Uuid kept = *store.installationID();
    auto error = caught<IdentityClientError>([&] { client.registerNewSavedInstallation(); });
    EXPECT_EQ(error, IdentityClientError::authorizationRejected());
    EXPECT_EQ(store.installationID(), kept);
    EXPECT_TRUE(has(store.savedInstallationRegistrationName));
}

TEST_F(IdentityClientOverHttps, ConcurrentTokenRequestsBothSucceedAndTheLaterStoreWins) {
    // Both callers find no usable session and run their own flow; neither waits for the other.
    identity.setSessionLifetime(1ms);
    client.inferenceServiceToken();
    identity.setSessionLifetime(1h);
    // Delays two challenge answers, one for each caller, so that the flows overlap: both should
    // have found the session expired before either stores a new one.
    service.injectFault("POST", kDeviceChallenge, Fault::slow(150ms), 2);
    service.clearRecords();

    auto a = std::async(std::launch::async, [&] { return client.inferenceServiceToken(); });
    auto b = std::async(std::launch::async, [&] { return client.inferenceServiceToken(); });
    const std::string tokenA = a.get();
    const std::string tokenB = b.get();
    EXPECT_NE(tokenA, tokenB);
    EXPECT_EQ(service.requests(kDeviceToken).size(), 2u);
    auto stored = store.inferenceSession();
    ASSERT_TRUE(stored);
    // Either caller may store last, so the test accepts both tokens and fixes no order.
    EXPECT_TRUE(stored->serviceToken == tokenA || stored->serviceToken == tokenB);
    // Both flows renew the same installation, so the identifier matches whichever session was
    // stored last.
    EXPECT_EQ(stored->installationID, store.inferenceInstallationID());

    // The same for the Saved session, whose held copy is shared by both callers.
    enrolSavedAccount();
    identity.setSessionLifetime(1ms);
    // Leaves an expired session both stored and held, so the two callers below have to renew.
    client.savedServiceToken();
    identity.setSessionLifetime(1h);
    service.injectFault("POST", kDeviceChallenge, Fault::slow(150ms), 2);
    auto c = std::async(std::launch::async, [&] { return client.savedServiceToken(); });
    auto d = std::async(std::launch::async, [&] { return client.savedServiceToken(); });
    std::set<std::string> saved{c.get(), d.get()};
    // A set drops duplicates, so a size of 2 proves that the callers received different tokens.
    EXPECT_EQ(saved.size(), 2u);
    // The stored and the held session are checked separately, because with overlapping flows they
    // may come from different callers.
    EXPECT_TRUE(saved.count(store.savedSession()->serviceToken));
    EXPECT_TRUE(saved.count(client.cachedSession()->serviceToken));
}
