/*
 * Checks what the identity client decides from the keychain and its held session alone, over an
 * HTTP session that has to stay unused. A test writes items through the harness, may set the held
 * session, calls the client, and then looks at the token or error and at what is still stored. The
 * Saved token tests turn on three things: whether an account is stored, whether the session
 * belongs to it, and whether more than thirty seconds are left. The reset tests turn on which
 * items survive.
 */
#include <gtest/gtest.h>

#include "identity/IdentityClient.h"
#include "support/common/CaughtError.h"
#include "identity_client_fixture.h"
#include "support/http/FakeHttpSession.h"

using namespace orvane;
using namespace orvane::testing;

namespace {

const Uuid kAccount = *Uuid::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
const Uuid kOtherAccount = *Uuid::parse("99999999-4e5f-4061-8273-94a5b6c7d8e9");
const Uuid kInstallation = *Uuid::parse("f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f");

// The local rules of the identity client; any request reaching the network here is a fault.
class IdentityClientLocalTest : public ::testing::Test, protected IdentityKeychainHarness {
protected:
    IdentitySession session(const Uuid& account, int64_t expiresAtMs) const {
        // The token is built from the account, so a returned token shows whose session it came
        // from.
        return {account, kInstallation, "saved-" + account.lowerString(), expiresAtMs, std::nullopt};
    }

    void TearDown() override { EXPECT_TRUE(http->requests().empty()); }

    // Must stay declared above client, whose initializer uses it.
    std::shared_ptr<FakeHttpSession> http = std::make_shared<FakeHttpSession>();
    IdentityClient client{*parseServiceURL("https://api.orvane.app/"), http, store, attest, authenticator, clock};
};

}  // namespace

TEST(IdentityClientUsableSession, EndsMoreThanThirtySecondsAfterNow) {
    // The extra 999 microseconds are cut off: now counts as 1,800,000,000,000 ms and the limit is
    // 1,800,000,030,000 ms. Rounding up would move the limit to 1,800,000,030,001 ms, and the last
    // check would fail.
    const Date now = dateFromEpochMilliseconds(1'800'000'000'000) + std::chrono::microseconds(999);
    const int64_t edge = 1'800'000'030'000;  // now + 30 s, truncated to whole milliseconds
    EXPECT_FALSE(isUsableSession(edge - 1, now));
    EXPECT_FALSE(isUsableSession(edge, now));
    EXPECT_TRUE(isUsableSession(edge + 1, now));
}

