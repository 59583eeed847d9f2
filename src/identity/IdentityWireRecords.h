#pragma once
// The JSON records exchanged with the identity and account endpoints, and the records kept as
// JSON in identity keychain items.
//
// Writing: compact JSON, absent optional members left out, UUIDs as upper-case text, bytes as
// standard padded base64. Reading is strict: a missing or null required member, a wrong JSON
// type, a UUID member that is not a UUID or an unknown integrity tier fails the whole record
// with JsonDecodeError; unknown members are ignored; a missing or null optional member reads
// as absent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Base64.h"
#include "common/Json.h"
#include "common/RawValues.h"
#include "common/Uuid.h"

namespace orvane {

// The integrity tier the service assigns to an installation; it picks the device proof kind.
enum class InstallationIntegrityTier { appAttest, deviceCheck, deviceKey };

inline constexpr RawValues<InstallationIntegrityTier, 3> kInstallationIntegrityTierRawValues{{{
    {InstallationIntegrityTier::appAttest, "appAttest"},
    {InstallationIntegrityTier::deviceCheck, "deviceCheck"},
    {InstallationIntegrityTier::deviceKey, "deviceKey"},
}}};

// ---- Sessions (read from responses, written to and read back from the keychain) ----

// A Saved service session.
struct IdentitySession {
    Uuid accountID;
    Uuid installationID;
    std::string serviceToken;
    int64_t expiresAtMs = 0;
    std::optional<InstallationIntegrityTier> integrityTier;

    friend bool operator==(const IdentitySession&, const IdentitySession&) = default;
};

// An inference session; also the record of a completed installation registration.
struct InferenceSession {
    std::optional<Uuid> accountID;
    Uuid installationID;
    std::string serviceToken;
    int64_t expiresAtMs = 0;
    std::string scope;
    std::optional<InstallationIntegrityTier> integrityTier;

    friend bool operator==(const InferenceSession&, const InferenceSession&) = default;
};

// ---- Envelopes (read only) ----

struct APIResponseVersionEnvelope {
    std::string apiVersion;
};

struct IdentityAPIErrorEnvelope {
    struct Detail {
        std::string code;
        std::string message;
        bool retryable = false;
        std::optional<std::string> stage;
    };
    Detail error;
};

// ---- Device proofs and passkey credentials (written only) ----

// The device-integrity proof of an installation. Every case carries `id`, the installation
// identifier as lower-case UUID text; the other members are base64url texts.
struct InstallationProof {
    struct AppAttestAttestation {
        std::string id, keyID, attestationObject;
        friend bool operator==(const AppAttestAttestation&, const AppAttestAttestation&) = default;
    };
    struct AppAttestAssertion {
        std::string id, keyID, assertion;
        friend bool operator==(const AppAttestAssertion&, const AppAttestAssertion&) = default;
    };
    struct DeviceCheck {
        std::string id, deviceToken, publicKeySPKI, signature;
        friend bool operator==(const DeviceCheck&, const DeviceCheck&) = default;
    };
    struct DeviceKey {
        std::string id, publicKeySPKI, signature;
        friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    };
    struct DevelopmentSimulator {
        std::string id, publicKeySPKI, signature;
        friend bool operator==(const DevelopmentSimulator&, const DevelopmentSimulator&) = default;
    };

    std::variant<AppAttestAttestation, AppAttestAssertion, DeviceCheck, DeviceKey, DevelopmentSimulator> value;

    static InstallationProof appAttestAttestation(std::string id, std::string keyID, std::string attestationObject) {
        return {AppAttestAttestation{std::move(id), std::move(keyID), std::move(attestationObject)}};
    }
    static InstallationProof appAttestAssertion(std::string id, std::string keyID, std::string assertion) {
        return {AppAttestAssertion{std::move(id), std::move(keyID), std::move(assertion)}};
    }
    static InstallationProof deviceKey(std::string id, std::string publicKeySPKI, std::string signature) {
        return {DeviceKey{std::move(id), std::move(publicKeySPKI), std::move(signature)}};
    }

    // The `type` member: "appAttestAttestation", "appAttestAssertion", "deviceCheck", "deviceKey"
    // or "developmentSimulator".
    std::string_view type() const;
    const std::string& id() const;

