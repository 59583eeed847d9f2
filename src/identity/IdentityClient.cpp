/*
 * Obtains bearer tokens for two installation kinds, inference and Saved, and stores or discards
 * the keychain items behind them. A token request tries stored sessions first, then asks the
 * service for a challenge, proves the installation against it and trades the proof for a session.
 * An installation must be registered with its device key before it can ask for device tokens, and
 * for inference a stored session, even an expired one, is the sign that this has happened.
 * Rejections of an inference installation lead to discarding its identifier, session and keys
 * together and registering a new one. The Saved kind also has a copy of its session in memory,
 * which counts only while it matches the stored account.
 */
#include "identity/IdentityClient.h"

namespace orvane {

namespace {

// The account line of proofs made without an account. Registration signs this value for the Saved
// installation too, because its proof covers the installation and not an account.
constexpr std::string_view kAnonymousAccount = "anonymous";

// Identifiers are stored as the bytes of their lower-case text, the same form that requests and
// proof texts use.
Bytes uuidItem(const Uuid& id) { return toBytes(id.lowerString()); }

bool isOneOf(const IdentityClientError& error, std::initializer_list<IdentityClientError::Case> cases) {
    for (auto c : cases)
        if (error.errorCase() == c) return true;
    return false;
}

}  // namespace

// The comparison is strict: with now at 1,000,000 ms the limit is 1,030,000, so a session ending
// at 1,030,000 is refused and one ending at 1,030,001 is accepted. The margin leaves a returned
// token time to be used.
bool isUsableSession(int64_t expiresAtMs, Date now) {
    return expiresAtMs > epochMilliseconds(now + std::chrono::seconds(30));
}

// proofs_ is given the member store_, not the moved-from parameter, and keeps a reference to it.
// store_ must therefore stay declared before proofs_ in the class, since members are initialised
// in declaration order.
IdentityClient::IdentityClient(ServiceBaseURL baseURL, std::shared_ptr<HttpSession> session, IdentityKeychainStore store,
                               platform::AppAttestService& attestService, platform::PasskeyAuthorizer& passkeys,
                               Clock& clock,
                               std::chrono::milliseconds requestTimeout)
    : store_(std::move(store)),
      transport_(std::move(baseURL), std::move(session), requestTimeout),
      proofs_(store_, attestService),
      passkeys_(passkeys),
      clock_(clock) {}

// Returns a copy taken under the lock, so the caller can inspect it while another thread replaces
// the held session.
std::optional<IdentitySession> IdentityClient::cachedSession() const {
    std::lock_guard lock(mutex_);
    return cachedSession_;
}

void IdentityClient::setCachedSession(std::optional<IdentitySession> session) {
    std::lock_guard lock(mutex_);
    cachedSession_ = std::move(session);
}

// ---- Small account operations ----

bool IdentityClient::savedAccountDiffers() { return store_.savedAccountID().has_value(); }

// With nothing pending the optional is empty and compares unequal to any identifier, so the answer
// is false.
bool IdentityClient::isPendingContentKeyAccount(const Uuid& accountID) {
    return store_.pendingContentKeyAccountID() == accountID;
}

void IdentityClient::clearPendingContentKeyAccount(const Uuid& accountID) {
    // An empty item also differs from accountID, so clearing twice throws the second time instead
    // of passing silently.
    if (store_.pendingContentKeyAccountID() != accountID) throw IdentityClientError::authorizationRejected();
    store_.deleteItem(store_.pendingContentKeyAccountIDName, false);
}

// The account check comes before the first deletion, so a refusal leaves the items as they were.
// The inference session goes too, but the inference identifier and key stay: the next inference
// token call then finds no session and registers that same identifier again.
void IdentityClient::resetSavedInstallation() {
    if (store_.savedAccountID()) throw IdentityClientError::authorizationRejected();
    store_.deleteItem(store_.installationIDName, false);
    store_.deleteItem(store_.savedInstallationRegistrationName, false);
    store_.deleteItem(store_.pendingContentKeyAccountIDName, false);
    store_.deleteItem(store_.inferenceSessionName, false);
    store_.deleteItem(store_.appAttestKeyIDName, false);
    store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
}

void IdentityClient::resetInstallationCredentials() {
    setCachedSession(std::nullopt);
    // The check keeps resetSavedInstallation from throwing when an account is stored; in that case
    // the inference installation is still discarded below.
    if (!store_.savedAccountID()) resetSavedInstallation();
    discardInferenceInstallation();
}

// Identifier, session, attestation key id and device key go together, so the next registration
// starts with a new identifier and a new key and nothing tied to the rejected installation is
// reused.
void IdentityClient::discardInferenceInstallation() {
    store_.deleteItem(store_.inferenceInstallationIDName, false);
    store_.deleteItem(store_.inferenceSessionName, false);
    store_.deleteItem(store_.inferenceAppAttestKeyIDName, false);
    store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::inference);
}