TEST_F(IdentityClientLocalTest, SavedTokenNeedsAStoredAccountWhateverSessionIsHeld) {
    // Both sessions have an hour left, so the missing account is the only possible cause of the
    // error.
    putSavedSession(session(kAccount, nowMs() + 3'600'000));
    client.setCachedSession(session(kAccount, nowMs() + 3'600'000));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedServiceToken(); }), IdentityClientError::savedAccountRequired());

    // An account whose installation identifier is gone, with no usable session.
    putUuid(store.accountIDName, kAccount, true);
    // Exactly 30,000 ms is not enough, so neither copy can be used. A new token would need the
    // installation identifier, which this test never writes.
    client.setCachedSession(session(kAccount, nowMs() + 30'000));
    putSavedSession(session(kAccount, nowMs() + 30'000));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedServiceToken(); }), IdentityClientError::savedAccountRequired());
}

TEST_F(IdentityClientLocalTest, SavedTokenComesFromTheHeldOrStoredSessionOfTheStoredAccount) {
    putUuid(store.accountIDName, kAccount, true);
    // One millisecond more than the margin is the shortest time left that still counts. Nothing is
    // held yet, so the token has to come from the keychain.
    putSavedSession(session(kAccount, nowMs() + 30'001));
    EXPECT_EQ(client.savedServiceToken(), "saved-" + kAccount.lowerString());
    EXPECT_EQ(client.cachedSession(), session(kAccount, nowMs() + 30'001));  // adopted

    // The held session wins over the keychain while usable.
    putSavedSession(session(kAccount, nowMs() + 90'000));
    // The stored session lasts longer, 90 seconds against 60, yet the held one must be returned.
    // Its own token text tells them apart, since both would otherwise carry the same one.
    IdentitySession held = session(kAccount, nowMs() + 60'000);
    held.serviceToken = "held";
    client.setCachedSession(held);
    EXPECT_EQ(client.savedServiceToken(), "held");
}

TEST_F(IdentityClientLocalTest, ASessionOfAnotherAccountIsDroppedAndRejected) {
    putUuid(store.accountIDName, kAccount, true);
    putSavedSession(session(kOtherAccount, nowMs() + 3'600'000));
    client.setCachedSession(session(kOtherAccount, nowMs() + 3'600'000));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedServiceToken(); }), IdentityClientError::authorizationRejected());
    EXPECT_FALSE(client.cachedSession());
    // Both copies go in the same call; a stored one left behind would be picked up and rejected
    // again by the next call.
    EXPECT_FALSE(has(store.sessionName));

    // A stored one alone: deleted and rejected the same way.
    putSavedSession(session(kOtherAccount, nowMs() + 3'600'000));
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedServiceToken(); }), IdentityClientError::authorizationRejected());
    EXPECT_FALSE(has(store.sessionName));
}

TEST_F(IdentityClientLocalTest, AccountQuestionsReadTheKeychain) {
    EXPECT_FALSE(client.savedAccountDiffers());
    EXPECT_FALSE(client.isPendingContentKeyAccount(kAccount));
    // Clearing is refused when nothing is pending, instead of passing as already done.
    EXPECT_EQ(caught<IdentityClientError>([&] { client.clearPendingContentKeyAccount(kAccount); }),
              IdentityClientError::authorizationRejected());

    putUuid(store.accountIDName, kAccount, true);
    // A stored account counts as different while the client holds no session at all.
    EXPECT_TRUE(client.savedAccountDiffers());
    putUuid(store.pendingContentKeyAccountIDName, kAccount);
    EXPECT_TRUE(client.isPendingContentKeyAccount(kAccount));
    EXPECT_FALSE(client.isPendingContentKeyAccount(kOtherAccount));
    // Only the account that is pending can be cleared. The refused attempt must leave the item in
    // place for the right account.
    EXPECT_EQ(caught<IdentityClientError>([&] { client.clearPendingContentKeyAccount(kOtherAccount); }),
              IdentityClientError::authorizationRejected());
    EXPECT_TRUE(has(store.pendingContentKeyAccountIDName));
    client.clearPendingContentKeyAccount(kAccount);
    EXPECT_FALSE(has(store.pendingContentKeyAccountIDName));

    // An identifier that cannot be parsed is reported as a keychain error and not read as "no
    // account", which would give the answer false.
    store.writeData(toBytes("not-a-uuid"), store.accountIDName, true);
    EXPECT_EQ(caught<IdentityClientError>([&] { client.savedAccountDiffers(); }), IdentityClientError::keychain(-26275));
}

TEST_F(IdentityClientLocalTest, ResetKeepsTheSavedInstallationOnlyWhileAnAccountIsStored) {
    // Writes the items that a reset may remove, in both groups. The account is left out because
    // its presence decides which group goes, and the second case calls this again to restore what
    // the first reset deleted.
    auto fill = [&] {
        putUuid(store.installationIDName, kInstallation);
        store.writeData(toBytes("{}"), store.savedInstallationRegistrationName, false);
        putUuid(store.pendingContentKeyAccountIDName, kAccount);
        store.writeData(toBytes("a2V5"), store.appAttestKeyIDName, false);
        putUuid(store.inferenceInstallationIDName, kInstallation);
        putInferenceSession({std::nullopt, kInstallation, "inference", nowMs() + 3'600'000, "inference", std::nullopt});
        store.writeData(toBytes("a2V5"), store.inferenceAppAttestKeyIDName, false);
        // The client creates the device keys itself, so they carry the tags that hasDeviceKey()
        // looks for.
        client.loadOrCreateDeviceKey(false);
        client.loadOrCreateDeviceKey(true);
        client.setCachedSession(session(kAccount, nowMs() + 3'600'000));
    };
    const std::vector<std::string> savedInstallationItems = {
        store.installationIDName, store.savedInstallationRegistrationName, store.pendingContentKeyAccountIDName,
        store.appAttestKeyIDName};
    const std::vector<std::string> inferenceItems = {store.inferenceInstallationIDName, store.inferenceSessionName,
                                                     store.inferenceAppAttestKeyIDName};

    // With an account: only the inference installation goes.
    fill();
    putUuid(store.accountIDName, kAccount, true);
    client.resetInstallationCredentials();
    // The held session is dropped even though the account and the Saved installation stay.
    EXPECT_FALSE(client.cachedSession());
    for (const auto& name : inferenceItems) EXPECT_FALSE(has(name)) << name;
    EXPECT_FALSE(hasDeviceKey(true));
    for (const auto& name : savedInstallationItems) EXPECT_TRUE(has(name)) << name;
    EXPECT_TRUE(hasDeviceKey(false));
    // Asking directly for the Saved installation to be reset is refused while an account is
    // stored, and the refusal deletes nothing.
    EXPECT_EQ(caught<IdentityClientError>([&] { client.resetSavedInstallation(); }), IdentityClientError::authorizationRejected());
    EXPECT_TRUE(has(store.installationIDName));

    // Without one: the Saved installation goes too.
    fill();
    // The flag must be true, as it was when the account was written, so that this item is the one
    // removed.
    store.deleteItem(store.accountIDName, true);
    client.resetInstallationCredentials();
    for (const auto& name : inferenceItems) EXPECT_FALSE(has(name)) << name;
    for (const auto& name : savedInstallationItems) EXPECT_FALSE(has(name)) << name;
    EXPECT_FALSE(hasDeviceKey(true));
    EXPECT_FALSE(hasDeviceKey(false));
}

TEST_F(IdentityClientLocalTest, StoringASavedSessionRecordsAccountInstallationAndSession) {
    store.writeData(toBytes("{}"), store.savedInstallationRegistrationName, false);
    store.writeData(Bytes{1}, store.freshPasskeyMarkerName, false);
    // An expiry of 5 ms after the epoch fails the thirty-second rule, yet the session is stored:
    // whether it is still usable is judged when a token is asked for, not here.
    IdentitySession obtained = session(kAccount, 5);
    client.storeSavedSession(obtained);
    EXPECT_EQ(store.savedAccountID(), kAccount);
    // Reads with the synchronizable flag set, because the account identifier has to be stored as a
    // synchronizable item.
    EXPECT_EQ(store.readData(store.accountIDName, true), toBytes(kAccount.lowerString()));
    // Nothing else in this test writes the installation identifier, so it must have been taken
    // from the session.
    EXPECT_EQ(store.installationID(), kInstallation);
    EXPECT_EQ(store.savedSession(), obtained);
    EXPECT_FALSE(has(store.savedInstallationRegistrationName));
    EXPECT_FALSE(has(store.freshPasskeyMarkerName));
    EXPECT_FALSE(client.cachedSession());  // the caller sets it
}

TEST_F(IdentityClientLocalTest, ResetAfterAccountDeletionLeavesOnlyTheFreshPasskeyMarker) {
    putUuid(store.accountIDName, kAccount, true);
    putUuid(store.installationIDName, kInstallation);
    putUuid(store.inferenceInstallationIDName, kInstallation);
    putSavedSession(session(kAccount, 5));
    store.writeData(toBytes("[]"), store.deletionIntentName, false);
    client.loadOrCreateDeviceKey(false);
    client.loadOrCreateDeviceKey(true);
    client.resetAfterAccountDeletion();
    // Takes the whole keychain and not a list of names, so a leftover item of any kind makes the
    // count wrong. Unlike resetInstallationCredentials(), this reset removes the account and the
    // Saved installation together.
    auto items = keychain.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.account, store.freshPasskeyMarkerName);
    // The marker is the single byte 1, the same value the other tests write by hand.
    EXPECT_EQ(items[0].value, Bytes{1});
}
