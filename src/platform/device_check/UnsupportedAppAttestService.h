#pragma once
// Linux has no app-attestation service: every call fails at once with featureUnsupported, so
// the product's service keeps the installation on the device-key proof.

#include "platform/device_check/AppAttestService.h"

namespace orvane::platform {

class UnsupportedAppAttestService final : public AppAttestService {
public:
    bool isSupported() const override { return false; }
    void generateKey(KeyCompletion completion) override;
    void attestKey(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) override;
    void generateAssertion(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) override;
};

}  // namespace orvane::platform
