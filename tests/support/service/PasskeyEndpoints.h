#pragma once
// The passkey, integrity-upgrade and account-deletion endpoints on the test service, checking
// as a real relying party would: single-use challenges; registrations with client data of the
// right type, challenge and origin, the relying-party id hash, user present and verified flags,
// a none attestation and the attested COSE key; assertions by a registered credential with a
// rising sign count and a signature checked with OpenSSL; the device proofs beside them; the
// bearer session of the account for deletion. Accounts and credentials live in memory.
//
// Faults beyond the service's own: another relying party named in begin answers, a session of
// another account answered by a finish, a deletion finish that does not complete.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Clock.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/TestService.h"

namespace orvane::testing {

class TestPasskeyService {
public:
    // The relying party this service is.
    static constexpr const char* kRelyingParty = "orvane.app";
    // The message of a sign-in with a passkey the service does not link to the account.
    static constexpr const char* kNoMatchingPasskey = "No matching orvane passkey was found.";

    struct Credential {
        std::string accountId;
        Bytes userId;
        Bytes publicKeySpki;
        uint32_t signCount = 0;
    };

    struct DeletionOperation {
        std::string accountId;
        std::string receiptSecret;
        bool complete = false;
        int64_t deletedAtMs = 0;
    };

    // Verifies an app-attestation attestation object: key id (standard base64), hash, object.
    using AttestationVerifier = std::function<bool(const std::string&, const Bytes&, const Bytes&)>;

    TestPasskeyService(TestService& service, TestIdentityService& identity, const Clock& clock);

    void setAttestationVerifier(AttestationVerifier verifier);
    // Begin answers name this relying party instead (checks still use kRelyingParty).
    void answerWithRelyingParty(std::string relyingParty);
    // The next session answered by a registration, sign-in or upgrade finish names this account.
    void answerNextFinishForAccount(std::string accountId);
    // Deletion finishes answer with this status and leave the operation open.
    void answerDeletionFinishWithStatus(std::optional<std::string> status);

    // Lower-case account ids in creation order.
    std::vector<std::string> accounts() const;
    // base64url credential ids of an account.
    std::vector<std::string> credentialsOf(const std::string& accountId) const;
    std::optional<Credential> credential(const std::string& credentialId) const;
    std::optional<DeletionOperation> deletionOperation(const std::string& operationId) const;
    bool isDeleted(const std::string& accountId) const;

private:
    struct Challenge {
        std::string purpose;
        std::string challenge;                 // base64url, as sent
        std::optional<std::string> accountId;  // the account the challenge is for
        std::string installationId;            // upgrade challenges
        Bytes userId;                          // registration challenges
        std::string operationId;               // deletion challenges
    };

    ServiceResponse registerBegin(const ServiceRequest& request);
    ServiceResponse registerFinish(const ServiceRequest& request);
    ServiceResponse authenticateBegin(const ServiceRequest& request);
    ServiceResponse authenticateFinish(const ServiceRequest& request);
    ServiceResponse upgradeBegin(const ServiceRequest& request);
    ServiceResponse upgradeFinish(const ServiceRequest& request);
    ServiceResponse deletionBegin(const ServiceRequest& request);
    ServiceResponse deletionFinish(const ServiceRequest& request);
    ServiceResponse deletionReceipt(const ServiceRequest& request);

    std::pair<std::string, std::string> issueChallenge(Challenge challenge);
    std::optional<Challenge> takeChallenge(const std::string& challengeId);
    // Verifies an AuthenticationCredentialJSON against `challenge`; the credential id when it
    // verifies (and its sign count moved on), else the error answer.
    std::variant<std::string, ServiceResponse> verifyAssertion(const ServiceRequest& request, const Json& credential,
                                                               const std::string& challenge,
                                                               const std::optional<std::string>& accountId);
    ServiceResponse session(const std::string& installationId);
    ServiceResponse receipt(const std::string& operationId, const DeletionOperation& operation);
    ServiceResponse violation(const ServiceRequest& request, int status, const std::string& code,
                              const std::string& text);

    TestService& service_;
    TestIdentityService& identity_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    AttestationVerifier attestationVerifier_;
    std::string relyingParty_ = kRelyingParty;
    std::optional<std::string> nextFinishAccount_;
    std::optional<std::string> deletionFinishStatus_;
    std::map<std::string, Challenge> challenges_;
    std::vector<std::string> accounts_;
    std::set<std::string> deleted_;
    std::map<std::string, Credential> credentials_;  // by base64url id
    std::map<std::string, DeletionOperation> deletions_;
};

}  // namespace orvane::testing