    friend bool operator==(const InstallationProof&, const InstallationProof&) = default;
};

struct RegistrationCredentialResponse {
    std::string clientDataJSON;
    std::string attestationObject;
    friend bool operator==(const RegistrationCredentialResponse&, const RegistrationCredentialResponse&) = default;
};

struct RegistrationCredentialJSON {
    std::string id;
    std::string rawId;
    RegistrationCredentialResponse response;
    std::string authenticatorAttachment;
    std::map<std::string, std::string> clientExtensionResults;
    std::string type;
    friend bool operator==(const RegistrationCredentialJSON&, const RegistrationCredentialJSON&) = default;
};

struct AuthenticationCredentialResponse {
    std::string clientDataJSON;
    std::string authenticatorData;
    std::string signature;
    std::string userHandle;
    friend bool operator==(const AuthenticationCredentialResponse&, const AuthenticationCredentialResponse&) = default;
};

struct AuthenticationCredentialJSON {
    std::string id;
    std::string rawId;
    AuthenticationCredentialResponse response;
    std::string authenticatorAttachment;
    std::map<std::string, std::string> clientExtensionResults;
    std::string type;
    friend bool operator==(const AuthenticationCredentialJSON&, const AuthenticationCredentialJSON&) = default;
};

// How the owner authorises an integrity upgrade.
struct IntegrityUpgradeAuthorization {
    struct Passkey {
        AuthenticationCredentialJSON credential;
        friend bool operator==(const Passkey&, const Passkey&) = default;
    };
    struct DeviceKey {
        std::string publicKeySPKI, signature;
        friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    };

    std::variant<Passkey, DeviceKey> value;

    static IntegrityUpgradeAuthorization passkey(AuthenticationCredentialJSON credential) {
        return {Passkey{std::move(credential)}};
    }
    static IntegrityUpgradeAuthorization deviceKey(std::string publicKeySPKI, std::string signature) {
        return {DeviceKey{std::move(publicKeySPKI), std::move(signature)}};
    }

    friend bool operator==(const IntegrityUpgradeAuthorization&, const IntegrityUpgradeAuthorization&) = default;
};

// ---- Request records (written only; identifier texts are filled in lower case by the flows) ----

struct DeviceTokenBeginRequest {
    std::string installationId;
};

struct DeviceTokenFinishRequest {
    std::string installationId;
    std::string challengeId;
    InstallationProof proof;
};

struct InstallationRegistrationFinish {
    std::string challengeId;
    InstallationProof installation;
};

struct IntegrityUpgradeFinish {
    std::string challengeId;
    InstallationProof installation;
    IntegrityUpgradeAuthorization authorization;
};

// Without an account the body is the empty object {}.
struct AuthenticationBeginRequest {
    std::optional<std::string> accountId;
};

struct AuthenticationFinish {
    std::string challengeId;
    AuthenticationCredentialJSON credential;
    InstallationProof installation;
};

struct RegistrationFinish {
    std::string challengeId;
    std::string accountId;  // exactly as the registration-begin response sent it
    RegistrationCredentialJSON credential;
    InstallationProof installation;
};

struct AccountDeletionBeginRequest {
    std::string operationId;
    std::string receiptSecret;
    std::string accountId;
};

struct AccountDeletionFinish {
    std::string operationId;
    std::string challengeId;
    AuthenticationCredentialJSON credential;
};

struct AccountDeletionReceiptRequest {
    std::string operationId;
    std::string receiptSecret;
};

// ---- Response records (read only; every member required) ----

struct DeviceTokenBegin {
    std::string challengeId;
    std::string challenge;
    friend bool operator==(const DeviceTokenBegin&, const DeviceTokenBegin&) = default;
};

struct IntegrityUpgradeBegin {
    std::string challengeId;
    std::string challenge;
    std::string relyingPartyIdentifier;
    friend bool operator==(const IntegrityUpgradeBegin&, const IntegrityUpgradeBegin&) = default;
};

struct RegistrationBegin {
    std::string challengeId;
    std::string accountId;
    std::string challenge;
    std::string userId;
    std::string relyingPartyIdentifier;
    friend bool operator==(const RegistrationBegin&, const RegistrationBegin&) = default;
};

struct AuthenticationBegin {
    std::string challengeId;
    std::string challenge;
    std::vector<std::string> allowedCredentialIds;
    std::string relyingPartyIdentifier;
    friend bool operator==(const AuthenticationBegin&, const AuthenticationBegin&) = default;
};

struct AccountDeletionBegin {
    std::string operationId;
    std::string accountId;
    std::string challengeId;
    std::string challenge;
    std::string relyingPartyIdentifier;
    std::vector<std::string> allowedCredentialIds;
    friend bool operator==(const AccountDeletionBegin&, const AccountDeletionBegin&) = default;
};

struct AccountDeletionReceipt {
    struct Planes {
        std::string d1;
        std::string r2;
        std::string vectorize;
        std::string agentCredentials;
        friend bool operator==(const Planes&, const Planes&) = default;
    };

    Uuid operationId;
    std::string status;  // "complete" ends a deletion
    std::optional<int64_t> deletedAtMs;
    std::optional<int64_t> backupExpiresAtMs;
    Planes planes;

