#pragma once
// What the service client asks of identity and keys. The application hands the client its one
// IdentityClient and ContentCipher (see PipelineClient's constructor); tests may hand a double.
// Every operation runs on the calling thread; failures are thrown as the identity and key
// services throw them (IdentityClientError, ContentCipherError, HttpTransportError), and the
// client decides where they are mapped.

#include <string>

#include "common/Cancellation.h"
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
};

}  // namespace orvane
