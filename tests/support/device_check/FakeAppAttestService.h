#pragma once
// An app-attestation service for tests. Keys are P-256 keys held in memory; a key id is the
// standard base64 of the SHA-256 of the key's SubjectPublicKeyInfo. An attestation object is
// the key's SubjectPublicKeyInfo followed by its signature over the client-data hash, an
// assertion is that signature alone, so a test service can check both (verifyAttestation,
// verifyAssertion). Unknown or invalidated keys fail with invalidKey, as the platform does.
//
// Completions run on a thread of the service's own unless answerOnCallingThread is set.
// Outcomes can be scripted per operation: an error code, any error, or neither result nor error.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto/P256PrivateKey.h"
#include "platform/device_check/AppAttestService.h"
#include "platform/device_check/DeviceCheckError.h"

namespace orvane::testing {

class FakeAppAttestService final : public platform::AppAttestService {
public:
    enum class Operation { generateKey, attestKey, generateAssertion };

    struct Call {
        Operation operation;
        std::string keyId;  // empty for generateKey
        Bytes clientDataHash;
    };

    explicit FakeAppAttestService(bool answerOnCallingThread = false);
    ~FakeAppAttestService() override;

    bool isSupported() const override;
    void generateKey(KeyCompletion completion) override;
    void attestKey(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) override;
    void generateAssertion(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) override;

    void setSupported(bool supported);
    // The next call of `operation` fails with this code.
    void failNext(Operation operation, platform::DeviceCheckError::Code code);
    // The next call of `operation` fails with this error.
    void failNextWith(Operation operation, std::exception_ptr error);
    // The next call of `operation` completes with neither a result nor an error.
    void answerNextWithNothing(Operation operation);
    // The next call of `operation` never completes; its completion is dropped unanswered.
    void dropNext(Operation operation);
    // Later attestations and assertions with this key fail with invalidKey.
    void invalidateKey(const std::string& keyId);

    std::vector<Call> calls() const;
    std::vector<std::string> generatedKeyIds() const;

    bool verifyAttestation(const std::string& keyId, const Bytes& clientDataHash, const Bytes& attestationObject) const;
    bool verifyAssertion(const std::string& keyId, const Bytes& clientDataHash, const Bytes& assertion) const;

private:
    struct Scripted {
        enum class Kind { error, nothing, drop } kind;
        std::exception_ptr error;
    };

    std::optional<Scripted> takeScripted(Operation operation);
    void answer(std::function<void()> completion);
    // The checks attestKey and generateAssertion share; `sign` makes the result with the key.
    void answerWithKey(Operation operation, const std::string& keyId, const Bytes& clientDataHash,
                       DataCompletion completion, const std::function<Bytes(const platform::P256PrivateKey&)>& sign);
    std::optional<Bytes> publicKeyOf(const std::string& keyId) const;

    const bool answerOnCallingThread_;
    mutable std::mutex mutex_;
    bool supported_ = true;
    std::map<std::string, platform::P256PrivateKey> keys_;
    std::vector<std::string> generated_;
    std::set<std::string> invalid_;
    std::map<Operation, std::deque<Scripted>> scripted_;
    std::vector<Call> calls_;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::testing
