/*
 * Drives a keychain through add, copyMatching, update and remove, and compares the status codes
 * and the bytes read back. The suite is parameterised with a factory, so a test program includes
 * this header and instantiates the suite with the keychain it wants checked. The fixture's item()
 * and key() build queries for passwords and keys, and read() turns a lookup into an optional
 * value. Together the tests fix which fields of a query tell items apart and which fields, when
 * left unset, widen the match.
 */
#pragma once
// The keychain rules every implementation keeps, run against the in-memory keychain (unit)
// and the Secret Service one (integration). Each test works under a service name of its own,
// so a shared keyring does not carry items from one test to the next.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/Uuid.h"
#include "platform/keychain/Keychain.h"

namespace orvane::testing {

using KeychainFactory = std::function<std::unique_ptr<platform::Keychain>()>;

class KeychainSemantics : public ::testing::TestWithParam<KeychainFactory> {
protected:
    void SetUp() override {
        keychain = GetParam()();
        service = "com.orvane.test-" + Uuid::random().lowerString();
    }

    platform::KeychainQuery item(const std::string& account,
                                 platform::KeychainSynchronizable sync = platform::KeychainSynchronizable::no) const {
        platform::KeychainQuery query;
        query.service = service;
        query.account = account;
        query.synchronizable = sync;
        return query;
    }

    // A key query carries no service, so the test's unique service name is made part of the tag:
    // key("saved") looks for "saved." followed by that name. Without it, keys from different tests
    // could collide in a shared keyring.
    platform::KeychainQuery key(const std::string& tag) const {
        platform::KeychainQuery query;
        query.itemClass = platform::KeychainItemClass::key;
        query.applicationTag = toBytes(tag + "." + service);
        return query;
    }

    // Only "not found" becomes nullopt. Any other status except success is recorded as a failure,
    // so a locked or broken keychain isn't mistaken for an absent item.
    std::optional<Bytes> read(const platform::KeychainQuery& query) {
        auto result = keychain->copyMatching(query);
        if (result.status == platform::keychain_status::itemNotFound) return std::nullopt;
        EXPECT_EQ(result.status, platform::keychain_status::success);
        return result.data;
    }

