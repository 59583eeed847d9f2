#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <map>
#include <memory>

#include "platform/keychain/KeychainSemantics.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/keychain/PrivateSecretService.h"

using namespace orvane;
using namespace orvane::testing;
using platform::KeychainAccessibility;
using platform::KeychainSynchronizable;
namespace status = platform::keychain_status;

namespace {
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);
}

INSTANTIATE_TEST_SUITE_P(SecretService, KeychainSemantics, ::testing::Values(KeychainFactory([] {
                             return std::make_unique<platform::SecretServiceKeychain>();
                         })),
                         [](const auto&) { return std::string("keychain"); });

// A locked keyring is never unlocked behind the user's back: calls answer "interaction not
// allowed" until the keyring is unlocked, and then work again.
TEST(SecretServiceKeychain, LockedKeyringAnswersInteractionNotAllowed) {
    platform::SecretServiceKeychain keychain;
    platform::KeychainQuery query;
    query.service = "com.orvane.test-" + Uuid::random().lowerString();
    query.account = "a";
    ASSERT_EQ(keychain.add(query, toBytes("v"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly), status::success);

    PrivateSecretServiceEnvironment::service().lockDefaultKeyring();
    EXPECT_EQ(keychain.copyMatching(query).status, status::interactionNotAllowed);
    EXPECT_EQ(keychain.update(query, toBytes("w")), status::interactionNotAllowed);
    auto other = query;
    other.account = "b";
    EXPECT_EQ(keychain.add(other, toBytes("w"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::interactionNotAllowed);
    EXPECT_EQ(keychain.remove(query), status::interactionNotAllowed);

    PrivateSecretServiceEnvironment::service().unlockDefaultKeyring();
    auto result = keychain.copyMatching(query);
    EXPECT_EQ(result.status, status::success);
    EXPECT_EQ(result.data, toBytes("v"));
    EXPECT_EQ(keychain.remove(query), status::success);
}

// After a log-in that did not unlock the keyring, gnome-keyring has had the login keyring
// locked since it started and shows its items' attributes only hashed. Such items are still
// there: every operation on them answers "interaction not allowed", none reads as absent, and
// nothing is removed.
TEST(SecretServiceKeychain, KeyringLockedSinceItsDaemonStartedAnswersInteractionNotAllowed) {
    platform::SecretServiceKeychain keychain;
    platform::KeychainQuery query;
    query.service = "com.orvane.test-" + Uuid::random().lowerString();
    query.account = "a";
    ASSERT_EQ(keychain.add(query, toBytes("v"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly), status::success);
    platform::KeychainQuery wholeService;
    wholeService.service = query.service;
    wholeService.synchronizable = KeychainSynchronizable::any;

    PrivateSecretServiceEnvironment::service().restartKeyringDaemonLocked();
    // Whatever fails below, the keyring is open again for the tests after this one.
    std::shared_ptr<void> unlockAtEnd(nullptr,
                                      [](void*) { PrivateSecretServiceEnvironment::service().unlockDefaultKeyring(); });
    EXPECT_EQ(keychain.copyMatching(query).status, status::interactionNotAllowed);
    EXPECT_EQ(keychain.update(query, toBytes("w")), status::interactionNotAllowed);
    EXPECT_EQ(keychain.add(query, toBytes("w"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::interactionNotAllowed);
    EXPECT_EQ(keychain.remove(query), status::interactionNotAllowed);
    EXPECT_EQ(keychain.remove(wholeService), status::interactionNotAllowed);
    unlockAtEnd.reset();

    auto result = keychain.copyMatching(query);
    EXPECT_EQ(result.status, status::success);
    EXPECT_EQ(result.data, toBytes("v"));
    EXPECT_EQ(keychain.remove(query), status::success);
}

// What other Secret Service clients see of an item: our schema and its attributes, the value
// only as the secret.
TEST(SecretServiceKeychain, StoresTheKeychainAttributesOnTheItem) {
    platform::SecretServiceKeychain keychain;
    platform::KeychainQuery query;
    query.service = "com.orvane.test-" + Uuid::random().lowerString();
    query.account = "saved-account-id";
    query.accessGroup = "ABCDE12345.com.orvane.shared";
    query.synchronizable = KeychainSynchronizable::yes;
    ASSERT_EQ(keychain.add(query, toBytes("secret value"), KeychainAccessibility::keychainDefault), status::success);
    auto local = query;
    local.account = "installation-id";
    local.accessGroup.reset();
    local.synchronizable = KeychainSynchronizable::no;
    ASSERT_EQ(keychain.add(local, toBytes("local value"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::success);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(query.service->c_str()));
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    std::map<std::string, std::map<std::string, std::string>> seen;
    for (GList* node = items; node != nullptr; node = node->next) {
        GHashTable* table = secret_item_get_attributes(SECRET_ITEM(node->data));
        std::map<std::string, std::string> values;
        GHashTableIter iterator;
        gpointer name = nullptr, value = nullptr;
        g_hash_table_iter_init(&iterator, table);
        while (g_hash_table_iter_next(&iterator, &name, &value))
            values[static_cast<char*>(name)] = static_cast<char*>(value);
        g_hash_table_unref(table);
        gchar* label = secret_item_get_label(SECRET_ITEM(node->data));
        EXPECT_EQ(std::string(label).find("value"), std::string::npos);
        g_free(label);
        seen[values["account"]] = values;
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);

    ASSERT_EQ(seen.size(), 2u);
    const std::map<std::string, std::string> expectedSynced = {
        {"xdg:schema", "com.orvane.Keychain"}, {"class", "generic-password"}, {"service", *query.service},
        {"account", "saved-account-id"},       {"synchronizable", "1"},      {"access-group", "ABCDE12345.com.orvane.shared"}};
    EXPECT_EQ(seen["saved-account-id"], expectedSynced);
    const std::map<std::string, std::string> expectedLocal = {
        {"xdg:schema", "com.orvane.Keychain"}, {"class", "generic-password"}, {"service", *query.service},
        {"account", "installation-id"},        {"synchronizable", "0"},      {"accessible", "after-first-unlock-this-device-only"}};
    EXPECT_EQ(seen["installation-id"], expectedLocal);
}
