/*
 * Declares one-shot SHA-256 over bytes or text, with the 32-byte digest returned by value.
 */
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);

}  // namespace orvane::platform
