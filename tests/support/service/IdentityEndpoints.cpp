/*
 * Plays the identity service for tests: it registers installations, hands out challenges and
 * issues session tokens for signed proofs. Registration and token requests both take two steps:
 * the first stores a random challenge bound to a purpose and an installation, and the second uses
 * it up, rebuilds the signed text and verifies the proof against it. One mutex guards all records;
 * since it is not recursive, handlers work on copies and release it before calling a helper that
 * locks. Requests that break the protocol are also recorded as violations on the test service,
 * while refusals due to the state of an installation are only answered.
 */
#include "support/service/IdentityEndpoints.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "common/Base64.h"
#include "common/Date.h"
#include "common/Hex.h"
#include "common/Uuid.h"

namespace orvane::testing {

namespace {

constexpr std::string_view kSpkiPrefixHex = "3059301306072a8648ce3d020106082a8648ce3d030107034200";

// The round trip refuses a text that parses but is not spelled as lowerString writes it, such as
// one with upper-case digits.
bool isLowerCaseUuid(const std::string& text) {
    auto id = Uuid::parse(text);
    return id && id->lowerString() == text;
}

// Rules out only the characters of ordinary base64 and its padding; other characters are not
// looked for here, and an empty text passes.
bool isBase64Url(const std::string& text) { return text.find_first_of("+/=") == std::string::npos; }

std::string randomToken(size_t bytes) {
    Bytes buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("random bytes");
    return base64UrlEncode(buffer);
}

// A value that is no object, a missing member and a member of another type all give nullopt, so
// handlers can test a request's shape in one step.
std::optional<std::string> stringMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Equal size plus the presence of each key rules out extra members, provided the keys given are
// distinct. Callers rely on it to read the members as strings without further checks.
bool hasExactlyMembers(const Json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const char* key : keys)
        if (!stringMember(object, key)) return false;
    return true;
}

// A base64url SubjectPublicKeyInfo of a P-256 key: 91 bytes with the fixed prefix.
std::optional<Bytes> decodeSpki(const std::string& text) {
    if (!isBase64Url(text)) return std::nullopt;
    auto der = base64UrlDecode(text);
    // The size is tested first, which keeps the reads of the 26 prefix bytes and of the byte at
    // index 26 in range. After these 27 bytes, 64 remain for the point's two coordinates. Whether
    // the point lies on the curve is not checked here.
    if (!der || der->size() != 91 || lowerHex(std::span(der->data(), 26)) != kSpkiPrefixHex || (*der)[26] != 0x04)
        return std::nullopt;
    return der;
}

}  // namespace

// The text a client must have signed, byte for byte: the header line, then seven lines in this
// fixed order, each ended by a newline, the last one included. A changed order or a missing final
// newline makes every proof fail.
std::string expectedDeviceProofText(const std::string& purpose, const std::string& challengeId,
                                    const std::string& challenge, const std::string& account,
                                    const std::string& installationId, const std::string& type,
                                    const std::string& keyLine) {
    std::string text;
    for (const std::string* line :
         {&purpose, &challengeId, &challenge, &account, &installationId, &type, &keyLine})
        text += *line + "\n";
    return "orvane-device-proof-v2\n" + text;
}

// The routes capture this object, so it must stay in place for as long as the service can call
// them.
TestIdentityService::TestIdentityService(TestService& service, const Clock& clock) : service_(service), clock_(clock) {
    service_.route("POST", "/v1/identity/installation/register/begin",
                   [this](const ServiceRequest& r) { return registerBegin(r); });
    service_.route("POST", "/v1/identity/installation/register/finish",
                   [this](const ServiceRequest& r) { return registerFinish(r); });
    service_.route("POST", "/v1/identity/device/challenge", [this](const ServiceRequest& r) { return deviceChallenge(r); });
    service_.route("POST", "/v1/identity/device/token", [this](const ServiceRequest& r) { return deviceToken(r); });
}

void TestIdentityService::setSessionLifetime(std::chrono::milliseconds lifetime) {
    std::lock_guard lock(mutex_);
    // Applies to sessions issued from now on; those already issued keep their expiry.
    lifetime_ = lifetime;
}

void TestIdentityService::setTierForNewInstallations(std::optional<std::string> tier) {
    std::lock_guard lock(mutex_);
    newTier_ = std::move(tier);
}

