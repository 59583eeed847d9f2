#pragma once
// AES-256-GCM with 96-bit nonces and 128-bit tags. The combined form of a sealed box is
// nonce (12 bytes), ciphertext (as long as the plaintext), tag (16 bytes).

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Base64.h"

namespace orvane::platform {

inline constexpr size_t kAesGcmKeySize = 32;
inline constexpr size_t kAesGcmNonceSize = 12;
inline constexpr size_t kAesGcmTagSize = 16;

// Ciphertext followed by the tag. A key that is not 32 bytes or a nonce that is not 12 bytes
// fails with CryptoError(incorrectParameterSize).
Bytes aesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
                 std::span<const uint8_t> associatedData = {});
// Reverse of aesGcmSeal; a wrong key, nonce, associated data or altered bytes fail with
// CryptoError(authenticationFailure), input shorter than a tag with incorrectParameterSize.
Bytes aesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                 std::span<const uint8_t> ciphertextAndTag, std::span<const uint8_t> associatedData = {});

// Seals under a fresh random nonce and returns the combined box.
Bytes aesGcmSealCombined(std::span<const uint8_t> key, std::span<const uint8_t> plaintext);
// Opens a combined box; fewer than 28 bytes fail with CryptoError(incorrectParameterSize).
Bytes aesGcmOpenCombined(std::span<const uint8_t> key, std::span<const uint8_t> combined);

}  // namespace orvane::platform
