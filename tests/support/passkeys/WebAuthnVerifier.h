#pragma once
// A relying party's checks of WebAuthn registrations and assertions, written from the WebAuthn
// rules and independent of the authenticator: CBOR decoded with libcbor, hashes and signatures
// checked with OpenSSL on the raw bytes. Used by the test service and by the authenticator's
// own tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Base64.h"

namespace orvane::testing {

struct WebAuthnRegistration {
    std::string error;  // empty when the registration verifies
    Bytes credentialID;
    Bytes publicKeySpki;  // DER SubjectPublicKeyInfo of the attested COSE key
    uint32_t signCount = 0;
    uint8_t flags = 0;
};

struct WebAuthnAssertion {
    std::string error;  // empty when the assertion verifies
    uint32_t signCount = 0;
    uint8_t flags = 0;
};

// Client data of type "webauthn.create" for `challenge` from "https://" + rpId; an attestation
// object of format "none" with an empty statement; authenticator data with the rpId hash, user
// present and verified, attested credential data whose COSE key is an ES256 P-256 key.
WebAuthnRegistration verifyWebAuthnRegistration(const Bytes& clientDataJSON, const Bytes& attestationObject,
                                                const Bytes& challenge, std::string_view rpId);

// Client data of type "webauthn.get"; authenticator data with the rpId hash, user present and
// verified, a sign count above `previousSignCount` (unless both are 0); the signature over
// authenticatorData || SHA-256(clientDataJSON) by the key in `publicKeySpki`.
WebAuthnAssertion verifyWebAuthnAssertion(const Bytes& clientDataJSON, const Bytes& authenticatorData,
                                          const Bytes& signature, const Bytes& challenge, std::string_view rpId,
                                          const Bytes& publicKeySpki, uint32_t previousSignCount);

}  // namespace orvane::testing
