#pragma once
// The Saved half of the identity services for fakes of tests that never reach Saved: no
// account is stored, so every Saved step fails as it would on a computer without one.

#include <optional>
#include <string>
#include <string_view>

#include "identity/ContentCipher.h"
#include "identity/IdentityClientError.h"
#include "pipeline/PipelineIdentity.h"

namespace orvane::testing {

class NoSavedAccountIdentity : public PipelineIdentity {
public:
    std::optional<Uuid> savedAccountID() override { return std::nullopt; }
    bool hasSavedAccount() override { return false; }
    SavedEnrollment enableSaved(bool) override { throw IdentityClientError::savedAccountRequired(); }
    SavedEnrollment switchSavedPasskey() override { throw IdentityClientError::savedAccountRequired(); }
    bool isPendingContentKeyAccount(const Uuid&) override { return false; }
    void clearPendingContentKeyAccount(const Uuid&) override { throw IdentityClientError::authorizationRejected(); }
    void ensureContentKey(const Uuid&) override { throw ContentCipherError::keyUnavailable(); }
    bool hasContentKey(const Uuid&) override { return false; }
    ContentCipher::Sealed encrypt(std::string_view, const Uuid&) override { throw ContentCipherError::keyUnavailable(); }
    std::string decrypt(std::string_view, std::string_view, const Uuid&) override {
        throw ContentCipherError::keyUnavailable();
    }
};

}  // namespace orvane::testing
