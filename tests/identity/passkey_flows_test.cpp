// The passkey bridge's rules and the account flows' local decisions, with a scripted platform
// authorizer, scripted service answers and scripted inner steps.
#include <gtest/gtest.h>

#include <deque>

#include "identity_client_fixture.h"
#include "support/common/CaughtError.h"
#include "support/http/FakeHttpSession.h"

using namespace orvane;
using namespace orvane::testing;
namespace code = orvane::platform::passkey_error_code;

namespace {

// Contains hex letters, so its lower-case and upper-case texts differ; the test that refuses
// upper-case ids in a begin answer depends on that.
const Uuid kAccount = *Uuid::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
const Uuid kOtherAccount = *Uuid::parse("99999999-4e5f-4061-8273-94a5b6c7d8e9");
const Uuid kInstallation = *Uuid::parse("f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f");

// Reduces an identity error to its case, so tests can compare the kind without the status or
// message it carries. Empty when caught reports no such error.
std::optional<IdentityClientError::Case> identityError(const std::function<void()>& action) {
    auto error = caught<IdentityClientError>(action);
    return error ? std::optional(error->errorCase()) : std::nullopt;
}

// The counterpart for errors that leave the bridge untranslated: it yields the raw platform code.
std::optional<int> passkeyError(const std::function<void()>& action) {
    auto error = caught<platform::PasskeyAuthorizationError>(action);
    return error ? std::optional(error->code()) : std::nullopt;
}

// Answers each request with the next scripted credential or error, recording the requests.
class ScriptedAuthorizer final : public platform::PasskeyAuthorizer {
public:
    platform::PasskeyCredential authorize(const platform::PasskeyRequest& request, bool prefer) override {
        // Recorded before an answer is looked up, so a request that ends in an error still shows
        // in the list, and an empty list proves that no dialog was asked for.
        requests.push_back({request, prefer});
        // A script that is too short fails with an unrelated exception type, so an unplanned
        // dialog is not mistaken for a passkey or identity error.
        if (answers.empty()) throw std::logic_error("no scripted answer");
        auto answer = std::move(answers.front());
        answers.pop_front();
        // An int in the queue stands for a platform error code and is thrown; the other
        // alternative is returned as the credential.
        if (auto* code = std::get_if<int>(&answer)) throw platform::PasskeyAuthorizationError(*code);
        return std::get<platform::PasskeyCredential>(answer);
    }
    void signalUnknownCredential(std::string_view relyingParty, const Bytes& credentialID) override {
        unknownCredentials.emplace_back(relyingParty, credentialID);
    }

    // Used up from the front, one entry for each authorize call, so the order here must match the
    // order of the calls in the test.
    std::deque<std::variant<platform::PasskeyCredential, int>> answers;
    // The bool is the preference for immediately available credentials that came with the request.
    std::vector<std::pair<platform::PasskeyRequest, bool>> requests;
    std::vector<std::pair<std::string, Bytes>> unknownCredentials;
};

// The id bytes fb ff are chosen for their encoding: they split into the six-bit values 62, 63 and
// 60, which base64url writes as "-_8". Standard base64 would give "+/8=", so a wrong alphabet or
// left-over padding shows at once.
const platform::PasskeyRegistrationCredential kRegistration{{0xfb, 0xff}, toBytes("{}"), Bytes{0xa0}};
const platform::PasskeyAssertionCredential kAssertion{{0xfb, 0xff}, {0x01, 0xfe}, toBytes("{}"), {0xaa}, {0x30}};

}  // namespace

