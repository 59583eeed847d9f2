#pragma once
// Every durable value of the identity subsystem, one keychain item each: identifiers, service
// sessions, markers, pending requests, account-deletion intents and app-attestation key ids.
// Holds nothing but the names; every read goes to the keychain and nothing is cached.
//
// Absence is never an error: reading an absent item gives absent, deleting one succeeds,
// writing one adds it. Every other keychain status becomes IdentityClientError::keychain(status)
// and a stored value that cannot be decoded keychain(-26275); the item is left in place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Base64.h"
#include "common/Uuid.h"
#include "identity/IdentityWireRecords.h"
#include "platform/keychain/Keychain.h"

namespace orvane {

// One identity keychain item as it was before a passkey switch; `data` absent when the item
// did not exist.
struct SavedIdentityCredentialSnapshot {
    std::string account;
    bool synchronizable = false;
    std::optional<Bytes> data;
    friend bool operator==(const SavedIdentityCredentialSnapshot&, const SavedIdentityCredentialSnapshot&) = default;
};

class IdentityKeychainStore {
public:
    enum class DeviceKey { saved, inference };

    // The access group of the one synchronisable item (the Saved account id).
    static constexpr std::string_view kSharedAccessGroup = "ABCDE12345.com.orvane.shared";

    // "production" exactly selects the production names; any other text the development names
    // (the configuration admits only the two words).
    IdentityKeychainStore(std::string_view credentialNamespace, platform::Keychain& keychain);

    const std::string service;
    const std::string accountIDName = "saved-account-id";
    const std::string installationIDName = "installation-id";
    const std::string inferenceInstallationIDName = "inference-installation-id";
    const std::string savedInstallationRegistrationName = "saved-installation-registration";
    const std::string sessionName = "saved-service-session";
    const std::string inferenceSessionName = "inference-service-session";
    const std::string freshPasskeyMarkerName = "fresh-passkey-after-deletion";
    const std::string pendingPasskeyRegistrationName = "pending-passkey-registration";
    const std::string pendingContentKeyAccountIDName = "pending-content-key-account-id";
    const std::string deletionIntentName = "account-deletion-intent";
    const std::string appAttestKeyIDName = "app-attest-key-id";
    const std::string inferenceAppAttestKeyIDName = "inference-app-attest-key-id";
    const Bytes savedDeviceKeyTag;
    const Bytes inferenceDeviceKeyTag;

    std::optional<Bytes> readData(const std::string& name, bool synchronizable) const;
    // Replaces the item's value, or adds the item (device-only items this-device-only,
    // the synchronisable one in the shared access group with the keychain's default access).
    void writeData(const Bytes& data, const std::string& name, bool synchronizable) const;
    void deleteItem(const std::string& name, bool synchronizable) const;
    void deleteDeviceKey(DeviceKey which) const;

    std::optional<Uuid> savedAccountID() const;
    std::optional<Uuid> installationID() const;
    std::optional<Uuid> inferenceInstallationID() const;
    std::optional<Uuid> pendingContentKeyAccountID() const;
    std::optional<IdentitySession> savedSession() const;
    std::optional<InferenceSession> inferenceSession() const;
    std::optional<InferenceSession> savedInstallationRegistration() const;
    std::optional<PendingPasskeyRegistration> pendingPasskeyRegistration() const;
    // Empty when the item is absent.
    std::vector<AccountDeletionIntent> deletionIntents() const;

    // The inference installation's identifier; a new one is stored at once when there is none.
    Uuid loadOrCreateInferenceInstallationID() const;
    // The Saved installation's identifier, created and stored (lower-case text) on first use.
    Uuid savedInstallationID() const;
    // Whether the fresh-passkey marker exists, whatever it holds.
    bool hasFreshPasskeyMarker() const;

    // The first intent of `accountID`, or absent; never creates one.
    std::optional<AccountDeletionIntent> deletionIntent(const Uuid& accountID) const;
    // The first intent of `accountID`; without one a new intent (random operation id, 32 random
    // bytes as base64url receipt secret) is appended to the list and stored. A failing random
    // source is keychain(status) and stores nothing.
    AccountDeletionIntent loadOrCreateDeletionIntent(const Uuid& accountID) const;

    // Discards the Saved installation of a stored account (its session and the inference session
    // go too): savedAccountRequired, deleting nothing, while no account is stored. The first
    // failing deletion stops the rest.
    void clearSavedInstallation() const;

    // The eleven identity items a passkey switch puts back on failure, in their order.
    std::vector<SavedIdentityCredentialSnapshot> snapshotItems() const;
    // Writes each entry back (deletes it when it had no data), in order; the first failure stops.
    void restoreSnapshot(const std::vector<SavedIdentityCredentialSnapshot>& snapshot) const;

    platform::Keychain& keychain() const { return *keychain_; }

private:
    platform::KeychainQuery itemQuery(const std::string& name, bool synchronizable) const;
    std::optional<Uuid> readUuid(const std::string& name, bool synchronizable) const;
    Uuid loadOrCreateUuid(const std::string& name) const;
    template <class Record>
    std::optional<Record> readRecord(const std::string& name) const;

    platform::Keychain* keychain_;
    // Serialises the read-then-create of identifiers within the process.
    std::shared_ptr<std::mutex> createMutex_ = std::make_shared<std::mutex>();
};

// 32 bytes from the system's secure random generator with the generator's status: 0, or
// kSecureRandomFailureStatus when it failed (the bytes are then not to be used).
inline constexpr int32_t kSecureRandomFailureStatus = -1;

struct SecureRandomBytes {
    Bytes bytes;
    int32_t status = 0;
};

SecureRandomBytes secureRandomBytes();

}  // namespace orvane
