/*
 * Simulates the passkey side of the test service: account registration, sign-in, installation
 * integrity upgrade and account deletion. Apart from the deletion receipt, these flows are
 * begin/finish pairs: begin stores a challenge under a fresh identifier, and finish takes it out,
 * checks its purpose, verifies the WebAuthn or attestation data and then changes state.
 * Installations and sessions stay with the identity service, which checks proofs for registration
 * and sign-in and issues the sessions that finishes return. Credentials, challenges, deletion
 * operations and test overrides are kept here under one mutex. Helpers that need the mutex lock it
 * themselves, so handlers call them without holding it.
 */
#include "support/service/PasskeyEndpoints.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "common/Date.h"
#include "common/Uuid.h"
#include "support/passkeys/WebAuthnVerifier.h"

namespace orvane::testing {

namespace {

constexpr const char* kRegisterBegin = "/v1/identity/passkey/register/begin";
constexpr const char* kRegisterFinish = "/v1/identity/passkey/register/finish";
constexpr const char* kAuthenticateBegin = "/v1/identity/passkey/authenticate/begin";
constexpr const char* kAuthenticateFinish = "/v1/identity/passkey/authenticate/finish";
constexpr const char* kUpgradeBegin = "/v1/identity/installation/upgrade/begin";
constexpr const char* kUpgradeFinish = "/v1/identity/installation/upgrade/finish";
constexpr const char* kDeletionBegin = "/v1/account/deletion/begin";
constexpr const char* kDeletionFinish = "/v1/account/deletion/finish";
constexpr const char* kDeletionReceipt = "/v1/account/deletion/receipt";

// Thirty days in milliseconds, 2,592,000,000. That is above the 32-bit limit of 2,147,483,647, so
// the LL suffix is needed to keep the multiplication in 64 bits.
constexpr int64_t kBackupRetentionMs = 30LL * 24 * 3600 * 1000;

// RAND_bytes reports success only with 1. Throwing on anything else keeps a challenge or user id
// from being built out of an unfilled buffer.
Bytes randomBytes(size_t count) {
    Bytes buffer(count);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("random bytes");
    return buffer;
}

// A missing member, a member of another type and a parent that is not an object all give nullopt.
// Handlers can therefore test one optional, and a number sent where a string belongs is refused
// like an absent field.
std::optional<std::string> text(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Parsing alone would also accept other spellings, so the parsed value is written back in lower
// case and compared with the input. An identifier containing "AB" comes back with "ab" and fails.
// This matters because identifiers are compared and used as map keys as plain text.
bool isLowerCaseUuid(const std::optional<std::string>& value) {
    if (!value) return false;
    auto id = Uuid::parse(*value);
    return id && id->lowerString() == *value;
}

// A base64url text without padding or standard-alphabet characters, decoded.
std::optional<Bytes> strictBase64Url(const std::optional<std::string>& value) {
    // These characters are refused before decoding, whatever the decoder itself would accept. An
    // absent value is treated like a malformed one, so callers need no separate presence check.
    if (!value || value->find_first_of("+/=") != std::string::npos) return std::nullopt;
    return base64UrlDecode(*value);
}

// What every credential record carries besides its response.
std::optional<std::string> checkCredentialEnvelope(const Json& credential) {
    if (!credential.is_object()) return "credential is not an object";
    auto id = text(credential, "id");
    if (!id || !strictBase64Url(id)) return "credential id is not base64url";
    // The comparison is between optionals: a missing rawId is nullopt, differs from the id found
    // above, and is reported by the same message. The type and attachment checks below treat a
    // missing member the same way.
    if (text(credential, "rawId") != id) return "rawId differs from id";
    if (text(credential, "type") != "public-key") return "credential type is not public-key";
    if (text(credential, "authenticatorAttachment") != "platform") return "authenticatorAttachment is not platform";
    auto extensions = credential.find("clientExtensionResults");
    if (extensions == credential.end() || !extensions->is_object() || !extensions->empty())
        return "clientExtensionResults must be an empty object";
    if (!credential.contains("response") || !credential["response"].is_object()) return "response is missing";
    return std::nullopt;
}

// Fixes the purpose and proof type for the upgrade. upgradeFinish uses the one resulting text
// twice: its SHA-256 goes to the attestation verifier, and the text itself is what a device key
// must have signed.
std::string proofTextHashInput(const std::string& challengeId, const std::string& challenge,
                               const std::string& account, const std::string& installationId,
                               const std::string& keyLine) {
    return expectedDeviceProofText("installation-integrity-upgrade", challengeId, challenge, account, installationId,
                                   "appAttestAttestation", keyLine);
}

}  // namespace

// Every handler captures this, so the object must stay at its address and outlive any request the
// service may still dispatch. Registration begin reads nothing from its request, so its
// content-type expectation is cleared; the other routes keep the default checks.
TestPasskeyService::TestPasskeyService(TestService& service, TestIdentityService& identity, const Clock& clock)
    : service_(service), identity_(identity), clock_(clock) {
    RouteChecks noBody;
    noBody.contentType = std::nullopt;
    service_.route("POST", kRegisterBegin, [this](const ServiceRequest& r) { return registerBegin(r); }, noBody);
    service_.route("POST", kRegisterFinish, [this](const ServiceRequest& r) { return registerFinish(r); });
    service_.route("POST", kAuthenticateBegin, [this](const ServiceRequest& r) { return authenticateBegin(r); });
    service_.route("POST", kAuthenticateFinish, [this](const ServiceRequest& r) { return authenticateFinish(r); });
    service_.route("POST", kUpgradeBegin, [this](const ServiceRequest& r) { return upgradeBegin(r); });
    service_.route("POST", kUpgradeFinish, [this](const ServiceRequest& r) { return upgradeFinish(r); });
    service_.route("POST", kDeletionBegin, [this](const ServiceRequest& r) { return deletionBegin(r); });
    service_.route("POST", kDeletionFinish, [this](const ServiceRequest& r) { return deletionFinish(r); });
    service_.route("POST", kDeletionReceipt, [this](const ServiceRequest& r) { return deletionReceipt(r); });
}

void TestPasskeyService::setAttestationVerifier(AttestationVerifier verifier) {
    std::lock_guard lock(mutex_);
    attestationVerifier_ = std::move(verifier);
}

// Changes only the relying party named in the begin answers. Verification in the finish handlers
// keeps using kRelyingParty, so this override does not change what an assertion or attestation is
// checked against.
void TestPasskeyService::answerWithRelyingParty(std::string relyingParty) {
    std::lock_guard lock(mutex_);
    relyingParty_ = std::move(relyingParty);
}

// Applies once: session() consumes it for the next registration, sign-in or upgrade that gets as
// far as a session. Refused finishes leave it waiting, and deletion does not use it.
void TestPasskeyService::answerNextFinishForAccount(std::string accountId) {
    std::lock_guard lock(mutex_);
    nextFinishAccount_ = std::move(accountId);
}

// Stays in force for each later deletion finish until it is set to nullopt. While it is set,
// finishing answers with this status and deletes nothing.
void TestPasskeyService::answerDeletionFinishWithStatus(std::optional<std::string> status) {
    std::lock_guard lock(mutex_);
    deletionFinishStatus_ = std::move(status);
}

// Accounts in the order their registrations succeeded. Deletion does not remove them from this
// list; isDeleted tells whether an account is gone.
std::vector<std::string> TestPasskeyService::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

std::vector<std::string> TestPasskeyService::credentialsOf(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, credential] : credentials_)
        if (credential.accountId == accountId) ids.push_back(id);
    return ids;
}