TEST(PasskeyBridge, TurnsPlatformCredentialsIntoTheServiceRecords) {
    ScriptedAuthorizer authorizer;
    PasskeyAuthorizationCoordinator bridge{authorizer};
    authorizer.answers = {kRegistration, kAssertion};

    // The first queued credential answers this call. Both id and rawId must be the base64url text
    // of the same bytes, and the attestation byte a0 becomes "oA".
    RegistrationCredentialJSON registration = bridge.platformRegistration("orvane.app", Bytes{1}, Bytes{2});
    EXPECT_EQ(registration.id, "-_8");
    EXPECT_EQ(registration.rawId, registration.id);
    EXPECT_EQ(registration.response.attestationObject, "oA");
    EXPECT_EQ(registration.authenticatorAttachment, "platform");
    EXPECT_EQ(registration.type, "public-key");
    // The extension results must be written even though they are empty; an encoder that drops
    // empty objects would fail here.
    EXPECT_NE(encodeIdentityRecord(registration).find(R"("clientExtensionResults":{})"), std::string::npos);
    auto sent = std::get<platform::PasskeyRegistrationRequest>(authorizer.requests[0].first);
    EXPECT_EQ(sent.name, "orvane");
    EXPECT_EQ(sent.userID, Bytes{2});
    // Registration is sent without the preference for immediately available credentials.
    EXPECT_FALSE(authorizer.requests[0].second);

    AuthenticationCredential assertion = bridge.platformAssertion("orvane.app", Bytes{1}, true, std::nullopt);
    EXPECT_EQ(assertion.json.id, "-_8");
    EXPECT_EQ(assertion.json.rawId, assertion.json.id);
    // The user handle bytes 01 fe encode to "Af4". The bridge also repeats the handle beside the
    // JSON record, and the two must agree.
    EXPECT_EQ(assertion.json.response.userHandle, "Af4");
    EXPECT_EQ(assertion.userHandle, assertion.json.response.userHandle);
    EXPECT_NE(encodeIdentityRecord(assertion.json).find(R"("clientExtensionResults":{})"), std::string::npos);
}

