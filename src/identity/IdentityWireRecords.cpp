/*
 * Converts identity records to JSON and back, field by field. Writing is a set of overloads of
 * identityRecordToJson that nest by calling one another; reading is a set of specialisations of
 * identityRecordFromJson that check the shape and throw JsonDecodeError on text that cannot be
 * converted. The same code serves both the service requests and the records kept in the keychain,
 * so changing a key affects stored items as well as traffic. The functions share no mutable state
 * and can be called in any order.
 */
#include "identity/IdentityWireRecords.h"

#include <type_traits>

namespace orvane {

namespace {

using Kind = JsonDecodeError::Kind;

// Wraps the raw-value table as a plain function so that it can be handed to json::optionalEnum as
// the parser. tierJson uses the same table, which keeps the texts read and written in step.
std::optional<InstallationIntegrityTier> parseTier(std::string_view raw) {
    return kInstallationIntegrityTierRawValues.parse(raw);
}

// Text that is present but is not a UUID is reported as dataCorrupted under its key, so the error
// names the field at fault.
Uuid requireUuid(const Json& object, std::string_view key) {
    std::string text = json::requireString(object, key);
    if (auto id = Uuid::parse(text)) return *id;
    throw JsonDecodeError(Kind::dataCorrupted, std::string(key), "Attempted to decode UUID from invalid UUID string");
}

// Only absence gives nullopt; a present but malformed identifier still throws, so bad data is not
// mistaken for a missing account.
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
    auto text = json::optionalString(object, key);
    if (!text) return std::nullopt;
    if (auto id = Uuid::parse(*text)) return *id;
    throw JsonDecodeError(Kind::dataCorrupted, std::string(key), "Attempted to decode UUID from invalid UUID string");
}

// Used for binary data carried inside a JSON string; text that does not decode throws instead of
// yielding partial bytes.
Bytes requireBase64(const Json& object, std::string_view key) {
    std::string text = json::requireString(object, key);
    if (auto bytes = base64Decode(text)) return *bytes;
    throw JsonDecodeError(Kind::dataCorrupted, std::string(key), "Encountered Data is not valid Base64");
}

OrderedJson tierJson(InstallationIntegrityTier tier) {
    return std::string(kInstallationIntegrityTierRawValues.raw(tier));
}

// Starts from an explicit object so that an empty map is written as {} and not as null. The
// std::map is walked in key order, so equal maps give equal output however they were filled.
OrderedJson stringMap(const std::map<std::string, std::string>& values) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, value] : values) object[key] = value;
    return object;
}

}  // namespace

// The returned views point at string literals and so outlive the proof. The last branch has no
// type test of its own: an alternative added to the variant would be labelled
// "developmentSimulator" until it gets a branch here.
std::string_view InstallationProof::type() const {
    return std::visit(
        [](const auto& proof) -> std::string_view {
            using T = std::decay_t<decltype(proof)>;
            if constexpr (std::is_same_v<T, AppAttestAttestation>) return "appAttestAttestation";
            else if constexpr (std::is_same_v<T, AppAttestAssertion>) return "appAttestAssertion";
            else if constexpr (std::is_same_v<T, DeviceCheck>) return "deviceCheck";
            else if constexpr (std::is_same_v<T, DeviceKey>) return "deviceKey";
            else return "developmentSimulator";
        },
        value);
}

const std::string& InstallationProof::id() const {
    // The explicit return type matters: without it the lambda would return a copy and the method a
    // reference to a destroyed temporary. The reference is valid while the proof lives and its
    // value is not replaced. Every alternative needs an id member for this to compile.
    return std::visit([](const auto& proof) -> const std::string& { return proof.id; }, value);
}

// ---- Writing ----

OrderedJson identityRecordToJson(InstallationIntegrityTier value) { return tierJson(value); }

