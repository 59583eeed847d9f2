/*
 * Zeroes a byte span through OPENSSL_cleanse and leaves an empty span alone.
 */
#include "platform/crypto/SecureWipe.h"

#include <openssl/crypto.h>

namespace orvane::platform {

void secureWipe(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace orvane::platform
