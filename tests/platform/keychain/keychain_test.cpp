#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/KeychainSemantics.h"
#include "support/keychain/InMemoryKeychain.h"

using namespace orvane;
using namespace orvane::testing;
using platform::KeychainAccessibility;
using platform::KeychainSynchronizable;
namespace status = platform::keychain_status;

INSTANTIATE_TEST_SUITE_P(InMemory, KeychainSemantics,
                         ::testing::Values(KeychainFactory([] { return std::make_unique<InMemoryKeychain>(); })),
                         [](const auto&) { return std::string("keychain"); });

TEST(InMemoryKeychain, KeepsAccessibilityAndScriptsStatuses) {
    InMemoryKeychain keychain;
    platform::KeychainQuery query;
    query.service = "s";
    query.account = "a";
    ASSERT_EQ(keychain.add(query, toBytes("v"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly), status::success);
    ASSERT_EQ(keychain.items().size(), 1u);
    EXPECT_EQ(keychain.items()[0].attributes.accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_FALSE(keychain.items()[0].attributes.synchronizable);

    keychain.failNext(InMemoryKeychain::Operation::copyMatching, status::interactionNotAllowed);
    keychain.failNext(InMemoryKeychain::Operation::copyMatching, status::success);
    auto locked = keychain.copyMatching(query);
    EXPECT_EQ(locked.status, status::interactionNotAllowed);
    auto withoutData = keychain.copyMatching(query);
    EXPECT_EQ(withoutData.status, status::success);
    EXPECT_FALSE(withoutData.data);
    EXPECT_EQ(keychain.copyMatching(query).data, toBytes("v"));

    keychain.failNext(InMemoryKeychain::Operation::remove, status::notAvailable);
    EXPECT_EQ(keychain.remove(query), status::notAvailable);
    EXPECT_EQ(keychain.items().size(), 1u);
    EXPECT_EQ(keychain.calls().size(), 5u);
}

// Without any Secret Service on the bus every call fails with a keychain status; nothing is
// kept anywhere else.
TEST(SecretServiceKeychain, FailsWithNotAvailableWhenNoServiceAnswers) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = previous ? previous : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus", 1);

    platform::SecretServiceKeychain keychain;
    platform::KeychainQuery query;
    query.service = "com.orvane.test";
    query.account = "a";
    EXPECT_EQ(keychain.copyMatching(query).status, status::notAvailable);
    EXPECT_EQ(keychain.update(query, toBytes("v")), status::notAvailable);
    EXPECT_EQ(keychain.add(query, toBytes("v"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::notAvailable);
    EXPECT_EQ(keychain.remove(query), status::notAvailable);

    if (previous)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