// Identifiers are written in upper case here, while the keychain store saves its bare identifiers
// in lower case; both are read back through Uuid::parse. An unset tier leaves its key out
// altogether, and the reader treats that key as optional.
OrderedJson identityRecordToJson(const IdentitySession& value) {
    OrderedJson j = OrderedJson::object();
    j["accountId"] = value.accountID.upperString();
    j["installationId"] = value.installationID.upperString();
    j["serviceToken"] = value.serviceToken;
    j["expiresAtMs"] = value.expiresAtMs;
    if (value.integrityTier) j["integrityTier"] = tierJson(*value.integrityTier);
    return j;
}

// Unlike an IdentitySession, this one may have no account. The key is then omitted, and reading
// the record back gives an absent accountID again.
OrderedJson identityRecordToJson(const InferenceSession& value) {
    OrderedJson j = OrderedJson::object();
    if (value.accountID) j["accountId"] = value.accountID->upperString();
    j["installationId"] = value.installationID.upperString();
    j["serviceToken"] = value.serviceToken;
    j["expiresAtMs"] = value.expiresAtMs;
    j["scope"] = value.scope;
    if (value.integrityTier) j["integrityTier"] = tierJson(*value.integrityTier);
    return j;
}

// The shared fields type and id come first, then those of the alternative held. The reader of the
// JSON has to look at type to know which other keys to expect.
OrderedJson identityRecordToJson(const InstallationProof& value) {
    OrderedJson j = OrderedJson::object();
    j["type"] = std::string(value.type());
    j["id"] = value.id();
    std::visit(
        [&j](const auto& proof) {
            using T = std::decay_t<decltype(proof)>;
            if constexpr (std::is_same_v<T, InstallationProof::AppAttestAttestation>) {
                j["keyId"] = proof.keyID;
                j["attestationObject"] = proof.attestationObject;
            } else if constexpr (std::is_same_v<T, InstallationProof::AppAttestAssertion>) {
                j["keyId"] = proof.keyID;
                j["assertion"] = proof.assertion;
            } else if constexpr (std::is_same_v<T, InstallationProof::DeviceCheck>) {
                j["deviceToken"] = proof.deviceToken;
                j["publicKeySpki"] = proof.publicKeySPKI;
                j["signature"] = proof.signature;
            } else {
                j["publicKeySpki"] = proof.publicKeySPKI;
                j["signature"] = proof.signature;
            }
        },
        value.value);
    return j;
}

// The inner object is built first and then moved into place, so response must not be used after
// that assignment. Key spellings such as rawId and clientDataJSON are part of the format and are
// case-sensitive.
OrderedJson identityRecordToJson(const RegistrationCredentialJSON& value) {
    OrderedJson response = OrderedJson::object();
    response["clientDataJSON"] = value.response.clientDataJSON;
    response["attestationObject"] = value.response.attestationObject;
    OrderedJson j = OrderedJson::object();
    j["id"] = value.id;
    j["rawId"] = value.rawId;
    j["response"] = std::move(response);
    j["authenticatorAttachment"] = value.authenticatorAttachment;
    j["clientExtensionResults"] = stringMap(value.clientExtensionResults);
    j["type"] = value.type;
    return j;
}

OrderedJson identityRecordToJson(const AuthenticationCredentialJSON& value) {
    OrderedJson response = OrderedJson::object();
    response["clientDataJSON"] = value.response.clientDataJSON;
    response["authenticatorData"] = value.response.authenticatorData;
    response["signature"] = value.response.signature;
    response["userHandle"] = value.response.userHandle;
    OrderedJson j = OrderedJson::object();
    j["id"] = value.id;
    j["rawId"] = value.rawId;
    j["response"] = std::move(response);
    j["authenticatorAttachment"] = value.authenticatorAttachment;
    j["clientExtensionResults"] = stringMap(value.clientExtensionResults);
    j["type"] = value.type;
    return j;
}