    std::unique_ptr<platform::Keychain> keychain;
    std::string service;
};

namespace status = platform::keychain_status;
using platform::KeychainAccessibility;
using platform::KeychainSynchronizable;

// Starts with a zero byte and holds bytes that aren't valid UTF-8, so an implementation that
// treats values as C strings or as text would cut or change it.
inline const Bytes kBinary = {0x00, 0xFF, 0x01, 0x80, 0x00, 0x7F};

TEST_P(KeychainSemantics, AbsentItemsAreNotFoundEverywhere) {
    EXPECT_EQ(keychain->copyMatching(item("missing")).status, status::itemNotFound);
    // Update must not create the item; the remove that follows would find it if it did.
    EXPECT_EQ(keychain->update(item("missing"), kBinary), status::itemNotFound);
    EXPECT_EQ(keychain->remove(item("missing")), status::itemNotFound);
    EXPECT_EQ(keychain->copyMatching(key("missing")).status, status::itemNotFound);
    EXPECT_EQ(keychain->remove(key("missing")), status::itemNotFound);
}

TEST_P(KeychainSemantics, AddReadUpdateAndDeleteOneItem) {
    const KeychainAccessibility deviceOnly = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    ASSERT_EQ(keychain->add(item("a"), kBinary, deviceOnly), status::success);
    EXPECT_EQ(read(item("a")), kBinary);
    EXPECT_EQ(keychain->add(item("a"), toBytes("other"), deviceOnly), status::duplicateItem);
    // A refused duplicate must leave the stored value as it was.
    EXPECT_EQ(read(item("a")), kBinary);

    Bytes large(4096);
    // The cast wraps at 256 (index 37 gives 259, stored as 3), so the data runs through all byte
    // values.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(keychain->update(item("a"), large), status::success);
    EXPECT_EQ(read(item("a")), large);
    // Going from 4096 bytes to one shows that an update replaces the value as a whole and leaves
    // no tail of the longer one.
    ASSERT_EQ(keychain->update(item("a"), Bytes{0x01}), status::success);
    EXPECT_EQ(read(item("a")), Bytes{0x01});

    EXPECT_FALSE(read(item("b")));
    ASSERT_EQ(keychain->remove(item("a")), status::success);
    EXPECT_FALSE(read(item("a")));
    EXPECT_EQ(keychain->remove(item("a")), status::itemNotFound);
}

TEST_P(KeychainSemantics, SynchronisableAndDeviceOnlyCopiesAreSeparateItems) {
    ASSERT_EQ(keychain->add(item("id", KeychainSynchronizable::yes), toBytes("synced"),
                            KeychainAccessibility::keychainDefault),
              status::success);
    // The synchronised copy exists already, but a query for the device-only one must not fall back
    // to it.
    EXPECT_FALSE(read(item("id", KeychainSynchronizable::no)));
    ASSERT_EQ(keychain->add(item("id", KeychainSynchronizable::no), toBytes("local"),
                            KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::success);
    EXPECT_EQ(read(item("id", KeychainSynchronizable::yes)), toBytes("synced"));
    EXPECT_EQ(read(item("id", KeychainSynchronizable::no)), toBytes("local"));

    ASSERT_EQ(keychain->update(item("id", KeychainSynchronizable::yes), toBytes("synced 2")), status::success);
    EXPECT_EQ(read(item("id", KeychainSynchronizable::no)), toBytes("local"));

    // "any" deletes both copies at once.
    ASSERT_EQ(keychain->remove(item("id", KeychainSynchronizable::any)), status::success);
    EXPECT_FALSE(read(item("id", KeychainSynchronizable::yes)));
    EXPECT_FALSE(read(item("id", KeychainSynchronizable::no)));
}

TEST_P(KeychainSemantics, AccessGroupNarrowsOnlyWhenGiven) {
    auto grouped = item("shared", KeychainSynchronizable::yes);
    grouped.accessGroup = "ABCDE12345.com.orvane.shared";
    ASSERT_EQ(keychain->add(grouped, toBytes("g"), KeychainAccessibility::keychainDefault), status::success);
    EXPECT_EQ(read(grouped), toBytes("g"));
    // The same item is found without naming a group: an unset group places no restriction on the
    // match.
    EXPECT_EQ(read(item("shared", KeychainSynchronizable::yes)), toBytes("g"));

    auto otherGroup = grouped;
    otherGroup.accessGroup = "ABCDE12345.com.orvane.other";
    EXPECT_FALSE(read(otherGroup));
    EXPECT_EQ(keychain->remove(otherGroup), status::itemNotFound);
    // Same service and account in another group is another item.
    ASSERT_EQ(keychain->add(otherGroup, toBytes("o"), KeychainAccessibility::keychainDefault), status::success);
    // From here on both reads name their group, since a query without one would match two items.
    EXPECT_EQ(read(grouped), toBytes("g"));
    EXPECT_EQ(read(otherGroup), toBytes("o"));
}

TEST_P(KeychainSemantics, QueryWithoutAccountMatchesEveryAccountOfTheServiceOnly) {
    // The empty account is only a placeholder; the loop sets a real one before each add.
    auto sync = item("", KeychainSynchronizable::yes);
    for (std::string account : {"current:a", "key:a:1", "key:b:2"}) {
        sync.account = account;
        ASSERT_EQ(keychain->add(sync, toBytes(account), KeychainAccessibility::keychainDefault), status::success);
    }
    ASSERT_EQ(keychain->add(item("device-only"), toBytes("d"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::success);
    platform::KeychainQuery otherService = item("current:a", KeychainSynchronizable::yes);
    otherService.service = service + ".other";
    ASSERT_EQ(keychain->add(otherService, toBytes("x"), KeychainAccessibility::keychainDefault), status::success);

    // Built by hand because item() always sets an account, and it is the unset account that makes
    // the query match all of them.
    platform::KeychainQuery everySynced;
    everySynced.service = service;
    everySynced.synchronizable = KeychainSynchronizable::yes;
    ASSERT_EQ(keychain->remove(everySynced), status::success);
    EXPECT_FALSE(read(item("current:a", KeychainSynchronizable::yes)));
    EXPECT_FALSE(read(item("key:b:2", KeychainSynchronizable::yes)));
    EXPECT_EQ(read(item("device-only")), toBytes("d"));
    EXPECT_EQ(read(otherService), toBytes("x"));
    // Also covers "key:a:1", which isn't read back above: nothing synchronised is left under this
    // service.
    EXPECT_EQ(keychain->remove(everySynced), status::itemNotFound);
    EXPECT_EQ(keychain->remove(otherService), status::success);
}

TEST_P(KeychainSemantics, KeysAreFoundByTagAndNeverAsPasswords) {
    const auto deviceOnly = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    ASSERT_EQ(keychain->add(key("saved"), toBytes("saved key"), deviceOnly), status::success);
    ASSERT_EQ(keychain->add(key("inference"), toBytes("inference key"), deviceOnly), status::success);
    EXPECT_EQ(keychain->add(key("saved"), toBytes("again"), deviceOnly), status::duplicateItem);
    EXPECT_EQ(read(key("saved")), toBytes("saved key"));

    platform::KeychainQuery everyPassword;
    everyPassword.service = service;
    // Two keys are stored at this point, and their tags even contain the service name, yet a query
    // of the default class must not see them.
    EXPECT_EQ(keychain->copyMatching(everyPassword).status, status::itemNotFound);

    ASSERT_EQ(keychain->remove(key("saved")), status::success);
    EXPECT_FALSE(read(key("saved")));
    EXPECT_EQ(read(key("inference")), toBytes("inference key"));
    EXPECT_EQ(keychain->remove(key("inference")), status::success);
}

TEST_P(KeychainSemantics, RefusesImpossibleAdds) {
    // `any` is meaningful only for matching; a stored item has to be either synchronised or not.
    EXPECT_EQ(keychain->add(item("x", KeychainSynchronizable::any), kBinary, KeychainAccessibility::keychainDefault),
              status::param);
    // A synchronised item contradicts an accessibility that ties it to this device.
    EXPECT_EQ(keychain->add(item("x", KeychainSynchronizable::yes), kBinary,
                            KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::param);
    // Searching with `any` shows that neither refused add left an item behind.
    EXPECT_EQ(keychain->copyMatching(item("x", KeychainSynchronizable::any)).status, status::itemNotFound);
}

}  // namespace orvane::testing