void IdentityClient::resetAfterAccountDeletion() {
    // The account identifier is deleted with true because storeSavedSession writes it with true;
    // the items in the loop take false.
    store_.deleteItem(store_.accountIDName, true);
    for (const std::string* name :
         {&store_.installationIDName, &store_.inferenceInstallationIDName, &store_.savedInstallationRegistrationName,
          &store_.sessionName, &store_.inferenceSessionName, &store_.deletionIntentName,
          &store_.pendingPasskeyRegistrationName, &store_.pendingContentKeyAccountIDName, &store_.appAttestKeyIDName,
          &store_.inferenceAppAttestKeyIDName})
        store_.deleteItem(*name, false);
    store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::inference);
    // Written after the deletions, and removed again by storeSavedSession once a new Saved session
    // is recorded.
    store_.writeData(Bytes{0x01}, store_.freshPasskeyMarkerName, false);
}

// ---- Inference session ----

std::string IdentityClient::inferenceServiceToken(CancellationToken cancellation) {
    return inferenceServiceToken(true, cancellation);
}

// deviceTokenRecovery is true on the outer call and false on the one made after a discard, which
// limits the recursion to one level.
std::string IdentityClient::inferenceServiceToken(bool deviceTokenRecovery, const CancellationToken& cancellation) {
    // Never held in memory: every call starts from the keychain.
    if (auto stored = store_.inferenceSession(); stored && isUsable(stored->expiresAtMs)) return stored->serviceToken;

    // A new identifier is stored at once, before any request.
    Uuid installationID = store_.loadOrCreateInferenceInstallationID();

    // A session found here is one that failed the usability check above, yet it shows that the
    // installation was registered, so a device token is enough. Without one the identifier may be
    // new to the service and has to be registered.
    if (store_.inferenceSession()) {
        try {
            return requestInferenceDeviceToken(installationID, cancellation);
        } catch (const IdentityClientError& error) {
            using C = IdentityClientError::Case;
            // Only a refused installation or an invalid attestation key justifies throwing the
            // credentials away. Other errors, such as a server fault, leave them in place for a
            // later call.
            if (!deviceTokenRecovery || !isOneOf(error, {C::authorizationRejected, C::appAttestKeyInvalid})) throw;
        }
        // The installation was rejected: start over with a new one, once.
        discardInferenceInstallation();
        // The discard removed the stored session, so this call normally creates a new identifier
        // and takes the registration path.
        return inferenceServiceToken(false, cancellation);
    }

    InferenceSession session = registerInferenceInstallation(installationID, cancellation);
    storeInferenceSession(session);
    return session.serviceToken;
}

InferenceSession IdentityClient::registerInferenceInstallation(Uuid installationID,
                                                              const CancellationToken& cancellation) {
    try {
        return registerInstallation(installationID, true, cancellation);
    } catch (const IdentityClientError& error) {
        // Narrower than the recovery for the Saved installation, which also retries on
        // serverRejected. A failure of the second registration below reaches the caller.
        if (error.errorCase() != IdentityClientError::Case::authorizationRejected) throw;
    }
    discardInferenceInstallation();
    installationID = store_.loadOrCreateInferenceInstallationID();
    return registerInstallation(installationID, true, cancellation);
}

