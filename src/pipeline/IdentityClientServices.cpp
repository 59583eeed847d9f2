#include "pipeline/IdentityClientServices.h"

namespace orvane {

std::string IdentityClientServices::inferenceServiceToken(const CancellationToken& cancellation) {
    return identity_.inferenceServiceToken(cancellation);
}

std::string IdentityClientServices::savedServiceToken(const CancellationToken& cancellation) {
    return identity_.savedServiceToken(cancellation);
}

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

}  // namespace orvane