// Returns a copy made under the lock, so callers can go on using it after the mutex is released.
// Changing the copy does not change the stored credential; verifyAssertion writes the new sign
// count back separately.
std::optional<TestPasskeyService::Credential> TestPasskeyService::credential(const std::string& credentialId) const {
    std::lock_guard lock(mutex_);
    auto it = credentials_.find(credentialId);
    if (it == credentials_.end()) return std::nullopt;
    return it->second;
}

std::optional<TestPasskeyService::DeletionOperation> TestPasskeyService::deletionOperation(
    const std::string& operationId) const {
    std::lock_guard lock(mutex_);
    auto it = deletions_.find(operationId);
    if (it == deletions_.end()) return std::nullopt;
    return it->second;
}

bool TestPasskeyService::isDeleted(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    return deleted_.count(accountId) > 0;
}

// For client mistakes: the refusal is also recorded on the service, prefixed with method and path,
// such as "POST /v1/account/deletion/begin: ...". Refusals that a correct client can run into,
// such as a linked installation or an unknown deletion operation, call ServiceResponse::error
// directly and leave no record. Keep that distinction when adding checks.
ServiceResponse TestPasskeyService::violation(const ServiceRequest& request, int status, const std::string& code,
                                              const std::string& text) {
    service_.recordViolation(request.method + " " + request.path + ": " + text);
    return ServiceResponse::error(status, code, text);
}

