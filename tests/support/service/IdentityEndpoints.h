#pragma once
// The identity endpoints of installation registration and device tokens on the test service.
// Challenges are single-use; registration and device-token proofs are verified as the real
// service would (the proof text rebuilt from the challenge, the signature checked with OpenSSL
// against the registered public key); sessions expire after a set lifetime on the given clock.
// A client mistake is answered with an error and recorded as a violation of the service.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Clock.h"
#include "support/service/TestService.h"

namespace orvane::testing {

class TestIdentityService {
public:
    struct Installation {
        std::string publicKeySpki;             // base64url, as registered
        std::optional<std::string> accountId;  // lower case; a Saved installation when present
        std::optional<std::string> tier;       // integrityTier sent in its sessions
    };

    struct IssuedSession {
        std::string serviceToken;
        std::string installationId;
        std::optional<std::string> accountId;
        int64_t expiresAtMs = 0;
    };

    // Verifies an app-attestation assertion: key id (standard base64), client-data hash, assertion.
    using AssertionVerifier = std::function<bool(const std::string&, const Bytes&, const Bytes&)>;

    TestIdentityService(TestService& service, const Clock& clock);

    void setSessionLifetime(std::chrono::milliseconds lifetime);
    // The integrityTier given to installations registered from now on (absent: none).
    void setTierForNewInstallations(std::optional<std::string> tier);
    void setTier(const std::string& installationId, std::optional<std::string> tier);
    void setAssertionVerifier(AssertionVerifier verifier);
    // The next registration's session names this installation instead (the key is registered
    // under both identifiers).
    void answerNextRegistrationWith(std::string installationId);
    // Makes a registered installation the Saved installation of an account.
    void linkAccount(const std::string& installationId, const std::string& accountId);
    // Device tokens for the installation are refused with 401 from now on.
    void revokeInstallation(const std::string& installationId);

    std::optional<Installation> installation(const std::string& installationId) const;
    // Checks a device-key or app-attestation assertion proof of a registered installation over
    // the proof text of `purpose`; the error text when it does not verify.
    std::optional<std::string> verifyInstallationProof(const Json& proof, const std::string& purpose,
                                                       const std::string& challengeId, const std::string& challenge,
                                                       const std::string& accountLine) const;
    // A session for the installation as registered now (a Saved session when it has an account).
    OrderedJson issueSessionFor(const std::string& installationId);
    // Installation identifiers in the order their registrations succeeded.
    std::vector<std::string> registrations() const;
    std::vector<IssuedSession> issuedSessions() const;
    // The session a bearer token belongs to, while it has not expired.
    std::optional<IssuedSession> sessionForToken(const std::string& token) const;

private:
    struct Challenge {
        std::string purpose;
        std::string installationId;
        std::string challenge;
    };

    ServiceResponse registerBegin(const ServiceRequest& request);
    ServiceResponse registerFinish(const ServiceRequest& request);
    ServiceResponse deviceChallenge(const ServiceRequest& request);
    ServiceResponse deviceToken(const ServiceRequest& request);

    std::pair<std::string, std::string> issueChallenge(std::string purpose, std::string installationId);
    std::optional<Challenge> takeChallenge(const std::string& challengeId);
    OrderedJson issueSession(const std::string& installationId, const Installation& record);
    ServiceResponse violation(const ServiceRequest& request, int status, const std::string& code,
                              const std::string& text);

    TestService& service_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds lifetime_{std::chrono::hours(1)};
    std::optional<std::string> newTier_;
    AssertionVerifier verifier_;
    std::optional<std::string> nextRegistrationId_;
    std::map<std::string, Challenge> challenges_;
    std::map<std::string, Installation> installations_;
    std::set<std::string> revoked_;
    std::vector<std::string> registrations_;
    std::vector<IssuedSession> sessions_;
};

// The nine-line device proof text, built independently of the client.
std::string expectedDeviceProofText(const std::string& purpose, const std::string& challengeId,
                                    const std::string& challenge, const std::string& account,
                                    const std::string& installationId, const std::string& type,
                                    const std::string& keyLine);

}  // namespace orvane::testing
