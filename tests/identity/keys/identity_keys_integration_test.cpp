// The identity keychain store, device keys and content keys against a real Secret Service
// (gnome-keyring on a private D-Bus session started by the test).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "identity/ContentCipher.h"
#include "identity/DeviceProofs.h"
#include "identity/IdentityClientError.h"
#include "identity/IdentityKeychainStore.h"
#include "support/common/CaughtError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/device_check/FakeAppAttestService.h"
#include "support/keychain/PrivateSecretService.h"

using namespace orvane;
using orvane::testing::caught;
using orvane::testing::PrivateSecretServiceEnvironment;
namespace status = platform::keychain_status;

namespace {

// This initializer runs during static initialization, before any test starts, so the private
// service is registered in time for the whole run. GoogleTest takes ownership of the environment
// object and deletes it; the pointer is kept only to give the call a place to run.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

const Uuid kAccount = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// The raw keychain and the store share one keyring, so a test can plant or inspect items behind
// the store's back and then check what the store makes of them.
class IdentityKeysOnSecretService : public ::testing::Test {
protected:
    // Every test starts from a keyring without identity items, device keys or content keys.
    void SetUp() override {
        // The results of these removals are ignored on purpose, because on a fresh keyring there
        // is nothing to remove. The query asks for any synchronizable value so that both the
        // synchronizable and the device-only copies go.
        for (const char* service : {"com.orvane.identity-v1", "com.orvane.identity-v1.development",
                                    "com.orvane.saved-content-v2"}) {
            platform::KeychainQuery every;
            every.service = service;
            every.synchronizable = platform::KeychainSynchronizable::any;
            keychain.remove(every);
        }
        // Device keys are items of class key, so the service queries above do not cover them. This
        // query names no other attribute and therefore clears the keys as a whole.
        platform::KeychainQuery keys;
        keys.itemClass = platform::KeychainItemClass::key;
        keychain.remove(keys);
    }

    // Must stay declared before the store: members are initialized in declaration order, and the
    // store is built from this keychain.
    platform::SecretServiceKeychain keychain;
    IdentityKeychainStore store{"production", keychain};
};

}  // namespace