// Callers fill in the purpose and whatever the finish step must compare, and leave the challenge
// text blank because it is set here. The mutex is taken inside, so it must not be held by the
// caller.
std::pair<std::string, std::string> TestPasskeyService::issueChallenge(Challenge challenge) {
    std::string challengeId = Uuid::random().lowerString();
    // base64url of 32 bytes: the client sends it back verbatim and signs its decoded bytes.
    challenge.challenge = base64UrlEncode(randomBytes(32));
    // Copied before the move below, which leaves the stored text out of reach of the return
    // statement.
    std::string sent = challenge.challenge;
    std::lock_guard lock(mutex_);
    challenges_[challengeId] = std::move(challenge);
    return {challengeId, sent};
}

// Looks up and erases under one lock, so two requests with the same identifier cannot both obtain
// the challenge. The purpose is checked by callers afterwards, which means a challenge sent to the
// wrong finish endpoint is used up too, as is one whose later checks fail. The client then has to
// begin again.
std::optional<TestPasskeyService::Challenge> TestPasskeyService::takeChallenge(const std::string& challengeId) {
    std::lock_guard lock(mutex_);
    auto it = challenges_.find(challengeId);
    if (it == challenges_.end()) return std::nullopt;
    Challenge challenge = std::move(it->second);
    challenges_.erase(it);
    return challenge;
}

// Call this after linkAccount or setTier, since the session reflects the installation as it is
// registered at that moment. The account override replaces accountId in the response body only;
// the identity service is not told about it.
ServiceResponse TestPasskeyService::session(const std::string& installationId) {
    OrderedJson body = identity_.issueSessionFor(installationId);
    std::lock_guard lock(mutex_);
    if (nextFinishAccount_) {
        body["accountId"] = *nextFinishAccount_;
        nextFinishAccount_.reset();
    }
    return ServiceResponse::success(std::move(body));
}

