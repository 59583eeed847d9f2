/*
 * Seals and opens Saved texts with AES-GCM under keys kept per account in the keychain. A
 * "current:" item holds the identifier of the key in use, and a "key:" item per identifier holds
 * the key bytes: encrypt follows that pointer, while decrypt goes straight to the key its caller
 * names. Public methods that use the keychain take the mutex and then call the Locked helpers,
 * which must not lock again because the mutex is not recursive. A test key given at construction
 * replaces the key lookup.
 */
#include "identity/ContentCipher.h"

#include <algorithm>

#include "common/Hex.h"
#include "common/UnicodeText.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Sha256.h"

namespace orvane {

namespace status = platform::keychain_status;

namespace {

constexpr size_t kKeySize = 32;

std::string caseText(ContentCipherError::Case c, int32_t keychainStatus) {
    switch (c) {
        case ContentCipherError::Case::keychain:
            return "ContentCipherError.keychain(" + std::to_string(keychainStatus) + ")";
        case ContentCipherError::Case::invalidEnvelope:
            return "ContentCipherError.invalidEnvelope";
        case ContentCipherError::Case::keyUnavailable:
            return "ContentCipherError.keyUnavailable";
    }
    return "ContentCipherError";
}

// Accepts exactly the form keyIdentifier produces; upper-case digits are refused, so one key
// cannot be addressed under two spellings.
bool isKeyIdentifier(std::string_view text) {
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string accountText(const Uuid& account) { return account.lowerString(); }

std::string currentName(const Uuid& account) { return "current:" + accountText(account); }

std::string keyName(const Uuid& account, std::string_view identifier) {
    return "key:" + accountText(account) + ":" + std::string(identifier);
}

// Wipes a key copy when the operation that needed it ends, however it ends.
struct WipeOnExit {
    // A reference, so the guard must be declared after the optional it watches: locals are
    // destroyed in reverse order, and the bytes are then still alive when they are wiped.
    std::optional<Bytes>& bytes;
    ~WipeOnExit() {
        if (bytes) platform::secureWipe(*bytes);
    }
};

}  // namespace

ContentCipherError::ContentCipherError(Case c, int32_t status)
    : std::runtime_error(caseText(c, status)), case_(c), status_(status) {}

ContentCipherError ContentCipherError::keychain(int32_t status) { return ContentCipherError(Case::keychain, status); }

ContentCipher::ContentCipher(platform::Keychain& keychain, std::optional<Bytes> testKeyData)
    : keychain_(keychain), testKeyData_(std::move(testKeyData)) {
    if (testKeyData_ && testKeyData_->size() != kKeySize)
        throw std::invalid_argument("a test content key must be 32 bytes");
}

ContentCipher::~ContentCipher() {
    if (testKeyData_) platform::secureWipe(*testKeyData_);
}

std::string ContentCipher::keyIdentifier(std::span<const uint8_t> key) {
    const platform::Sha256Digest digest = platform::sha256(key);
    return lowerHex(std::span(digest).first(8));
}

// Reading, updating and adding share this query, so an item written here is looked up again under
// the same attributes.
platform::KeychainQuery ContentCipher::itemQuery(const std::string& accountName) const {
    platform::KeychainQuery query;
    query.service = std::string(kService);
    query.account = accountName;
    query.accessGroup = std::string(kAccessGroup);
    query.synchronizable = platform::KeychainSynchronizable::yes;
    return query;
}

std::optional<Bytes> ContentCipher::readItemLocked(const std::string& accountName) {
    platform::KeychainReadResult result = keychain_.copyMatching(itemQuery(accountName));
    if (result.status == status::itemNotFound) return std::nullopt;
    // Success without data is an error too; the exception then carries the success status.
    if (result.status != status::success || !result.data) throw ContentCipherError::keychain(result.status);
    return std::move(result.data);
}

void ContentCipher::writeItemLocked(const Bytes& value, const std::string& accountName) {
    platform::KeychainQuery query = itemQuery(accountName);
    // Update comes first so that an existing item is replaced; only a missing one is added.
    platform::KeychainStatus updated = keychain_.update(query, value);
    if (updated == status::success) return;
    if (updated != status::itemNotFound) throw ContentCipherError::keychain(updated);
    platform::KeychainStatus added = keychain_.add(query, value, platform::KeychainAccessibility::keychainDefault);
    // Another device may have synchronised the same item in between: that counts as stored.
    if (added != status::success && added != status::duplicateItem) throw ContentCipherError::keychain(added);
}

// A missing or malformed pointer or key counts as no key, which lets ensureKey create a new one. A
// keychain failure throws instead, so it is never mistaken for a missing key.
std::optional<Bytes> ContentCipher::currentKeyLocked(const Uuid& account) {
    // Returns a copy, so callers can wipe their result without touching the member.
    if (testKeyData_) return testKeyData_;
    std::optional<Bytes> pointer = readItemLocked(currentName(account));
    if (!pointer) return std::nullopt;
    std::string identifier = toString(*pointer);
    // The identifier becomes part of an item name, so its form is checked before the second
    // lookup.
    if (!isValidUtf8(identifier) || !isKeyIdentifier(identifier)) return std::nullopt;
    std::optional<Bytes> key = readItemLocked(keyName(account, identifier));
    if (!key || key->size() != kKeySize) {
        if (key) platform::secureWipe(*key);
        return std::nullopt;
    }
    return key;
}

void ContentCipher::ensureKey(const Uuid& account) {
    std::lock_guard lock(mutex_);
    if (testKeyData_) return;
    std::optional<Bytes> existing = currentKeyLocked(account);
    WipeOnExit wipeExisting{existing};
    if (existing) return;
    // Held in an optional because WipeOnExit takes one.
    std::optional<Bytes> key = platform::secureRandomBytes(kKeySize);
    WipeOnExit wipeKey{key};
    std::string identifier = keyIdentifier(*key);
    // The key goes in before the pointer. If the second write fails, no pointer names a key that
    // was not stored, and a later call can start again.
    writeItemLocked(*key, keyName(account, identifier));
    writeItemLocked(toBytes(identifier), currentName(account));
}

bool ContentCipher::hasKey(const Uuid& account) {
    std::lock_guard lock(mutex_);
    if (testKeyData_) return true;
    std::optional<Bytes> key = currentKeyLocked(account);
    WipeOnExit wipe{key};
    return key.has_value();
}

ContentCipher::Sealed ContentCipher::encrypt(std::string_view text, const Uuid& account) {
    std::lock_guard lock(mutex_);
    std::optional<Bytes> key = currentKeyLocked(account);
    WipeOnExit wipe{key};
    // The key is checked before the text, so without a key even a text that is not UTF-8 reports
    // keyUnavailable.
    if (!key) throw ContentCipherError::keyUnavailable();
    // Opening checks for UTF-8; sealing anything else would store a text no one can read back.
    if (!isValidUtf8(text)) throw ContentCipherError::invalidEnvelope();
    Bytes box = platform::aesGcmSealCombined(
        *key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The identifier is computed from the key bytes and not read from the pointer, so it fits the
    // test key as well.
    return {base64Encode(box), keyIdentifier(*key)};
}

std::string ContentCipher::decrypt(std::string_view ciphertext, std::string_view identifier, const Uuid& account) {
    std::lock_guard lock(mutex_);
    // The identifier comes from the service: it names a keychain item only in its own form.
    if (!isKeyIdentifier(identifier)) throw ContentCipherError::keyUnavailable();
    // Bypasses the current pointer, so texts sealed under an earlier key still open while its item
    // exists. The test key is taken whatever the identifier, and the next check decides whether it
    // matches.
    std::optional<Bytes> key = testKeyData_ ? testKeyData_ : readItemLocked(keyName(account, identifier));
    WipeOnExit wipe{key};
    // Recomputing the identifier catches an item whose bytes do not belong to its name, before
    // anything is decrypted.
    if (!key || key->size() != kKeySize || keyIdentifier(*key) != identifier)
        throw ContentCipherError::keyUnavailable();
    std::optional<Bytes> box = base64Decode(ciphertext);
    if (!box) throw ContentCipherError::keyUnavailable();
    Bytes plain = platform::aesGcmOpenCombined(*key, *box);
    std::string text = toString(plain);
    // Wiped before the UTF-8 check, whose exception would otherwise skip it. The returned string
    // is a separate copy.
    platform::secureWipe(plain);
    if (!isValidUtf8(text)) throw ContentCipherError::invalidEnvelope();
    return text;
}

void ContentCipher::deleteAllKeys() {
    std::lock_guard lock(mutex_);
    if (testKeyData_) return;
    platform::KeychainQuery query;
    query.service = std::string(kService);
    query.accessGroup = std::string(kAccessGroup);
    // Matches synchronisable and local items alike. No account is set, so pointers and keys of all
    // accounts go together.
    query.synchronizable = platform::KeychainSynchronizable::any;
    platform::KeychainStatus removed = keychain_.remove(query);
    // Finding nothing to remove counts as success, so the call can be repeated.
    if (removed != status::success && removed != status::itemNotFound) throw ContentCipherError::keychain(removed);
}

// Has no wipe guard because the key itself is handed out; wiping this copy is up to the caller.
std::optional<Bytes> ContentCipher::currentKey(const Uuid& account) {
    std::lock_guard lock(mutex_);
    return currentKeyLocked(account);
}

std::optional<Bytes> ContentCipher::readItem(const std::string& accountName) {
    std::lock_guard lock(mutex_);
    return readItemLocked(accountName);
}

void ContentCipher::writeItem(const Bytes& value, const std::string& accountName) {
    std::lock_guard lock(mutex_);
    writeItemLocked(value, accountName);
}

}  // namespace orvane
