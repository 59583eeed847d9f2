/*
 * Declares the adapter that lets a PipelineClient work against the PipelineIdentity interface
 * while an IdentityClient and a ContentCipher do the work. One object thus answers for sessions,
 * account changes, enrollment and content keys, and another implementation of the interface can
 * take its place without a change to the client.
 */
#pragma once
// The service client's view of the application's one IdentityClient and ContentCipher.

#include "identity/ContentCipher.h"
#include "identity/IdentityClient.h"
#include "pipeline/PipelineIdentity.h"

namespace orvane {

// Has no state beyond its two references, so several instances would act on the same sessions and
// keys. It takes no lock; concurrent calls rely on the objects behind it.
class IdentityClientServices final : public PipelineIdentity {
public:
    // Both must outlive this object (the application keeps them for the whole run).
    IdentityClientServices(ContentCipher& contentCipher, IdentityClient& identity)
        : contentCipher_(contentCipher), identity_(identity) {}

    std::string inferenceServiceToken(const CancellationToken& cancellation) override;
    std::string savedServiceToken(const CancellationToken& cancellation) override;
    void invalidateServiceSessions() override;
    void resetInstallationCredentials() override;
    AccountDeletionReceipt deleteAccount() override;
    void resetAfterAccountDeletion() override;
    void deleteAllContentKeys() override;

    std::optional<Uuid> savedAccountID() override;
    bool hasSavedAccount() override;
    SavedEnrollment enableSaved(bool preferImmediatelyAvailable) override;
    SavedEnrollment switchSavedPasskey() override;
    bool isPendingContentKeyAccount(const Uuid& account) override;
    void clearPendingContentKeyAccount(const Uuid& account) override;

    void ensureContentKey(const Uuid& account) override;
    bool hasContentKey(const Uuid& account) override;
    ContentCipher::Sealed encrypt(std::string_view text, const Uuid& account) override;
    std::string decrypt(std::string_view ciphertext, std::string_view keyIdentifier, const Uuid& account) override;

private:
    ContentCipher& contentCipher_;
    IdentityClient& identity_;
};

}  // namespace orvane