// The type field tells the two forms apart: a passkey nests a whole authentication credential, a
// device key puts its public key and signature directly beside the type. As in the proof writer,
// the final branch takes whatever is not tested for.
OrderedJson identityRecordToJson(const IntegrityUpgradeAuthorization& value) {
    OrderedJson j = OrderedJson::object();
    std::visit(
        [&j](const auto& authorization) {
            using T = std::decay_t<decltype(authorization)>;
            if constexpr (std::is_same_v<T, IntegrityUpgradeAuthorization::Passkey>) {
                j["type"] = "passkey";
                j["credential"] = identityRecordToJson(authorization.credential);
            } else {
                j["type"] = "deviceKey";
                j["publicKeySpki"] = authorization.publicKeySPKI;
                j["signature"] = authorization.signature;
            }
        },
        value.value);
    return j;
}

// The request records hold identifiers already in text form, which are written exactly as given;
// upper or lower case is therefore settled by whoever fills the record.
OrderedJson identityRecordToJson(const DeviceTokenBeginRequest& value) {
    OrderedJson j = OrderedJson::object();
    j["installationId"] = value.installationId;
    return j;
}

OrderedJson identityRecordToJson(const DeviceTokenFinishRequest& value) {
    OrderedJson j = OrderedJson::object();
    j["installationId"] = value.installationId;
    j["challengeId"] = value.challengeId;
    j["proof"] = identityRecordToJson(value.proof);
    return j;
}

OrderedJson identityRecordToJson(const InstallationRegistrationFinish& value) {
    OrderedJson j = OrderedJson::object();
    j["challengeId"] = value.challengeId;
    j["installation"] = identityRecordToJson(value.installation);
    return j;
}

OrderedJson identityRecordToJson(const IntegrityUpgradeFinish& value) {
    OrderedJson j = OrderedJson::object();
    j["challengeId"] = value.challengeId;
    j["installation"] = identityRecordToJson(value.installation);
    j["authorization"] = identityRecordToJson(value.authorization);
    return j;
}

// Without an account the body is the empty object {}, not null and not an object with an empty
// accountId.
OrderedJson identityRecordToJson(const AuthenticationBeginRequest& value) {
    OrderedJson j = OrderedJson::object();
    if (value.accountId) j["accountId"] = *value.accountId;
    return j;
}

OrderedJson identityRecordToJson(const AuthenticationFinish& value) {
    OrderedJson j = OrderedJson::object();
    j["challengeId"] = value.challengeId;
    j["credential"] = identityRecordToJson(value.credential);
    j["installation"] = identityRecordToJson(value.installation);
    return j;
}

OrderedJson identityRecordToJson(const RegistrationFinish& value) {
    OrderedJson j = OrderedJson::object();
    j["challengeId"] = value.challengeId;
    j["accountId"] = value.accountId;
    j["credential"] = identityRecordToJson(value.credential);
    j["installation"] = identityRecordToJson(value.installation);
    return j;
}

OrderedJson identityRecordToJson(const AccountDeletionBeginRequest& value) {
    OrderedJson j = OrderedJson::object();
    j["operationId"] = value.operationId;
    j["receiptSecret"] = value.receiptSecret;
    j["accountId"] = value.accountId;
    return j;
}

OrderedJson identityRecordToJson(const AccountDeletionFinish& value) {
    OrderedJson j = OrderedJson::object();
    j["operationId"] = value.operationId;
    j["challengeId"] = value.challengeId;
    j["credential"] = identityRecordToJson(value.credential);
    return j;
}

OrderedJson identityRecordToJson(const AccountDeletionReceiptRequest& value) {
    OrderedJson j = OrderedJson::object();
    j["operationId"] = value.operationId;
    j["receiptSecret"] = value.receiptSecret;
    return j;
}