// Returns the credential id on success, otherwise the response to send. With an accountId only
// that account's passkeys are accepted; with nullopt any stored passkey is. On success the new
// sign count is stored, so the next assertion is checked against it. Callers must have taken the
// challenge already and must not hold mutex_, because credential() locks it.
std::variant<std::string, ServiceResponse> TestPasskeyService::verifyAssertion(
    const ServiceRequest& request, const Json& credentialJson, const std::string& challenge,
    const std::optional<std::string>& accountId) {
    if (auto problem = checkCredentialEnvelope(credentialJson))
        return violation(request, 400, "invalid_credential", *problem);
    const Json& response = credentialJson["response"];
    auto clientData = strictBase64Url(text(response, "clientDataJSON"));
    auto authData = strictBase64Url(text(response, "authenticatorData"));
    auto signature = strictBase64Url(text(response, "signature"));
    auto userHandle = text(response, "userHandle");
    // Requiring exactly four members besides checking each one also refuses additional members.
    // The userHandle is decoded only to test its form; the text itself is compared further down.
    if (!clientData || !authData || !signature || !strictBase64Url(userHandle) || response.size() != 4)
        return violation(request, 400, "invalid_credential", "an assertion response has four base64url members");

    const std::string id = *text(credentialJson, "id");
    std::optional<Credential> stored = credential(id);
    // An unknown credential and one of another account get the same answer, and neither is
    // recorded as a violation. This is also what a passkey meets after its account was deleted,
    // because deletionFinish removes the credential.
    if (!stored || (accountId && stored->accountId != *accountId))
        return ServiceResponse::error(401, "unauthorized", kNoMatchingPasskey);
    if (*userHandle != base64UrlEncode(stored->userId))
        return violation(request, 401, "invalid_credential", "userHandle is not the credential's user");
    // The stored challenge is decoded first because the signature covers its bytes, not its
    // base64url text. Decoding cannot fail here, as issueChallenge encoded the text itself.
    WebAuthnAssertion verified = verifyWebAuthnAssertion(*clientData, *authData, *signature,
                                                         *base64UrlDecode(challenge), kRelyingParty,
                                                         stored->publicKeySpki, stored->signCount);
    if (!verified.error.empty()) return violation(request, 401, "invalid_credential", verified.error);
    std::lock_guard lock(mutex_);
    credentials_[id].signCount = verified.signCount;
    return id;
}

// ---- Registration ----

ServiceResponse TestPasskeyService::registerBegin(const ServiceRequest&) {
    // The account and user ids are chosen here but live only in the challenge; an abandoned
    // registration therefore leaves no account. The 16 random bytes are the user handle that later
    // assertions must return.
    Challenge challenge{"passkey-registration", {}, Uuid::random().lowerString(), {}, randomBytes(16), {}};
    // Both values are read before the challenge is moved into issueChallenge.
    const std::string accountId = *challenge.accountId;
    const std::string userId = base64UrlEncode(challenge.userId);
    auto [challengeId, sent] = issueChallenge(std::move(challenge));
    // Taken only now, to read relyingParty_, because issueChallenge locks the same mutex itself.
    std::lock_guard lock(mutex_);
    return ServiceResponse::success({{"challengeId", challengeId},
                                     {"accountId", accountId},
                                     {"challenge", sent},
                                     {"userId", userId},
                                     {"relyingPartyIdentifier", relyingParty_}});
}

ServiceResponse TestPasskeyService::registerFinish(const ServiceRequest& request) {
    Json body = request.json();
    auto challengeId = text(body, "challengeId");
    auto accountId = text(body, "accountId");
    // The four named members plus the size check mean exactly these four: a missing one and an
    // additional one are both refused. The other finish handlers use the same pattern with their
    // own counts.
    if (!challengeId || !accountId || !body.contains("credential") || !body.contains("installation") || body.size() != 4)
        return violation(request, 400, "invalid_request", "challengeId, accountId, credential and installation");
    auto challenge = takeChallenge(*challengeId);
    if (!challenge || challenge->purpose != "passkey-registration")
        return violation(request, 401, "invalid_challenge", "unknown or used challenge");
    if (challenge->accountId != *accountId)
        return violation(request, 401, "invalid_request", "accountId is not the account of the challenge");

    const Json& credentialJson = body["credential"];
    if (auto problem = checkCredentialEnvelope(credentialJson))
        return violation(request, 400, "invalid_credential", *problem);
    const Json& response = credentialJson["response"];
    auto clientData = strictBase64Url(text(response, "clientDataJSON"));
    auto attestation = strictBase64Url(text(response, "attestationObject"));
    if (!clientData || !attestation || response.size() != 2)
        return violation(request, 400, "invalid_credential", "a registration response has two base64url members");
    WebAuthnRegistration registered =
        verifyWebAuthnRegistration(*clientData, *attestation, *base64UrlDecode(challenge->challenge), kRelyingParty);
    if (!registered.error.empty()) return violation(request, 401, "invalid_credential", registered.error);
    const std::string id = *text(credentialJson, "id");
    // The JSON id is only a claim, while the attested id comes out of the verified attestation
    // object. Without this comparison a key could be stored under a different credential's id. The
    // envelope check has already shown that the id decodes.
    if (registered.credentialID != *base64UrlDecode(id))
        return violation(request, 401, "invalid_credential", "the attested credential id is not the credential's id");

    const Json& proof = body["installation"];
    // The proof must cover the same challenge as the passkey, which ties the installation and the
    // new credential to one registration. Its account line is the accountId here, whereas sign-in
    // uses the user handle.
    if (auto error = identity_.verifyInstallationProof(proof, "passkey-registration", *challengeId,
                                                       challenge->challenge, *accountId))
        return violation(request, 401, "invalid_proof", *error);
    const std::string installationId = *text(proof, "id");
    // An installation without an account, or already linked to this one, passes. As the accountId
    // was newly generated for this challenge, an installation that is already linked normally ends
    // here.
    if (auto linked = identity_.installation(installationId)->accountId; linked && *linked != *accountId)
        return ServiceResponse::error(409, "installation_linked", "The installation belongs to another account");

    {
        // The duplicate check and the insertion share one lock, so two registrations cannot both
        // claim an id. Nothing is stored before this point, so an earlier refusal leaves no
        // half-made account. The block ends before session(), which locks the mutex again.
        std::lock_guard lock(mutex_);
        if (credentials_.count(id)) return ServiceResponse::error(409, "credential_exists", "Credential exists");
        credentials_[id] = Credential{*accountId, challenge->userId, registered.publicKeySpki, registered.signCount};
        accounts_.push_back(*accountId);
    }
    identity_.linkAccount(installationId, *accountId);
    return session(installationId);
}

