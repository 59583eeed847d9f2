/*
 * Exercises SoftwarePasskeyAuthenticator over an in-memory keychain and a scripted consent dialog,
 * then checks the WebAuthn encoders byte by byte. The fixture's helpers send requests through
 * authorize and unwrap the result, while the tests inspect what the keychain stored, what the
 * consent fake was asked and whether a separate verifier accepts the output. Keychain and consent
 * are shared with the authenticator, so a failure scripted on either one applies to the next
 * matching operation.
 */
#include <gtest/gtest.h>

#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/common/CaughtError.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/passkeys/FakePasskeyConsent.h"
#include "support/passkeys/WebAuthnVerifier.h"

using namespace orvane;
using namespace orvane::testing;
using namespace orvane::platform;
namespace code = orvane::platform::passkey_error_code;

namespace {

constexpr const char* kRp = "orvane.app";

class SoftwareAuthenticatorTest : public ::testing::Test {
protected:
    // The result of authorize is a variant. std::get throws std::bad_variant_access if a
    // registration request were answered with an assertion, so the helpers also check the kind of
    // the answer.
    PasskeyRegistrationCredential registerUser(const Bytes& userID, const Bytes& challenge = toBytes("reg-challenge")) {
        return std::get<PasskeyRegistrationCredential>(
            authenticator.authorize(PasskeyRegistrationRequest{kRp, challenge, "orvane", userID}, false));
    }
    PasskeyAssertionCredential assertWith(std::optional<std::vector<Bytes>> allowed, const Bytes& challenge,
                                          bool prefer = true) {
        return std::get<PasskeyAssertionCredential>(
            authenticator.authorize(PasskeyAssertionRequest{kRp, challenge, std::move(allowed)}, prefer));
    }
    // An action that throws no PasskeyAuthorizationError gives nullopt. That equals no error code,
    // so comparing the result with an expected code also fails when the action unexpectedly
    // succeeds.
    std::optional<int> errorCode(const std::function<void()>& action) {
        auto error = caught<PasskeyAuthorizationError>(action);
        return error ? std::optional(error->code()) : std::nullopt;
    }

    // Keychain and consent are declared before the authenticator built on them: members are
    // constructed in this order and destroyed in reverse, so both outlive it.
    InMemoryKeychain keychain;
    FakePasskeyConsent consent;
    SoftwarePasskeyAuthenticator authenticator{keychain, consent};
};

}  // namespace

// A relying party that knows nothing of the authenticator accepts what it produces: the
// registration's client data, CBOR attestation and COSE key, then assertions signed by that key.
TEST_F(SoftwareAuthenticatorTest, RegistrationAndAssertionsVerifyIndependently) {
    const Bytes userID = toBytes("user-handle-1");
    // The five bytes encode to "-_8APhA" without padding. The zero in the middle would also expose
    // code that treats the challenge as a C string.
    const Bytes challenge = {0xfb, 0xff, 0x00, 0x3e, 0x10};  // base64url needs "-" and "_" here
    auto registration = registerUser(userID, challenge);
    // Must hold before the optional is dereferenced in the call below.
    ASSERT_TRUE(registration.rawAttestationObject);

    WebAuthnRegistration registered =
        verifyWebAuthnRegistration(registration.rawClientDataJSON, *registration.rawAttestationObject, challenge, kRp);
    ASSERT_EQ(registered.error, "");
    EXPECT_EQ(registered.credentialID, registration.credentialID);
    EXPECT_EQ(registered.signCount, 0u);
    // 0x45 is 0x01 + 0x04 + 0x40 in the order given here.
    EXPECT_EQ(registered.flags, 0x45);  // user present, user verified, attested credential data

    // Each round hands the verifier the last count it saw, as a relying party would store it. The
    // count goes from 0 at registration to 1 and then 2.
    uint32_t previous = registered.signCount;
    for (int i = 0; i < 2; ++i) {
        const Bytes assertionChallenge = toBytes("assert-" + std::to_string(i));
        auto assertion = assertWith(std::vector<Bytes>{registration.credentialID}, assertionChallenge);
        EXPECT_EQ(assertion.credentialID, registration.credentialID);
        EXPECT_EQ(assertion.userID, userID);
        WebAuthnAssertion verified =
            verifyWebAuthnAssertion(assertion.rawClientDataJSON, assertion.rawAuthenticatorData, assertion.signature,
                                    assertionChallenge, kRp, registered.publicKeySpki, previous);
        ASSERT_EQ(verified.error, "");
        // 0x01 + 0x04: the user is present and verified, but an assertion carries no attested
        // credential data, so 0x40 is absent.
        EXPECT_EQ(verified.flags, 0x05);
        previous = verified.signCount;
    }
    EXPECT_EQ(previous, 2u);

    // The same assertion does not verify for another challenge or relying party.
    auto assertion = assertWith(std::nullopt, toBytes("c"));
    // Each of the two checks changes one input and keeps the rest. They ask only for a non-empty
    // error, not for its wording.
    EXPECT_NE(verifyWebAuthnAssertion(assertion.rawClientDataJSON, assertion.rawAuthenticatorData, assertion.signature,
                                      toBytes("other"), kRp, registered.publicKeySpki, previous)
                  .error,
              "");
    EXPECT_NE(verifyWebAuthnAssertion(assertion.rawClientDataJSON, assertion.rawAuthenticatorData, assertion.signature,
                                      toBytes("c"), "evil.example", registered.publicKeySpki, previous)
                  .error,
              "");
}

