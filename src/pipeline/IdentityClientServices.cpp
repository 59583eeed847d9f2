#include "pipeline/IdentityClientServices.h"

namespace orvane {

std::string IdentityClientServices::inferenceServiceToken() { return identity_.inferenceServiceToken(); }

std::string IdentityClientServices::savedServiceToken() { return identity_.savedServiceToken(); }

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