// Stores the identifier named in the session, not the one that was requested, so the two items
// agree with each other.
void IdentityClient::storeInferenceSession(const InferenceSession& session) {
    store_.writeData(uuidItem(session.installationID), store_.inferenceInstallationIDName, false);
    store_.writeData(toBytes(encodeIdentityRecord(session)), store_.inferenceSessionName, false);
}

std::string IdentityClient::requestInferenceDeviceToken(const Uuid& installationID, CancellationToken cancellation) {
    const std::string installation = installationID.lowerString();
    auto begin = transport_.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{installation},
                                                   std::nullopt, cancellation);
    // The proof signs the challenge just received, so each attempt needs its own begin request.
    // Passing installationID matters: without it the proof would be made for the Saved
    // installation.
    InstallationProof proof = makeInstallationProof("device-token", begin.challengeId, begin.challenge,
                                                    kAnonymousAccount, installationID, true);
    auto session = transport_.post<InferenceSession>(
        "v1/identity/device/token", DeviceTokenFinishRequest{installation, begin.challengeId, std::move(proof)},
        std::nullopt, cancellation);
    storeInferenceSession(session);
    return session.serviceToken;
}

// ---- Registration ----

InferenceSession IdentityClient::registerInstallation(const Uuid& installationID, bool inference,
                                                      CancellationToken cancellation) {
    const std::string installation = installationID.lowerString();
    auto begin = transport_.post<DeviceTokenBegin>("v1/identity/installation/register/begin",
                                                   DeviceTokenBeginRequest{installation}, std::nullopt, cancellation);
    // Registration always proves with the device key, whatever tier the installation may get.
    platform::P256PrivateKey key = loadOrCreateDeviceKey(inference);
    // The same key text goes into the signed proof text and into the submitted proof, so both must
    // come from this one value. The key is loaded only after the begin request succeeds, so a
    // failed begin creates none.
    std::string spki = publicKeySPKI(key);
    std::string text = deviceProofText("installation-registration", begin.challengeId, begin.challenge,
                                       kAnonymousAccount, installationID, "deviceKey", spki);
    // The span views text without copying it, so text must stay alive and unchanged until the
    // signature is made.
    Bytes signature = signWithDeviceKey(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
    return transport_.post<InferenceSession>(
        "v1/identity/installation/register/finish",
        InstallationRegistrationFinish{begin.challengeId,
                                       InstallationProof::deviceKey(installation, spki, base64UrlEncode(signature))},
        std::nullopt, cancellation);
}

void IdentityClient::registerNewSavedInstallation() {
    // Stores nothing until registration succeeds. The registration record written here lasts until
    // storeSavedSession deletes it.
    auto attempt = [this](const Uuid& installationID) {
        InferenceSession session = registerInstallation(installationID, false);
        store_.writeData(uuidItem(session.installationID), store_.installationIDName, false);
        store_.writeData(toBytes(encodeIdentityRecord(session)), store_.savedInstallationRegistrationName, false);
    };
    try {
        attempt(savedInstallationID());
        return;
    } catch (const IdentityClientError& error) {
        using C = IdentityClientError::Case;
        if (!isOneOf(error, {C::serverRejected, C::authorizationRejected})) throw;
    }
    // Refused while a Saved account is stored (authorizationRejected, nothing deleted).
    resetSavedInstallation();
    // The reset deleted the identifier, so savedInstallationID creates a new one here. A second
    // failure is passed on.
    attempt(savedInstallationID());
}

// ---- Saved session ----

std::string IdentityClient::savedServiceToken(CancellationToken cancellation) {
    std::optional<Uuid> account = store_.savedAccountID();
    if (!account) throw IdentityClientError::savedAccountRequired();

    // An expired held session is not an error: control falls through to the keychain, which may
    // hold a newer one.
    if (std::optional<IdentitySession> held = cachedSession()) {
        // A session of another account must not be served for the stored one, so both copies are
        // dropped and the call fails. A later call can then request a new session.
        if (held->accountID != *account) {
            setCachedSession(std::nullopt);
            store_.deleteItem(store_.sessionName, false);
            throw IdentityClientError::authorizationRejected();
        }
        if (isUsable(held->expiresAtMs)) return held->serviceToken;
    }

    if (std::optional<IdentitySession> stored = store_.savedSession()) {
        if (stored->accountID != *account) {
            store_.deleteItem(store_.sessionName, false);
            throw IdentityClientError::authorizationRejected();
        }
        if (isUsable(stored->expiresAtMs)) {
            setCachedSession(stored);
            return stored->serviceToken;
        }
    }

    // Reads the identifier without creating one, unlike savedInstallationID, because a newly made
    // identifier would not be registered and could not obtain a token.
    std::optional<Uuid> installationID = store_.installationID();
    if (!installationID) throw IdentityClientError::savedAccountRequired();
    const std::string installation = installationID->lowerString();
    auto begin = transport_.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{installation},
                                                   std::nullopt, cancellation);
    InstallationProof proof = makeInstallationProof("device-token", begin.challengeId, begin.challenge,
                                                    account->lowerString(), installationID, false);
    auto session = transport_.post<IdentitySession>(
        "v1/identity/device/token", DeviceTokenFinishRequest{installation, begin.challengeId, std::move(proof)},
        std::nullopt, cancellation);
    // The keychain is written before memory, so the held session is one that has already been
    // recorded.
    storeSavedSession(session);
    setCachedSession(session);
    return session.serviceToken;
}

