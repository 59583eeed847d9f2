#pragma once
#include <cstdint>
#include <span>

namespace orvane::platform {

// Overwrites secret bytes (keys, decrypted text) with zeros in a way the compiler keeps.
void secureWipe(std::span<uint8_t> bytes);

}  // namespace orvane::platform