// ---- Sign-in ----

ServiceResponse TestPasskeyService::authenticateBegin(const ServiceRequest& request) {
    Json body = request.json();
    std::optional<std::string> accountId = text(body, "accountId");
    // The expected size depends on whether a string accountId was found. For {} it is 0 and
    // matches; for {"accountId": 5} no string is found, 0 is expected but the size is 1, and the
    // request is refused. The object test is needed because null and an empty array also have size
    // 0.
    if (!body.is_object() || body.size() != (accountId ? 1u : 0u) || (accountId && !isLowerCaseUuid(accountId)))
        return violation(request, 400, "invalid_request", "the body is {} or {accountId: lower-case UUID}");
    Json allowed = Json::array();
    if (accountId)
        for (const auto& id : credentialsOf(*accountId)) allowed.push_back(id);
    // The accountId, if given, travels in the challenge and limits the finish to that account's
    // passkeys. Without it the list of allowed credentials is empty and any stored passkey may
    // sign in. An account with no passkeys also gets an empty list instead of an error.
    auto [challengeId, sent] = issueChallenge(Challenge{"passkey-authentication", {}, accountId, {}, {}, {}});
    std::lock_guard lock(mutex_);
    return ServiceResponse::success({{"challengeId", challengeId},
                                     {"challenge", sent},
                                     {"allowedCredentialIds", allowed},
                                     {"relyingPartyIdentifier", relyingParty_}});
}

ServiceResponse TestPasskeyService::authenticateFinish(const ServiceRequest& request) {
    Json body = request.json();
    auto challengeId = text(body, "challengeId");
    if (!challengeId || !body.contains("credential") || !body.contains("installation") || body.size() != 3)
        return violation(request, 400, "invalid_request", "challengeId, credential and installation");
    auto challenge = takeChallenge(*challengeId);
    if (!challenge || challenge->purpose != "passkey-authentication")
        return violation(request, 401, "invalid_challenge", "unknown or used challenge");
    auto verified = verifyAssertion(request, body["credential"], challenge->challenge, challenge->accountId);
    if (auto* refused = std::get_if<ServiceResponse>(&verified)) return *refused;
    const Credential stored = *credential(std::get<std::string>(verified));

    const Json& proof = body["installation"];
    // Sign-in puts the base64url user handle in the account line of the installation proof, not
    // the accountId that registration uses. It is taken from the stored credential, not from the
    // request.
    const std::string userHandle = base64UrlEncode(stored.userId);
    if (auto error = identity_.verifyInstallationProof(proof, "passkey-authentication", *challengeId,
                                                       challenge->challenge, userHandle))
        return violation(request, 401, "invalid_proof", *error);
    const std::string installationId = *text(proof, "id");
    if (auto linked = identity_.installation(installationId)->accountId; linked && *linked != stored.accountId)
        return ServiceResponse::error(409, "installation_linked", "The installation belongs to another account");
    identity_.linkAccount(installationId, stored.accountId);
    return session(installationId);
}

