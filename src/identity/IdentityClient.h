#pragma once
// The identity service of the system: this computer's installation credentials, the bearer
// tokens of the inference and Saved services, and the account flows.
//
// Thread-safe with blocking operations, called from worker threads. The mutex guards only the
// held Saved session and is never held across a request, a proof or a keychain call, so other
// operations run while one waits for the network. Concurrent token requests are not merged:
// each runs its own flow and the later store wins. Keychain items are the shared state.
//
// Errors: IdentityClientError for the identity cases, HttpTransportError for transport
// failures, both unchanged unless an operation names a recovery, which then runs at most once
// per call.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "common/Clock.h"
#include "common/Uuid.h"
#include "identity/DeviceProofs.h"
#include "identity/IdentityClientError.h"
#include "identity/IdentityConfiguration.h"
#include "identity/IdentityKeychainStore.h"
#include "identity/IdentityTransport.h"
#include "identity/IdentityWireRecords.h"
#include "identity/PasskeyAuthorizationCoordinator.h"
#include "platform/device_check/AppAttestService.h"
#include "platform/http/HttpSession.h"
#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane {

// The outcome of turning Saved on: a new account or an existing one.
struct SavedEnrollment {
    enum class Kind { created, existing };
    Kind kind = Kind::existing;
    Uuid accountID;
    friend bool operator==(const SavedEnrollment&, const SavedEnrollment&) = default;
};

// Whether a session ending at `expiresAtMs` may still be used at `now`: it must end more than
// 30 seconds later, in whole epoch milliseconds.
bool isUsableSession(int64_t expiresAtMs, Date now);

class IdentityClient {
public:
    // The application passes apiBaseURL(), the shared session and a store built from
    // credentialNamespace(). `requestTimeout` is the 30 s of every identity request. The attest
    // service and the passkey authorizer must outlive the client.
    IdentityClient(ServiceBaseURL baseURL, std::shared_ptr<HttpSession> session, IdentityKeychainStore store,
                   platform::AppAttestService& attestService, platform::PasskeyAuthorizer& passkeys,
                   Clock& clock = SystemClock::shared(),
                   std::chrono::milliseconds requestTimeout = IdentityTransport::kTimeout);
    virtual ~IdentityClient() = default;
    IdentityClient(const IdentityClient&) = delete;
    IdentityClient& operator=(const IdentityClient&) = delete;

    const ServiceBaseURL& baseURL() const { return transport_.baseURL(); }
    const std::shared_ptr<HttpSession>& session() const { return transport_.session(); }
    const IdentityKeychainStore& store() const { return store_; }
    // The request routine of every identity and account endpoint.
    const IdentityTransport& transport() const { return transport_; }
    // The bridge to the passkey dialog.
    PasskeyAuthorizationCoordinator& passkeys() { return passkeys_; }

    // The held Saved session (memory only).
    std::optional<IdentitySession> cachedSession() const;
    void setCachedSession(std::optional<IdentitySession> session);

    // ---- Operations ----

