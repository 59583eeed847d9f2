/*
 * Adapts the identity interface used by the service client to two objects it only refers to:
 * token, account and enrollment calls go on to identity_, content-key and cipher calls to
 * contentCipher_. Results and exceptions pass through untouched, so turning identity failures into
 * the client's own errors is left to the caller. Two calls do more than forward, and both start by
 * dropping the session cached in identity_.
 */
#include "pipeline/IdentityClientServices.h"

namespace orvane {

std::string IdentityClientServices::inferenceServiceToken(const CancellationToken& cancellation) {
    return identity_.inferenceServiceToken(cancellation);
}

std::string IdentityClientServices::savedServiceToken(const CancellationToken& cancellation) {
    return identity_.savedServiceToken(cancellation);
}

// The cached session goes first, then the two stored ones. Clearing the store alone would leave a
// session cached in identity_. If the first deletion throws, the second is not tried, but the
// cached session is already gone.
void IdentityClientServices::invalidateServiceSessions() {
    identity_.setCachedSession(std::nullopt);
    const IdentityKeychainStore& store = identity_.store();
    store.deleteItem(store.sessionName, false);
    store.deleteItem(store.inferenceSessionName, false);
}

void IdentityClientServices::resetInstallationCredentials() { identity_.resetInstallationCredentials(); }

AccountDeletionReceipt IdentityClientServices::deleteAccount() { return identity_.deleteAccount(); }

void IdentityClientServices::resetAfterAccountDeletion() {
    identity_.setCachedSession(std::nullopt);
    identity_.resetAfterAccountDeletion();
}

void IdentityClientServices::deleteAllContentKeys() { contentCipher_.deleteAllKeys(); }

// Goes straight to the store, so the cached session plays no part in the answer.
std::optional<Uuid> IdentityClientServices::savedAccountID() { return identity_.store().savedAccountID(); }

bool IdentityClientServices::hasSavedAccount() { return identity_.savedAccountDiffers(); }

SavedEnrollment IdentityClientServices::enableSaved(bool preferImmediatelyAvailable) {
    return identity_.enableSaved(preferImmediatelyAvailable);
}

SavedEnrollment IdentityClientServices::switchSavedPasskey() { return identity_.switchSavedPasskey(); }

bool IdentityClientServices::isPendingContentKeyAccount(const Uuid& account) {
    return identity_.isPendingContentKeyAccount(account);
}

void IdentityClientServices::clearPendingContentKeyAccount(const Uuid& account) {
    identity_.clearPendingContentKeyAccount(account);
}

void IdentityClientServices::ensureContentKey(const Uuid& account) { contentCipher_.ensureKey(account); }

bool IdentityClientServices::hasContentKey(const Uuid& account) { return contentCipher_.hasKey(account); }

ContentCipher::Sealed IdentityClientServices::encrypt(std::string_view text, const Uuid& account) {
    return contentCipher_.encrypt(text, account);
}

std::string IdentityClientServices::decrypt(std::string_view ciphertext, std::string_view keyIdentifier,
                                            const Uuid& account) {
    return contentCipher_.decrypt(ciphertext, keyIdentifier, account);
}

}  // namespace orvane
