#pragma once
#include <cstdint>
#include <span>

#include "common/Base64.h"

namespace orvane::platform {

// Fills the buffer from OpenSSL's private DRBG (seeded from the kernel). False when the
// generator failed; the buffer content is then unspecified and must not be used.
[[nodiscard]] bool fillSecureRandom(std::span<uint8_t> buffer);

// `count` random bytes; throws CryptoError(underlyingFailure) when the generator fails.
Bytes secureRandomBytes(size_t count);

}  // namespace orvane::platform
