// Turning Saved on when the service refuses the sign-in of a passkey offered with no account
// named, over HTTPS against the test service, which checks passkeys as a relying party: which
// refusal makes the computer forget its passkey, and the sentence the panel shows for each.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "identity/IdentityClient.h"
#include "pipeline/SavedFailureMessage.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/common/FakeClock.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/passkeys/FakePasskeyConsent.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/PasskeyEndpoints.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;

namespace {

constexpr const char* kAuthenticateFinish = "/v1/identity/passkey/authenticate/finish";
constexpr const char* kRecordingWorks = "Recording still works normally.";
constexpr const char* kSetupUnfinished =
    "Saved stays off because account setup could not finish. Try Saved again. Recording still works normally.";

// One computer: its keychain holds the identity items and the passkeys, one service.
struct Computer {
    explicit Computer(const std::string& mount) {
        if (!mount.empty()) service.mountUnder(mount);
        client.emplace(*parseServiceURL(service.baseURL()), service.makeClientSession(), store, attest, passkeys,
                       clock);
    }
    ~Computer() { service.stop(); }

    // The passkeys of the relying party on this computer, by base64url id.
    std::vector<std::string> passkeyIds() {
        std::vector<std::string> ids;
        for (const auto& item : keychain.items()) {
            if (item.attributes.service != platform::SoftwarePasskeyAuthenticator::kKeychainService) continue;
            const Json stored = parseJson(toString(item.value));
            for (const auto& credential : stored["credentials"])
                ids.push_back(credential["id"].get<std::string>());
        }
        return ids;
    }

    // The sentence the panel shows for what turning Saved on threw, or none when it succeeded.
    std::optional<std::string> turnSavedOn(std::optional<SavedEnrollment>& enrolled) {
        try {
            enrolled = client->enableSaved(true);
            return std::nullopt;
        } catch (...) {
            return savedFailureMessage(std::current_exception());
        }
    }

    InMemoryKeychain keychain;
    FakeClock clock;
    platform::UnsupportedAppAttestService attest;
    IdentityKeychainStore store{"production", keychain};
    FakePasskeyConsent consent;
    platform::SoftwarePasskeyAuthenticator passkeys{keychain, consent};
    TestService service;
    TestIdentityService identity{service, clock};
    TestPasskeyService passkeyService{service, identity, clock};
    std::optional<IdentityClient> client;
};

}  // namespace

// The first "Turn on Saved" (or a passkey switch) signs in with no account named. Only the
// service's answer that it links the passkey to no account (its code, message and the sign-in's
// path together) makes the computer forget that passkey, so the next attempt creates an account
// with a new one. Any other refusal, also with the same code, keeps the passkey: it may be the
// only key to a live Saved account. Each refusal shows its own sentence.
TEST(SavedSignInRefusal, OnlyAPasskeyTheServiceLinksToNoAccountIsForgotten) {
    const std::string kNoMatch = TestPasskeyService::kNoMatchingPasskey;
    struct Case {
        const char* name;
        std::string mount;  // the service's base path
        // The service's refusal of the sign-in's finish; none: the passkey is one it never registered.
        std::optional<Fault> refusal;
        bool forgotten;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"a passkey the service never registered", "", std::nullopt, true,
         "Saved stays off because that orvane passkey is not linked to this account. orvane did not create another "
         "passkey. Recording still works normally."},
        {"the same code with another message", "", Fault::errorEnvelope(401, "unauthorized", "The proof was refused."),
         false, std::string("The proof was refused. (") + kAuthenticateFinish + ") " + kRecordingWorks},
        {"the same code and message under another path", "edge", Fault::errorEnvelope(401, "unauthorized", kNoMatch),
         false, kNoMatch + " (/edge" + kAuthenticateFinish + ") " + kRecordingWorks},
        {"the same message and path with another code", "", Fault::errorEnvelope(401, "invalid_credential", kNoMatch),
         false, kNoMatch + " (" + kAuthenticateFinish + ") " + kRecordingWorks},
        // A message with nothing to read says no more than none: the sentence of a refusal
        // without one, never a sentence that starts with the path.
        {"the same code with an empty message", "", Fault::errorEnvelope(401, "unauthorized", ""), false,
         kSetupUnfinished},
        {"the same code with a blank message", "", Fault::errorEnvelope(401, "unauthorized", " \t\n\u00a0"), false,
         kSetupUnfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Computer computer(c.mount);
        std::optional<SavedEnrollment> enrolled;
        std::optional<Uuid> account;
        if (c.refusal) {
            // A live account whose passkey is on this computer; this installation no longer
            // records it, so turning Saved on signs in with no account named.
            const auto failed = computer.turnSavedOn(enrolled);
            ASSERT_FALSE(failed) << *failed;
            ASSERT_EQ(enrolled->kind, SavedEnrollment::Kind::created);
            account = enrolled->accountID;
            computer.store.deleteItem(computer.store.accountIDName, true);
            computer.service.injectFault("POST", kAuthenticateFinish, *c.refusal);
        } else {
            computer.passkeys.authorize(platform::PasskeyRegistrationRequest{TestPasskeyService::kRelyingParty,
                                                                             Bytes(32, 7), "orvane", Bytes(16, 9)},
                                        false);
        }
        const std::vector<std::string> before = computer.passkeyIds();
        ASSERT_EQ(before.size(), 1u);

        enrolled.reset();
        EXPECT_EQ(computer.turnSavedOn(enrolled), c.sentence);
        EXPECT_EQ(computer.service.requests(kAuthenticateFinish).size(), 1u) << "the refusal came from the finish";
        EXPECT_EQ(computer.passkeyIds().empty(), c.forgotten);

        // The next attempt: a new account with a new passkey, or the same account with the kept one.
        const auto again = computer.turnSavedOn(enrolled);
        ASSERT_FALSE(again) << *again;
        if (c.forgotten) {
            EXPECT_EQ(enrolled->kind, SavedEnrollment::Kind::created);
            ASSERT_EQ(computer.passkeyIds().size(), 1u);
            EXPECT_NE(computer.passkeyIds(), before);
        } else {
            EXPECT_EQ(*enrolled, (SavedEnrollment{SavedEnrollment::Kind::existing, *account}));
            EXPECT_EQ(computer.passkeyIds(), before);
            EXPECT_EQ(computer.passkeyService.accounts().size(), 1u) << "no second account";
        }
        EXPECT_EQ(computer.store.savedAccountID(), enrolled->accountID);
        EXPECT_EQ(computer.service.violations(), std::vector<std::string>{});
    }
}
