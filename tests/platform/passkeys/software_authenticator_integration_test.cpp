/*
 * Runs SoftwarePasskeyAuthenticator over SecretServiceKeychain: one authenticator registers a
 * passkey, a second signs with it, and a last request meets a locked keyring. The verifier gets
 * its public key from the registration's attestation alone, so a signature it accepts shows that
 * the second authenticator found the matching private key in the store. The keyring belongs to the
 * process-wide environment, so the lock has to be undone at the end.
 */
#include <gtest/gtest.h>

#include "common/Uuid.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/keychain/PrivateSecretService.h"
#include "support/passkeys/FakePasskeyConsent.h"
#include "support/passkeys/WebAuthnVerifier.h"

using namespace orvane;
using namespace orvane::testing;
using namespace orvane::platform;

namespace {
// googletest takes ownership of the environment. The variable exists so that the registration runs
// during static initialization, before the tests start.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);
}

// The credentials live in the Secret Service: a second authenticator over the same keyring
// signs with the key the first registered, and a locked keyring fails the request.
TEST(SoftwareAuthenticatorInSecretService, CredentialsPersistInTheKeyring) {
    // A fresh identifier per run, so no passkey left by another run can answer for this relying
    // party.
    const std::string rp = "it-" + Uuid::random().lowerString() + ".orvane.app";
    SecretServiceKeychain keychain;
    FakePasskeyConsent consent;
    Bytes spki;
    Bytes credentialID;
    {
        // The scope destroys the first authenticator before the second exists, so nothing it held
        // in memory can help the later signature.
        SoftwarePasskeyAuthenticator first{keychain, consent};
        auto registration = std::get<PasskeyRegistrationCredential>(
            first.authorize(PasskeyRegistrationRequest{rp, toBytes("r"), "orvane", toBytes("user")}, false));
        auto verified = verifyWebAuthnRegistration(registration.rawClientDataJSON, *registration.rawAttestationObject,
                                                   toBytes("r"), rp);
        ASSERT_EQ(verified.error, "");
        spki = verified.publicKeySpki;
        credentialID = registration.credentialID;
    }
    SoftwarePasskeyAuthenticator second{keychain, consent};
    auto assertion = std::get<PasskeyAssertionCredential>(
        second.authorize(PasskeyAssertionRequest{rp, toBytes("a"), std::vector<Bytes>{credentialID}}, true));
    EXPECT_EQ(verifyWebAuthnAssertion(assertion.rawClientDataJSON, assertion.rawAuthenticatorData, assertion.signature,
                                      toBytes("a"), rp, spki, 0)
                  .error,
              "");

    PrivateSecretServiceEnvironment::service().lockDefaultKeyring();
    try {
        second.authorize(PasskeyAssertionRequest{rp, toBytes("b"), std::nullopt}, true);
        ADD_FAILURE() << "a locked keyring signs nothing";
    } catch (const PasskeyAuthorizationError& error) {
        // An unreadable store is failed, not notHandled, which stands for having no matching
        // passkey.
        EXPECT_EQ(error.code(), passkey_error_code::failed);
    }
    PrivateSecretServiceEnvironment::service().unlockDefaultKeyring();
}