// The key is "accountID" with a capital D, unlike "accountId" in the sessions. Its reader uses the
// same spelling, and changing either side would make items already in the keychain fail with the
// decode status.
OrderedJson identityRecordToJson(const PendingPasskeyRegistration& value) {
    OrderedJson j = OrderedJson::object();
    j["accountID"] = value.accountID.upperString();
    // The body is raw bytes, which a JSON string cannot hold directly, so it is stored as base64:
    // the bytes 1, 2, 3 become "AQID".
    j["bodyData"] = base64Encode(value.bodyData);
    return j;
}

// Mixes the two spellings, "accountID" but "operationId"; the reader depends on exactly these
// keys.
OrderedJson identityRecordToJson(const AccountDeletionIntent& value) {
    OrderedJson j = OrderedJson::object();
    j["accountID"] = value.accountID.upperString();
    j["operationId"] = value.operationId.upperString();
    j["receiptSecret"] = value.receiptSecret;
    return j;
}

OrderedJson identityRecordToJson(const std::vector<AccountDeletionIntent>& value) {
    // Starting from an array keeps an empty list as [], which the reader accepts; a null would
    // fail its array check.
    OrderedJson j = OrderedJson::array();
    for (const auto& intent : value) j.push_back(identityRecordToJson(intent));
    return j;
}

// ---- Reading ----

template <>
InstallationIntegrityTier identityRecordFromJson<InstallationIntegrityTier>(const Json& j) {
    // Here the JSON value is itself the tier, not an object containing one, so the key is passed
    // only to label errors. Text that the table does not know is rejected and quoted in the
    // message.
    std::string raw = json::asString(j, "integrityTier");
    if (auto tier = parseTier(raw)) return *tier;
    throw JsonDecodeError(Kind::dataCorrupted, "integrityTier", "Cannot initialize from invalid raw value " + raw);
}

// Fields are read in the order shown, so with several bad fields the error names the first of
// them. The account is mandatory here, while the inference session below accepts its absence.
template <>
IdentitySession identityRecordFromJson<IdentitySession>(const Json& j) {
    requireObject(j);
    IdentitySession session;
    session.accountID = requireUuid(j, "accountId");
    session.installationID = requireUuid(j, "installationId");
    session.serviceToken = json::requireString(j, "serviceToken");
    session.expiresAtMs = json::requireInt64(j, "expiresAtMs");
    session.integrityTier = json::optionalEnum<InstallationIntegrityTier>(j, "integrityTier", parseTier);
    return session;
}

template <>
InferenceSession identityRecordFromJson<InferenceSession>(const Json& j) {
    requireObject(j);
    InferenceSession session;
    session.accountID = optionalUuid(j, "accountId");
    session.installationID = requireUuid(j, "installationId");
    session.serviceToken = json::requireString(j, "serviceToken");
    session.expiresAtMs = json::requireInt64(j, "expiresAtMs");
    session.scope = json::requireString(j, "scope");
    session.integrityTier = json::optionalEnum<InstallationIntegrityTier>(j, "integrityTier", parseTier);
    return session;
}

// Looks at apiVersion and ignores every other key, which lets the transport check any success body
// before the endpoint's own record is decoded from the same text.
template <>
APIResponseVersionEnvelope identityRecordFromJson<APIResponseVersionEnvelope>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "apiVersion")};
}

// All of code, message and retryable must be present, although the transport passes on only code,
// message and stage. A 401 body that lacks retryable therefore fails as a whole, and the rejection
// is raised without its code and message.
template <>
IdentityAPIErrorEnvelope identityRecordFromJson<IdentityAPIErrorEnvelope>(const Json& j) {
    requireObject(j);
    const Json& detail = requireObject(json::required(j, "error"), "error");
    IdentityAPIErrorEnvelope envelope;
    envelope.error.code = json::requireString(detail, "code");
    envelope.error.message = json::requireString(detail, "message");
    envelope.error.retryable = json::requireBool(detail, "retryable");
    envelope.error.stage = json::optionalString(detail, "stage");
    return envelope;
}