// ---- Integrity upgrade ----

ServiceResponse TestPasskeyService::upgradeBegin(const ServiceRequest& request) {
    Json body = request.json();
    auto installationId = text(body, "installationId");
    if (!isLowerCaseUuid(installationId) || body.size() != 1)
        return violation(request, 400, "invalid_request", "installationId must be a lower-case UUID");
    // Checked before a challenge is issued, so an upgrade challenge always names an installation
    // that was registered at this point. upgradeFinish relies on that when it reads the record.
    if (!identity_.installation(*installationId))
        return ServiceResponse::error(401, "unknown_installation", "The installation is not registered");
    auto [challengeId, sent] =
        issueChallenge(Challenge{"installation-integrity-upgrade", {}, std::nullopt, *installationId, {}, {}});
    std::lock_guard lock(mutex_);
    return ServiceResponse::success(
        {{"challengeId", challengeId}, {"challenge", sent}, {"relyingPartyIdentifier", relyingParty_}});
}

ServiceResponse TestPasskeyService::upgradeFinish(const ServiceRequest& request) {
    Json body = request.json();
    auto challengeId = text(body, "challengeId");
    if (!challengeId || !body.contains("installation") || !body.contains("authorization") || body.size() != 3)
        return violation(request, 400, "invalid_request", "challengeId, installation and authorization");
    auto challenge = takeChallenge(*challengeId);
    if (!challenge || challenge->purpose != "installation-integrity-upgrade")
        return violation(request, 401, "invalid_challenge", "unknown or used challenge");

    const Json& proof = body["installation"];
    // The four members are type, id, keyId and attestationObject. The id must be the one the
    // challenge was issued for, so an upgrade begun for one installation cannot be finished for
    // another.
    if (!proof.is_object() || proof.size() != 4 || text(proof, "type") != "appAttestAttestation" ||
        text(proof, "id") != challenge->installationId)
        return violation(request, 400, "invalid_proof", "an attestation of the challenged installation");
    auto record = identity_.installation(challenge->installationId);
    // The account line is taken from the record at finish time; an installation without an account
    // signs the word "anonymous" instead.
    const std::string account = record->accountId.value_or("anonymous");
    auto keyLine = text(proof, "keyId");
    auto keyBytes = strictBase64Url(keyLine);
    auto attestationObject = strictBase64Url(text(proof, "attestationObject"));
    // The key line is the keyId text exactly as sent, in base64url. A missing keyId does not stop
    // the request here; the check on keyBytes below refuses it.
    const std::string proofText =
        proofTextHashInput(*challengeId, challenge->challenge, account, challenge->installationId, keyLine.value_or(""));
    Bytes hash(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(proofText.data()), proofText.size(), hash.data());
    AttestationVerifier verifier;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the callback runs without mutex_ held and may call back into this
        // service.
        verifier = attestationVerifier_;
    }
    // The verifier is tested before the call because invoking an empty std::function throws; with
    // none set, each upgrade is refused. It receives the key id re-encoded in standard base64,
    // unlike the base64url form in the proof text.
    if (!keyBytes || !attestationObject || !verifier || !verifier(base64Encode(*keyBytes), hash, *attestationObject))
        return violation(request, 401, "invalid_proof", "the attestation does not verify");

    const Json& authorization = body["authorization"];
    auto type = text(authorization, "type");
    // The attestation alone is not enough: the existing identity must also approve the upgrade.
    // Without an account that is the registered device key, signing the same proof text; with one
    // it is a passkey of that account, signing the same challenge.
    if (!record->accountId) {
        if (type != "deviceKey" || authorization.size() != 3)
            return violation(request, 400, "invalid_authorization", "an installation without account signs itself");
        auto spki = text(authorization, "publicKeySpki");
        auto spkiDer = strictBase64Url(spki);
        auto signature = strictBase64Url(text(authorization, "signature"));
        // The key sent must equal the registered one. Otherwise a client could supply a new key
        // together with a signature that matches it.
        if (spki != record->publicKeySpki || !spkiDer || !signature ||
            !verifyP256Signature(toString(*spkiDer), proofText, toString(*signature)))
            return violation(request, 401, "invalid_authorization", "the device-key authorization does not verify");
    } else {
        if (type != "passkey" || authorization.size() != 2 || !authorization.contains("credential"))
            return violation(request, 400, "invalid_authorization", "a Saved installation is authorised by a passkey");
        auto verified = verifyAssertion(request, authorization["credential"], challenge->challenge, record->accountId);
        if (auto* refused = std::get_if<ServiceResponse>(&verified)) return *refused;
    }
    // The tier is set before the session is issued, so that the returned session already carries
    // it.
    identity_.setTier(challenge->installationId, "appAttest");
    return session(challenge->installationId);
}

