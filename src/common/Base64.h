#pragma once
// Standard base64 (RFC 4648, padded) and the base64url form of the identity records:
// standard base64 with "+" -> "-", "/" -> "_" and every "=" removed; read back by the reverse
// replacements, padding to a multiple of 4 and strict decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

using Bytes = std::vector<uint8_t>;

std::string base64Encode(const uint8_t* data, size_t size);
std::string base64Encode(const Bytes& data);
std::string base64Encode(std::string_view data);
// Strict: only the standard alphabet, correct padding, length a multiple of 4, zero unused bits.
std::optional<Bytes> base64Decode(std::string_view text);

std::string base64UrlEncode(const Bytes& data);
std::string base64UrlEncode(std::string_view data);
std::optional<Bytes> base64UrlDecode(std::string_view text);

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace orvane