TEST(PasskeyBridge, PassesTheAllowListAsGivenAbsentOrEmpty) {
    ScriptedAuthorizer authorizer;
    PasskeyAuthorizationCoordinator bridge{authorizer};
    authorizer.answers = {kAssertion, kAssertion};
    // No list and an empty list are different requests: the first leaves allowedCredentials unset,
    // the second sets it to a list with no entries. Folding one into the other would change what
    // the platform is asked.
    bridge.platformAssertion("orvane.app", Bytes{1}, false, std::nullopt);
    bridge.platformAssertion("orvane.app", Bytes{1}, false, std::vector<Bytes>{});
    EXPECT_FALSE(std::get<platform::PasskeyAssertionRequest>(authorizer.requests[0].first).allowedCredentials);
    auto empty = std::get<platform::PasskeyAssertionRequest>(authorizer.requests[1].first).allowedCredentials;
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Only "not handled" under preferImmediatelyAvailable means that no passkey can be offered.
TEST(PasskeyBridge, MapsOnlyNotHandledOfAnImmediateAssertion) {
    // One row for each call. The prefer column only matters for assertions, since
    // platformRegistration takes no such argument.
    struct Case {
        bool registration;
        bool prefer;
        int platformCode;
        std::optional<IdentityClientError::Case> identity;  // else the platform code passes through
    };
    // Only the first row is translated. The next two change one condition each, dropping the
    // preference or asking for a registration, and the same code then passes through; the rest
    // show that other codes pass through as well.
    const std::vector<Case> cases = {
        {false, true, code::notHandled, IdentityClientError::Case::noAvailablePasskey},
        {false, false, code::notHandled, std::nullopt},
        {true, false, code::notHandled, std::nullopt},
        {false, true, code::canceled, std::nullopt},
        {true, false, code::canceled, std::nullopt},
        {false, true, code::failed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.registration << c.prefer << c.platformCode);
        ScriptedAuthorizer authorizer;
        PasskeyAuthorizationCoordinator bridge{authorizer};
        authorizer.answers = {c.platformCode};
        auto run = [&] {
            if (c.registration)
                bridge.platformRegistration("orvane.app", Bytes{1}, Bytes{2});
            else
                bridge.platformAssertion("orvane.app", Bytes{1}, c.prefer, std::nullopt);
        };
        // A row without an identity case must come out as a passkey error with the code unchanged,
        // so translating it into anything else fails the test.
        if (c.identity)
            EXPECT_EQ(identityError(run), c.identity);
        else
            EXPECT_EQ(passkeyError(run), c.platformCode);
    }
}

TEST(PasskeyBridge, RefusesOtherRelyingPartiesAndOtherCredentialKinds) {
    ScriptedAuthorizer authorizer;
    PasskeyAuthorizationCoordinator bridge{authorizer};
    // The relying party is compared exactly: another letter case, a trailing dot, a foreign name
    // and an empty string are all refused.
    for (const char* rp : {"Orvane.app", "orvane.app.", "evil.example", ""}) {
        EXPECT_EQ(identityError([&] { bridge.platformRegistration(rp, Bytes{1}, Bytes{2}); }),
                  IdentityClientError::Case::unexpectedRelyingParty);
        EXPECT_EQ(identityError([&] { bridge.platformAssertion(rp, Bytes{1}, true, std::nullopt); }),
                  IdentityClientError::Case::unexpectedRelyingParty);
    }
    // The refusal happens before the platform is involved, so the authorizer has seen nothing from
    // the eight calls above.
    EXPECT_TRUE(authorizer.requests.empty());

    auto noAttestation = kRegistration;
    noAttestation.rawAttestationObject.reset();
    // Each answer is wrong for the call it meets: an assertion for a registration, a registration
    // without its attestation object, and a registration for an assertion.
    authorizer.answers = {kAssertion, noAttestation, kRegistration};
    EXPECT_EQ(identityError([&] { bridge.platformRegistration("orvane.app", Bytes{1}, Bytes{2}); }),
              IdentityClientError::Case::invalidResponse);
    EXPECT_EQ(identityError([&] { bridge.platformRegistration("orvane.app", Bytes{1}, Bytes{2}); }),
              IdentityClientError::Case::invalidResponse);
    EXPECT_EQ(identityError([&] { bridge.platformAssertion("orvane.app", Bytes{1}, true, std::nullopt); }),
              IdentityClientError::Case::invalidResponse);
}

namespace {

// The steps enrolment is made of, scripted: each either fails with the queued error or answers.
class ScriptedStepsClient : public IdentityClient {
public:
    using IdentityClient::IdentityClient;

    std::vector<std::string> calls;
    // Keyed by the step name without its arguments, so "upgrade" also covers "upgrade(<account>)".
    // Each queue is used up from the front.
    std::map<std::string, std::deque<std::exception_ptr>> failures;
    // The account that the two sign-in steps report, whatever account they were asked for.
    Uuid signedInAccount = kAccount;

    // Makes the next call of the step throw this error. Repeated calls queue further errors, and
    // once the queue is empty the step succeeds again.
    void fail(const std::string& step, IdentityClientError error) {
        failures[step].push_back(std::make_exception_ptr(std::move(error)));
    }

    // The comma operator runs the step first, which records the call and may throw; the token is
    // only returned when it does not.
    std::string inferenceServiceToken(CancellationToken) override { return step("inference"), "t"; }
    std::string savedServiceToken(CancellationToken) override { return step("savedToken"), "t"; }
    // The account becomes part of the recorded name, so a test can tell an upgrade for a given
    // account from one without.
    std::string upgradeInstallationIntegrity(const Uuid&, std::optional<Uuid> account) override {
        step(account ? "upgrade(" + account->lowerString() + ")" : "upgrade");
        return "t";
    }
    IdentitySession resetInstallationAndReauthenticate(const Uuid& account) override {
        step("reauthenticate(" + account.lowerString() + ")");
        return {signedInAccount, kInstallation, "t", 0, std::nullopt};
    }
    void registerNewSavedInstallation() override { step("registerSavedInstallation"); }
    // Records both arguments, for example "authenticate(any,now)" for no account with prefer set
    // and "authenticate(any)" without it.
    IdentitySession authenticatePasskey(std::optional<Uuid> account, bool prefer) override {
        step(std::string("authenticate(") + (account ? account->lowerString() : "any") + (prefer ? ",now)" : ")"));
        return {signedInAccount, kInstallation, "t", 0, std::nullopt};
    }
    // Returns a different account from the sign-in steps, so a result shows whether an account was
    // created or an existing one was used.
    IdentitySession registerPasskey() override {
        step("registerPasskey");
        return {kOtherAccount, kInstallation, "t", 0, std::nullopt};
    }

private:
    void step(const std::string& name) {
        // Recorded before any failure is thrown, so the log holds failed steps too.
        calls.push_back(name);
        // Cuts the name at the first parenthesis: "authenticate(any,now)" becomes "authenticate".
        // Without a parenthesis find returns npos and substr keeps the whole name.
        std::string key = name.substr(0, name.find('('));
        auto& queue = failures[key];
        if (queue.empty()) return;
        auto error = queue.front();
        // Removed before the rethrow, so one queued error fails exactly one call.
        queue.pop_front();
        std::rethrow_exception(error);
    }
};

// Runs the client's own enableSaved over the scripted steps, which makes the order of the steps
// and the reaction to their errors the thing under test.
class EnrolmentStepsTest : public ::testing::Test, protected IdentityKeychainHarness {
protected:
    std::shared_ptr<FakeHttpSession> http = std::make_shared<FakeHttpSession>();
    ScriptedStepsClient client{*parseServiceURL("https://api.orvane.app/"), http, store, attest, authenticator, clock};
};

}  // namespace

// The recovery table of the existing-account road: which error leads where.
TEST_F(EnrolmentStepsTest, TheExistingAccountRoadRecoversOnlyTheNamedErrors) {
    const std::string account = kAccount.lowerString();
    const auto rejected = IdentityClientError::serverRejected(409, "c", "m", std::nullopt, "/p");
    // The script queues the failures, steps is the exact call log expected, and an empty error
    // means that enrolment must succeed.
    struct Case {
        const char* name;
        std::function<void(ScriptedStepsClient&)> script;
        std::vector<std::string> steps;
        std::optional<IdentityClientError::Case> error;
    };
    // A rejection by the server or of the authorization leads to reauthentication, and an invalid
    // attested key leads to an upgrade for the same account. The two can chain: when the upgrade
    // is itself rejected, reauthentication follows as the third step. Other errors leave
    // enableSaved at once, and a failed reauthentication has no further fallback.
    const std::vector<Case> cases = {
        {"session obtained", [](auto&) {}, {"savedToken"}, std::nullopt},
        {"rejected", [&](auto& c) { c.fail("savedToken", rejected); }, {"savedToken", "reauthenticate(" + account + ")"},
         std::nullopt},
        {"authorization rejected", [](auto& c) { c.fail("savedToken", IdentityClientError::authorizationRejected()); },
         {"savedToken", "reauthenticate(" + account + ")"}, std::nullopt},
        {"attested key missing", [](auto& c) { c.fail("savedToken", IdentityClientError::appAttestKeyInvalid()); },
         {"savedToken", "upgrade(" + account + ")"}, std::nullopt},
        {"upgrade rejected",
         [&](auto& c) {
             c.fail("savedToken", IdentityClientError::appAttestKeyInvalid());
             c.fail("upgrade", rejected);
         },
         {"savedToken", "upgrade(" + account + ")", "reauthenticate(" + account + ")"}, std::nullopt},
        {"upgrade unavailable",
         [](auto& c) {
             // Unlike the rejected upgrade above, an unavailable server says nothing about the
             // installation, so the error goes to the caller and no reauthentication is tried.
             c.fail("savedToken", IdentityClientError::appAttestKeyInvalid());
             c.fail("upgrade", IdentityClientError::serverUnavailable());
         },
         {"savedToken", "upgrade(" + account + ")"}, IdentityClientError::Case::serverUnavailable},
        {"no passkey", [](auto& c) { c.fail("savedToken", IdentityClientError::noAvailablePasskey()); },
         {"savedToken"}, IdentityClientError::Case::noAvailablePasskey},
        {"recovery fails",
         [&](auto& c) {
             c.fail("savedToken", rejected);
             c.fail("reauthenticate", IdentityClientError::noAvailablePasskey());
         },
         {"savedToken", "reauthenticate(" + account + ")"}, IdentityClientError::Case::noAvailablePasskey},
    };
    // The stored account id puts enableSaved on the existing-account road. It is written once,
    // since the scripted steps leave the store alone.
    putUuid(store.accountIDName, kAccount, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One client serves all rows, so the log and any unused failures of the previous row have
        // to go first.
        client.calls.clear();
        client.failures.clear();
        c.script(client);
        std::optional<SavedEnrollment> enrolled;
        // Stays empty when enableSaved throws, so the result is only compared in rows that expect
        // success.
        auto error = identityError([&] { enrolled = client.enableSaved(true); });
        EXPECT_EQ(client.calls, c.steps);
        EXPECT_EQ(error, c.error);
        if (!c.error) {
            // A recovered enrolment still counts as existing; recovery never turns it into a
            // created account.
            EXPECT_EQ(enrolled, (SavedEnrollment{SavedEnrollment::Kind::existing, kAccount}));
        }
    }
}

TEST_F(EnrolmentStepsTest, TheMarkerGoesFirstEvenWhenALaterStepFails) {
    // With the marker present the log begins with the inference step, which the rows of the table
    // above, run without a marker, do not have.
    store.writeData(Bytes{0x01}, store.freshPasskeyMarkerName, false);
    putUuid(store.accountIDName, kAccount, true);
    // An error that has no recovery, so enrolment stops at this step.
    client.fail("savedToken", IdentityClientError::clientUpdateRequired());
    EXPECT_EQ(identityError([&] { client.enableSaved(true); }), IdentityClientError::Case::clientUpdateRequired);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"inference", "savedToken"}));
    // The marker is gone although enrolment failed, so a retry will not find it again.
    EXPECT_FALSE(has(store.freshPasskeyMarkerName));
}