void TestIdentityService::setTier(const std::string& installationId, std::optional<std::string> tier) {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for an installation that was not registered.
    installations_.at(installationId).tier = std::move(tier);
}

// Until a verifier is set, every assertion proof is refused.
void TestIdentityService::setAssertionVerifier(AssertionVerifier verifier) {
    std::lock_guard lock(mutex_);
    verifier_ = std::move(verifier);
}

// Used up by the next registration that succeeds; one refused before that leaves it in place.
void TestIdentityService::answerNextRegistrationWith(std::string installationId) {
    std::lock_guard lock(mutex_);
    nextRegistrationId_ = std::move(installationId);
}

// From here on the installation's token proofs must be signed with this account in the account
// line, and its new sessions carry the account instead of the limited scope.
void TestIdentityService::linkAccount(const std::string& installationId, const std::string& accountId) {
    std::lock_guard lock(mutex_);
    installations_.at(installationId).accountId = accountId;
}

// Checked only when a device token is requested: a challenge is still given, and sessions already
// issued are still found by sessionForToken.
void TestIdentityService::revokeInstallation(const std::string& installationId) {
    std::lock_guard lock(mutex_);
    revoked_.insert(installationId);
}

// Returns a copy, so the caller can use the record without the lock. It must not be called with
// the mutex held.
std::optional<TestIdentityService::Installation> TestIdentityService::installation(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = installations_.find(id);
    if (it == installations_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> TestIdentityService::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

std::vector<TestIdentityService::IssuedSession> TestIdentityService::issuedSessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::optional<TestIdentityService::IssuedSession> TestIdentityService::sessionForToken(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const int64_t now = epochMilliseconds(clock_.now());
    for (const auto& session : sessions_)
        if (session.serviceToken == token && session.expiresAtMs > now) return session;
    return std::nullopt;
}

ServiceResponse TestIdentityService::violation(const ServiceRequest& request, int status, const std::string& code,
                                               const std::string& text) {
    service_.recordViolation(request.method + " " + request.path + ": " + text);
    return ServiceResponse::error(status, code, text);
}

std::pair<std::string, std::string> TestIdentityService::issueChallenge(std::string purpose, std::string installationId) {
    std::string challengeId = Uuid::random().lowerString();
    std::string challenge = randomToken(32);
    std::lock_guard lock(mutex_);
    // The purpose and installation are kept with the challenge, so the second step can refuse one
    // issued for the other flow or for another installation.
    challenges_[challengeId] = Challenge{std::move(purpose), std::move(installationId), challenge};
    return {challengeId, challenge};
}

std::optional<TestIdentityService::Challenge> TestIdentityService::takeChallenge(const std::string& challengeId) {
    std::lock_guard lock(mutex_);
    auto it = challenges_.find(challengeId);
    if (it == challenges_.end()) return std::nullopt;
    Challenge challenge = it->second;
    // Erased before the caller has checked anything, so a failed second step uses the challenge up
    // as well and the client has to begin again.
    challenges_.erase(it);
    return challenge;
}

// Takes the lock itself, so callers must have released it. The record passed in decides the
// account and tier of the answer.
OrderedJson TestIdentityService::issueSession(const std::string& installationId, const Installation& record) {
    std::lock_guard lock(mutex_);
    IssuedSession session{"tok-" + randomToken(24), installationId, record.accountId,
                          epochMilliseconds(clock_.now()) + lifetime_.count()};
    sessions_.push_back(session);
    OrderedJson body = OrderedJson::object();
    if (record.accountId) body["accountId"] = *record.accountId;
    body["installationId"] = installationId;
    body["serviceToken"] = session.serviceToken;
    body["expiresAtMs"] = session.expiresAtMs;
    // A session has either an account or this scope, never both, which is how a client can tell an
    // anonymous session from a linked one.
    if (!record.accountId) body["scope"] = "inference";
    if (record.tier) body["integrityTier"] = *record.tier;
    return body;
}

ServiceResponse TestIdentityService::registerBegin(const ServiceRequest& request) {
    auto installationId = stringMember(request.json(), "installationId");
    if (!installationId || !isLowerCaseUuid(*installationId))
        return violation(request, 400, "invalid_request", "installationId must be a lower-case UUID");
    // Nothing is registered yet; until the second step the id exists only in the challenge.
    auto [challengeId, challenge] = issueChallenge("installation-registration", *installationId);
    return ServiceResponse::success({{"challengeId", challengeId}, {"challenge", challenge}});
}

ServiceResponse TestIdentityService::registerFinish(const ServiceRequest& request) {
    Json body = request.json();
    auto challengeId = stringMember(body, "challengeId");
    if (!challengeId || !body.contains("installation"))
        return violation(request, 400, "invalid_request", "challengeId and installation are required");
    auto challenge = takeChallenge(*challengeId);
    if (!challenge || challenge->purpose != "installation-registration")
        return violation(request, 401, "invalid_challenge", "unknown or used challenge");
    const Json& proof = body["installation"];
    if (!hasExactlyMembers(proof, {"type", "id", "publicKeySpki", "signature"}) || proof["type"] != "deviceKey")
        return violation(request, 400, "invalid_proof", "registration takes exactly a deviceKey proof");
    const std::string id = proof["id"];
    const std::string spki = proof["publicKeySpki"];
    const std::string signature = proof["signature"];
    // The challenge was issued for the id named in the first step, so a proof for another id is
    // refused even if its signature is good.
    if (id != challenge->installationId) return violation(request, 401, "invalid_proof", "proof of another installation");
    auto spkiDer = decodeSpki(spki);
    auto signatureDer = isBase64Url(signature) ? base64UrlDecode(signature) : std::nullopt;
    // The account line is fixed, since no account is linked at registration. The key line is the
    // key exactly as sent, not a re-encoded form.
    std::string text = expectedDeviceProofText(challenge->purpose, *challengeId, challenge->challenge, "anonymous", id,
                                               "deviceKey", spki);
    // The signature is checked with the key that the proof itself brings, which shows that the
    // client holds the private key; there is no earlier key to compare until the lookup below.
    if (!spkiDer || !signatureDer || !verifyP256Signature(toString(*spkiDer), text, toString(*signatureDer)))
        return violation(request, 401, "invalid_proof", "the registration proof does not verify");

    Installation record;
    std::string answeredId = id;
    {
        std::lock_guard lock(mutex_);
        // Registering again with the same key is accepted and replaces the record, which drops a
        // linked account and takes the current tier for new installations. Another key is a
        // conflict and leaves the old record as it was.
        if (auto it = installations_.find(id); it != installations_.end() && it->second.publicKeySpki != spki)
            return ServiceResponse::error(409, "installation_conflict", "The installation has another key");
        record = Installation{spki, std::nullopt, newTier_};
        installations_[id] = record;
        // The record is stored under both ids, so the client can go on to request tokens with the
        // id it was answered. The list of registrations keeps the id it sent.
        if (nextRegistrationId_) {
            answeredId = *nextRegistrationId_;
            nextRegistrationId_.reset();
            installations_[answeredId] = record;
        }
        registrations_.push_back(id);
    }
    // The block above ends first because issueSession locks the same mutex.
    return ServiceResponse::success(issueSession(answeredId, record));
}

ServiceResponse TestIdentityService::deviceChallenge(const ServiceRequest& request) {
    auto installationId = stringMember(request.json(), "installationId");
    if (!installationId || !isLowerCaseUuid(*installationId))
        return violation(request, 400, "invalid_request", "installationId must be a lower-case UUID");
    // Answered without recording a violation, unlike the malformed id above.
    if (!installation(*installationId))
        return ServiceResponse::error(401, "unknown_installation", "The installation is not registered");
    auto [challengeId, challenge] = issueChallenge("device-token", *installationId);
    return ServiceResponse::success({{"challengeId", challengeId}, {"challenge", challenge}});
}

// Returns nullopt when the proof holds, otherwise the reason it does not. Using up the challenge
// and checking for revocation are left to the caller, who also supplies the account line the
// client should have signed.
std::optional<std::string> TestIdentityService::verifyInstallationProof(const Json& proof, const std::string& purpose,
                                                                    const std::string& challengeId,
                                                                    const std::string& challenge,
                                                                    const std::string& accountLine) const {
    auto installationId = stringMember(proof, "id");
    auto record = installationId ? installation(*installationId) : std::nullopt;
    if (!record) return "proof of an unregistered installation";
    auto type = stringMember(proof, "type");
    if (type == "deviceKey") {
        if (!hasExactlyMembers(proof, {"type", "id", "publicKeySpki", "signature"}))
            return "a deviceKey proof has exactly four members";
        const std::string spki = proof["publicKeySpki"];
        // The key in the proof must be the registered one before its signature counts; otherwise a
        // proof signed with any new key would pass.
        if (spki != record->publicKeySpki) return "the device key is not the registered one";
        auto spkiDer = decodeSpki(spki);
        const std::string signature = proof["signature"];
        auto signatureDer = isBase64Url(signature) ? base64UrlDecode(signature) : std::nullopt;
        std::string text =
            expectedDeviceProofText(purpose, challengeId, challenge, accountLine, *installationId, "deviceKey", spki);
        if (!spkiDer || !signatureDer || !verifyP256Signature(toString(*spkiDer), text, toString(*signatureDer)))
            return "the device-key proof does not verify";
        return std::nullopt;
    }
    // Here the key line is the key id, not a public key. The verifier gets that id re-encoded as
    // ordinary base64, the SHA-256 of the signed text and the decoded assertion; whether the key
    // belongs to the installation is for the verifier to decide.
    if (type == "appAttestAssertion") {
        if (!hasExactlyMembers(proof, {"type", "id", "keyId", "assertion"}))
            return "an assertion proof has exactly four members";
        const std::string keyLine = proof["keyId"];
        auto keyBytes = isBase64Url(keyLine) ? base64UrlDecode(keyLine) : std::nullopt;
        auto assertion = base64UrlDecode(proof["assertion"].get<std::string>());
        std::string text = expectedDeviceProofText(purpose, challengeId, challenge, accountLine, *installationId,
                                                   "appAttestAssertion", keyLine);
        Bytes hash(SHA256_DIGEST_LENGTH);
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash.data());
        AssertionVerifier verifier;
        {
            // Copied under the lock and called outside it, so a verifier may itself use this
            // object without deadlock.
            std::lock_guard lock(mutex_);
            verifier = verifier_;
        }
        if (!keyBytes || !assertion || !verifier || !verifier(base64Encode(*keyBytes), hash, *assertion))
            return "the assertion does not verify";
        return std::nullopt;
    }
    return "unknown proof type";
}

// Issues a session without challenge or proof, and without looking at revocation. An unknown
// installation is an error in the test, hence the exception rather than a response.
OrderedJson TestIdentityService::issueSessionFor(const std::string& installationId) {
    auto record = installation(installationId);
    if (!record) throw std::logic_error("no such installation");
    return issueSession(installationId, *record);
}

ServiceResponse TestIdentityService::deviceToken(const ServiceRequest& request) {
    Json body = request.json();
    auto installationId = stringMember(body, "installationId");
    auto challengeId = stringMember(body, "challengeId");
    if (!installationId || !challengeId || !body.contains("proof"))
        return violation(request, 400, "invalid_request", "installationId, challengeId and proof are required");
    // Used up before the installation is looked at, so an answer of unknown, revoked or mismatched
    // key costs the challenge too.
    auto challenge = takeChallenge(*challengeId);
    if (!challenge || challenge->purpose != "device-token" || challenge->installationId != *installationId)
        return violation(request, 401, "invalid_challenge", "unknown, used or foreign challenge");
    auto record = installation(*installationId);
    if (!record) return ServiceResponse::error(401, "unknown_installation", "The installation is not registered");
    {
        // The lock ends with this block because the proof check and issueSession below take it
        // again.
        std::lock_guard lock(mutex_);
        if (revoked_.count(*installationId))
            return ServiceResponse::error(401, "installation_revoked", "The installation was revoked");
    }
    const Json& proof = body["proof"];
    if (stringMember(proof, "id") != *installationId)
        return violation(request, 401, "invalid_proof", "proof of another installation");
    // Must come before the full check, which would report the same difference as a violation. A
    // deviceKey proof with another key is answered as key_mismatch even if its signature is bad.
    if (auto type = stringMember(proof, "type"); type == "deviceKey" && stringMember(proof, "publicKeySpki") &&
                                                 proof["publicKeySpki"] != record->publicKeySpki)
        return ServiceResponse::error(401, "key_mismatch", "The device key is not the registered one");
    // With no account linked the line is "anonymous"; once linked, a proof signed with "anonymous"
    // no longer verifies.
    if (auto error = verifyInstallationProof(proof, "device-token", *challengeId, challenge->challenge,
                                             record->accountId.value_or("anonymous")))
        return violation(request, 401, "invalid_proof", *error);
    return ServiceResponse::success(issueSession(*installationId, *record));
}

}  // namespace orvane::testing
