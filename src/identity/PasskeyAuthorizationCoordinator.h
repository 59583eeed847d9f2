#pragma once
// The bridge to the platform's passkeys: builds a registration or an assertion request from
// the values the service handed out, runs it through the authorizer (which asks the user), and
// turns the platform credential into the WebAuthn JSON records the service expects.
//
// Requests run one at a time, like the one system dialog they stand for. No request is ever
// built for a relying party other than kRelyingPartyDomain (exact, case-sensitive). Platform
// errors pass through unchanged, except notHandled (1003) of an assertion that prefers
// immediately available credentials, which becomes IdentityClientError::noAvailablePasskey.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Base64.h"
#include "identity/IdentityWireRecords.h"
#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane {

// The one domain under which every passkey of the system lives.
inline constexpr std::string_view kRelyingPartyDomain = "orvane.app";
// The account name of every new passkey; no display name is set.
inline constexpr std::string_view kPasskeyUserName = "orvane";

// An assertion as the flows use it: the record they send, and the user handle (base64url of
// the passkey's user identifier) that the sign-in proof takes as its account line.
struct AuthenticationCredential {
    AuthenticationCredentialJSON json;
    std::string userHandle;
    friend bool operator==(const AuthenticationCredential&, const AuthenticationCredential&) = default;
};

class PasskeyAuthorizationCoordinator {
public:
    // `authorizer` must outlive the coordinator.
    explicit PasskeyAuthorizationCoordinator(platform::PasskeyAuthorizer& authorizer) : authorizer_(authorizer) {}

    // Runs one request and hands back the platform's credential or its error, unchanged.
    platform::PasskeyCredential authorize(const platform::PasskeyRequest& request, bool preferImmediatelyAvailable);

    RegistrationCredentialJSON platformRegistration(std::string_view relyingPartyIdentifier, const Bytes& challenge,
                                                    const Bytes& userID);
    // `allowedCredentials` absent: any passkey of the relying party may answer.
    AuthenticationCredential platformAssertion(std::string_view relyingPartyIdentifier, const Bytes& challenge,
                                               bool preferImmediatelyAvailable,
                                               std::optional<std::vector<Bytes>> allowedCredentials);

    // Tells the platform that the service no longer knows this credential (base64url id), so it
    // is not offered again. Best effort: an id that does not decode, or a platform failure, is
    // dropped.
    void signalUnknownCredential(std::string_view credentialID) noexcept;

private:
    platform::PasskeyAuthorizer& authorizer_;
    std::mutex requestMutex_;
};

}  // namespace orvane
