/*
 * Answers key, attestation and assertion requests alike with no result and a featureUnsupported
 * error, ignoring their arguments.
 */
#include "platform/device_check/UnsupportedAppAttestService.h"

#include "platform/device_check/DeviceCheckError.h"

namespace orvane::platform {

namespace {

std::exception_ptr unsupported() {
    return std::make_exception_ptr(DeviceCheckError(DeviceCheckError::Code::featureUnsupported));
}

}  // namespace

// The completion runs on the caller's stack before this returns, and it must not be empty: calling
// an empty std::function throws.
void UnsupportedAppAttestService::generateKey(KeyCompletion completion) { completion(std::nullopt, unsupported()); }

void UnsupportedAppAttestService::attestKey(const std::string&, const Bytes&, DataCompletion completion) {
    completion(std::nullopt, unsupported());
}

void UnsupportedAppAttestService::generateAssertion(const std::string&, const Bytes&, DataCompletion completion) {
    completion(std::nullopt, unsupported());
}

}  // namespace orvane::platform