TEST_F(EnrolmentStepsTest, TheNoAccountRoadCreatesOnlyWhenNoPasskeyCanBeOffered) {
    // No account id is stored, so any passkey will do. The false argument reaches the
    // authentication step as a call without the ",now" mark.
    SavedEnrollment signedIn = client.enableSaved(false);
    EXPECT_EQ(signedIn, (SavedEnrollment{SavedEnrollment::Kind::existing, kAccount}));
    EXPECT_EQ(client.calls.back(), "authenticate(any)");

    client.calls.clear();
    // The only error here that leads to a new account: with no passkey to offer, registration
    // follows and the result is of kind created.
    client.fail("authenticate", IdentityClientError::noAvailablePasskey());
    SavedEnrollment created = client.enableSaved(true);
    EXPECT_EQ(created, (SavedEnrollment{SavedEnrollment::Kind::created, kOtherAccount}));
    EXPECT_EQ(client.calls.back(), "registerPasskey");

    client.calls.clear();
    // An outage does not show that the user has no passkey. Creating an account here could leave
    // them with a second one, so the error is passed on and authentication stays the last step.
    client.fail("authenticate", IdentityClientError::serverUnavailable());
    EXPECT_EQ(identityError([&] { client.enableSaved(true); }), IdentityClientError::Case::serverUnavailable);
    EXPECT_EQ(client.calls.back(), "authenticate(any,now)");
}

