#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

// One device-only item with the value "v" under a service of its own; answers its query.
platform::KeychainQuery addTestItem(platform::SecretServiceKeychain& keychain) {
    platform::KeychainQuery query;
    query.service = "com.orvane.test-" + Uuid::random().lowerString();
    query.account = "a";
    EXPECT_EQ(keychain.add(query, toBytes("v"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly), status::success);
    return query;
}
}

INSTANTIATE_TEST_SUITE_P(SecretService, KeychainSemantics, ::testing::Values(KeychainFactory([] {
                             return std::make_unique<platform::SecretServiceKeychain>();
                         })),
                         [](const auto&) { return std::string("keychain"); });

// A locked keyring is never unlocked behind the user's back: calls answer "interaction not
// allowed" until the keyring is unlocked, and then work again.
TEST(SecretServiceKeychain, LockedKeyringAnswersInteractionNotAllowed) {
    platform::SecretServiceKeychain keychain;
    const platform::KeychainQuery query = addTestItem(keychain);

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
    const platform::KeychainQuery query = addTestItem(keychain);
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

namespace {

// The method calls this process sends on the session bus, as a bus monitor sees them:
// "interface.member" and the first string argument, if any.
class SentCalls {
public:
    SentCalls() {
        GError* error = nullptr;
        sender_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!sender_) throw std::runtime_error("no session bus");
        monitor_ = g_dbus_connection_new_for_address_sync(
            PrivateSecretServiceEnvironment::service().busAddress().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!monitor_) throw std::runtime_error("no monitor connection");
        // The filter runs on GDBus's own thread and may still run while it is being removed:
        // it holds the record until GDBus lets go of it.
        g_dbus_connection_add_filter(monitor_, &SentCalls::filter, new std::shared_ptr<Record>(record_),
                                     [](gpointer data) { delete static_cast<std::shared_ptr<Record>*>(data); });
        const std::string rule =
            std::string("type='method_call',sender='") + g_dbus_connection_get_unique_name(sender_) + "'";
        const char* rules[] = {rule.c_str(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                      g_variant_new("(^asu)", rules, 0u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) throw std::runtime_error(std::string("the bus refused a monitor: ") + error->message);
        g_variant_unref(reply);
    }
    ~SentCalls() {
        g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
        g_object_unref(monitor_);
        g_object_unref(sender_);
    }
    SentCalls(const SentCalls&) = delete;
    SentCalls& operator=(const SentCalls&) = delete;

    // The calls sent since the last take(): a marker call goes out last, and once the monitor
    // has seen it, it has seen every call before it.
    std::vector<std::string> take() {
        const std::string marker = "marker-" + Uuid::random().lowerString();
        GVariant* reply = g_dbus_connection_call_sync(sender_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", marker.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        Record& record = *record_;
        std::unique_lock lock(record.mutex);
        const std::string seenMarker = "org.freedesktop.DBus.NameHasOwner " + marker;
        auto seen = [&] { return std::find(record.calls.begin(), record.calls.end(), seenMarker); };
        record.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen() != record.calls.end(); });
        std::vector<std::string> taken(record.calls.begin(), seen());
        record.calls.clear();
        return taken;
    }

private:
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;
    };

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        const char* interface = g_dbus_message_get_interface(message);
        std::string call = std::string(interface ? interface : "") + "." + g_dbus_message_get_member(message);
        GVariant* body = g_dbus_message_get_body(message);
        if (body && g_variant_n_children(body) > 0) {
            GVariant* first = g_variant_get_child_value(body, 0);
            if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
                call += std::string(" ") + g_variant_get_string(first, nullptr);
            g_variant_unref(first);
        }
        Record& record = **static_cast<std::shared_ptr<Record>*>(data);
        {
            std::lock_guard lock(record.mutex);
            record.calls.push_back(std::move(call));
        }
        record.changed.notify_all();
        // A monitor only listens: a call it saw is never answered from here.
        g_object_unref(message);
        return nullptr;
    }

    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    GDBusConnection* sender_ = nullptr;
    GDBusConnection* monitor_ = nullptr;
};

}  // namespace

// Every request to the service reads its token from the keychain first, each question to the
// Secret Service a round trip through the bus. A read that finds its item asks three: which
// items match, the item's attributes, its secret; it does not also look through the keyrings
// locked since the daemon started, which only a read that found nothing needs.
TEST(SecretServiceKeychain, AReadThatFindsItsItemAsksTheServiceThreeQuestions) {
    platform::SecretServiceKeychain keychain;
    const platform::KeychainQuery query = addTestItem(keychain);
    SentCalls sent;
    sent.take();

    auto result = keychain.copyMatching(query);
    EXPECT_EQ(result.status, status::success);
    EXPECT_EQ(result.data, toBytes("v"));
    const auto calls = sent.take();
    std::string asked;
    for (const auto& call : calls) asked += "\n  " + call;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "org.freedesktop.Secret.Service.SearchItems") << asked;
    EXPECT_LE(calls.size(), 3u) << asked;

    auto missing = query;
    missing.account = "b";
    EXPECT_EQ(keychain.copyMatching(missing).status, status::itemNotFound);
    const auto missingCalls = sent.take();
    EXPECT_NE(std::find(missingCalls.begin(), missingCalls.end(),
                        "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service"),
              missingCalls.end());
    EXPECT_EQ(keychain.remove(query), status::success);
}
