/*
 * Turns a failure code into an exception whose what() text names the failure and ends with its
 * number, while the code itself is kept for callers to branch on.
 */
#include "platform/device_check/DeviceCheckError.h"

namespace orvane::platform {

namespace {

std::string describe(DeviceCheckError::Code code) {
    switch (code) {
        case DeviceCheckError::Code::unknownSystemFailure:
            return "attestation service: unknown system failure (0)";
        case DeviceCheckError::Code::featureUnsupported:
            return "attestation service: not supported on this computer (1)";
        case DeviceCheckError::Code::invalidInput:
            return "attestation service: invalid input (2)";
        case DeviceCheckError::Code::invalidKey:
            return "attestation service: invalid key (3)";
        case DeviceCheckError::Code::serverUnavailable:
            return "attestation service: server unavailable (4)";
    }
    // Reached only by a value outside the enumerators, which a cast from a raw int can produce: 7
    // gives "attestation service: error 7".
    return "attestation service: error " + std::to_string(static_cast<int>(code));
}

}  // namespace

DeviceCheckError::DeviceCheckError(Code code) : std::runtime_error(describe(code)), code_(code) {}

}  // namespace orvane::platform
