/*
 * Fills buffers with random bytes from OpenSSL's private generator, reporting failure as false or,
 * in the allocating variant, as an exception.
 */
#include "platform/crypto/SecureRandom.h"

#include <climits>

#include <openssl/rand.h>

#include "platform/crypto/CryptoError.h"

namespace orvane::platform {

bool fillSecureRandom(std::span<uint8_t> buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        // RAND_priv_bytes takes an int count, so a larger request is split into pieces of at most
        // INT_MAX bytes.
        size_t chunk = std::min<size_t>(buffer.size() - filled, INT_MAX);
        if (RAND_priv_bytes(buffer.data() + filled, static_cast<int>(chunk)) != 1) return false;
        filled += chunk;
    }
    return true;
}

Bytes secureRandomBytes(size_t count) {
    Bytes bytes(count);
    if (!fillSecureRandom(bytes)) throw CryptoError(CryptoError::Kind::underlyingFailure, "secure random source failed");
    return bytes;
}

}  // namespace orvane::platform