// ---- Account deletion ----

ServiceResponse TestPasskeyService::receipt(const std::string& operationId, const DeletionOperation& operation) {
    const std::string state = operation.complete ? "deleted" : "pending";
    OrderedJson body = {{"operationId", Uuid::parse(operationId)->upperString()},
                        {"status", operation.complete ? "complete" : "pending"}};
    if (operation.complete) {
        body["deletedAtMs"] = operation.deletedAtMs;
        body["backupExpiresAtMs"] = operation.deletedAtMs + kBackupRetentionMs;
    }
    body["planes"] = {{"d1", state}, {"r2", state}, {"vectorize", state}, {"agentCredentials", state}};
    return ServiceResponse::success(std::move(body));
}

ServiceResponse TestPasskeyService::deletionBegin(const ServiceRequest& request) {
    auto token = request.bearerToken();
    auto bearer = token ? identity_.sessionForToken(*token) : std::nullopt;
    if (!bearer || !bearer->accountId)
        return ServiceResponse::error(401, "unauthorized", "A Saved session is required");
    Json body = request.json();
    auto operationId = text(body, "operationId");
    auto secret = text(body, "receiptSecret");
    auto accountId = text(body, "accountId");
    // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits per
    // character, rounded up. The secret is kept as text and later compared as text by
    // deletionReceipt.
    if (!isLowerCaseUuid(operationId) || !isLowerCaseUuid(accountId) || !secret || secret->size() != 43 ||
        !strictBase64Url(secret) || body.size() != 3)
        return violation(request, 400, "invalid_request", "operationId, receiptSecret (43 base64url) and accountId");
    if (*accountId != *bearer->accountId)
        return violation(request, 401, "unauthorized", "the session belongs to another account");
    {
        std::lock_guard lock(mutex_);
        // Makes begin repeatable: the same operationId with the same account and secret finds its
        // existing entry and gets a new challenge. A different account or secret is a conflict,
        // and the stored operation stays unchanged. The block releases the mutex before
        // credentialsOf and issueChallenge take it.
        auto [it, created] = deletions_.try_emplace(*operationId, DeletionOperation{*accountId, *secret});
        if (!created && (it->second.accountId != *accountId || it->second.receiptSecret != *secret))
            return ServiceResponse::error(409, "operation_conflict", "The operation belongs to another request");
    }
    Json allowed = Json::array();
    for (const auto& id : credentialsOf(*accountId)) allowed.push_back(id);
    auto [challengeId, sent] = issueChallenge(Challenge{"account-deletion", {}, *accountId, {}, {}, *operationId});
    std::lock_guard lock(mutex_);
    return ServiceResponse::success({{"operationId", *operationId},
                                     {"accountId", *accountId},
                                     {"challengeId", challengeId},
                                     {"challenge", sent},
                                     {"relyingPartyIdentifier", relyingParty_},
                                     {"allowedCredentialIds", allowed}});
}

