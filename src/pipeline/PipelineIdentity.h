#pragma once
// What the service client asks of identity and keys. The application hands the client its one
// IdentityClient and ContentCipher (see PipelineClient's constructor); tests may hand a double.
// Every operation runs on the calling thread; failures are thrown as the identity and key
// services throw them (IdentityClientError, ContentCipherError, HttpTransportError), and the
// client decides where they are mapped.

#include <optional>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "common/Uuid.h"
#include "identity/ContentCipher.h"
#include "identity/IdentityClient.h"
#include "identity/IdentityWireRecords.h"

namespace orvane {

class PipelineIdentity {
public:
    virtual ~PipelineIdentity() = default;

    // The bearer token of the inference service (may register an installation or renew a
    // session). Cancelling `cancellation` ends the requests of this call alone.
    virtual std::string inferenceServiceToken(const CancellationToken& cancellation) = 0;
    // The bearer token of the Saved service; no Saved account: savedAccountRequired.
    virtual std::string savedServiceToken(const CancellationToken& cancellation) = 0;
    // Forgets the cached Saved session, then deletes the stored Saved and inference sessions,
    // in this order; the first failure stops the rest.
    virtual void invalidateServiceSessions() = 0;
    // Forgets the inference installation (and the Saved installation when no Saved account is stored).
    virtual void resetInstallationCredentials() = 0;
    virtual AccountDeletionReceipt deleteAccount() = 0;
    // Forgets the cached Saved session, then deletes every identity item and both device keys
    // and marks the next Saved activation for a fresh passkey.
    virtual void resetAfterAccountDeletion() = 0;
    // Every Saved content key, synchronised copies included (ContentCipherError on failure).
    virtual void deleteAllContentKeys() = 0;

    // ---- The Saved account ----

    // The stored Saved account; a stored value that is not a UUID fails (keychain -26275).
    virtual std::optional<Uuid> savedAccountID() = 0;
    virtual bool hasSavedAccount() = 0;
    // Obtains a Saved session for the stored account, signs in with a passkey, or registers one.
    virtual SavedEnrollment enableSaved(bool preferImmediatelyAvailable) = 0;
    // Lets the user pick or create another passkey; the old identity is restored on failure.
    virtual SavedEnrollment switchSavedPasskey() = 0;
    // Whether passkey registration on this computer left the content-key marker for `account`.
    virtual bool isPendingContentKeyAccount(const Uuid& account) = 0;
    // Removes that marker; none for `account`: authorizationRejected.
    virtual void clearPendingContentKeyAccount(const Uuid& account) = 0;

    // ---- Saved content keys (ContentCipherError on failure) ----

    // The account's current key exists afterwards (created when it had none).
    virtual void ensureContentKey(const Uuid& account) = 0;
    virtual bool hasContentKey(const Uuid& account) = 0;
    // Seals with the account's current key; never creates one.
    virtual ContentCipher::Sealed encrypt(std::string_view text, const Uuid& account) = 0;
    // Opens with the key named by `keyIdentifier`; a box that fails authentication throws the
    // cryptography layer's own error.
    virtual std::string decrypt(std::string_view ciphertext, std::string_view keyIdentifier, const Uuid& account) = 0;
};

}  // namespace orvane
