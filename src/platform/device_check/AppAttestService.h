#pragma once
// The app-attestation service: hardware-backed keys whose attestations and assertions the
// product's service trusts most. Each call answers once through its completion, possibly on a
// thread of the service's own, with a result, an error (usually a DeviceCheckError) or, in the
// platform's odd case, neither.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/Base64.h"

namespace orvane::platform {

class AppAttestService {
public:
    using KeyCompletion = std::function<void(std::optional<std::string> keyId, std::exception_ptr error)>;
    using DataCompletion = std::function<void(std::optional<Bytes> data, std::exception_ptr error)>;

    virtual ~AppAttestService() = default;

    virtual bool isSupported() const = 0;
    // A new key; its identifier is standard base64 text.
    virtual void generateKey(KeyCompletion completion) = 0;
    // The attestation object of a key over a 32-byte client-data hash.
    virtual void attestKey(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) = 0;
    // An assertion by an attested key over a 32-byte client-data hash.
    virtual void generateAssertion(const std::string& keyId, const Bytes& clientDataHash,
                                   DataCompletion completion) = 0;
};

}  // namespace orvane::platform