namespace {

class AccountFlowsTest : public ::testing::Test, protected IdentityKeychainHarness {
protected:
    // Adds the version field to each scripted answer. The record is taken by value, so the
    // caller's copy is not changed.
    std::string answer(OrderedJson record) {
        record["apiVersion"] = "v1";
        return toCompactJson(record);
    }

    // Writes the operation id in upper case, and the deletion tests below still accept the
    // receipt; the ids in a begin answer are held to exact lower case instead.
    OrderedJson receiptJson(const Uuid& operation, const std::string& status) {
        return {{"operationId", operation.upperString()},
                {"status", status},
                {"planes", {{"d1", "x"}, {"r2", "x"}, {"vectorize", "x"}, {"agentCredentials", "x"}}}};
    }

    // Stores the account id and caches a session that ends 3,600,000 ms, one hour, after the
    // harness time. Requests that need authorization can then use "saved-token" without a sign-in
    // first.
    void storeUsableSavedSession() {
        putUuid(store.accountIDName, kAccount, true);
        client.setCachedSession(IdentitySession{kAccount, kInstallation, "saved-token", nowMs() + 3'600'000, std::nullopt});
    }

    std::shared_ptr<FakeHttpSession> http = std::make_shared<FakeHttpSession>();
    ScriptedAuthorizer authorizer;
    // Here the client is the real one and only its edges are scripted, the HTTP session and the
    // authorizer. It is declared last because it is built from both.
    IdentityClient client{*parseServiceURL("https://api.orvane.app/"), http, store, attest, authorizer, clock};
};

}  // namespace