    // True exactly when a Saved account identifier is stored.
    virtual bool savedAccountDiffers();
    // Whether the pending content-key account is exactly `accountID`.
    virtual bool isPendingContentKeyAccount(const Uuid& accountID);
    // Discards the inference installation, and the Saved installation too when no Saved account
    // is stored; clears the held Saved session.
    virtual void resetInstallationCredentials();
    // The inference bearer token: the stored session while usable, else a device token or a
    // registration, with the recoveries of a rejected installation. Cancelling `cancellation`
    // ends this call's requests alone (HttpTransportError(cancelled)), as do the other token
    // operations' cancellations.
    virtual std::string inferenceServiceToken(CancellationToken cancellation = {});
    // Makes sure this computer holds a working session for a Saved account: confirms the stored
    // account (with a recovery per kind of rejection), or signs in with a passkey, or creates a
    // new account when no passkey can be offered.
    virtual SavedEnrollment enableSaved(bool preferImmediatelyAvailable);
    // Deletes the stored Saved account under its one stored deletion operation, confirmed with
    // a passkey; returns the "complete" receipt.
    virtual AccountDeletionReceipt deleteAccount();
    // The receipt of the stored account's deletion when it has completed; changes nothing.
    virtual std::optional<AccountDeletionReceipt> resumeAccountDeletion();
    // Whether the stored account has a deletion begun and not yet confirmed; no request.
    bool hasPendingAccountDeletion() const;
    // Forgets this computer's identity and signs in again (or creates an account); every failure
    // after the snapshot puts the snapshot's items back.
    virtual SavedEnrollment switchSavedPasskey();
    // The Saved bearer token of the stored account.
    virtual std::string savedServiceToken(CancellationToken cancellation = {});
    // A device token for the inference installation `installationID`; stores the new session.
    virtual std::string requestInferenceDeviceToken(const Uuid& installationID, CancellationToken cancellation = {});
    // Moves the installation to a new attested key, authorised by its device key (no account:
    // the inference installation) or by a passkey of `accountID`; returns the new session's token.
    virtual std::string upgradeInstallationIntegrity(const Uuid& installationID, std::optional<Uuid> accountID);
    // Creates a new account with a new passkey, or resends a pending registration unchanged.
    virtual IdentitySession registerPasskey();
    virtual IdentitySession finishPasskeyRegistration(const PendingPasskeyRegistration& pending);
    // Signs into `accountID` (any account when absent) with a passkey.
    virtual IdentitySession authenticatePasskey(std::optional<Uuid> accountID, bool preferImmediatelyAvailable);
    // Discards the Saved installation of the stored account, registers a new one and signs in
    // again with an immediately available passkey of `accountID`.
    virtual IdentitySession resetInstallationAndReauthenticate(const Uuid& accountID);
    // Registers the Saved installation (reusing its identifier) and stores its registration.
    virtual void registerNewSavedInstallation();
    // Registers `installationID` with a device-key proof of the kind's key; stores nothing.
    virtual InferenceSession registerInstallation(const Uuid& installationID, bool inference,
                                                  CancellationToken cancellation = {});
    virtual InstallationProof makeInstallationProof(std::string_view purpose, std::string_view challengeId,
                                                    std::string_view challenge, std::string_view account,
                                                    std::optional<Uuid> installation, bool inference);
    virtual InstallationProof attestAppAttestKey(std::string_view purpose, std::string_view challengeId,
                                                 std::string_view challenge, std::string_view account,
                                                 const Uuid& installation, bool inference);

    // Records a newly obtained Saved session in the keychain (not in memory).
    void storeSavedSession(const IdentitySession& session);
    // Discards the Saved installation; refused with authorizationRejected while an account is stored.
    void resetSavedInstallation();
    // Deletes the pending content-key account when it is `accountID`, else authorizationRejected.
    void clearPendingContentKeyAccount(const Uuid& accountID);
    // Deletes every identity credential and writes the fresh-passkey marker.
    void resetAfterAccountDeletion();

    // Device proofs and keys (see DeviceProofs).
    Uuid savedInstallationID();
    bool hasFreshPasskeyMarker();
    std::optional<InstallationIntegrityTier> installationTier(bool inference);
    std::optional<std::string> appAttestKeyID(bool inference);
    platform::P256PrivateKey loadOrCreateDeviceKey(bool inference);
    static std::string publicKeySPKI(const platform::P256PrivateKey& key);
    static Bytes signWithDeviceKey(std::span<const uint8_t> message, const platform::P256PrivateKey& key);

private:
    std::string inferenceServiceToken(bool deviceTokenRecovery, const CancellationToken& cancellation);
    InferenceSession registerInferenceInstallation(Uuid installationID, const CancellationToken& cancellation);
    void storeInferenceSession(const InferenceSession& session);
    void discardInferenceInstallation();
    bool isUsable(int64_t expiresAtMs) const { return isUsableSession(expiresAtMs, clock_.now()); }

    SavedEnrollment enableSavedForAccount(const Uuid& account);
    SavedEnrollment signInOrCreate(bool preferImmediatelyAvailable);

    IdentityKeychainStore store_;
    IdentityTransport transport_;
    DeviceProofs proofs_;
    PasskeyAuthorizationCoordinator passkeys_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::optional<IdentitySession> cachedSession_;
};

}  // namespace orvane
