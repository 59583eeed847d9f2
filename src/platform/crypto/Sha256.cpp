/*
 * Computes SHA-256 in one call to OpenSSL's EVP layer and throws CryptoError if that fails; the
 * text overload hashes exactly the bytes its view covers.
 */
#include "platform/crypto/Sha256.h"

#include <openssl/evp.h>

#include "platform/crypto/CryptoError.h"

namespace orvane::platform {

Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw CryptoError(CryptoError::Kind::underlyingFailure, "SHA-256 failed");
    return digest;
}

Sha256Digest sha256(std::string_view data) {
    return sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace orvane::platform