    friend bool operator==(const AccountDeletionReceipt&, const AccountDeletionReceipt&) = default;
};

// ---- Records kept in keychain items (written and read) ----

// A passkey registration whose finish request is still to be sent; `bodyData` is the complete
// encoded finish body, sent again unchanged. Keys: `accountID`, `bodyData` (standard base64).
struct PendingPasskeyRegistration {
    Uuid accountID;
    Bytes bodyData;
    friend bool operator==(const PendingPasskeyRegistration&, const PendingPasskeyRegistration&) = default;
};

// Keys: `accountID`, `operationId`, `receiptSecret`.
struct AccountDeletionIntent {
    Uuid accountID;
    Uuid operationId;
    std::string receiptSecret;
    friend bool operator==(const AccountDeletionIntent&, const AccountDeletionIntent&) = default;
};

// ---- JSON forms ----

OrderedJson identityRecordToJson(InstallationIntegrityTier value);
OrderedJson identityRecordToJson(const IdentitySession& value);
OrderedJson identityRecordToJson(const InferenceSession& value);
OrderedJson identityRecordToJson(const InstallationProof& value);
OrderedJson identityRecordToJson(const IntegrityUpgradeAuthorization& value);
OrderedJson identityRecordToJson(const RegistrationCredentialJSON& value);
OrderedJson identityRecordToJson(const AuthenticationCredentialJSON& value);
OrderedJson identityRecordToJson(const DeviceTokenBeginRequest& value);
OrderedJson identityRecordToJson(const DeviceTokenFinishRequest& value);
OrderedJson identityRecordToJson(const InstallationRegistrationFinish& value);
OrderedJson identityRecordToJson(const IntegrityUpgradeFinish& value);
OrderedJson identityRecordToJson(const AuthenticationBeginRequest& value);
OrderedJson identityRecordToJson(const AuthenticationFinish& value);
OrderedJson identityRecordToJson(const RegistrationFinish& value);
OrderedJson identityRecordToJson(const AccountDeletionBeginRequest& value);
OrderedJson identityRecordToJson(const AccountDeletionFinish& value);
OrderedJson identityRecordToJson(const AccountDeletionReceiptRequest& value);
OrderedJson identityRecordToJson(const PendingPasskeyRegistration& value);
OrderedJson identityRecordToJson(const AccountDeletionIntent& value);
OrderedJson identityRecordToJson(const std::vector<AccountDeletionIntent>& value);

// The compact UTF-8 JSON text of a record.
template <class T>
std::string encodeIdentityRecord(const T& value) {
    return toCompactJson(identityRecordToJson(value));
}

// Reading. Defined for InstallationIntegrityTier, IdentitySession, InferenceSession,
// APIResponseVersionEnvelope, IdentityAPIErrorEnvelope, DeviceTokenBegin, IntegrityUpgradeBegin,
// RegistrationBegin, AuthenticationBegin, AccountDeletionBegin, AccountDeletionReceipt,
// PendingPasskeyRegistration, AccountDeletionIntent and std::vector<AccountDeletionIntent>.
// Every failure is a JsonDecodeError.
template <class T>
T identityRecordFromJson(const Json& json);

template <class T>
T decodeIdentityRecord(std::string_view text) {
    return identityRecordFromJson<T>(parseJson(text));
}

template <> InstallationIntegrityTier identityRecordFromJson<InstallationIntegrityTier>(const Json&);
template <> IdentitySession identityRecordFromJson<IdentitySession>(const Json&);
template <> InferenceSession identityRecordFromJson<InferenceSession>(const Json&);
template <> APIResponseVersionEnvelope identityRecordFromJson<APIResponseVersionEnvelope>(const Json&);
template <> IdentityAPIErrorEnvelope identityRecordFromJson<IdentityAPIErrorEnvelope>(const Json&);
template <> DeviceTokenBegin identityRecordFromJson<DeviceTokenBegin>(const Json&);
template <> IntegrityUpgradeBegin identityRecordFromJson<IntegrityUpgradeBegin>(const Json&);
template <> RegistrationBegin identityRecordFromJson<RegistrationBegin>(const Json&);
template <> AuthenticationBegin identityRecordFromJson<AuthenticationBegin>(const Json&);
template <> AccountDeletionBegin identityRecordFromJson<AccountDeletionBegin>(const Json&);
template <> AccountDeletionReceipt identityRecordFromJson<AccountDeletionReceipt>(const Json&);
template <> PendingPasskeyRegistration identityRecordFromJson<PendingPasskeyRegistration>(const Json&);
template <> AccountDeletionIntent identityRecordFromJson<AccountDeletionIntent>(const Json&);
template <> std::vector<AccountDeletionIntent> identityRecordFromJson<std::vector<AccountDeletionIntent>>(const Json&);

}  // namespace orvane
