#pragma once
// Identity services for the client's tests: they hand out tokens, record each call and throw
// whatever the test scripts. Concurrent requests may ask for tokens at once; the test reads
// `calls` and sets the script while no request runs.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "identity/IdentityClientError.h"
#include "pipeline/PipelineIdentity.h"

namespace orvane::testing {

class FakePipelineIdentity : public PipelineIdentity {
public:
    std::string inferenceToken = "inference-token";
    std::string savedToken = "saved-token";
    // When set, the named step throws it.
    std::function<void(const std::string& step)> failure;
    std::vector<std::string> calls;
    AccountDeletionReceipt receipt;

    std::string inferenceServiceToken(const CancellationToken& = {}) override {
        step("inferenceServiceToken");
        return inferenceToken;
    }
    std::string savedServiceToken(const CancellationToken& = {}) override {
        step("savedServiceToken");
        return savedToken;
    }
    void invalidateServiceSessions() override { step("invalidateServiceSessions"); }
    void resetInstallationCredentials() override { step("resetInstallationCredentials"); }
    AccountDeletionReceipt deleteAccount() override {
        step("deleteAccount");
        return receipt;
    }
    void resetAfterAccountDeletion() override { step("resetAfterAccountDeletion"); }
    void deleteAllContentKeys() override { step("deleteAllContentKeys"); }

private:
    void step(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            calls.push_back(name);
        }
        if (failure) failure(name);
    }

    std::mutex mutex_;
};

}  // namespace orvane::testing