TEST_F(SoftwareAuthenticatorTest, EveryRequestIsConfirmedByTheUserFirst) {
    auto registration = registerUser(toBytes("u"));
    // An empty allow list restricts nothing: the passkey just registered answers, as it would for
    // nullopt. The dialog still receives the empty list as given, which the last two expectations
    // check.
    assertWith(std::vector<Bytes>{}, toBytes("c"), false);
    auto requests = consent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, PasskeyConsentRequest::Kind::registration);
    EXPECT_EQ(requests[0].relyingPartyIdentifier, kRp);
    EXPECT_EQ(requests[0].userName, "orvane");
    EXPECT_EQ(requests[1].kind, PasskeyConsentRequest::Kind::assertion);
    // The assertion request carries no user name, so this one comes from the stored credential.
    EXPECT_EQ(requests[1].userName, "orvane");
    EXPECT_FALSE(requests[1].preferImmediatelyAvailable);
    ASSERT_TRUE(requests[1].allowedCredentials);
    EXPECT_TRUE(requests[1].allowedCredentials->empty());
}

// Declined or failed dialogs store nothing and sign nothing.
TEST_F(SoftwareAuthenticatorTest, ScriptedConsentErrorsReachTheCallerAndChangeNothing) {
    // The dialog's code must come through unchanged, not folded into one general error. The
    // keychain is checked after each round, so a key stored before consent would show at once.
    for (int scripted : {code::canceled, code::notHandled, code::failed}) {
        SCOPED_TRACE(scripted);
        consent.failNext(scripted);
        EXPECT_EQ(errorCode([&] { registerUser(toBytes("u")); }), scripted);
        EXPECT_TRUE(keychain.items().empty());
    }
    auto registration = registerUser(toBytes("u"));
    // A copy taken before the declined assertion. The whole stored value is compared afterwards,
    // so any rewrite that changes it is noticed, not just a moved count.
    const auto stored = keychain.items();
    consent.failNext(code::canceled);
    EXPECT_EQ(errorCode([&] { assertWith(std::nullopt, toBytes("c")); }), code::canceled);
    EXPECT_EQ(keychain.items()[0].value, stored[0].value);  // the sign count did not move
}

TEST_F(SoftwareAuthenticatorTest, NoCredentialThatMayAnswerIsNotHandled) {
    // Asked with both values of the preference, because an empty store must give the same answer
    // either way.
    EXPECT_EQ(errorCode([&] { assertWith(std::nullopt, toBytes("c")); }), code::notHandled);
    EXPECT_EQ(errorCode([&] { assertWith(std::nullopt, toBytes("c"), false); }), code::notHandled);
    auto registration = registerUser(toBytes("u"));
    // A passkey for this relying party now exists, so only the allow list can rule it out.
    EXPECT_EQ(errorCode([&] { assertWith(std::vector<Bytes>{toBytes("someone else")}, toBytes("c")); }),
              code::notHandled);
    // Another relying party sees none of this one's passkeys.
    EXPECT_EQ(errorCode([&] {
                  authenticator.authorize(PasskeyAssertionRequest{"other.example", toBytes("c"), std::nullopt}, true);
              }),
              code::notHandled);
    // The four refused requests added no dialog, so the credential is looked up before consent is
    // asked.
    EXPECT_TRUE(consent.requests().size() == 1u);  // only the registration asked the user
}

