/*
 * Exercises the identity keychain store against an in-memory keychain, so that no real device
 * keychain is touched. Tests write through the store or put items straight into the fake, then
 * read back through the store's typed getters or look at the fake's raw items and recorded calls.
 * Failures are injected by queuing a status for the next operation of one kind, and the thrown
 * error is compared as a value. The later tests cover identifiers that are created on first use,
 * snapshots with their restore, and clearing a saved installation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "identity/IdentityClientError.h"
#include "identity/IdentityKeychainStore.h"
#include "support/keychain/InMemoryKeychain.h"

using namespace orvane;
using orvane::testing::InMemoryKeychain;
using Op = InMemoryKeychain::Operation;
namespace status = platform::keychain_status;

namespace {

// Turns a throw into a value, so one comparison checks both that an error came and which one it
// was. With no throw it returns nullopt, which equals no expected error and so fails the check.
// Exceptions of other types pass through and fail the test in GoogleTest.
std::optional<IdentityClientError> caught(const std::function<void()>& action) {
    try {
        action();
    } catch (const IdentityClientError& error) {
        return error;
    }
    return std::nullopt;
}

// The single error expected when an item is present but its bytes cannot be turned into the typed
// value. It differs from absence, which the getters report as an empty result.
const IdentityClientError kUndecodable = IdentityClientError::keychain(-26275);

// GoogleTest builds a new fixture for each test, so every TEST_F begins with an empty keychain and
// its own store.
class IdentityKeychainStoreTest : public ::testing::Test {
protected:
    // Looks at the fake's raw items rather than asking the store, so attributes such as
    // accessibility can be checked too. It matches on the account name alone and returns a copy of
    // the first hit; service and the synchronizable flag are ignored, so it suits tests holding
    // one item per name.
    std::optional<InMemoryKeychain::Item> find(const std::string& account) const {
        for (const auto& item : keychain.items())
            if (item.attributes.account == account) return item;
        return std::nullopt;
    }

    // Declared before the store because members are built in declaration order and the store is
    // constructed with this object.
    InMemoryKeychain keychain;
    IdentityKeychainStore store{"production", keychain};
};

}  // namespace

// These strings locate items already stored, so a changed name would make existing data
// unreachable. Production uses the bare service and tags, while development gets the suffix
// ".development".
TEST(IdentityKeychainStoreNames, FollowTheCredentialNamespace) {
    InMemoryKeychain keychain;
    struct Case {
        std::string credentialNamespace, service, savedTag, inferenceTag;
    };
    const Case cases[] = {
        {"production", "com.orvane.identity-v1", "com.orvane.identity-device-key-v1",
         "com.orvane.identity-inference-device-key-v1"},
        {"development", "com.orvane.identity-v1.development", "com.orvane.identity-device-key-v1.development",
         "com.orvane.identity-inference-device-key-v1.development"},
    };
    for (const auto& c : cases) {
        IdentityKeychainStore store(c.credentialNamespace, keychain);
        EXPECT_EQ(store.service, c.service);
        EXPECT_EQ(store.savedDeviceKeyTag, toBytes(c.savedTag));
        EXPECT_EQ(store.inferenceDeviceKeyTag, toBytes(c.inferenceTag));
        // Item names are the same in both namespaces; only the service and the key tags keep the
        // two apart.
        const std::vector<std::string> names = {
            store.accountIDName,          store.installationIDName,         store.inferenceInstallationIDName,
            store.savedInstallationRegistrationName, store.sessionName,    store.inferenceSessionName,
            store.freshPasskeyMarkerName, store.pendingPasskeyRegistrationName, store.pendingContentKeyAccountIDName,
            store.deletionIntentName,     store.appAttestKeyIDName,         store.inferenceAppAttestKeyIDName};
        EXPECT_EQ(names, (std::vector<std::string>{"saved-account-id", "installation-id", "inference-installation-id",
                                                   "saved-installation-registration", "saved-service-session",
                                                   "inference-service-session", "fresh-passkey-after-deletion",
                                                   "pending-passkey-registration", "pending-content-key-account-id",
                                                   "account-deletion-intent", "app-attest-key-id",
                                                   "inference-app-attest-key-id"}));
    }
}

// Both stores share one keychain and use the same account name, so the service is the only thing
// that separates their items.
TEST(IdentityKeychainStoreNames, DevelopmentAndProductionItemsNeverMix) {
    InMemoryKeychain keychain;
    IdentityKeychainStore production("production", keychain);
    IdentityKeychainStore development("development", keychain);
    production.writeData(toBytes("p"), "installation-id", false);
    EXPECT_FALSE(development.readData("installation-id", false));
    development.writeData(toBytes("d"), "installation-id", false);
    // Deleting the development item must leave the production item of the same name in place,
    // which the next check reads back as "p".
    development.deleteItem("installation-id", false);
    EXPECT_EQ(production.readData("installation-id", false), toBytes("p"));
    // With the development item gone, whatever remains has to carry the production service.
    for (const auto& item : keychain.items()) EXPECT_EQ(item.attributes.service, "com.orvane.identity-v1");
}

// A second write to the same name replaces the value instead of adding another item or failing as
// a duplicate. One item is device-only and the other synchronisable, so both kinds of write are
// covered.
TEST_F(IdentityKeychainStoreTest, WritesAddOnceThenReplace) {
    store.writeData(toBytes("one"), store.sessionName, false);
    store.writeData(toBytes("two"), store.sessionName, false);
    store.writeData(toBytes("account"), store.accountIDName, true);
    store.writeData(toBytes("account 2"), store.accountIDName, true);
    // Four writes to two names leave two items. ASSERT stops here, since the detailed checks below
    // make no sense with another count.
    ASSERT_EQ(keychain.items().size(), 2u);

    auto session = find("saved-service-session");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->value, toBytes("two"));
    EXPECT_FALSE(session->attributes.synchronizable);
    // Device-only items carry no access group, whereas the synchronisable account id below is
    // placed in the shared one.
    EXPECT_FALSE(session->attributes.accessGroup);
    EXPECT_EQ(session->attributes.accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    auto account = find("saved-account-id");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->value, toBytes("account 2"));
    EXPECT_TRUE(account->attributes.synchronizable);
    EXPECT_EQ(account->attributes.accessGroup, "ABCDE12345.com.orvane.shared");
    EXPECT_EQ(account->attributes.accessibility, platform::KeychainAccessibility::keychainDefault);

    // The synchronisable item is not seen by a device-only read, and the other way round.
    EXPECT_FALSE(store.readData(store.accountIDName, false));
    EXPECT_FALSE(store.readData(store.sessionName, true));
}

// On an empty keychain the typed getters return an empty value, the intent list is empty, and
// deletes succeed quietly. Callers can therefore delete without first checking that the item
// exists.
TEST_F(IdentityKeychainStoreTest, AbsenceIsNeverAnError) {
    EXPECT_FALSE(store.readData(store.sessionName, false));
    EXPECT_FALSE(store.readData(store.accountIDName, true));
    EXPECT_NO_THROW(store.deleteItem(store.sessionName, false));
    EXPECT_NO_THROW(store.deleteItem(store.accountIDName, true));
    EXPECT_NO_THROW(store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved));
    EXPECT_FALSE(store.savedAccountID());
    EXPECT_FALSE(store.savedSession());
    EXPECT_FALSE(store.inferenceSession());
    EXPECT_FALSE(store.savedInstallationRegistration());
    EXPECT_FALSE(store.pendingPasskeyRegistration());
    EXPECT_FALSE(store.pendingContentKeyAccountID());
    EXPECT_TRUE(store.deletionIntents().empty());
    EXPECT_FALSE(store.hasFreshPasskeyMarker());
}

// Deleting with the synchronisable flag set must remove both forms of the account id; a
// device-only copy left behind would outlive the deletion.
TEST_F(IdentityKeychainStoreTest, DeletingTheAccountIdRemovesSynchronisedAndDeviceOnlyCopies) {
    store.writeData(toBytes("a"), store.accountIDName, true);
    // Built by hand and inserted directly into the fake, because writing through the store with
    // the flag set yields the synchronisable form. The synchronizable field is left at its default
    // here.
    platform::KeychainItemAttributes localCopy;
    localCopy.service = store.service;
    localCopy.account = store.accountIDName;
    localCopy.accessGroup = std::string(IdentityKeychainStore::kSharedAccessGroup);
    keychain.insert(localCopy, toBytes("b"));
    store.writeData(toBytes("i"), store.installationIDName, false);

    store.deleteItem(store.accountIDName, true);
    // Three items went in and one is left: both account id copies are gone and the unrelated
    // installation id survives.
    ASSERT_EQ(keychain.items().size(), 1u);
    EXPECT_EQ(keychain.items()[0].attributes.account, "installation-id");
}

// Any status other than "not found" must surface as a keychain error carrying that same code. The
// first write gives the read and update rows an item to act on.
TEST_F(IdentityKeychainStoreTest, KeychainStatusesBecomeKeychainErrors) {
    store.writeData(toBytes("v"), store.sessionName, false);
    struct Case {
        std::string name;
        Op operation;
        platform::KeychainStatus status;
        std::function<void()> action;
        int32_t expected;
    };
    // Each row queues one status for one operation and names the call that should run into it. The
    // second row covers a lookup that claims success but yields no data: this is an error with
    // code 0, not an absent item.
    const Case cases[] = {
        {"read locked", Op::copyMatching, status::interactionNotAllowed,
         [&] { store.readData(store.sessionName, false); }, status::interactionNotAllowed},
        {"read without data", Op::copyMatching, status::success, [&] { store.readData(store.sessionName, false); }, 0},
        {"typed read", Op::copyMatching, status::notAvailable, [&] { store.savedSession(); }, status::notAvailable},
        {"update refused", Op::update, status::interactionNotAllowed,
         [&] { store.writeData(toBytes("w"), store.sessionName, false); }, status::interactionNotAllowed},
        {"add refused", Op::add, status::notAvailable,
         [&] { store.writeData(toBytes("w"), store.inferenceSessionName, false); }, status::notAvailable},
        {"add meets a duplicate", Op::add, status::duplicateItem,
         [&] { store.writeData(toBytes("w"), store.inferenceSessionName, false); }, status::duplicateItem},
        {"delete refused", Op::remove, status::interactionNotAllowed,
         [&] { store.deleteItem(store.sessionName, false); }, status::interactionNotAllowed},
        {"key delete refused", Op::remove, status::notAvailable,
         [&] { store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::inference); }, status::notAvailable},
        {"marker read", Op::copyMatching, status::interactionNotAllowed, [&] { store.hasFreshPasskeyMarker(); },
         status::interactionNotAllowed},
    };
    // Rows share one keychain and their order matters. The add rows write the inference session,
    // which does not exist yet, so the update finds nothing and the add is reached. Because "add
    // refused" stores nothing, the duplicate row after it reaches the add as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain.failNext(c.operation, c.status);
        EXPECT_EQ(caught(c.action), IdentityClientError::keychain(c.expected));
    }
    // A refused update is reported as it is; no add is tried behind it.
    keychain.clearCalls();
    keychain.failNext(Op::update, status::interactionNotAllowed);
    caught([&] { store.writeData(toBytes("w"), store.sessionName, false); });
    // One recorded call means the update alone ran; an add is attempted only after the update
    // finds no item.
    EXPECT_EQ(keychain.calls().size(), 1u);
    // The value is still the "v" from the start, so neither the refused updates nor the refused
    // delete altered the item.
    EXPECT_EQ(store.readData(store.sessionName, false), toBytes("v"));
}

// Stored identifiers may be in either letter case and compare equal once parsed, but the text must
// be exactly the 36-character hyphenated form. A trailing line feed or surrounding JSON quotes are
// enough to reject it.
TEST_F(IdentityKeychainStoreTest, UuidItemsReadEitherCaseAndRejectEverythingElse) {
    struct Case {
        std::string name;
        Bytes stored;
        std::optional<std::string> expected;  // none: undecodable
    };
    const Case cases[] = {
        {"lower case", toBytes("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {"upper case", toBytes("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {"empty", Bytes{}, std::nullopt},
        {"trailing line feed", toBytes("3f2504e0-4f89-11d3-9a0c-0305e82c3301\n"), std::nullopt},
        {"no hyphens", toBytes("3f2504e04f8911d39a0c0305e82c3301"), std::nullopt},
        {"not UTF-8", Bytes{0xC3, 0x28}, std::nullopt},
        {"JSON string", toBytes("\"3f2504e0-4f89-11d3-9a0c-0305e82c3301\""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same bytes go into a device-only item and a synchronisable one, so both getters are
        // held to one parsing rule. Each pass overwrites the items of the previous case.
        store.writeData(c.stored, store.inferenceInstallationIDName, false);
        store.writeData(c.stored, store.accountIDName, true);
        if (c.expected) {
            EXPECT_EQ(store.inferenceInstallationID()->upperString(), *c.expected);
            EXPECT_EQ(store.savedAccountID()->upperString(), *c.expected);
        } else {
            EXPECT_EQ(caught([&] { store.inferenceInstallationID(); }), kUndecodable);
            EXPECT_EQ(caught([&] { store.savedAccountID(); }), kUndecodable);
            // Load-or-create may create only when the item is absent. If unreadable bytes counted
            // as absent, a new identifier would overwrite them and the old one would be lost.
            EXPECT_EQ(caught([&] { store.loadOrCreateInferenceInstallationID(); }), kUndecodable);
            // The unreadable item stays as it was.
            EXPECT_EQ(store.readData(store.inferenceInstallationIDName, false), c.stored);
        }
    }
}

// Records written by the encoder must come back equal through the typed getters, and malformed
// ones must be reported as undecodable rather than as missing.
TEST_F(IdentityKeychainStoreTest, JsonItemsDecodeWithTheWireRules) {
    IdentitySession session{*Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
                            *Uuid::parse("8b1e2c3d-0000-4000-8000-00000000000a"), "token", 1'800'000'000'000,
                            InstallationIntegrityTier::deviceKey};
    store.writeData(toBytes(encodeIdentityRecord(session)), store.sessionName, false);
    EXPECT_EQ(store.savedSession(), session);

    // Lower-case identifiers from the service read the same.
    store.writeData(toBytes(R"({"installationId":"8b1e2c3d-0000-4000-8000-00000000000a","serviceToken":"t",)"
                            R"("expiresAtMs":5,"scope":"inference","accountId":null})"),
                    store.inferenceSessionName, false);
    // The stored JSON has accountId set to null and no integrityTier at all. Both forms read as an
    // absent value, not as an error.
    auto inference = store.inferenceSession();
    ASSERT_TRUE(inference);
    EXPECT_FALSE(inference->accountID);
    EXPECT_FALSE(inference->integrityTier);

    // Deletion intents are stored as a JSON array even when there is just one; a bare object is
    // rejected in the table below.
    std::vector<AccountDeletionIntent> intents = {
        {*Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), *Uuid::parse("8b1e2c3d-0000-4000-8000-00000000000a"),
         "c2VjcmV0"}};
    store.writeData(toBytes(encodeIdentityRecord(intents)), store.deletionIntentName, false);
    EXPECT_EQ(store.deletionIntents(), intents);

    // The request body is held as raw bytes that happen to be JSON, so the round trip must return
    // those bytes unchanged.
    PendingPasskeyRegistration pending{*Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
                                       toBytes(R"({"challengeId":"c"})")};
    store.writeData(toBytes(encodeIdentityRecord(pending)), store.pendingPasskeyRegistrationName, false);
    EXPECT_EQ(store.pendingPasskeyRegistration(), pending);

    struct Case {
        std::string name, item, stored;
        std::function<void()> read;
    };
    // Each row is stored under the name its getter reads. An unknown tier is an error, unlike a
    // missing tier in the inference session above, and an empty item counts as present but
    // undecodable, not as absent.
    const Case broken[] = {
        {"intent object instead of array", store.deletionIntentName,
         R"({"accountID":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","operationId":"8b1e2c3d-0000-4000-8000-00000000000a","receiptSecret":"s"})",
         [&] { store.deletionIntents(); }},
        {"session with unknown tier", store.sessionName,
         R"({"accountId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","installationId":"8b1e2c3d-0000-4000-8000-00000000000a","serviceToken":"t","expiresAtMs":1,"integrityTier":"secureEnclave"})",
         [&] { store.savedSession(); }},
        {"session missing its token", store.sessionName,
         R"({"accountId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","installationId":"8b1e2c3d-0000-4000-8000-00000000000a","expiresAtMs":1})",
         [&] { store.savedSession(); }},
        {"registration without scope", store.savedInstallationRegistrationName,
         R"({"installationId":"8b1e2c3d-0000-4000-8000-00000000000a","serviceToken":"t","expiresAtMs":1})",
         [&] { store.savedInstallationRegistration(); }},
        {"pending registration body not base64", store.pendingPasskeyRegistrationName,
         R"({"accountID":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","bodyData":"%%%"})",
         [&] { store.pendingPasskeyRegistration(); }},
        {"truncated JSON", store.inferenceSessionName, R"({"installationId":)", [&] { store.inferenceSession(); }},
        {"not UTF-8", store.inferenceSessionName, "{\"scope\":\"\xFF\"}", [&] { store.inferenceSession(); }},
        {"empty", store.sessionName, "", [&] { store.savedSession(); }},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        store.writeData(toBytes(c.stored), c.item, false);
        EXPECT_EQ(caught(c.read), kUndecodable);
        // A failed decode must not delete or rewrite the item, so the stored bytes are still there
        // to read.
        EXPECT_EQ(store.readData(c.item, false), toBytes(c.stored));
    }
}

// Keys are found by application tag instead of account name, and deleting one must spare the other
// key of the same namespace and the keys of the other namespace.
TEST_F(IdentityKeychainStoreTest, DeviceKeysAreDeletedOneAtATime) {
    // Adds a key directly to the fake. ASSERT_EQ needs a function returning void and leaves only
    // this lambda, so a failed add is recorded but the test body carries on.
    auto addKey = [&](const Bytes& tag) {
        platform::KeychainQuery query;
        query.itemClass = platform::KeychainItemClass::key;
        query.applicationTag = tag;
        ASSERT_EQ(keychain.add(query, toBytes("key"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
                  status::success);
    };
    addKey(store.savedDeviceKeyTag);
    addKey(store.inferenceDeviceKeyTag);
    IdentityKeychainStore development("development", keychain);
    // The production tag is a prefix of this one, so the test also shows that the delete matches
    // the whole tag and not just its beginning.
    addKey(development.savedDeviceKeyTag);

    store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    std::set<Bytes> left;
    for (const auto& item : keychain.items()) left.insert(*item.attributes.applicationTag);
    EXPECT_EQ(left, (std::set<Bytes>{store.inferenceDeviceKeyTag, development.savedDeviceKeyTag}));
    // The saved key is already gone, and deleting it again is still no error while other keys
    // remain.
    EXPECT_NO_THROW(store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved));
}

// The first call makes an identifier and stores it; later calls must return that same one. Lower
// case is the stored form, although reading accepts either.
TEST_F(IdentityKeychainStoreTest, SavedInstallationIdIsCreatedOnceInLowerCase) {
    Uuid first = store.savedInstallationID();
    auto item = find("installation-id");
    ASSERT_TRUE(item);
    EXPECT_EQ(toString(item->value), first.lowerString());
    EXPECT_EQ(item->attributes.accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    // Drops the calls made while creating the identifier, so the loop below judges only the repeat
    // reads. These may look items up but must not write.
    keychain.clearCalls();
    EXPECT_EQ(store.savedInstallationID(), first);
    EXPECT_EQ(store.installationID(), first);
    for (const auto& call : keychain.calls()) EXPECT_EQ(call.operation, Op::copyMatching);

    Uuid inference = store.loadOrCreateInferenceInstallationID();
    // The inference installation has its own identifier under its own name, so the two must
    // differ.
    EXPECT_NE(inference, first);
    EXPECT_EQ(store.loadOrCreateInferenceInstallationID(), inference);
    EXPECT_EQ(toString(find("inference-installation-id")->value), inference.lowerString());
}

// The keychain is empty, so creating an identifier reaches the add, which is refused. The error
// must reach the caller: an identifier that was not stored would be replaced by a different one on
// the next call.
TEST_F(IdentityKeychainStoreTest, FailedIdentifierWriteReturnsNothing) {
    keychain.failNext(Op::add, status::interactionNotAllowed);
    EXPECT_EQ(caught([&] { store.savedInstallationID(); }), IdentityClientError::keychain(status::interactionNotAllowed));
    EXPECT_TRUE(keychain.items().empty());
}

// Finding no item and then adding one are separate steps, so threads starting together could each
// create an identifier. The store has to settle on one and give it to all callers.
TEST_F(IdentityKeychainStoreTest, ConcurrentFirstUsesAgreeOnOneIdentifier) {
    std::vector<Uuid> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own slot and the vector is not resized, so the slots need no lock; joining comes
    // before any read.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = store.savedInstallationID(); });
    for (auto& thread : threads) thread.join();
    for (const auto& id : seen) EXPECT_EQ(id, seen[0]);
    // Checks the stored item too, so the threads agree with what later calls will read and not
    // just with each other.
    EXPECT_EQ(store.installationID(), seen[0]);
}

// The marker is a flag: its existence is the whole meaning, so even a zero-length value counts as
// set and only deleting it clears it.
TEST_F(IdentityKeychainStoreTest, FreshPasskeyMarkerCountsByPresenceOnly) {
    store.writeData(Bytes{0x01}, store.freshPasskeyMarkerName, false);
    EXPECT_TRUE(store.hasFreshPasskeyMarker());
    store.writeData(Bytes{}, store.freshPasskeyMarkerName, false);
    EXPECT_TRUE(store.hasFreshPasskeyMarker());
    store.deleteItem(store.freshPasskeyMarkerName, false);
    EXPECT_FALSE(store.hasFreshPasskeyMarker());
}

TEST(IdentitySecureRandom, GivesThirtyTwoFreshBytes) {
    auto first = secureRandomBytes();
    auto second = secureRandomBytes();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.bytes.size(), 32u);
    EXPECT_NE(first.bytes, second.bytes);
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters. Padding would
    // make it 44, so this also pins the unpadded form.
    EXPECT_EQ(base64UrlEncode(first.bytes).size(), 43u);
}

// The order is part of the contract, because a restore works through the entries from first to
// last. Of the twelve item names, the deletion intents are the one left out.
TEST_F(IdentityKeychainStoreTest, SnapshotHoldsTheElevenSwitchItemsInOrder) {
    store.writeData(toBytes("acc"), store.accountIDName, true);
    store.writeData(toBytes("reg"), store.savedInstallationRegistrationName, false);
    store.writeData(Bytes{1}, store.freshPasskeyMarkerName, false);
    store.writeData(toBytes("[]"), store.deletionIntentName, false);  // not part of a snapshot

    auto snapshot = store.snapshotItems();
    std::vector<std::string> names;
    for (const auto& entry : snapshot) names.push_back(entry.account);
    EXPECT_EQ(names, (std::vector<std::string>{"saved-account-id", "installation-id", "saved-installation-registration",
                                               "saved-service-session", "inference-service-session",
                                               "inference-installation-id", "pending-passkey-registration",
                                               "pending-content-key-account-id", "app-attest-key-id",
                                               "inference-app-attest-key-id", "fresh-passkey-after-deletion"}));
    // Only the account id is synchronisable; each entry records the flag so that a restore can
    // address the right kind of item.
    EXPECT_TRUE(snapshot[0].synchronizable);
    for (size_t i = 1; i < snapshot.size(); ++i) EXPECT_FALSE(snapshot[i].synchronizable);
    EXPECT_EQ(snapshot[0].data, toBytes("acc"));
    EXPECT_EQ(snapshot[2].data, toBytes("reg"));
    EXPECT_EQ(snapshot[10].data, Bytes{1});
    // An item that was not there still gets an entry, but with no data. That is how a restore
    // knows to remove it.
    EXPECT_FALSE(snapshot[1].data);

    // One failed read aborts the whole snapshot. Recording the item as absent instead would make a
    // later restore delete it.
    keychain.failNext(Op::copyMatching, status::interactionNotAllowed);
    EXPECT_EQ(caught([&] { store.snapshotItems(); }), IdentityClientError::keychain(status::interactionNotAllowed));
}

// Restoring writes back what existed and removes what did not; the first failure stops it.
TEST_F(IdentityKeychainStoreTest, RestoreWritesBackAndRemovesInOrder) {
    // The snapshot is taken with only the account id present, so its other ten entries say
    // "absent".
    store.writeData(toBytes("acc"), store.accountIDName, true);
    auto snapshot = store.snapshotItems();
    store.deleteItem(store.accountIDName, true);
    store.writeData(toBytes("new"), store.installationIDName, false);
    store.writeData(Bytes{1}, store.freshPasskeyMarkerName, false);

    store.restoreSnapshot(snapshot);
    // After the restore a fresh snapshot equals the old one: the account id is back, while the
    // installation id and the marker, both written later, are gone.
    EXPECT_EQ(store.snapshotItems(), snapshot);
    EXPECT_TRUE(find(store.accountIDName)->attributes.synchronizable);

    // Puts back two items the snapshot lists as absent, at positions 1 and 10, so a failure at the
    // first leaves the second to show where the restore stopped.
    store.writeData(toBytes("new"), store.installationIDName, false);
    store.writeData(Bytes{1}, store.freshPasskeyMarkerName, false);
    keychain.failNext(Op::remove, status::notAvailable);  // the installation id's removal
    EXPECT_EQ(caught([&] { store.restoreSnapshot(snapshot); }), IdentityClientError::keychain(status::notAvailable));
    EXPECT_TRUE(find(store.freshPasskeyMarkerName));  // later entries stay as they were
}

// Clearing is refused unless a saved account id exists, and the refusal must come before anything
// is deleted.
TEST_F(IdentityKeychainStoreTest, ClearingTheSavedInstallationNeedsAnAccount) {
    // The value "x" is no valid UUID, yet clearing later succeeds, so it does not depend on the
    // installation id being readable.
    for (const std::string* name : {&store.installationIDName, &store.savedInstallationRegistrationName, &store.sessionName,
                                    &store.inferenceSessionName, &store.appAttestKeyIDName,
                                    &store.inferenceInstallationIDName})
        store.writeData(toBytes("x"), *name, false);
    EXPECT_EQ(caught([&] { store.clearSavedInstallation(); }), IdentityClientError::savedAccountRequired());
    // All six items are still there, so the refused call did not clear part of the installation.
    EXPECT_EQ(keychain.items().size(), 6u);

    store.writeData(toBytes(Uuid::random().lowerString()), store.accountIDName, true);
    store.clearSavedInstallation();
    std::set<std::string> left;
    for (const auto& item : keychain.items()) left.insert(*item.attributes.account);
    // Of the seven items, five are removed, the inference session among them. The account id and
    // the inference installation id stay, so that identifier outlives the saved installation.
    EXPECT_EQ(left, (std::set<std::string>{"saved-account-id", "inference-installation-id"}));
}