// The values are matched to the record's members by position, not by name. As they are all
// strings, swapping two of them, or reordering the members in the struct, would still compile and
// silently exchange challengeId and challenge. The other begin records built with a braced list
// carry the same risk.
template <>
DeviceTokenBegin identityRecordFromJson<DeviceTokenBegin>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "challengeId"), json::requireString(j, "challenge")};
}

template <>
IntegrityUpgradeBegin identityRecordFromJson<IntegrityUpgradeBegin>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "challengeId"), json::requireString(j, "challenge"),
            json::requireString(j, "relyingPartyIdentifier")};
}

template <>
RegistrationBegin identityRecordFromJson<RegistrationBegin>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "challengeId"), json::requireString(j, "accountId"),
            json::requireString(j, "challenge"), json::requireString(j, "userId"),
            json::requireString(j, "relyingPartyIdentifier")};
}

template <>
AuthenticationBegin identityRecordFromJson<AuthenticationBegin>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "challengeId"), json::requireString(j, "challenge"),
            json::requireStringArray(j, "allowedCredentialIds"), json::requireString(j, "relyingPartyIdentifier")};
}

// Braced lists are evaluated from left to right, so a body lacking both operationId and challenge
// is reported for operationId.
template <>
AccountDeletionBegin identityRecordFromJson<AccountDeletionBegin>(const Json& j) {
    requireObject(j);
    return {json::requireString(j, "operationId"),
            json::requireString(j, "accountId"),
            json::requireString(j, "challengeId"),
            json::requireString(j, "challenge"),
            json::requireString(j, "relyingPartyIdentifier"),
            json::requireStringArray(j, "allowedCredentialIds")};
}

// The two times are optional, so a receipt without them still decodes and callers must test for
// them. The status is kept as plain text and is not compared with a list of known values.
template <>
AccountDeletionReceipt identityRecordFromJson<AccountDeletionReceipt>(const Json& j) {
    requireObject(j);
    AccountDeletionReceipt receipt;
    receipt.operationId = requireUuid(j, "operationId");
    receipt.status = json::requireString(j, "status");
    receipt.deletedAtMs = json::optionalInt64(j, "deletedAtMs");
    receipt.backupExpiresAtMs = json::optionalInt64(j, "backupExpiresAtMs");
    // The planes object and its four entries are mandatory: if one entry is missing, the whole
    // receipt is refused, which postBody turns into invalidResponse.
    const Json& planes = requireObject(json::required(j, "planes"), "planes");
    receipt.planes.d1 = json::requireString(planes, "d1");
    receipt.planes.r2 = json::requireString(planes, "r2");
    receipt.planes.vectorize = json::requireString(planes, "vectorize");
    receipt.planes.agentCredentials = json::requireString(planes, "agentCredentials");
    return receipt;
}

template <>
PendingPasskeyRegistration identityRecordFromJson<PendingPasskeyRegistration>(const Json& j) {
    requireObject(j);
    return {requireUuid(j, "accountID"), requireBase64(j, "bodyData")};
}

template <>
AccountDeletionIntent identityRecordFromJson<AccountDeletionIntent>(const Json& j) {
    requireObject(j);
    return {requireUuid(j, "accountID"), requireUuid(j, "operationId"), json::requireString(j, "receiptSecret")};
}

// One malformed element fails the entire list; no shortened list is returned. This matters to
// loadOrCreateDeletionIntent, which rewrites the whole item: the exception stops it before it
// could overwrite intents that it was unable to read.
template <>
std::vector<AccountDeletionIntent> identityRecordFromJson<std::vector<AccountDeletionIntent>>(const Json& j) {
    if (!j.is_array())
        throw JsonDecodeError(Kind::typeMismatch, "", std::string("Expected an array but found ") + j.type_name());
    std::vector<AccountDeletionIntent> intents;
    // Elements keep their stored order, which the lookups rely on when they return the first
    // intent of an account.
    for (const Json& element : j) intents.push_back(identityRecordFromJson<AccountDeletionIntent>(element));
    return intents;
}

}  // namespace orvane