// The installation's separate registration record and the fresh-passkey marker are deleted only
// after the account, installation and session are written, since the session now takes their
// place.
void IdentityClient::storeSavedSession(const IdentitySession& session) {
    store_.writeData(uuidItem(session.accountID), store_.accountIDName, true);
    store_.writeData(uuidItem(session.installationID), store_.installationIDName, false);
    store_.writeData(toBytes(encodeIdentityRecord(session)), store_.sessionName, false);
    store_.deleteItem(store_.savedInstallationRegistrationName, false);
    store_.deleteItem(store_.freshPasskeyMarkerName, false);
}

// ---- Device proofs ----

InstallationProof IdentityClient::makeInstallationProof(std::string_view purpose, std::string_view challengeId,
                                                        std::string_view challenge, std::string_view account,
                                                        std::optional<Uuid> installation, bool inference) {
    // The token flows above call this virtual method instead of proofs_ directly, so an override
    // also changes the proofs they send.
    return proofs_.makeInstallationProof(purpose, challengeId, challenge, account, installation, inference);
}

InstallationProof IdentityClient::attestAppAttestKey(std::string_view purpose, std::string_view challengeId,
                                                     std::string_view challenge, std::string_view account,
                                                     const Uuid& installation, bool inference) {
    return proofs_.attestAppAttestKey(purpose, challengeId, challenge, account, installation, inference);
}

Uuid IdentityClient::savedInstallationID() { return store_.savedInstallationID(); }

bool IdentityClient::hasFreshPasskeyMarker() { return store_.hasFreshPasskeyMarker(); }

std::optional<InstallationIntegrityTier> IdentityClient::installationTier(bool inference) {
    return proofs_.installationTier(inference);
}

std::optional<std::string> IdentityClient::appAttestKeyID(bool inference) { return proofs_.appAttestKeyID(inference); }

platform::P256PrivateKey IdentityClient::loadOrCreateDeviceKey(bool inference) {
    return proofs_.loadOrCreateDeviceKey(inference);
}

std::string IdentityClient::publicKeySPKI(const platform::P256PrivateKey& key) { return DeviceProofs::publicKeySPKI(key); }

Bytes IdentityClient::signWithDeviceKey(std::span<const uint8_t> message, const platform::P256PrivateKey& key) {
    return DeviceProofs::signWithDeviceKey(message, key);
}

}  // namespace orvane
