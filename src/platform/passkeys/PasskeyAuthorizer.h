#pragma once
// Platform passkeys as the identity code sees them: one authorization request (a new credential
// for a relying party, or an assertion by an existing one) answered with the raw WebAuthn
// records, or refused with a PasskeyAuthorizationError carrying the platform's code.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Base64.h"

namespace orvane::platform {

// The platform's authorization error codes.
namespace passkey_error_code {
inline constexpr int unknown = 1000;
// The user declined or closed the dialog.
inline constexpr int canceled = 1001;
inline constexpr int invalidResponse = 1002;
// The request could not be handled: no credential can be offered.
inline constexpr int notHandled = 1003;
// The authorization failed (the credential store could not be used, ...).
inline constexpr int failed = 1004;
inline constexpr int notInteractive = 1005;
}  // namespace passkey_error_code

class PasskeyAuthorizationError : public std::runtime_error {
public:
    explicit PasskeyAuthorizationError(int code)
        : std::runtime_error("passkey authorization failed with code " + std::to_string(code)), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

struct PasskeyRegistrationRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    std::string name;  // the account name the passkey is shown under
    Bytes userID;
};

struct PasskeyAssertionRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    // Absent: any passkey of the relying party may answer.
    std::optional<std::vector<Bytes>> allowedCredentials;
};

using PasskeyRequest = std::variant<PasskeyRegistrationRequest, PasskeyAssertionRequest>;

struct PasskeyRegistrationCredential {
    Bytes credentialID;
    Bytes rawClientDataJSON;
    std::optional<Bytes> rawAttestationObject;
};

struct PasskeyAssertionCredential {
    Bytes credentialID;
    Bytes userID;
    Bytes rawClientDataJSON;
    Bytes rawAuthenticatorData;
    Bytes signature;
};

using PasskeyCredential = std::variant<PasskeyRegistrationCredential, PasskeyAssertionCredential>;

// Blocking; called from worker threads, never from the UI thread (the consent dialog runs there).
class PasskeyAuthorizer {
public:
    virtual ~PasskeyAuthorizer() = default;
    // `preferImmediatelyAvailable`: answer notHandled at once when no passkey can be offered.
    virtual PasskeyCredential authorize(const PasskeyRequest& request, bool preferImmediatelyAvailable) = 0;
    // The relying party no longer knows this credential (its account was deleted, or it refused
    // it as unknown): it is removed and never offered again. Asks nothing of the user; a
    // credential that is not here is no error.
    virtual void signalUnknownCredential(std::string_view relyingPartyIdentifier, const Bytes& credentialID) = 0;
};

}  // namespace orvane::platform
