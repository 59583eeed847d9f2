#pragma once
// Identity services for the service client's and the processor's tests: they hand out tokens,
// keep a Saved account and its content keys (a real cipher over an in-memory keychain, so
// keys are created, found and missing as on a computer), record each call and throw whatever
// the test scripts. Concurrent requests may ask for tokens at once; the test reads `calls`
// and sets the script while no request runs, or through the hooks.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identity/ContentCipher.h"
#include "identity/IdentityClientError.h"
#include "pipeline/PipelineIdentity.h"
#include "support/keychain/InMemoryKeychain.h"

namespace orvane::testing {

class FakePipelineIdentity : public PipelineIdentity {
public:
    std::string inferenceToken = "inference-token";
    std::string savedToken = "saved-token";
    // When set, the named step throws it.
    std::function<void(const std::string& step)> failure;
    std::vector<std::string> calls;
    AccountDeletionReceipt receipt;

    // The stored Saved account, the marker of passkey registration, and what the passkey
    // flows enrol.
    std::optional<Uuid> savedAccount;
    std::optional<Uuid> pendingContentKeyAccount;
    SavedEnrollment enrollment;

    // The content keys of every account, as the synchronised keyring holds them.
    InMemoryKeychain keychain;
    ContentCipher cipher{keychain};

    // A Saved account with its content key, as an enrolled computer has it.
    Uuid enrolAccount(Uuid account = Uuid::random()) {
        savedAccount = account;
        cipher.ensureKey(account);
        return account;
    }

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

    std::optional<Uuid> savedAccountID() override {
        step("savedAccountID");
        return savedAccount;
    }
    bool hasSavedAccount() override {
        step("hasSavedAccount");
        return savedAccount.has_value();
    }
    SavedEnrollment enableSaved(bool preferImmediatelyAvailable) override {
        step(preferImmediatelyAvailable ? "enableSaved(immediate)" : "enableSaved");
        return enrollment;
    }
    SavedEnrollment switchSavedPasskey() override {
        step("switchSavedPasskey");
        savedAccount = enrollment.accountID;
        return enrollment;
    }
    bool isPendingContentKeyAccount(const Uuid& account) override {
        step("isPendingContentKeyAccount");
        return pendingContentKeyAccount == account;
    }
    void clearPendingContentKeyAccount(const Uuid& account) override {
        step("clearPendingContentKeyAccount");
        if (pendingContentKeyAccount != account) throw IdentityClientError::authorizationRejected();
        pendingContentKeyAccount.reset();
    }
    void ensureContentKey(const Uuid& account) override {
        step("ensureContentKey");
        cipher.ensureKey(account);
    }
    bool hasContentKey(const Uuid& account) override {
        step("hasContentKey");
        return cipher.hasKey(account);
    }
    ContentCipher::Sealed encrypt(std::string_view text, const Uuid& account) override {
        step("encrypt");
        return cipher.encrypt(text, account);
    }
    std::string decrypt(std::string_view ciphertext, std::string_view keyIdentifier, const Uuid& account) override {
        step("decrypt");
        if (onDecrypt) onDecrypt();
        return cipher.decrypt(ciphertext, keyIdentifier, account);
    }
    // Runs inside every decryption (a test holds a refresh there).
    std::function<void()> onDecrypt;

    // The calls so far, without the token and account reads every request makes.
    std::vector<std::string> keyCalls() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& call : calls)
            if (call != "savedServiceToken" && call != "inferenceServiceToken" && call != "savedAccountID")
                result.push_back(call);
        return result;
    }

private:
    void step(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            calls.push_back(name);
        }
        if (failure) failure(name);
    }

    mutable std::mutex mutex_;
};

}  // namespace orvane::testing
