/*
 * Maps named identity values to keychain items and back. Reads and writes funnel through readData,
 * writeData and deleteItem, which turn keychain statuses into absence, success or an exception;
 * the typed getters add UUID or JSON decoding on top. The load-or-create methods take a shared
 * mutex, while plain reads, writes and deletions take no lock. Operations on several items run one
 * item at a time, so an exception midway leaves the earlier changes in place.
 */
#include "identity/IdentityKeychainStore.h"

#include "common/UnicodeText.h"
#include "identity/IdentityClientError.h"
#include "platform/crypto/SecureRandom.h"

namespace orvane {

namespace status = platform::keychain_status;

namespace {

// Keeps both namespaces apart in one keychain: "com.orvane.identity-v1" stays as it is for
// production and otherwise becomes "com.orvane.identity-v1.development".
std::string namespaced(std::string_view name, bool production) {
    return std::string(name) + (production ? "" : ".development");
}

}  // namespace

// Item names are the same in both namespaces; the service and the two key tags carry the
// difference, so all three must come from the same comparison. The keychain is held by pointer and
// must outlive the store.
IdentityKeychainStore::IdentityKeychainStore(std::string_view credentialNamespace, platform::Keychain& keychain)
    : service(namespaced("com.orvane.identity-v1", credentialNamespace == "production")),
      savedDeviceKeyTag(toBytes(namespaced("com.orvane.identity-device-key-v1", credentialNamespace == "production"))),
      inferenceDeviceKeyTag(
          toBytes(namespaced("com.orvane.identity-inference-device-key-v1", credentialNamespace == "production"))),
      keychain_(&keychain) {}

// The flag is part of an item's address, since it selects the shared access group. Use the same
// flag for reading, writing and deleting one name.
platform::KeychainQuery IdentityKeychainStore::itemQuery(const std::string& name, bool synchronizable) const {
    platform::KeychainQuery query;
    query.service = service;
    query.account = name;
    if (synchronizable) {
        query.accessGroup = std::string(kSharedAccessGroup);
        query.synchronizable = platform::KeychainSynchronizable::yes;
    }
    return query;
}

std::optional<Bytes> IdentityKeychainStore::readData(const std::string& name, bool synchronizable) const {
    platform::KeychainReadResult result = keychain_->copyMatching(itemQuery(name, synchronizable));
    if (result.status == status::itemNotFound) return std::nullopt;
    if (result.status != status::success) throw IdentityClientError::keychain(result.status);
    // Success without data also throws, which leaves nullopt with the single meaning that the item
    // does not exist.
    if (!result.data) throw IdentityClientError::keychain(status::success);
    return std::move(result.data);
}

// Updating first means an existing item is replaced without a moment in which it is missing; the
// add runs only on itemNotFound. Accessibility is passed to the add alone, the update carries just
// the new data.
void IdentityKeychainStore::writeData(const Bytes& data, const std::string& name, bool synchronizable) const {
    platform::KeychainQuery query = itemQuery(name, synchronizable);
    platform::KeychainStatus updated = keychain_->update(query, data);
    if (updated == status::success) return;
    if (updated != status::itemNotFound) throw IdentityClientError::keychain(updated);
    platform::KeychainStatus added =
        keychain_->add(query, data,
                       synchronizable ? platform::KeychainAccessibility::keychainDefault
                                      : platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (added != status::success) throw IdentityClientError::keychain(added);
}

void IdentityKeychainStore::deleteItem(const std::string& name, bool synchronizable) const {
    platform::KeychainQuery query = itemQuery(name, synchronizable);
    // A synchronised and a device-only copy of the shared item go together.
    if (synchronizable) query.synchronizable = platform::KeychainSynchronizable::any;
    platform::KeychainStatus removed = keychain_->remove(query);
    // A missing item counts as deleted, so a sequence of deletions can be repeated after a partial
    // failure.
    if (removed != status::success && removed != status::itemNotFound) throw IdentityClientError::keychain(removed);
}

void IdentityKeychainStore::deleteDeviceKey(DeviceKey which) const {
    platform::KeychainQuery query;
    query.itemClass = platform::KeychainItemClass::key;
    // Keys are matched by class and tag, without a service or account, so the suffix inside the
    // tag is what separates development keys from production keys.
    query.applicationTag = which == DeviceKey::saved ? savedDeviceKeyTag : inferenceDeviceKeyTag;
    platform::KeychainStatus removed = keychain_->remove(query);
    if (removed != status::success && removed != status::itemNotFound) throw IdentityClientError::keychain(removed);
}

std::optional<Uuid> IdentityKeychainStore::readUuid(const std::string& name, bool synchronizable) const {
    std::optional<Bytes> data = readData(name, synchronizable);
    if (!data) return std::nullopt;
    std::string text = toString(*data);
    std::optional<Uuid> id = isValidUtf8(text) ? Uuid::parse(text) : std::nullopt;
    if (!id) throw IdentityClientError::keychain(status::decode);
    return id;
}

template <class Record>
std::optional<Record> IdentityKeychainStore::readRecord(const std::string& name) const {
    std::optional<Bytes> data = readData(name, false);
    if (!data) return std::nullopt;
    // Both JSON exception types end as the same decode status, so neither reaches the callers of
    // the record getters.
    try {
        return decodeIdentityRecord<Record>(toString(*data));
    } catch (const JsonDecodeError&) {
        throw IdentityClientError::keychain(status::decode);
    } catch (const Json::exception&) {
        throw IdentityClientError::keychain(status::decode);
    }
}

std::optional<Uuid> IdentityKeychainStore::savedAccountID() const { return readUuid(accountIDName, true); }

std::optional<Uuid> IdentityKeychainStore::installationID() const { return readUuid(installationIDName, false); }

std::optional<Uuid> IdentityKeychainStore::inferenceInstallationID() const {
    return readUuid(inferenceInstallationIDName, false);
}

std::optional<Uuid> IdentityKeychainStore::pendingContentKeyAccountID() const {
    return readUuid(pendingContentKeyAccountIDName, false);
}

std::optional<IdentitySession> IdentityKeychainStore::savedSession() const {
    return readRecord<IdentitySession>(sessionName);
}

std::optional<InferenceSession> IdentityKeychainStore::inferenceSession() const {
    return readRecord<InferenceSession>(inferenceSessionName);
}

std::optional<InferenceSession> IdentityKeychainStore::savedInstallationRegistration() const {
    return readRecord<InferenceSession>(savedInstallationRegistrationName);
}

std::optional<PendingPasskeyRegistration> IdentityKeychainStore::pendingPasskeyRegistration() const {
    return readRecord<PendingPasskeyRegistration>(pendingPasskeyRegistrationName);
}

std::vector<AccountDeletionIntent> IdentityKeychainStore::deletionIntents() const {
    return readRecord<std::vector<AccountDeletionIntent>>(deletionIntentName).value_or(std::vector<AccountDeletionIntent>{});
}

// The lock spans read and write, so two threads that both find no item cannot store different
// identifiers. Copies of the store share the mutex; it is not recursive, so nothing called here
// may lock it again. An undecodable value throws instead of being replaced, and a failed write
// throws before the new identifier is returned.
Uuid IdentityKeychainStore::loadOrCreateUuid(const std::string& name) const {
    std::lock_guard lock(*createMutex_);
    if (std::optional<Uuid> existing = readUuid(name, false)) return *existing;
    Uuid created = Uuid::random();
    writeData(toBytes(created.lowerString()), name, false);
    return created;
}

Uuid IdentityKeychainStore::loadOrCreateInferenceInstallationID() const {
    return loadOrCreateUuid(inferenceInstallationIDName);
}

Uuid IdentityKeychainStore::savedInstallationID() const { return loadOrCreateUuid(installationIDName); }

bool IdentityKeychainStore::hasFreshPasskeyMarker() const {
    return readData(freshPasskeyMarkerName, false).has_value();
}

std::optional<AccountDeletionIntent> IdentityKeychainStore::deletionIntent(const Uuid& accountID) const {
    for (auto& intent : deletionIntents())
        if (intent.accountID == accountID) return intent;
    return std::nullopt;
}

// All intents share one item that is rewritten as a whole, so without the lock two threads could
// append to the same old list and lose an intent. With A and B stored, asking for C stores A, B,
// C, while asking for B returns the stored intent and writes nothing.
AccountDeletionIntent IdentityKeychainStore::loadOrCreateDeletionIntent(const Uuid& accountID) const {
    std::lock_guard lock(*createMutex_);
    std::vector<AccountDeletionIntent> intents = deletionIntents();
    for (const auto& intent : intents)
        if (intent.accountID == accountID) return intent;
    SecureRandomBytes random = secureRandomBytes();
    if (random.status != 0) throw IdentityClientError::keychain(random.status);
    AccountDeletionIntent intent{accountID, Uuid::random(), base64UrlEncode(random.bytes)};
    intents.push_back(intent);
    writeData(toBytes(encodeIdentityRecord(intents)), deletionIntentName, false);
    return intent;
}

// The account id itself stays stored, so the call can be repeated after a failure. The inference
// installation id and the inference device key are kept as well.
void IdentityKeychainStore::clearSavedInstallation() const {
    if (!savedAccountID()) throw IdentityClientError::savedAccountRequired();
    for (const std::string* name :
         {&installationIDName, &savedInstallationRegistrationName, &sessionName, &inferenceSessionName, &appAttestKeyIDName})
        deleteItem(*name, false);
    deleteDeviceKey(DeviceKey::saved);
}

// Deletion intents and device keys are left out, so a restore does not touch them. Absent items
// are recorded too, which lets restoreSnapshot delete whatever was added since.
std::vector<SavedIdentityCredentialSnapshot> IdentityKeychainStore::snapshotItems() const {
    std::vector<SavedIdentityCredentialSnapshot> snapshot;
    snapshot.push_back({accountIDName, true, readData(accountIDName, true)});
    for (const std::string* name :
         {&installationIDName, &savedInstallationRegistrationName, &sessionName, &inferenceSessionName,
          &inferenceInstallationIDName, &pendingPasskeyRegistrationName, &pendingContentKeyAccountIDName,
          &appAttestKeyIDName, &inferenceAppAttestKeyIDName, &freshPasskeyMarkerName})
        snapshot.push_back({*name, false, readData(*name, false)});
    return snapshot;
}

void IdentityKeychainStore::restoreSnapshot(const std::vector<SavedIdentityCredentialSnapshot>& snapshot) const {
    for (const auto& entry : snapshot) {
        if (entry.data)
            writeData(*entry.data, entry.account, entry.synchronizable);
        else
            deleteItem(entry.account, entry.synchronizable);
    }
}

SecureRandomBytes secureRandomBytes() {
    SecureRandomBytes result{Bytes(32), 0};
    if (!platform::fillSecureRandom(result.bytes)) result.status = kSecureRandomFailureStatus;
    return result;
}

}  // namespace orvane