TEST_F(AccountFlowsTest, SigningIntoAnAccountWithNoCredentialShowsNoDialog) {
    // For a named account an empty list means that no passkey can match, so the client reports
    // that itself instead of opening a dialog that cannot succeed.
    http->enqueue(200, answer({{"challengeId", "c"}, {"challenge", "AAAA"}, {"allowedCredentialIds", Json::array()},
                               {"relyingPartyIdentifier", "orvane.app"}}));
    EXPECT_EQ(identityError([&] { client.authenticatePasskey(kAccount, true); }),
              IdentityClientError::Case::noAvailablePasskey);
    EXPECT_TRUE(authorizer.requests.empty());
    // The account id goes out in lower case, and the body holds nothing else.
    EXPECT_EQ(http->requests()[0].body, R"({"accountId":")" + kAccount.lowerString() + "\"}");
}

TEST_F(AccountFlowsTest, UndecodableBeginValuesAreInvalidResponses) {
    // Each row has one bad value beside a good one. A lone "A" carries six bits, less than a byte;
    // "A==" is the same with padding; "AA AA" has a space inside. The partner values "AQ" and
    // "AAAA" decode, so only the bad one can cause the refusal.
    for (auto [challenge, allowed] : std::vector<std::pair<std::string, std::string>>{{"A", "AQ"}, {"AAAA", "A=="}, {"AA AA", "AQ"}}) {
        SCOPED_TRACE(challenge + " " + allowed);
        http->enqueue(200, answer({{"challengeId", "c"}, {"challenge", challenge}, {"allowedCredentialIds", {allowed}},
                                   {"relyingPartyIdentifier", "orvane.app"}}));
        EXPECT_EQ(identityError([&] { client.authenticatePasskey(std::nullopt, true); }),
                  IdentityClientError::Case::invalidResponse);
    }
    // Decoding comes before the dialog, so a malformed answer never reaches the user.
    EXPECT_TRUE(authorizer.requests.empty());
}

