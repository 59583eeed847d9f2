// The account flows on answers of the service's choosing: passkey begin answers, sessions,
// upgrade answers and deletion receipts. The first byte picks the flow; the rest is split at
// NUL bytes into the bodies of the successive 200 answers (then every request gets a 500).
// A flow must end in a result or one of the identity, passkey or transport errors, and what it
// stores must read back.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "identity/IdentityClient.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"

using namespace orvane;

namespace {

const Uuid kAccount = *Uuid::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
const Uuid kInstallation = *Uuid::parse("11111111-2222-4333-8444-555555555555");

class ScriptedSession final : public HttpSession {
public:
    explicit ScriptedSession(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {}
    HttpResponse send(const HttpRequest&) override {
        HttpResponse response;
        if (next_ < bodies_.size()) {
            response.statusCode = 200;
            response.body = bodies_[next_++];
        } else {
            response.statusCode = 500;
        }
        return response;
    }
    void cancelAll() override {}

private:
    std::vector<std::string> bodies_;
    size_t next_ = 0;
};

// Generic-password and key items by class, service, account and tag; enough for these flows.
class MapKeychain final : public platform::Keychain {
public:
    platform::KeychainReadResult copyMatching(const platform::KeychainQuery& query) override {
        auto it = items_.find(key(query));
        if (it == items_.end()) return {platform::keychain_status::itemNotFound, std::nullopt};
        return {platform::keychain_status::success, it->second};
    }
    platform::KeychainStatus update(const platform::KeychainQuery& query, const Bytes& value) override {
        auto it = items_.find(key(query));
        if (it == items_.end()) return platform::keychain_status::itemNotFound;
        it->second = value;
        return platform::keychain_status::success;
    }
    platform::KeychainStatus add(const platform::KeychainQuery& query, const Bytes& value,
                                 platform::KeychainAccessibility) override {
        return items_.emplace(key(query), value).second ? platform::keychain_status::success
                                                        : platform::keychain_status::duplicateItem;
    }
    platform::KeychainStatus remove(const platform::KeychainQuery& query) override {
        return items_.erase(key(query)) ? platform::keychain_status::success : platform::keychain_status::itemNotFound;
    }

private:
    using Key = std::tuple<int, std::string, std::string, Bytes>;
    static Key key(const platform::KeychainQuery& q) {
        return {int(q.itemClass), q.service.value_or(""), q.account.value_or(""), q.applicationTag.value_or(Bytes{})};
    }
    std::map<Key, Bytes> items_;
};

// Attests and asserts at once with fixed bytes; the service under test decides what they are worth.
class InstantAttestService final : public platform::AppAttestService {
public:
    bool isSupported() const override { return true; }
    void generateKey(KeyCompletion completion) override { completion(std::string("a2V5"), nullptr); }
    void attestKey(const std::string&, const Bytes&, DataCompletion completion) override {
        completion(Bytes{1, 2, 3}, nullptr);
    }
    void generateAssertion(const std::string&, const Bytes&, DataCompletion completion) override {
        completion(Bytes{4, 5, 6}, nullptr);
    }
};

class CountingConsent final : public platform::PasskeyConsent {
public:
    void confirm(const platform::PasskeyConsentRequest&) override { ++asked; }
    int asked = 0;
};

std::vector<std::string> splitBodies(std::string_view rest) {
    std::vector<std::string> bodies;
    size_t start = 0;
    while (start <= rest.size() && bodies.size() < 16) {
        size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) end = rest.size();
        bodies.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return bodies;
}

void runFlow(uint8_t flow, IdentityClient& client, const IdentityKeychainStore& store) {
    switch (flow % 9) {
        case 0: client.registerPasskey(); break;
        case 1: client.authenticatePasskey(kAccount, true); break;
        case 2: client.authenticatePasskey(std::nullopt, flow & 0x10); break;
        case 3: client.deleteAccount(); break;
        case 4: (void)client.resumeAccountDeletion(); break;
        case 5: client.upgradeInstallationIntegrity(kInstallation, kAccount); break;
        case 6: client.upgradeInstallationIntegrity(kInstallation, std::nullopt); break;
        case 7: client.enableSaved(true); break;
        case 8: client.switchSavedPasskey(); break;
    }
    (void)store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    MapKeychain keychain;
    MapKeychain passkeyKeychain;
    InstantAttestService attest;
    CountingConsent consent;
    platform::SoftwarePasskeyAuthenticator authenticator{passkeyKeychain, consent};
    IdentityKeychainStore store{"production", keychain};
    // A Saved account and installation are stored (flows with an account need them); odd flow
    // bytes also hold a passkey for the relying party.
    store.writeData(toBytes(kAccount.lowerString()), store.accountIDName, true);
    store.writeData(toBytes(kInstallation.lowerString()), store.installationIDName, false);
    if (data[0] & 0x20)
        (void)authenticator.authorize(
            platform::PasskeyRegistrationRequest{std::string(kRelyingPartyDomain), Bytes{1}, "orvane", Bytes{2}}, false);
    const int askedBefore = consent.asked;

    IdentityClient client{*parseServiceURL("https://api.orvane.app/"),
                          std::make_shared<ScriptedSession>(splitBodies(rest)), store, attest, authenticator};
    try {
        runFlow(data[0], client, store);
    } catch (const IdentityClientError& error) {
        // The relying party is checked before anything is shown.
        if (error.errorCase() == IdentityClientError::Case::unexpectedRelyingParty && consent.asked != askedBefore &&
            data[0] % 9 != 7 && data[0] % 9 != 8)
            std::abort();
    } catch (const platform::PasskeyAuthorizationError&) {
    } catch (const HttpTransportError&) {
    }
    // Whatever was stored reads back.
    try {
        (void)store.savedSession();
        (void)store.inferenceSession();
        (void)store.savedInstallationRegistration();
        (void)store.pendingPasskeyRegistration();
        (void)store.deletionIntents();
        (void)store.savedAccountID();
        (void)store.installationID();
        (void)store.inferenceInstallationID();
        (void)store.pendingContentKeyAccountID();
    } catch (const IdentityClientError&) {
        std::abort();
    }
    return 0;
}
