/*
 * Carries a passkey request from the service's values to the platform and back. Registration and
 * assertion take the same path: check the relying party, run the request through authorize, pick
 * the expected alternative out of the returned variant, then encode its bytes as base64url text.
 * Failures on that path leave as exceptions, while signalling an unknown credential swallows them.
 * Both kinds of platform call take requestMutex_, so a signal waits until a running request has
 * ended.
 */
#include "identity/PasskeyAuthorizationCoordinator.h"

#include <variant>

#include "identity/IdentityClientError.h"

namespace orvane {

namespace {

void checkRelyingParty(std::string_view relyingPartyIdentifier) {
    if (relyingPartyIdentifier != kRelyingPartyDomain) throw IdentityClientError::unexpectedRelyingParty();
}

}  // namespace

platform::PasskeyCredential PasskeyAuthorizationCoordinator::authorize(const platform::PasskeyRequest& request,
                                                                       bool preferImmediatelyAvailable) {
    // Held for the whole platform call, including any wait for the user. The mutex is not
    // recursive, so an authorizer must not call back into this coordinator on the same thread.
    std::lock_guard lock(requestMutex_);
    return authorizer_.authorize(request, preferImmediatelyAvailable);
}

RegistrationCredentialJSON PasskeyAuthorizationCoordinator::platformRegistration(std::string_view relyingPartyIdentifier,
                                                                                 const Bytes& challenge,
                                                                                 const Bytes& userID) {
    checkRelyingParty(relyingPartyIdentifier);
    platform::PasskeyCredential credential = authorize(
        platform::PasskeyRegistrationRequest{std::string(kRelyingPartyDomain), challenge, std::string(kPasskeyUserName),
                                             userID},
        false);
    const auto* registration = std::get_if<platform::PasskeyRegistrationCredential>(&credential);
    // get_if gives null when the platform answered with another kind of credential. The
    // attestation object is optional and is dereferenced below, so its absence has to end here.
    if (!registration || !registration->rawAttestationObject) throw IdentityClientError::invalidResponse();
    std::string id = base64UrlEncode(registration->credentialID);
    return RegistrationCredentialJSON{id,
                                      id,
                                      {base64UrlEncode(registration->rawClientDataJSON),
                                       base64UrlEncode(*registration->rawAttestationObject)},
                                      "platform",
                                      {},
                                      "public-key"};
}

void PasskeyAuthorizationCoordinator::signalUnknownCredential(std::string_view credentialID) noexcept {
    try {
        // Decoding comes before the lock, so a malformed id returns without waiting for a running
        // request. The lock is taken inside the try because locking can throw, and an exception
        // leaving a noexcept method would end the process.
        std::optional<Bytes> id = base64UrlDecode(credentialID);
        if (!id) return;
        std::lock_guard lock(requestMutex_);
        authorizer_.signalUnknownCredential(kRelyingPartyDomain, *id);
    } catch (...) {
        // The next sign-in is refused again and tries once more.
    }
}

AuthenticationCredential PasskeyAuthorizationCoordinator::platformAssertion(
    std::string_view relyingPartyIdentifier, const Bytes& challenge, bool preferImmediatelyAvailable,
    std::optional<std::vector<Bytes>> allowedCredentials) {
    checkRelyingParty(relyingPartyIdentifier);
    platform::PasskeyCredential credential;
    try {
        credential = authorize(platform::PasskeyAssertionRequest{std::string(kRelyingPartyDomain), challenge,
                                                                 std::move(allowedCredentials)},
                               preferImmediatelyAvailable);
    } catch (const platform::PasskeyAuthorizationError& error) {
        // Both conditions count: the same code without the preference is rethrown as the
        // platform's own error.
        if (preferImmediatelyAvailable && error.code() == platform::passkey_error_code::notHandled)
            throw IdentityClientError::noAvailablePasskey();
        throw;
    }
    const auto* assertion = std::get_if<platform::PasskeyAssertionCredential>(&credential);
    if (!assertion) throw IdentityClientError::invalidResponse();
    std::string id = base64UrlEncode(assertion->credentialID);
    // The same text goes into the record and beside it, so the two copies cannot differ.
    std::string userHandle = base64UrlEncode(assertion->userID);
    return AuthenticationCredential{AuthenticationCredentialJSON{id,
                                                                 id,
                                                                 {base64UrlEncode(assertion->rawClientDataJSON),
                                                                  base64UrlEncode(assertion->rawAuthenticatorData),
                                                                  base64UrlEncode(assertion->signature), userHandle},
                                                                 "platform",
                                                                 {},
                                                                 "public-key"},
                                    userHandle};
}

}  // namespace orvane