TEST_F(AccountFlowsTest, ASignInAnsweredForAnotherAccountStoresNothing) {
    store.writeData(toBytes(kInstallation.lowerString()), store.installationIDName, false);
    // A valid session for the right account, cached beforehand to show that a refused sign-in does
    // not overwrite it.
    const IdentitySession held{kAccount, kInstallation, "held", nowMs() + 3'600'000, std::nullopt};
    client.setCachedSession(held);
    // The begin answer is sound and lists the credential that the authorizer will present, so the
    // sign-in fails only on the second answer, which names the other account.
    http->enqueue(200, answer({{"challengeId", "c"}, {"challenge", "AAAA"}, {"allowedCredentialIds", {"-_8"}},
                               {"relyingPartyIdentifier", "orvane.app"}}));
    http->enqueue(200, answer({{"accountId", kOtherAccount.lowerString()}, {"installationId", kInstallation.lowerString()},
                               {"serviceToken", "t"}, {"expiresAtMs", 1}}));
    authorizer.answers = {kAssertion};
    EXPECT_EQ(identityError([&] { client.authenticatePasskey(kAccount, true); }),
              IdentityClientError::Case::authorizationRejected);
    // The account is compared before anything is kept: the cached session is the old one, and
    // neither a session nor an account id has reached the keychain.
    EXPECT_EQ(client.cachedSession(), held);
    EXPECT_FALSE(store.savedSession());
    EXPECT_FALSE(store.savedAccountID());
}