ServiceResponse TestPasskeyService::deletionFinish(const ServiceRequest& request) {
    auto token = request.bearerToken();
    auto bearer = token ? identity_.sessionForToken(*token) : std::nullopt;
    if (!bearer || !bearer->accountId)
        return ServiceResponse::error(401, "unauthorized", "A Saved session is required");
    Json body = request.json();
    auto operationId = text(body, "operationId");
    auto challengeId = text(body, "challengeId");
    if (!operationId || !challengeId || !body.contains("credential") || body.size() != 3)
        return violation(request, 400, "invalid_request", "operationId, challengeId and credential");
    auto challenge = takeChallenge(*challengeId);
    // The challenge must belong to this operation and to the account of the bearer session. A
    // valid passkey therefore cannot finish a deletion that was begun for another operation.
    if (!challenge || challenge->purpose != "account-deletion" || challenge->operationId != *operationId ||
        challenge->accountId != bearer->accountId)
        return violation(request, 401, "invalid_challenge", "unknown, used or foreign challenge");
    auto verified = verifyAssertion(request, body["credential"], challenge->challenge, challenge->accountId);
    if (auto* refused = std::get_if<ServiceResponse>(&verified)) return *refused;

    std::lock_guard lock(mutex_);
    // at() finds the entry because deletionBegin stores the operation before it issues a challenge
    // for it, and operations are not erased afterwards.
    DeletionOperation& operation = deletions_.at(*operationId);
    // The override comes after the passkey check, so the challenge is already spent and the sign
    // count updated. The operation itself stays incomplete, and deletionReceipt goes on reporting
    // it as pending.
    if (deletionFinishStatus_) {
        OrderedJson open = {{"operationId", Uuid::parse(*operationId)->upperString()},
                            {"status", *deletionFinishStatus_},
                            {"planes", {{"d1", "pending"}, {"r2", "pending"}, {"vectorize", "pending"},
                                        {"agentCredentials", "pending"}}}};
        return ServiceResponse::success(std::move(open));
    }
    // Completion is recorded once, so an operation that is already complete keeps its first
    // deletedAtMs. Marking the account deleted and removing its passkeys happen under the same
    // lock, so no reader sees one without the other.
    if (!operation.complete) {
        operation.complete = true;
        operation.deletedAtMs = epochMilliseconds(clock_.now());
        deleted_.insert(operation.accountId);
        std::erase_if(credentials_, [&](const auto& entry) { return entry.second.accountId == operation.accountId; });
    }
    DeletionOperation done = operation;
    return receipt(*operationId, done);
}

// The receipt is authorised by the secret given to deletionBegin instead of a session, and sending
// an Authorization header counts as a client mistake. It can be fetched before the finish, when it
// reports pending, and repeatedly afterwards. An unknown operation gives an unrecorded 404, while
// a wrong secret is recorded as a violation.
ServiceResponse TestPasskeyService::deletionReceipt(const ServiceRequest& request) {
    if (request.header("Authorization"))
        return violation(request, 400, "invalid_request", "the receipt is fetched without a bearer token");
    Json body = request.json();
    auto operationId = text(body, "operationId");
    auto secret = text(body, "receiptSecret");
    if (!isLowerCaseUuid(operationId) || !secret || body.size() != 2)
        return violation(request, 400, "invalid_request", "operationId and receiptSecret");
    std::optional<DeletionOperation> operation = deletionOperation(*operationId);
    if (!operation) return ServiceResponse::error(404, "not_found", "No such deletion operation");
    if (operation->receiptSecret != *secret)
        return violation(request, 401, "unauthorized", "the receipt secret is not the operation's");
    return receipt(*operationId, *operation);
}

}  // namespace orvane::testing
