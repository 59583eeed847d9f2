#pragma once
// A platform passkey authenticator in software. Each relying party and user has one P-256
// credential, kept with its sign count in the keychain layer (the Secret Service; device-only,
// this computer only). Every registration and sign-in is confirmed by the user through the
// consent seam first.
//
// The records are standard WebAuthn: clientDataJSON with type, base64url challenge and the
// origin "https://" + relying party; authenticator data with the SHA-256 of the relying-party
// id, the user-present and user-verified flags and the sign count, for a registration the
// attested credential data with a COSE EC2 P-256 key; a CBOR attestation object of format
// "none"; assertion signatures ECDSA-SHA256 over authenticator data || SHA-256(clientDataJSON).
//
// Requests run one at a time. Failures are PasskeyAuthorizationError: canceled (the user
// declined), notHandled (no credential of the relying party can answer), failed (the keychain
// could not be used or holds a damaged record).

#include <mutex>
#include <string_view>

#include "platform/keychain/Keychain.h"
#include "platform/passkeys/PasskeyAuthorizer.h"
#include "platform/passkeys/PasskeyConsent.h"

namespace orvane::platform {

class SoftwarePasskeyAuthenticator final : public PasskeyAuthorizer {
public:
    // Keychain service of the credential items; one item per relying party, named by its id.
    static constexpr std::string_view kKeychainService = "com.orvane.passkeys-v1";

    // Both must outlive the authenticator.
    SoftwarePasskeyAuthenticator(Keychain& keychain, PasskeyConsent& consent);

    PasskeyCredential authorize(const PasskeyRequest& request, bool preferImmediatelyAvailable) override;
    void signalUnknownCredential(std::string_view relyingPartyIdentifier, const Bytes& credentialID) override;

private:
    PasskeyRegistrationCredential registerCredential(const PasskeyRegistrationRequest& request,
                                                     bool preferImmediatelyAvailable);
    PasskeyAssertionCredential signAssertion(const PasskeyAssertionRequest& request, bool preferImmediatelyAvailable);

    Keychain& keychain_;
    PasskeyConsent& consent_;
    std::mutex mutex_;
};

// The WebAuthn encodings the authenticator uses, exposed for its tests.
namespace webauthn {

// Authenticator data flags.
inline constexpr uint8_t kUserPresent = 0x01;
inline constexpr uint8_t kUserVerified = 0x04;
inline constexpr uint8_t kAttestedCredentialData = 0x40;

// {"type":..,"challenge":base64url,"origin":"https://"+rp,"crossOrigin":false}
std::string clientDataJSON(std::string_view type, const Bytes& challenge, std::string_view relyingPartyIdentifier);
// The COSE_Key of a P-256 public key (uncompressed point 0x04 || X || Y) in canonical CBOR.
Bytes coseEc2PublicKey(const Bytes& uncompressedPoint);
// {"fmt":"none","attStmt":{},"authData":..} in canonical CBOR.
Bytes noneAttestationObject(const Bytes& authenticatorData);

}  // namespace webauthn

}  // namespace orvane::platform
