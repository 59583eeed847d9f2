#pragma once
// Client-side encryption of Saved texts. Each Saved account has a 256-bit AES key kept in the
// desktop keyring as a synchronisable item of the shared access group; texts are sealed with
// AES-GCM (fresh 12-byte nonce, no associated data) and travel as the standard base64 of the
// combined box (nonce, ciphertext, 16-byte tag) beside the key's identifier.
//
// Thread-safe: one mutex covers each whole operation.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Base64.h"
#include "common/Uuid.h"
#include "platform/keychain/Keychain.h"

namespace orvane {

class ContentCipherError : public std::runtime_error {
public:
    enum class Case { keychain, invalidEnvelope, keyUnavailable };

    // A keychain read, write or delete failed with this status.
    static ContentCipherError keychain(int32_t status);
    // The box has no combined form, the decrypted bytes are not UTF-8, or a text to seal is not.
    static ContentCipherError invalidEnvelope() { return ContentCipherError(Case::invalidEnvelope, 0); }
    // No usable key for the account or key identifier, or the envelope is not base64.
    static ContentCipherError keyUnavailable() { return ContentCipherError(Case::keyUnavailable, 0); }

    Case errorCase() const noexcept { return case_; }
    int32_t keychainStatus() const noexcept { return status_; }

    friend bool operator==(const ContentCipherError& a, const ContentCipherError& b) {
        return a.case_ == b.case_ && a.status_ == b.status_;
    }

private:
    ContentCipherError(Case c, int32_t status);

    Case case_;
    int32_t status_;
};

class ContentCipher {
public:
    static constexpr std::string_view kService = "com.orvane.saved-content-v2";
    static constexpr std::string_view kAccessGroup = "ABCDE12345.com.orvane.shared";

    struct Sealed {
        std::string ciphertext;     // standard base64 of the combined box
        std::string keyIdentifier;  // 16 lower-case hexadecimal digits
    };

    // With `testKeyData` (exactly 32 bytes, else std::invalid_argument) every operation uses that
    // key and the keychain is never touched. The application passes none.
    explicit ContentCipher(platform::Keychain& keychain, std::optional<Bytes> testKeyData = std::nullopt);
    ~ContentCipher();
    ContentCipher(const ContentCipher&) = delete;
    ContentCipher& operator=(const ContentCipher&) = delete;

    // Makes sure the account has a current key, creating and storing one when it has none.
    void ensureKey(const Uuid& account);
    bool hasKey(const Uuid& account);
    // Fails with keyUnavailable without a current key and with invalidEnvelope when the text is
    // not UTF-8 (it could never be opened again); seal failures of the cryptography layer
    // (platform::CryptoError) pass through.
    Sealed encrypt(std::string_view text, const Uuid& account);
    // Opens with the key named by `keyIdentifier`, current or not. A box shorter than 28 bytes or
    // one that fails authentication (wrong key, altered bytes) throws platform::CryptoError.
    std::string decrypt(std::string_view ciphertext, std::string_view keyIdentifier, const Uuid& account);
    // Removes every content key of every account.
    void deleteAllKeys();
    // The account's current key, or none when the pointer or the key item is missing or unusable.
    std::optional<Bytes> currentKey(const Uuid& account);

    // The raw items of the content-key service (synchronisable, shared access group).
    std::optional<Bytes> readItem(const std::string& accountName);
    void writeItem(const Bytes& value, const std::string& accountName);

    // The first 8 bytes of SHA-256 of the key, as 16 lower-case hexadecimal digits.
    static std::string keyIdentifier(std::span<const uint8_t> key);

private:
    std::optional<Bytes> currentKeyLocked(const Uuid& account);
    std::optional<Bytes> readItemLocked(const std::string& accountName);
    void writeItemLocked(const Bytes& value, const std::string& accountName);
    platform::KeychainQuery itemQuery(const std::string& accountName) const;

    platform::Keychain& keychain_;
    std::optional<Bytes> testKeyData_;
    std::mutex mutex_;
};

}  // namespace orvane
