#pragma once
// Saved over real HTTPS: the loopback test service with its identity and Saved endpoints, and
// installations of the application that each have their own keyring, identity client, content
// cipher and service client. Accounts are set up directly (a registered Saved installation
// linked to the account, the synchronised account item, the account's content key); a second
// installation of the same account receives the synchronised items as the keyring would sync
// them.

#include <memory>
#include <optional>
#include <string>

#include "identity/ContentCipher.h"
#include "identity/IdentityClient.h"
#include "pipeline/IdentityClientServices.h"
#include "pipeline/PipelineClient.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/passkeys/FakePasskeyConsent.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/SavedEndpoints.h"
#include "support/service/TestService.h"

namespace orvane::testing {

struct SavedInstallation {
    SavedInstallation(TestService& service, FakeClock& clock)
        : session(service.makeClientSession()),
          identity(*parseServiceURL(service.baseURL()), session, store, attest, passkeys, clock),
          client(std::make_shared<PipelineClient>(std::make_shared<IdentityClientServices>(cipher, identity),
                                                  PipelineClientSettings{*parseServiceURL(service.baseURL()), "1.4.0",
                                                                         home / "orvane", &clock},
                                                  session)) {}

    // This installation signs into `account`; the first one to do so makes its content key.
    void enrol(TestIdentityService& identityService, const Uuid& account, bool makeKey) {
        identity.registerNewSavedInstallation();
        identityService.linkAccount(store.installationID()->lowerString(), account.lowerString());
        store.writeData(toBytes(account.lowerString()), store.accountIDName, true);
        if (makeKey) cipher.ensureKey(account);
    }

    // The synchronised items of `other` (account id, content keys), as the keyring syncs them.
    void receiveSynchronisedItems(const SavedInstallation& other) {
        for (const auto& item : other.keychain.items())
            if (item.attributes.synchronizable) keychain.insert(item.attributes, item.value);
    }

    InMemoryKeychain keychain;
    platform::UnsupportedAppAttestService attest;
    IdentityKeychainStore store{"production", keychain};
    FakePasskeyConsent consent;
    platform::SoftwarePasskeyAuthenticator passkeys{keychain, consent};
    TemporaryDirectory home;
    std::shared_ptr<HttpSession> session;
    IdentityClient identity;
    ContentCipher cipher{keychain};
    std::shared_ptr<PipelineClient> client;
};

// The service and its endpoints; a test stops the service before the endpoints go.
struct SavedServiceHarness {
    TestService service;
    FakeClock clock;
    TestIdentityService identity{service, clock};
    TestSavedService saved{service, clock, [this](const std::string& token) -> std::optional<std::string> {
                               auto session = identity.sessionForToken(token);
                               if (!session) return std::nullopt;
                               return session->accountId;
                           }};
};

}  // namespace orvane::testing