TEST_F(AccountFlowsTest, TheSavedInstallationIsClearedOnlyForAStoredAccount) {
    // Only the installation id is stored, with no account id beside it. The account check must
    // come before the clearing; otherwise the installation would be lost with no account to sign
    // in to again.
    store.writeData(toBytes(kInstallation.lowerString()), store.installationIDName, false);
    EXPECT_EQ(identityError([&] { client.resetInstallationAndReauthenticate(kAccount); }),
              IdentityClientError::Case::savedAccountRequired);
    EXPECT_TRUE(has(store.installationIDName));
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(AccountFlowsTest, DeletionIntentsAreKeptPerAccountAndReused) {
    // Two accounts are used to show that intents sit side by side: the later one neither replaces
    // the first nor changes its place in the list.
    AccountDeletionIntent first = store.loadOrCreateDeletionIntent(kOtherAccount);
    AccountDeletionIntent mine = store.loadOrCreateDeletionIntent(kAccount);
    // A second call returns the stored intent with the same operation id and secret, so a repeated
    // deletion continues the same operation.
    EXPECT_EQ(store.loadOrCreateDeletionIntent(kAccount), mine);
    EXPECT_EQ(store.deletionIntents(), (std::vector<AccountDeletionIntent>{first, mine}));
    EXPECT_NE(first.operationId, mine.operationId);
    // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at six bits a
    // character, rounded up. The next check rules out padding and the two characters that
    // base64url replaces.
    EXPECT_EQ(mine.receiptSecret.size(), 43u);
    EXPECT_EQ(mine.receiptSecret.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(store.deletionIntent(kAccount), mine);
    // A plain lookup does not create an intent for an account that has none.
    EXPECT_FALSE(store.deletionIntent(Uuid::random()));
}

TEST_F(AccountFlowsTest, AFailedFirstReceiptRequestDoesNotStopTheDeletion) {
    storeUsableSavedSession();
    // Created before the deletion so that the scripted answers can name its operation id;
    // deleteAccount picks up this stored intent.
    const AccountDeletionIntent intent = store.loadOrCreateDeletionIntent(kAccount);
    // The three scripted results meet the requests in order: the receipt lookup, the begin request
    // and the finishing request. Failing to learn whether the deletion is already done is no
    // reason to stop it.
    http->enqueueError(HttpTransportError(HttpTransportError::Kind::offline, "offline"));
    http->enqueue(200, answer({{"operationId", intent.operationId.lowerString()}, {"accountId", kAccount.lowerString()},
                               {"challengeId", "c"}, {"challenge", "AAAA"}, {"relyingPartyIdentifier", "orvane.app"},
                               {"allowedCredentialIds", Json::array()}}));
    http->enqueue(200, answer(receiptJson(intent.operationId, "complete")));
    authorizer.answers = {kAssertion};

    EXPECT_EQ(client.deleteAccount().status, "complete");
    auto requests = http->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Both steps of the deletion carry the token of the cached session, while the receipt lookup
    // goes without an Authorization header.
    EXPECT_EQ(findHttpHeader(requests[1].headers, "Authorization"), "Bearer saved-token");
    EXPECT_EQ(findHttpHeader(requests[2].headers, "Authorization"), "Bearer saved-token");
    EXPECT_FALSE(findHttpHeader(requests[0].headers, "Authorization"));
    // An empty list is passed on as a present, empty allow list, with immediate credentials preferred.
    auto sent = std::get<platform::PasskeyAssertionRequest>(authorizer.requests[0].first);
    // Sign-in to a named account stops at an empty list without a dialog; deletion still asks the
    // authorizer.
    ASSERT_TRUE(sent.allowedCredentials);
    EXPECT_TRUE(sent.allowedCredentials->empty());
    EXPECT_TRUE(authorizer.requests[0].second);
}

TEST_F(AccountFlowsTest, ABeginAnswerForAnotherOperationIsRefused) {
    storeUsableSavedSession();
    const AccountDeletionIntent intent = store.loadOrCreateDeletionIntent(kAccount);
    // In turn the operation id is in upper case, the account id is in upper case, and the
    // operation is a foreign one. The first two would pass if the ids were parsed and compared as
    // values, so this fixes the comparison to the exact lower-case text.
    for (const auto& [operation, account] : std::vector<std::pair<std::string, std::string>>{
             {intent.operationId.upperString(), kAccount.lowerString()},
             {intent.operationId.lowerString(), kAccount.upperString()},
             {Uuid::random().lowerString(), kAccount.lowerString()}}) {
        // A receipt that is not found lets the deletion go on to the begin request, whose answer
        // is the one refused.
        http->enqueue(404, "");
        http->enqueue(200, answer({{"operationId", operation}, {"accountId", account}, {"challengeId", "c"},
                                   {"challenge", "AAAA"}, {"relyingPartyIdentifier", "orvane.app"},
                                   {"allowedCredentialIds", Json::array()}}));
        EXPECT_EQ(identityError([&] { client.deleteAccount(); }), IdentityClientError::Case::authorizationRejected);
    }
    EXPECT_TRUE(authorizer.requests.empty());
    // The refusals leave the one intent as it was, so a later attempt still uses the same
    // operation id.
    EXPECT_EQ(store.deletionIntents(), std::vector<AccountDeletionIntent>{intent});
}

TEST_F(AccountFlowsTest, DeletionNeedsAStoredAccountAndResumeOnlyLooks) {
    // Without a stored account, deletion is an error, while resuming simply has nothing to do.
    EXPECT_EQ(identityError([&] { client.deleteAccount(); }), IdentityClientError::Case::savedAccountRequired);
    EXPECT_EQ(client.resumeAccountDeletion(), std::nullopt);
    putUuid(store.accountIDName, kAccount, true);
    EXPECT_EQ(client.resumeAccountDeletion(), std::nullopt);  // no intent: nothing asked
    EXPECT_TRUE(http->requests().empty());

    const AccountDeletionIntent intent = store.loadOrCreateDeletionIntent(kAccount);
    const auto items = keychain.items();
    // A deletion that is still running gives no result yet, and the stored items have to stay for
    // the next look.
    http->enqueue(200, answer(receiptJson(intent.operationId, "running")));
    EXPECT_EQ(client.resumeAccountDeletion(), std::nullopt);
    // Here the receipt lookup is the whole job, so its failure is reported, whereas deleteAccount
    // carries on after one.
    http->enqueue(503, "");
    EXPECT_EQ(identityError([&] { client.resumeAccountDeletion(); }), IdentityClientError::Case::serverUnavailable);
    // Compares the number of items with the snapshot taken before both calls, so a cleanup on
    // either path would show.
    EXPECT_EQ(keychain.items().size(), items.size());
}
