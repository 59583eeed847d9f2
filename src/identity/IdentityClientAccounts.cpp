// The account flows of IdentityClient: passkey registration and sign-in, Saved enrolment and
// the passkey switch, the integrity upgrade and account deletion.
#include "identity/DeviceProofs.h"
#include "identity/IdentityClient.h"

namespace orvane {

namespace {

// Takes the account's place in the signed proof text when an installation has no account. The
// attestation and the device-key signature must both use it, or they would cover different texts.
constexpr std::string_view kAnonymousAccount = "anonymous";
// Any other status counts as not finished: deleteAccount then runs the protocol or throws, and
// resumeAccountDeletion returns nothing.
constexpr std::string_view kDeletionComplete = "complete";

// Maps an undecodable field of a service reply to invalidResponse, so callers go on only with
// decoded bytes.
Bytes decodedOrInvalid(std::string_view base64Url) {
    std::optional<Bytes> bytes = base64UrlDecode(base64Url);
    if (!bytes) throw IdentityClientError::invalidResponse();
    return std::move(*bytes);
}

// Each flow calls this right after its begin reply, before a passkey is used, a proof made or a
// stored key dropped, so a reply naming another domain leaves those untouched.
void checkRelyingParty(std::string_view relyingPartyIdentifier) {
    if (relyingPartyIdentifier != kRelyingPartyDomain) throw IdentityClientError::unexpectedRelyingParty();
}

bool isCase(const IdentityClientError& error, IdentityClientError::Case c) { return error.errorCase() == c; }

// Tells a refusal of the credentials from every other failure. enableSavedForAccount starts the
// installation over only on a refusal; an error such as serverUnavailable says nothing about the
// credentials and is passed on.
bool isRejection(const IdentityClientError& error) {
    return isCase(error, IdentityClientError::Case::serverRejected) ||
           isCase(error, IdentityClientError::Case::authorizationRejected);
}

}  // namespace

// ---- Passkey registration and authentication ----

IdentitySession IdentityClient::registerPasskey() {
    // An unfinished registration is resent as it was: no begin, no new installation, no dialog.
    if (std::optional<PendingPasskeyRegistration> pending = store_.pendingPasskeyRegistration())
        return finishPasskeyRegistration(*pending);

    // Runs again here even if enableSaved or switchSavedPasskey registered an installation just
    // before falling through to this method.
    registerNewSavedInstallation();
    auto begin = transport_.postBody<RegistrationBegin>("v1/identity/passkey/register/begin", std::nullopt);
    checkRelyingParty(begin.relyingPartyIdentifier);
    Bytes challenge = decodedOrInvalid(begin.challenge);
    Bytes userID = decodedOrInvalid(begin.userId);

    RegistrationCredentialJSON credential =
        passkeys_.platformRegistration(begin.relyingPartyIdentifier, challenge, userID);
    // The proof takes the challenge as the text the service sent, whereas the passkey call above
    // took the decoded bytes. Swapping the two forms would change what is signed.
    InstallationProof proof = makeInstallationProof("passkey-registration", begin.challengeId, begin.challenge,
                                                    begin.accountId, std::nullopt, false);

    // The parsed ID is what the finish reply is compared with later; the request body keeps the
    // service's own spelling of it.
    std::optional<Uuid> accountID = Uuid::parse(begin.accountId);
    if (!accountID) throw IdentityClientError::invalidResponse();
    store_.writeData(toBytes(accountID->lowerString()), store_.pendingContentKeyAccountIDName, false);

    // The complete finish request is encoded here, once. The credential and proof are moved into
    // it and must not be used afterwards.
    PendingPasskeyRegistration pending{
        *accountID, toBytes(encodeIdentityRecord(RegistrationFinish{begin.challengeId, begin.accountId,
                                                                    std::move(credential), std::move(proof)}))};
    // Stored before it is sent: if the finish call fails or the process ends, the next
    // registerPasskey finds the record and resends the same body instead of creating a second
    // passkey.
    store_.writeData(toBytes(encodeIdentityRecord(pending)), store_.pendingPasskeyRegistrationName, false);
    return finishPasskeyRegistration(pending);
}

// Serves both a fresh registration and a resumed one, and posts the stored body unchanged. If the
// call throws, or the reply names another account, nothing of the session is stored and the
// pending record stays for the next attempt.
IdentitySession IdentityClient::finishPasskeyRegistration(const PendingPasskeyRegistration& pending) {
    auto session = transport_.postBody<IdentitySession>("v1/identity/passkey/register/finish", toString(pending.bodyData));
    if (session.accountID != pending.accountID) throw IdentityClientError::invalidResponse();
    storeSavedSession(session);
    // Deleted only once the session is stored. In the other order, an interruption between the two
    // steps would leave neither a session nor a record to resend.
    store_.deleteItem(store_.pendingPasskeyRegistrationName, false);
    setCachedSession(session);
    return session;
}

// Works in two modes. With an account named, the service must list passkeys for it and the final
// session must belong to it. Without one, the passkey chosen decides the account, and an empty
// list from the service is normal.
IdentitySession IdentityClient::authenticatePasskey(std::optional<Uuid> accountID, bool preferImmediatelyAvailable) {
    AuthenticationBeginRequest request;
    if (accountID) request.accountId = accountID->lowerString();
    auto begin = transport_.post<AuthenticationBegin>("v1/identity/passkey/authenticate/begin", request);
    checkRelyingParty(begin.relyingPartyIdentifier);
    // Ends a named sign-in before any passkey dialog. Without a named account the empty list
    // leaves `allowed` unset, which is not the same as passing an empty list.
    if (accountID && begin.allowedCredentialIds.empty()) throw IdentityClientError::noAvailablePasskey();
    Bytes challenge = decodedOrInvalid(begin.challenge);
    std::optional<std::vector<Bytes>> allowed;
    if (!begin.allowedCredentialIds.empty()) {
        allowed.emplace();
        for (const auto& id : begin.allowedCredentialIds) allowed->push_back(decodedOrInvalid(id));
    }

    AuthenticationCredential credential = passkeys_.platformAssertion(begin.relyingPartyIdentifier, challenge,
                                                                      preferImmediatelyAvailable, std::move(allowed));
    // The account in the proof is the user handle returned with the passkey, because without a
    // named account nothing else tells it at this point. The proof can therefore only be made
    // after the assertion.
    InstallationProof proof = makeInstallationProof("passkey-authentication", begin.challengeId, begin.challenge,
                                                    credential.userHandle, std::nullopt, false);
    // Copied now because credential.json is moved into the request below, and the catch block
    // still needs the ID.
    const std::string credentialID = credential.json.id;
    IdentitySession session;
    try {
        session = transport_.post<IdentitySession>(
            "v1/identity/passkey/authenticate/finish",
            AuthenticationFinish{begin.challengeId, std::move(credential.json), std::move(proof)});
    } catch (const IdentityClientError& error) {
        // Offered freely (no account named), the passkey was refused as belonging to no account:
        // the platform forgets it, so the next attempt can create a new one instead. Only that
        // refusal: any other may come from a live account's only passkey on this computer.
        if (!accountID && isUnknownPasskeyRefusal(error)) passkeys_.signalUnknownCredential(credentialID);
        throw;
    }
    // Checked before anything is stored, so a session for a different account cannot replace the
    // saved one.
    if (accountID && session.accountID != *accountID) throw IdentityClientError::authorizationRejected();
    storeSavedSession(session);
    setCachedSession(session);
    return session;
}

// Replaces the installation but keeps the account: the sign-in is tied to accountID and throws if
// it ends in another. The old installation is cleared first, so it is gone even when the
// registration or the sign-in then fails. The sign-in always prefers immediately available
// passkeys, whatever enableSaved was asked for.
IdentitySession IdentityClient::resetInstallationAndReauthenticate(const Uuid& accountID) {
    setCachedSession(std::nullopt);
    store_.clearSavedInstallation();
    registerNewSavedInstallation();
    return authenticatePasskey(accountID, true);
}

// ---- Saved enrolment and passkey switch ----

SavedEnrollment IdentityClient::enableSaved(bool preferImmediatelyAvailable) {
    // switchSavedPasskey writes this marker. It is deleted before the token call, so one marker
    // leads into this branch once, even if that call throws.
    if (hasFreshPasskeyMarker()) {
        store_.deleteItem(store_.freshPasskeyMarkerName, false);
        inferenceServiceToken();
    }
    // With an account already saved, no new account is created: the method below repairs access to
    // this one or throws.
    if (std::optional<Uuid> account = store_.savedAccountID()) return enableSavedForAccount(*account);

    // The token itself is not used. A failure here throws before the saved installation is reset,
    // so the stored state is still whole.
    inferenceServiceToken();
    resetSavedInstallation();
    registerNewSavedInstallation();
    return signInOrCreate(preferImmediatelyAvailable);
}

// Tries the cheapest repair first. A working token ends it at once; a refusal starts the
// installation over; an invalid attested key leads to the upgrade, and a refused upgrade again to
// starting over. For example, a 401 as serverRejected resets the installation, while
// serverUnavailable is rethrown and leaves it alone.
SavedEnrollment IdentityClient::enableSavedForAccount(const Uuid& account) {
    auto reauthenticate = [&] {
        return SavedEnrollment{SavedEnrollment::Kind::existing, resetInstallationAndReauthenticate(account).accountID};
    };
    try {
        // Called only to learn whether the stored installation still gets a token; the value is
        // dropped.
        savedServiceToken();
        return {SavedEnrollment::Kind::existing, account};
    } catch (const IdentityClientError& error) {
        if (isRejection(error)) return reauthenticate();
        if (!isCase(error, IdentityClientError::Case::appAttestKeyInvalid)) throw;
    }
    // The installation wants an attested key it does not have: upgrade it, or start it over.
    try {
        upgradeInstallationIntegrity(savedInstallationID(), account);
        return {SavedEnrollment::Kind::existing, account};
    } catch (const IdentityClientError& error) {
        if (!isRejection(error)) throw;
    }
    return reauthenticate();
}

SavedEnrollment IdentityClient::signInOrCreate(bool preferImmediatelyAvailable) {
    // An unfinished registration is finished first: its passkey signs into nothing until then.
    if (store_.pendingPasskeyRegistration()) return {SavedEnrollment::Kind::created, registerPasskey().accountID};
    // Only noAvailablePasskey leads on to a new account. A refused passkey or a failed connection
    // is rethrown, since creating an account then could leave the user with a second one.
    try {
        return {SavedEnrollment::Kind::existing, authenticatePasskey(std::nullopt, preferImmediatelyAvailable).accountID};
    } catch (const IdentityClientError& error) {
        if (!isCase(error, IdentityClientError::Case::noAvailablePasskey)) throw;
    }
    return {SavedEnrollment::Kind::created, registerPasskey().accountID};
}

// Wipes the saved and inference identities and enrols again, as one step to the caller. The
// snapshot must be taken before the first deletion, because any exception later writes it back and
// is then rethrown.
SavedEnrollment IdentityClient::switchSavedPasskey() {
    const std::vector<SavedIdentityCredentialSnapshot> snapshot = store_.snapshotItems();
    setCachedSession(std::nullopt);
    try {
        // The wipe is inside the guarded part: a half-done wipe is put back like any later failure.
        store_.deleteItem(store_.accountIDName, true);
        // A pending passkey registration is not in this list. If one exists it survives the wipe,
        // and signInOrCreate below finishes it before offering a sign-in.
        for (const std::string* name :
             {&store_.installationIDName, &store_.inferenceInstallationIDName, &store_.savedInstallationRegistrationName,
              &store_.sessionName, &store_.inferenceSessionName, &store_.pendingContentKeyAccountIDName,
              &store_.appAttestKeyIDName, &store_.inferenceAppAttestKeyIDName})
            store_.deleteItem(*name, false);
        store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
        store_.deleteDeviceKey(IdentityKeychainStore::DeviceKey::inference);
        // Written after the wipe and before the first network step; enableSaved reads it and uses
        // it up.
        store_.writeData(Bytes{0x01}, store_.freshPasskeyMarkerName, false);

        inferenceServiceToken();
        registerNewSavedInstallation();
        return signInOrCreate(true);
    } catch (...) {
        try {
            store_.restoreSnapshot(snapshot);
        } catch (...) {
            // The error of the failed step is the one reported.
        }
        // Cleared a second time so that no session cached by the steps above outlives the restored
        // items.
        setCachedSession(std::nullopt);
        throw;
    }
}

// ---- Integrity upgrade ----

std::string IdentityClient::upgradeInstallationIntegrity(const Uuid& installationID, std::optional<Uuid> accountID) {
    // The missing account selects the inference installation, and this flag then decides the key
    // name, the authorization (device-key signature or passkey), the type of the finish reply and
    // where its session is stored.
    const bool inference = !accountID;
    const std::string installation = installationID.lowerString();
    auto begin = transport_.post<IntegrityUpgradeBegin>("v1/identity/installation/upgrade/begin",
                                                       DeviceTokenBeginRequest{installation});
    checkRelyingParty(begin.relyingPartyIdentifier);

    // The attestation below always makes a new key.
    if (appAttestKeyID(inference))
        store_.deleteItem(inference ? store_.inferenceAppAttestKeyIDName : store_.appAttestKeyIDName, false);

    const std::string account = accountID ? accountID->lowerString() : std::string(kAnonymousAccount);
    // For inference the result must hold the AppAttestAttestation alternative, since std::get
    // below throws std::bad_variant_access on any other.
    InstallationProof attestation = attestAppAttestKey("installation-integrity-upgrade", begin.challengeId,
                                                       begin.challenge, account, installationID, inference);

    std::optional<IntegrityUpgradeAuthorization> authorization;
    if (inference) {
        // The device key signs the very text the attestation covers.
        const auto& attested = std::get<InstallationProof::AppAttestAttestation>(attestation.value);
        // Purpose, challenge, account and installation repeat the arguments of the attestation
        // call above. Change one place and the other must follow.
        std::string text = deviceProofText("installation-integrity-upgrade", begin.challengeId, begin.challenge,
                                           kAnonymousAccount, installationID, "appAttestAttestation", attested.keyID);
        platform::P256PrivateKey key = loadOrCreateDeviceKey(true);
        std::string spki = publicKeySPKI(key);
        Bytes signature = signWithDeviceKey(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
        authorization = IntegrityUpgradeAuthorization::deviceKey(spki, base64UrlEncode(signature));
    } else {
        // No list of allowed passkeys is passed, so the account is settled only by the comparison
        // after the finish call.
        Bytes challenge = decodedOrInvalid(begin.challenge);
        AuthenticationCredential credential =
            passkeys_.platformAssertion(begin.relyingPartyIdentifier, challenge, true, std::nullopt);
        authorization = IntegrityUpgradeAuthorization::passkey(std::move(credential.json));
    }

    IntegrityUpgradeFinish finish{begin.challengeId, std::move(attestation), std::move(*authorization)};
    if (inference) {
        auto session = transport_.post<InferenceSession>("v1/identity/installation/upgrade/finish", finish);
        // The installation ID is taken from the reply, not from the argument, and is stored before
        // the session that belongs to it.
        store_.writeData(toBytes(session.installationID.lowerString()), store_.inferenceInstallationIDName, false);
        store_.writeData(toBytes(encodeIdentityRecord(session)), store_.inferenceSessionName, false);
        return session.serviceToken;
    }
    auto session = transport_.post<IdentitySession>("v1/identity/installation/upgrade/finish", finish);
    // A session of another account than the one upgraded is never adopted.
    if (session.accountID != *accountID) throw IdentityClientError::authorizationRejected();
    storeSavedSession(session);
    setCachedSession(session);
    return session.serviceToken;
}

// ---- Account deletion ----

AccountDeletionReceipt IdentityClient::deleteAccount() {
    // Can be repeated after any failure: it first asks whether the operation is already complete,
    // then runs begin, passkey and finish. The stored intent and the saved items are not removed
    // here, even on success.
    std::optional<Uuid> account = store_.savedAccountID();
    if (!account) throw IdentityClientError::savedAccountRequired();
    // An existing intent is reused, so a retry carries the same operation ID and secret. If an
    // earlier finish succeeded but its reply was lost, the receipt request below can still find
    // it.
    const AccountDeletionIntent intent = store_.loadOrCreateDeletionIntent(*account);
    const std::string operationId = intent.operationId.lowerString();

    // An operation that completed earlier ends here, without a token or a passkey.
    try {
        auto receipt = transport_.post<AccountDeletionReceipt>("v1/account/deletion/receipt",
                                                               AccountDeletionReceiptRequest{operationId, intent.receiptSecret});
        if (receipt.status == kDeletionComplete) return receipt;
    } catch (...) {
        // No receipt yet (or none to be had now): run the protocol.
    }

    // The same token authorizes both begin and finish.
    const std::string token = savedServiceToken();
    auto begin = transport_.post<AccountDeletionBegin>(
        "v1/account/deletion/begin", AccountDeletionBeginRequest{operationId, intent.receiptSecret, account->lowerString()},
        token);
    // Both IDs must come back exactly as sent. The comparison is on lowercase text, so the same
    // UUID in capitals is refused too, before the passkey is asked for.
    if (begin.operationId != operationId || begin.accountId != account->lowerString())
        throw IdentityClientError::authorizationRejected();
    checkRelyingParty(begin.relyingPartyIdentifier);
    Bytes challenge = decodedOrInvalid(begin.challenge);
    // Handed over even when empty, unlike in authenticatePasskey, where an empty list becomes no
    // list.
    std::vector<Bytes> allowed;
    for (const auto& id : begin.allowedCredentialIds) allowed.push_back(decodedOrInvalid(id));

    AuthenticationCredential credential =
        passkeys_.platformAssertion(begin.relyingPartyIdentifier, challenge, true, std::move(allowed));
    auto receipt = transport_.post<AccountDeletionReceipt>(
        "v1/account/deletion/finish", AccountDeletionFinish{operationId, begin.challengeId, std::move(credential.json)},
        token);
    // Must come before the loop below: until the service confirms completion, the passkeys may
    // still open the account.
    if (receipt.status != kDeletionComplete) throw IdentityClientError::invalidResponse();
    // The account's passkeys name nothing any more.
    for (const std::string& id : begin.allowedCredentialIds) passkeys_.signalUnknownCredential(id);
    return receipt;
}

// Only reads, and never creates an intent as deleteAccount does. It stays true after a completed
// deletion for as long as the account ID and intent remain stored.
bool IdentityClient::hasPendingAccountDeletion() const {
    std::optional<Uuid> account = store_.savedAccountID();
    return account && store_.deletionIntent(*account).has_value();
}

// Asks for the receipt only, without a token, a passkey or a new deletion. An empty result means
// no saved account, no intent or not yet complete; a failed request throws, whereas deleteAccount
// ignores it at this step.
std::optional<AccountDeletionReceipt> IdentityClient::resumeAccountDeletion() {
    std::optional<Uuid> account = store_.savedAccountID();
    if (!account) return std::nullopt;
    std::optional<AccountDeletionIntent> intent = store_.deletionIntent(*account);
    if (!intent) return std::nullopt;
    auto receipt = transport_.post<AccountDeletionReceipt>(
        "v1/account/deletion/receipt", AccountDeletionReceiptRequest{intent->operationId.lowerString(), intent->receiptSecret});
    if (receipt.status != kDeletionComplete) return std::nullopt;
    return receipt;
}

}  // namespace orvane