TEST_F(IdentityKeysOnSecretService, StoreKeepsItemsWithTheirAttributes) {
    store.writeData(toBytes(kAccount.lowerString()), store.accountIDName, true);
    // SetUp left no installation id, so the first call has to create and save one; the second must
    // then return the saved value instead of making another.
    Uuid installation = store.savedInstallationID();
    EXPECT_EQ(store.savedInstallationID(), installation);
    EXPECT_EQ(store.savedAccountID(), kAccount);
    // The account id was written with the flag set to true. A read with false must miss it, which
    // shows that the flag is part of an item's identity and not just a hint.
    EXPECT_FALSE(store.readData(store.accountIDName, false));

    IdentitySession session{kAccount, installation, "token", 1'900'000'000'000, InstallationIntegrityTier::deviceKey};
    store.writeData(toBytes(encodeIdentityRecord(session)), store.sessionName, false);
    // The second write goes to a name that already exists and must replace the item: the session
    // read back carries "renewed", not "token".
    session.serviceToken = "renewed";
    store.writeData(toBytes(encodeIdentityRecord(session)), store.sessionName, false);
    EXPECT_EQ(store.savedSession(), session);

    // A second, device-only copy of the account id in the shared group goes with the delete.
    platform::KeychainQuery localCopy;
    // Added directly through the keychain with the store's own service, name and shared group, but
    // device-only. The two copies now differ only in attributes, and a delete that matched just
    // the synchronizable one would leave this one behind.
    localCopy.service = store.service;
    localCopy.account = store.accountIDName;
    localCopy.accessGroup = std::string(IdentityKeychainStore::kSharedAccessGroup);
    ASSERT_EQ(keychain.add(localCopy, toBytes("x"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::success);
    store.deleteItem(store.accountIDName, true);
    EXPECT_FALSE(store.savedAccountID());
    EXPECT_EQ(keychain.copyMatching(localCopy).status, status::itemNotFound);
    // Deleting an item that is already gone counts as success, so callers can repeat a delete.
    EXPECT_NO_THROW(store.deleteItem(store.accountIDName, true));

    // Same keyring, other environment name: the development store must see neither the
    // installation id nor the session that production saved.
    IdentityKeychainStore development("development", keychain);
    EXPECT_FALSE(development.installationID());
    EXPECT_FALSE(development.savedSession());
    EXPECT_EQ(store.installationID(), installation);

    // An empty array is a valid record with no intents, while an object is not a list and must
    // surface as an error instead of reading as "no intents".
    store.writeData(toBytes("[]"), store.deletionIntentName, false);
    EXPECT_TRUE(store.deletionIntents().empty());
    store.writeData(toBytes("{}"), store.deletionIntentName, false);
    EXPECT_EQ(caught<IdentityClientError>([&] { store.deletionIntents(); }), IdentityClientError::keychain(-26275));
}

TEST_F(IdentityKeysOnSecretService, DeviceKeysOutliveTheObjectsThatMadeThem) {
    orvane::testing::FakeAppAttestService attest;
    Uuid installation = Uuid::random();
    std::string spki;
    {
        // The block destroys the first proofs object before the second is made, so the key can
        // only come back from the keyring, not from memory.
        DeviceProofs proofs(store, attest);
        auto proof = proofs.makeInstallationProof("installation-registration", "c", "x", "anonymous", installation, false);
        spki = std::get<InstallationProof::DeviceKey>(proof.value).publicKeySPKI;
    }
    // As after a restart: a new store and new proofs find the same key in the keyring.
    platform::SecretServiceKeychain otherKeychain;
    IdentityKeychainStore reopened("production", otherKeychain);
    DeviceProofs proofs(reopened, attest);
    auto proof = proofs.makeInstallationProof("device-token", "c2", "y", "anonymous", installation, false);
    const auto& deviceKey = std::get<InstallationProof::DeviceKey>(proof.value);
    EXPECT_EQ(deviceKey.publicKeySPKI, spki);
    // The signed text is rebuilt from the same arguments as the proof, plus the key kind and the
    // public key itself. A difference in any of them would make the verification fail, so this
    // pins the text format as well as the signature.
    std::string text = deviceProofText("device-token", "c2", "y", "anonymous", installation, "deviceKey", spki);
    EXPECT_TRUE(platform::verifyP256Sha256Signature(*base64UrlDecode(spki), toBytes(text),
                                                    *base64UrlDecode(deviceKey.signature)));

    // With the last argument true the proof uses a separate key, so its public key must differ
    // from the saved one.
    auto inference = proofs.makeInstallationProof("device-token", "c", "x", "anonymous", installation, true);
    EXPECT_NE(std::get<InstallationProof::DeviceKey>(inference.value).publicKeySPKI, spki);

    // Only the saved key is deleted. The next proof with false gets a new key, while the proof
    // with true still returns the key it had before, so deleting one leaves the other alone.
    reopened.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    auto renewed = proofs.makeInstallationProof("device-token", "c", "x", "anonymous", installation, false);
    EXPECT_NE(std::get<InstallationProof::DeviceKey>(renewed.value).publicKeySPKI, spki);
    EXPECT_EQ(std::get<InstallationProof::DeviceKey>(
                  proofs.makeInstallationProof("device-token", "c", "x", "anonymous", installation, true).value)
                  .publicKeySPKI,
              std::get<InstallationProof::DeviceKey>(inference.value).publicKeySPKI);
}

TEST_F(IdentityKeysOnSecretService, ContentKeysRoundTripThroughTheKeyring) {
    ContentCipher::Sealed sealed;
    {
        ContentCipher cipher(keychain);
        cipher.ensureKey(kAccount);
        sealed = cipher.encrypt("Saved text", kAccount);
    }
    // A second cipher over the same keyring has no state from the first. Decryption needs the
    // ciphertext, the key identifier and the account together.
    ContentCipher reopened(keychain);
    EXPECT_TRUE(reopened.hasKey(kAccount));
    EXPECT_EQ(reopened.decrypt(sealed.ciphertext, sealed.keyIdentifier, kAccount), "Saved text");

    // An identity item beside the content keys serves as a control: deleteAllKeys must remove the
    // content keys without touching it.
    store.writeData(toBytes("keep"), store.installationIDName, false);
    reopened.deleteAllKeys();
    EXPECT_FALSE(reopened.hasKey(kAccount));
    EXPECT_EQ(caught<ContentCipherError>([&] { reopened.decrypt(sealed.ciphertext, sealed.keyIdentifier, kAccount); }),
              ContentCipherError::keyUnavailable());
    EXPECT_EQ(store.readData(store.installationIDName, false), toBytes("keep"));
}

TEST_F(IdentityKeysOnSecretService, LockedKeyringIsAKeychainStatusNotAnAbsence) {
    store.writeData(toBytes(kAccount.lowerString()), store.installationIDName, false);
    ContentCipher cipher(keychain);
    cipher.ensureKey(kAccount);

    PrivateSecretServiceEnvironment::service().lockDefaultKeyring();
    EXPECT_EQ(caught<IdentityClientError>([&] { store.installationID(); }),
              IdentityClientError::keychain(status::interactionNotAllowed));
    // This call creates an id when none is saved, so reading a lock as absence would replace the
    // installation's identity. It has to report the lock instead.
    EXPECT_EQ(caught<IdentityClientError>([&] { store.savedInstallationID(); }),
              IdentityClientError::keychain(status::interactionNotAllowed));
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.hasKey(kAccount); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
    // Has to precede the final reads. The EXPECT checks above do not end the test when they fail,
    // so the keyring is unlocked for later tests in that case too.
    PrivateSecretServiceEnvironment::service().unlockDefaultKeyring();

    EXPECT_EQ(store.installationID(), kAccount);
    EXPECT_TRUE(cipher.hasKey(kAccount));
}

// A keyring locked since its daemon started (a log-in that did not unlock it) shows its items
// only with hashed attributes; they must still read as there and locked, never as absent, and
// no delete may report success while removing nothing.
TEST_F(IdentityKeysOnSecretService, KeyringLockedSinceItsDaemonStartedIsAKeychainStatusNotAnAbsence) {
    store.writeData(toBytes(kAccount.lowerString()), store.installationIDName, false);
    ContentCipher cipher(keychain);
    cipher.ensureKey(kAccount);

    PrivateSecretServiceEnvironment::service().restartKeyringDaemonLocked();
    // A shared_ptr runs its deleter even for a null pointer, so this acts as a scope guard: the
    // keyring is unlocked if the test leaves early, and later tests do not inherit a locked one.
    std::shared_ptr<void> unlockAtEnd(nullptr,
                                      [](void*) { PrivateSecretServiceEnvironment::service().unlockDefaultKeyring(); });
    const auto locked = IdentityClientError::keychain(status::interactionNotAllowed);
    EXPECT_EQ(caught<IdentityClientError>([&] { store.installationID(); }), locked);
    EXPECT_EQ(caught<IdentityClientError>([&] { store.writeData(toBytes("other"), store.installationIDName, false); }),
              locked);
    EXPECT_EQ(caught<IdentityClientError>([&] { store.deleteItem(store.installationIDName, false); }), locked);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.hasKey(kAccount); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.deleteAllKeys(); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
    // Runs the guard's deleter now, because the checks below need an unlocked keyring.
    unlockAtEnd.reset();

    // The original values are still there, so the refused write and the refused deletes changed
    // nothing.
    EXPECT_EQ(store.installationID(), kAccount);
    EXPECT_TRUE(cipher.hasKey(kAccount));
}