// One credential per relying party and user: registering again replaces it, other users stay.
TEST_F(SoftwareAuthenticatorTest, RegisteringTheSameUserAgainReplacesItsCredential) {
    auto first = registerUser(toBytes("u1"));
    auto other = registerUser(toBytes("u2"));
    auto second = registerUser(toBytes("u1"));
    EXPECT_NE(first.credentialID, second.credentialID);
    EXPECT_EQ(errorCode([&] { assertWith(std::vector<Bytes>{first.credentialID}, toBytes("c")); }), code::notHandled);
    EXPECT_EQ(assertWith(std::vector<Bytes>{second.credentialID}, toBytes("c")).userID, toBytes("u1"));
    // This passkey signs last, yet the next request without a list gets the second one of u1:
    // newest means registered last, not used last.
    EXPECT_EQ(assertWith(std::vector<Bytes>{other.credentialID}, toBytes("c")).userID, toBytes("u2"));
    // Without an allow list the newest passkey answers.
    EXPECT_EQ(assertWith(std::nullopt, toBytes("c")).credentialID, second.credentialID);

    auto items = keychain.items();
    // Two users remain but only one item: the credentials of a relying party share one keychain
    // item, whose account is the relying party's identifier.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.service, std::string(SoftwarePasskeyAuthenticator::kKeychainService));
    EXPECT_EQ(items[0].attributes.account, kRp);
    EXPECT_FALSE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].attributes.accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
}

TEST_F(SoftwareAuthenticatorTest, AnUnusableCredentialStoreFails) {
    // Registration reads the existing item first, so a failed read stops it. Going on as if the
    // store were empty could overwrite the passkeys of other users.
    keychain.failNext(InMemoryKeychain::Operation::copyMatching, keychain_status::interactionNotAllowed);
    EXPECT_EQ(errorCode([&] { registerUser(toBytes("u")); }), code::failed);
    // The scripted failure is used up, so this registration succeeds and leaves the passkey the
    // next step needs.
    registerUser(toBytes("u"));
    // An assertion has to store its new sign count. If that write fails, the caller gets an error
    // instead of a signature whose count was never saved.
    keychain.failNext(InMemoryKeychain::Operation::update, keychain_status::notAvailable);
    EXPECT_EQ(errorCode([&] { assertWith(std::nullopt, toBytes("c")); }), code::failed);

    platform::KeychainQuery query;
    query.service = std::string(SoftwarePasskeyAuthenticator::kKeychainService);
    query.account = kRp;
    // Replaces the stored item with valid JSON whose only entry has the id "!", which is not
    // base64, and no other fields. Damaged content is reported as failed, not as an absence of
    // passkeys.
    keychain.update(query, toBytes("{\"credentials\":[{\"id\":\"!\"}]}"));
    EXPECT_EQ(errorCode([&] { assertWith(std::nullopt, toBytes("c")); }), code::failed);
}

TEST(WebAuthnEncoding, ClientDataAndCoseKeyHaveTheirStandardForm) {
    // The bits of 0xfb 0xff split into 62, 63 and 60, which base64url writes as "-", "_" and "8"
    // with no padding. The comparison is on the exact string, so the order of the JSON members
    // counts too.
    EXPECT_EQ(webauthn::clientDataJSON("webauthn.get", Bytes{0xfb, 0xff}, "orvane.app"),
              R"({"type":"webauthn.get","challenge":"-_8","origin":"https://orvane.app","crossOrigin":false})");
    // An uncompressed P-256 point: the marker 0x04, then 32 bytes of X and 32 of Y.
    Bytes point(65, 0x11);
    point[0] = 0x04;
    Bytes cose = webauthn::coseEc2PublicKey(point);
    // map(5) {1: 2, 3: -7, -1: 1, -2: bstr(32), -3: bstr(32)}
    Bytes head = {0xa5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    // 10 + 32 + 3 + 32 = 77 bytes. The size is asserted first because the checks below index into
    // the buffer.
    ASSERT_EQ(cose.size(), head.size() + 32 + 3 + 32);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), cose.begin()));
    // Y's header follows the 10 bytes of head and the 32 of X, so it starts at 42: key -3 (0x22),
    // then a byte string (0x58) of length 32 (0x20).
    EXPECT_EQ((Bytes{cose[42], cose[43], cose[44]}), (Bytes{0x22, 0x58, 0x20}));
    // In the expected bytes 0xa3 opens a map of three, 0x63, 0x64, 0x67 and 0x68 are text strings
    // of 3, 4, 7 and 8 characters, 0xa0 is the empty map and 0x41 a byte string of length one.
    Bytes attestation = webauthn::noneAttestationObject(Bytes{0xaa});
    // {"fmt": "none", "attStmt": {}, "authData": h'aa'}
    Bytes expected = {0xa3, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't', 'S', 't', 'm', 't',
                      0xa0, 0x68, 'a', 'u', 't', 'h', 'D', 'a', 't', 'a', 0x41, 0xaa};
    EXPECT_EQ(attestation, expected);
}
