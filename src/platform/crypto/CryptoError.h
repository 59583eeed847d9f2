#pragma once
// The failures of the cryptography layer. Callers that pass platform errors through unchanged
// (the content cipher's seal and open) hand these on as they are.

#include <stdexcept>
#include <string>

namespace orvane::platform {

class CryptoError : public std::runtime_error {
public:
    enum class Kind {
        // A key, nonce or sealed box of the wrong size (a box shorter than nonce plus tag).
        incorrectParameterSize,
        // The tag did not match: wrong key or altered bytes.
        authenticationFailure,
        // Bytes that do not hold a key of the expected kind.
        invalidKey,
        // OpenSSL itself failed (allocation, random source, ...).
        underlyingFailure,
    };

    CryptoError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace orvane::platform
