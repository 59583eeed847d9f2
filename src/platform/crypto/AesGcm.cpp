/*
 * Encrypts and decrypts byte spans with AES-256-GCM through OpenSSL's EVP interface. Sealing and
 * opening share one path: check the key and nonce sizes, set up a context and feed it the
 * associated data, run the text through, then finalise. The tag is read after finalising when
 * sealing, but handed over before it when opening. The combined pair wraps this path with a nonce
 * stored in front of the ciphertext. No state outlives a call, and failures detected here leave as
 * CryptoError.
 */
#include "platform/crypto/AesGcm.h"

#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/SecureRandom.h"

namespace orvane::platform {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(CryptoError::Kind kind, const char* what) { throw CryptoError(kind, what); }

void checkSizes(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
    if (key.size() != kAesGcmKeySize) fail(CryptoError::Kind::incorrectParameterSize, "AES-GCM key must be 32 bytes");
    if (nonce.size() != kAesGcmNonceSize)
        fail(CryptoError::Kind::incorrectParameterSize, "AES-GCM nonce must be 12 bytes");
}

// EVP update calls take an int length, so a larger size_t would turn negative or be cut short in
// the cast.
int checkedLength(size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) fail(CryptoError::Kind::incorrectParameterSize, "AES-GCM input too large");
    return static_cast<int>(size);
}

// Associated data has to go in before any text, and the null output pointer is what marks it as
// such. No IV length is set because 12 bytes is OpenSSL's default for GCM. The smart pointer frees
// the context when a later step throws.
CipherContext start(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                    std::span<const uint8_t> associatedData) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) fail(CryptoError::Kind::underlyingFailure, "AES-GCM context allocation failed");
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM initialisation failed");
    int ignored = 0;
    if (!associatedData.empty() &&
        EVP_CipherUpdate(context.get(), nullptr, &ignored, associatedData.data(), checkedLength(associatedData.size())) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM associated data failed");
    return context;
}

}  // namespace

Bytes aesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
                 std::span<const uint8_t> associatedData) {
    checkSizes(key, nonce);
    CipherContext context = start(true, key, nonce, associatedData);
    // Room for text and tag at once: 5 bytes of plaintext give 21, ciphertext in 0 to 4 and tag in
    // 5 to 20.
    Bytes out(plaintext.size() + kAesGcmTagSize);
    int written = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(), checkedLength(plaintext.size())) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM encryption failed");
    int final = 0;
    // GCM doesn't pad, so finalising adds no bytes. The length check keeps the tag's offset,
    // plaintext.size(), right behind the ciphertext.
    if (EVP_EncryptFinal_ex(context.get(), out.data() + written, &final) != 1 ||
        static_cast<size_t>(written + final) != plaintext.size())
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM encryption failed");
    // OpenSSL has the tag ready only once the encryption is finalised.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                            out.data() + plaintext.size()) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM tag failed");
    return out;
}

Bytes aesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                 std::span<const uint8_t> ciphertextAndTag, std::span<const uint8_t> associatedData) {
    checkSizes(key, nonce);
    if (ciphertextAndTag.size() < kAesGcmTagSize)
        fail(CryptoError::Kind::incorrectParameterSize, "AES-GCM input shorter than its tag");
    // The check above keeps this unsigned subtraction from wrapping. An input of exactly 16 bytes
    // is a sealed empty text: length is 0 and only the tag is verified.
    const size_t length = ciphertextAndTag.size() - kAesGcmTagSize;
    CipherContext context = start(false, key, nonce, associatedData);
    Bytes out(length);
    int written = 0;
    if (length > 0 &&
        EVP_DecryptUpdate(context.get(), out.data(), &written, ciphertextAndTag.data(), checkedLength(length)) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM decryption failed");
    // OpenSSL only reads the expected tag here; the const_cast does not let it write.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                            const_cast<uint8_t*>(ciphertextAndTag.data() + length)) != 1)
        fail(CryptoError::Kind::underlyingFailure, "AES-GCM tag failed");
    int final = 0;
    // The tag is compared here, so the bytes already in out are unauthenticated until this
    // succeeds. On a mismatch they are wiped before the throw and don't reach the caller.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + written, &final) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        fail(CryptoError::Kind::authenticationFailure, "AES-GCM authentication failed");
    }
    return out;
}

Bytes aesGcmSealCombined(std::span<const uint8_t> key, std::span<const uint8_t> plaintext) {
    // GCM loses its protection when a nonce repeats under the same key, so each box draws a new
    // one.
    Bytes nonce = secureRandomBytes(kAesGcmNonceSize);
    Bytes sealed = aesGcmSeal(key, nonce, plaintext);
    nonce.insert(nonce.end(), sealed.begin(), sealed.end());
    return nonce;
}

Bytes aesGcmOpenCombined(std::span<const uint8_t> key, std::span<const uint8_t> combined) {
    // first() and subspan() have undefined behaviour past the end of the span, so the size is
    // tested before the split.
    if (combined.size() < kAesGcmNonceSize + kAesGcmTagSize)
        fail(CryptoError::Kind::incorrectParameterSize, "sealed box shorter than nonce and tag");
    return aesGcmOpen(key, combined.first(kAesGcmNonceSize), combined.subspan(kAesGcmNonceSize));
}

}  // namespace orvane::platform
