#pragma once
// A failure reported by the attestation service, with the platform's numeric codes.

#include <stdexcept>
#include <string>

namespace orvane::platform {

class DeviceCheckError : public std::runtime_error {
public:
    enum class Code : int {
        unknownSystemFailure = 0,
        featureUnsupported = 1,
        invalidInput = 2,
        // The key is unknown to the attestation service or no longer valid.
        invalidKey = 3,
        // The attestation server could not be reached; a later attempt may succeed.
        serverUnavailable = 4,
    };

    explicit DeviceCheckError(Code code);

    Code code() const noexcept { return code_; }

private:
    Code code_;
};

}  // namespace orvane::platform
