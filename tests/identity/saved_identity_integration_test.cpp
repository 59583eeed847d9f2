// The Saved account flows over real HTTPS against the test service, which checks every passkey
// registration and assertion as a relying party and every device proof as the service does.
#include <gtest/gtest.h>

#include "common/Json.h"
#include "identity_client_fixture.h"
#include "support/common/CaughtError.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/PasskeyEndpoints.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;
namespace code = orvane::platform::passkey_error_code;

namespace {

// The paths are kept as constants because one spelling serves both as the target of an injected
// fault and as the expected entry in the list of recorded requests. If a path changes in the
// client, change it here, or the faults no longer meet the request they are meant to break.
constexpr const char* kRegisterBegin = "/v1/identity/installation/register/begin";
constexpr const char* kPasskeyRegisterBegin = "/v1/identity/passkey/register/begin";
constexpr const char* kPasskeyRegisterFinish = "/v1/identity/passkey/register/finish";
constexpr const char* kAuthenticateBegin = "/v1/identity/passkey/authenticate/begin";
constexpr const char* kAuthenticateFinish = "/v1/identity/passkey/authenticate/finish";
constexpr const char* kUpgradeFinish = "/v1/identity/installation/upgrade/finish";
constexpr const char* kDeletionBegin = "/v1/account/deletion/begin";
constexpr const char* kDeletionFinish = "/v1/account/deletion/finish";
constexpr const char* kDeletionReceipt = "/v1/account/deletion/receipt";

// Gives nullopt when the action throws no IdentityClientError, so comparing the result with a Case
// fails the expectation instead of passing silently. The action runs exactly once, and its side
// effects on the store and the service remain for the checks that follow.
std::optional<IdentityClientError::Case> identityError(const std::function<void()>& action) {
    auto error = caught<IdentityClientError>(action);
    return error ? std::optional(error->errorCase()) : std::nullopt;
}

// One installation of the application: its own identity keychain and client, the computer's
// passkeys and the one service.
struct Installation : IdentityKeychainHarness {
    // Without sharedPasskeys the installation uses the authenticator from its own harness and so
    // stands for a separate computer. Passing the address of another installation's authenticator
    // puts both on one computer: they see the same passkeys, and their dialogs are recorded by
    // that other installation's consent. The lent authenticator must outlive this object.
    Installation(TestService& service, platform::PasskeyAuthorizer* sharedPasskeys = nullptr)
        : client(*parseServiceURL(service.baseURL()), service.makeClientSession(), store, attest,
                 sharedPasskeys ? *sharedPasskeys : authenticator, clock) {}
    // Held in the derived struct because base members are constructed first and destroyed last:
    // the store, attest and clock handed to the client exist before it and outlast it.
    ScriptedIdentityClient client;
};

// Joins the service, its identity and passkey parts and one installation called first. Tests drive
// the client, then compare three views of the outcome: what the store holds, what the service
// recorded, and which dialogs were asked for.
class SavedIdentityOverHttps : public ::testing::Test {
protected:
    // The hooks are set in the constructor body, when all members exist, because they reach into
    // first, which is declared after the two services. Both always ask first.attest, so a key
    // attested by another installation would not be looked up in that installation's own harness.
    SavedIdentityOverHttps() {
        identity.setAssertionVerifier([this](const std::string& key, const Bytes& hash, const Bytes& assertion) {
            return first.attest.verifyAssertion(key, hash, assertion);
        });
        passkeys.setAttestationVerifier([this](const std::string& key, const Bytes& hash, const Bytes& object) {
            return first.attest.verifyAttestation(key, hash, object);
        });
    }

    // Runs after every test, so a protocol violation noted by the service fails a test whose own
    // expectations all held. Calling front() is fine with an empty list, because gtest evaluates
    // the streamed message only when the expectation fails.
    void TearDown() override {
        auto violations = service.violations();
        EXPECT_TRUE(violations.empty()) << violations.front();
        service.stop();
    }

    // Lists the recorded paths in the order the service holds them, so a comparison checks
    // sequence and absence as well as presence. Searching with rfind from position 0 can match
    // only at the start: the prefix "/v1/identity/passkey/" keeps kAuthenticateBegin and drops
    // kRegisterBegin.
    std::vector<std::string> paths(std::string_view prefix = "/v1/") const {
        std::vector<std::string> result;
        for (const auto& request : service.requests())
            if (request.path.rfind(prefix, 0) == 0) result.push_back(request.path);
        return result;
    }

    // A new account with a passkey, made by turning Saved on with no passkey on the computer.
    Uuid enrolNewAccount() {
        // Leaves one registration dialog in first.consent and the enrolment requests in the
        // service's records, so tests that count either must take a baseline or clear the records
        // afterwards. It uses EXPECT because gtest's fatal ASSERT macros cannot be used in a
        // function that returns a value.
        SavedEnrollment enrolled = client.enableSaved(true);
        EXPECT_EQ(enrolled.kind, SavedEnrollment::Kind::created);
        return enrolled.accountID;
    }

    TestService service;
    // Both service parts are given the clock that first's client also uses, so a single advance
    // moves time for the two sides of the conversation together.
    TestIdentityService identity{service, first.clock};
    TestPasskeyService passkeys{service, identity, first.clock};
    Installation first{service};
    // These two are references into first, so they must stay declared after it. They always mean
    // the first installation; tests with a second or third one name its store and client in full.
    IdentityKeychainStore& store = first.store;
    ScriptedIdentityClient& client = first.client;
};

}  // namespace

TEST_F(SavedIdentityOverHttps, NoPasskeyOnTheComputerCreatesAnAccountWithANewPasskey) {
    SavedEnrollment enrolled = client.enableSaved(true);

    // Fatal on purpose, since the next line reads element 0 and would run past an empty list.
    ASSERT_EQ(passkeys.accounts().size(), 1u);
    const Uuid account = *Uuid::parse(passkeys.accounts()[0]);
    EXPECT_EQ(enrolled, (SavedEnrollment{SavedEnrollment::Kind::created, account}));
    // The sign-in found no passkey to offer, so no dialog was shown for it; the registration asked once.
    auto asked = first.consent.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::PasskeyConsentRequest::Kind::registration);
    EXPECT_EQ(asked[0].userName, "orvane");
    // The order shows the decision: sign-in is begun first, there is no authenticate finish
    // because no assertion was produced, and only then does registration begin and finish.
    EXPECT_EQ(paths("/v1/identity/passkey/"),
              (std::vector<std::string>{kAuthenticateBegin, kPasskeyRegisterBegin, kPasskeyRegisterFinish}));

    // A newly created account is recorded twice, as the saved account and as the one still waiting
    // for its content key. The pending registration must be gone by now, or a later attempt would
    // send it again.
    EXPECT_EQ(store.savedAccountID(), account);
    EXPECT_EQ(store.pendingContentKeyAccountID(), account);
    EXPECT_FALSE(store.pendingPasskeyRegistration());
    EXPECT_FALSE(store.savedInstallationRegistration());
    auto session = store.savedSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(client.cachedSession(), session);
    // The service side is looked up by lower-case UUID text, hence lowerString() on both the key
    // and the expected account. Checking here as well shows that the installation and the token
    // are linked to the account at the service, not just in the local store.
    EXPECT_EQ(identity.installation(store.installationID()->lowerString())->accountId, account.lowerString());
    EXPECT_EQ(identity.sessionForToken(client.savedServiceToken())->accountId, account.lowerString());
    EXPECT_EQ(passkeys.credentialsOf(account.lowerString()).size(), 1u);
}

// An unfinished registration is sent again byte for byte, without a new passkey.
TEST_F(SavedIdentityOverHttps, APendingRegistrationIsResentUnchanged) {
    // The fault hits the finish request, after the passkey has been made and the registration
    // stored. That is the point where starting over would leave a second passkey behind.
    service.injectFault("POST", kPasskeyRegisterFinish, Fault::status(503));
    EXPECT_EQ(identityError([&] { client.registerPasskey(); }), IdentityClientError::Case::serverUnavailable);
    auto pending = store.pendingPasskeyRegistration();
    ASSERT_TRUE(pending);
    // The content key marker is already set for the unfinished account, while savedAccountID stays
    // empty until the service has accepted the registration. The two must not be treated as
    // equivalent.
    EXPECT_EQ(store.pendingContentKeyAccountID(), pending->accountID);
    EXPECT_FALSE(store.savedAccountID());

    // Clearing the records makes the resend the only request in the list, so index 0 below is the
    // second finish and not the one that met the fault.
    service.clearRecords();
    IdentitySession session = client.registerPasskey();
    EXPECT_EQ(paths(), std::vector<std::string>{kPasskeyRegisterFinish});
    EXPECT_EQ(toBytes(service.requests(kPasskeyRegisterFinish)[0].body), pending->bodyData);
    EXPECT_EQ(session.accountID, pending->accountID);
    // Still the one dialog from the first attempt, which proves that the resend used the stored
    // body and did not ask the user again.
    EXPECT_EQ(first.consent.requests().size(), 1u);
    EXPECT_FALSE(store.pendingPasskeyRegistration());
}

TEST_F(SavedIdentityOverHttps, ARegistrationAnsweredForAnotherAccountKeepsThePendingRegistration) {
    // The reply names a random account in place of the one being registered. The client has to
    // compare it with its pending registration and refuse it; otherwise the store would adopt an
    // account that the new passkey does not belong to.
    passkeys.answerNextFinishForAccount(Uuid::random().lowerString());
    EXPECT_EQ(identityError([&] { client.registerPasskey(); }), IdentityClientError::Case::invalidResponse);
    // The registration stays pending because the refused reply says nothing usable about it, so it
    // can still be sent again. Neither an account nor a session may be stored from such a reply.
    EXPECT_TRUE(store.pendingPasskeyRegistration());
    EXPECT_FALSE(store.savedAccountID());
    EXPECT_FALSE(store.savedSession());
}

// A second installation that shares only the synchronised account item signs into the same
// account with the computer's passkey, restricted to that account's credentials.
TEST_F(SavedIdentityOverHttps, ASecondInstallationSignsInWithThePasskey) {
    const Uuid account = enrolNewAccount();
    Installation second{service, &first.authenticator};
    // Copies just the account item between the two keychains, read and written with the same true
    // flag. The second store therefore knows which account to use but has no installation or
    // session of its own. Both dereferences rely on the enrolment above having stored the item.
    second.store.writeData(*store.readData(store.accountIDName, true), store.accountIDName, true);

    IdentitySession session = second.client.resetInstallationAndReauthenticate(account);

    EXPECT_EQ(session.accountID, account);
    // Each installation needs its own ID even within one account. Reusing the first one's ID would
    // make two device keys claim the same installation.
    EXPECT_NE(session.installationID, first.store.installationID());
    EXPECT_EQ(second.store.installationID(), session.installationID);
    // The dialog is found in first.consent because the second installation borrowed first's
    // authenticator. The last entry is the sign-in; the entry before it is the registration from
    // the enrolment.
    auto assertion = first.consent.requests().back();
    EXPECT_EQ(assertion.kind, platform::PasskeyConsentRequest::Kind::assertion);
    EXPECT_TRUE(assertion.preferImmediatelyAvailable);
    // The account was known beforehand, so the request must carry an allow list. The assertion is
    // fatal because the next line dereferences it.
    ASSERT_TRUE(assertion.allowedCredentials);
    EXPECT_EQ(assertion.allowedCredentials->size(), 1u);
    // Later tokens of the second installation come from its own device proof.
    second.client.setCachedSession(std::nullopt);
    // The cached session and the stored one both have to go. With either left, savedServiceToken()
    // could answer from it, and the device proof would not be exercised.
    second.store.deleteItem(second.store.sessionName, false);
    EXPECT_EQ(identity.sessionForToken(second.client.savedServiceToken())->accountId, account.lowerString());
}

// No account recorded on this installation: the sign-in with no allow list finds the passkey.
TEST_F(SavedIdentityOverHttps, TheNoAccountRoadSignsIntoTheExistingAccount) {
    const Uuid account = enrolNewAccount();
    // Unlike the previous test, no account item is copied here, so the client cannot tell which
    // credentials to allow and must leave the choice to the passkey.
    Installation second{service, &first.authenticator};

    SavedEnrollment enrolled = second.client.enableSaved(true);

    EXPECT_EQ(enrolled, (SavedEnrollment{SavedEnrollment::Kind::existing, account}));
    auto assertion = first.consent.requests().back();
    EXPECT_FALSE(assertion.allowedCredentials);
    // The count is still one, so finding the passkey did not also create an account. The content
    // key marker below stays empty as well, since it is set when an account is created and this
    // one already existed.
    EXPECT_EQ(passkeys.accounts().size(), 1u);
    EXPECT_EQ(second.store.savedAccountID(), account);
    EXPECT_FALSE(second.store.pendingContentKeyAccountID());

    // Cancelling the dialog creates nothing.
    Installation third{service, &first.authenticator};
    // Arms the shared consent to fail its next dialog. A cancelled dialog has to be told apart
    // from having no passkey: the latter leads to a new account, whereas a cancellation must reach
    // the caller as it is.
    first.consent.failNext(code::canceled);
    auto error = caught<platform::PasskeyAuthorizationError>([&] { third.client.enableSaved(true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), code::canceled);
    EXPECT_EQ(passkeys.accounts().size(), 1u);
    EXPECT_FALSE(third.store.savedAccountID());
}

TEST_F(SavedIdentityOverHttps, TheExistingAccountRoadConfirmsOrRecovers) {
    const Uuid account = enrolNewAccount();
    // The baseline count of dialogs; the checks below are relative to it, because the enrolment
    // has already asked once.
    const size_t asked = first.consent.requests().size();

    // A usable session: confirmed without a dialog.
    EXPECT_EQ(client.enableSaved(true), (SavedEnrollment{SavedEnrollment::Kind::existing, account}));
    EXPECT_EQ(first.consent.requests().size(), asked);

    // The service refuses the installation: a new installation signs in again with the passkey.
    const std::string oldInstallation = store.installationID()->lowerString();
    // Revoking happens at the service only, so the local store still looks valid. The clock is
    // moved on as well, and the client then has to learn of the refusal from the service instead
    // of confirming from the session it holds.
    identity.revokeInstallation(oldInstallation);
    first.clock.advance(2h);
    EXPECT_EQ(client.enableSaved(true), (SavedEnrollment{SavedEnrollment::Kind::existing, account}));
    EXPECT_NE(store.installationID()->lowerString(), oldInstallation);
    // Exactly one more dialog: the passkey sign-in for the new installation. More would mean that
    // the user was asked twice to recover once.
    EXPECT_EQ(first.consent.requests().size(), asked + 1);
    EXPECT_EQ(identity.sessionForToken(client.savedServiceToken())->installationId, store.installationID()->lowerString());

    // The service wants an attested key the installation lacks: the upgrade, authorised by the passkey.
    identity.setTier(store.installationID()->lowerString(), "appAttest");
    // Rewrites the stored session with only the integrity tier changed, so that it agrees with the
    // tier just set at the service while no attested key exists. The cached session still has the
    // old tier, so it is dropped below to make the client read this record.
    first.store.writeData(toBytes(encodeIdentityRecord([&] {
                              auto s = *store.savedSession();
                              s.integrityTier = InstallationIntegrityTier::appAttest;
                              return s;
                          }())),
                          store.sessionName, false);
    first.clock.advance(2h);
    client.setCachedSession(std::nullopt);
    EXPECT_EQ(client.enableSaved(true), (SavedEnrollment{SavedEnrollment::Kind::existing, account}));
    EXPECT_EQ(service.requests(kUpgradeFinish).size(), 1u);
    // The argument chooses the installation: false reads the Saved key ID, true the inference one.
    // A key ID is present now because the upgrade attested a new key.
    EXPECT_TRUE(client.appAttestKeyID(false));
    EXPECT_EQ(store.savedSession()->integrityTier, InstallationIntegrityTier::appAttest);
    // Later tokens are proved with the new attested key.
    first.clock.advance(2h);
    client.setCachedSession(std::nullopt);
    EXPECT_EQ(identity.sessionForToken(client.savedServiceToken())->accountId, account.lowerString());
}

TEST_F(SavedIdentityOverHttps, AForeignRelyingPartyIsRefusedBeforeAnyDialog) {
    passkeys.answerWithRelyingParty("Orvane.app");
    // The check has to come before the authenticator is called. The empty dialog list below is the
    // real point: a user must not be asked to approve a passkey for a name the client does not
    // accept.
    EXPECT_EQ(identityError([&] { client.enableSaved(true); }), IdentityClientError::Case::unexpectedRelyingParty);
    EXPECT_TRUE(first.consent.requests().empty());
}

TEST_F(SavedIdentityOverHttps, SwitchingSignsInAgainWithAFreshIdentity) {
    const Uuid account = enrolNewAccount();
    // Copies taken before the switch, as the store's values are replaced by it. The inference
    // installation is compared too, because a switch renews both identities and not just the Saved
    // one.
    const auto installationBefore = store.installationID();
    const auto inferenceBefore = store.inferenceInstallationID();

    // The kind is existing and the account is unchanged because the computer's only passkey
    // belongs to it. What a switch renews is the installation, not necessarily the account.
    EXPECT_EQ(client.switchSavedPasskey(), (SavedEnrollment{SavedEnrollment::Kind::existing, account}));

    EXPECT_NE(store.installationID(), installationBefore);
    EXPECT_NE(store.inferenceInstallationID(), inferenceBefore);
    // The marker is written during the switch and must be removed on success; the cached session
    // must also match the stored one, so no token of the previous identity is still held.
    EXPECT_FALSE(first.has(store.freshPasskeyMarkerName));
    EXPECT_EQ(client.cachedSession(), store.savedSession());
}

// Whatever step of a switch fails, every snapshot item is back byte for byte and the error of
// the failed step is reported.
TEST_F(SavedIdentityOverHttps, AFailedSwitchRestoresEverySnapshotItem) {
    const Uuid account = enrolNewAccount();
    // Creates the inference installation and its session, and the two writes below add key IDs.
    // The snapshot then has real content to lose in those items, and a restore that forgot one of
    // them would show.
    client.inferenceServiceToken();
    store.writeData(toBytes("a2V5LWlk"), store.appAttestKeyIDName, false);
    store.writeData(toBytes("aW5mZXJlbmNl"), store.inferenceAppAttestKeyIDName, false);
    const std::vector<SavedIdentityCredentialSnapshot> before = store.snapshotItems();
    // Index 10 depends on the order in which snapshotItems() lists its items; adding an item
    // before the marker means changing it. The marker matters because an item absent before the
    // switch must be absent again after the restore, not merely empty.
    ASSERT_FALSE(before[10].data);  // the fresh-passkey marker is absent before

    // The query sets only the service name, so it covers the passkeys as a whole. With none left,
    // a switch cannot sign in and goes on to register a new passkey.
    auto removePasskeys = [&] {
        platform::KeychainQuery query;
        query.service = std::string(platform::SoftwarePasskeyAuthenticator::kKeychainService);
        first.passkeyKeychain.remove(query);
    };
    // One point of failure: arrange arms it just before the switch, and expected judges the error.
    // It takes an exception_ptr because the steps fail with two unrelated exception types.
    struct Step {
        const char* name;
        std::function<void()> arrange;
        std::function<bool(std::exception_ptr)> expected;
    };
    auto isIdentity = [](IdentityClientError::Case c) {
        // The case is captured by value since the inner lambda is stored in the list and called
        // long after isIdentity has returned. An exception of another type gives false, so a wrong
        // type fails the step as a wrong case does.
        return [c](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const IdentityClientError& error) {
                return error.errorCase() == c;
            } catch (...) {
                return false;
            }
        };
    };
    auto isPasskey = [](int c) {
        return [c](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const platform::PasskeyAuthorizationError& error) {
                return error.code() == c;
            } catch (...) {
                return false;
            }
        };
    };
    // The steps follow the order in which a switch proceeds, and each fault is used up by its own
    // switch, which lets the next step get further. The new passkey step must stay last: it
    // deletes the computer's passkeys, which the restore does not bring back and which the sign-in
    // steps need.
    const std::vector<Step> steps = {
        {"wipe: the synchronised item", [&] { first.keychain.failNext(InMemoryKeychain::Operation::remove, -25308); },
         isIdentity(IdentityClientError::Case::keychain)},
        {"wipe: the marker", [&] { first.keychain.failNext(InMemoryKeychain::Operation::add, -25291); },
         isIdentity(IdentityClientError::Case::keychain)},
        {"inference session", [&] { service.injectFault("POST", kRegisterBegin, Fault::status(500)); },
         isIdentity(IdentityClientError::Case::serverUnavailable)},
        {"Saved installation",
         [&] { client.failNextSavedRegistration(IdentityClientError::serverUnavailable()); },
         isIdentity(IdentityClientError::Case::serverUnavailable)},
        {"sign-in dialog", [&] { first.consent.failNext(code::canceled); }, isPasskey(code::canceled)},
        {"sign-in finish", [&] { service.injectFault("POST", kAuthenticateFinish, Fault::status(401)); },
         isIdentity(IdentityClientError::Case::serverRejected)},
        {"new passkey",
         [&] {
             removePasskeys();
             // Both parts are needed. Without the removal the switch would sign in with the
             // existing passkey and never reach the registration finish that this fault breaks.
             service.injectFault("POST", kPasskeyRegisterFinish, Fault::status(503));
         },
         isIdentity(IdentityClientError::Case::serverUnavailable)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        std::exception_ptr error;
        try {
            client.switchSavedPasskey();
        } catch (...) {
            error = std::current_exception();
        }
        // Fatal, because the check below rethrows the pointer, and rethrowing a null exception_ptr
        // is undefined.
        ASSERT_TRUE(error);
        EXPECT_TRUE(step.expected(error));
        // Compared with the one snapshot taken before the first step, not with the state before
        // this step, so damage left by an earlier failure cannot become the new normal.
        EXPECT_EQ(store.snapshotItems(), before);
        // The store is back to its old content, but a session obtained during the failed switch
        // may not linger in memory, where it would disagree with the restored items.
        EXPECT_FALSE(client.cachedSession());
        EXPECT_EQ(store.savedAccountID(), account);
    }
}

TEST_F(SavedIdentityOverHttps, TheInferenceInstallationUpgradesWithItsDeviceKey) {
    client.inferenceServiceToken();
    const Uuid installation = *store.inferenceInstallationID();
    // Plants an old key ID so that the test can tell a newly attested key from one that was simply
    // kept.
    store.writeData(toBytes("b2xk"), store.inferenceAppAttestKeyIDName, false);

    // Passing nullopt for the account makes this the inference upgrade, authorised by the device
    // key. With an account, as in the next test, the passkey authorises it and the Saved session
    // is the one replaced.
    std::string token = client.upgradeInstallationIntegrity(installation, std::nullopt);

    auto session = store.inferenceSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->serviceToken, token);
    EXPECT_EQ(session->integrityTier, InstallationIntegrityTier::appAttest);
    // The old key id was replaced by a newly attested one.
    EXPECT_EQ(client.appAttestKeyID(true), first.attest.generatedKeyIds().back());
    EXPECT_NE(client.appAttestKeyID(true), "b2xk");
    EXPECT_FALSE(client.cachedSession());
    Json authorization = service.requests(kUpgradeFinish)[0].json()["authorization"];
    EXPECT_EQ(authorization["type"], "deviceKey");
}

TEST_F(SavedIdentityOverHttps, ASavedUpgradeAnsweredForAnotherAccountStoresNothing) {
    const Uuid account = enrolNewAccount();
    const auto sessionBefore = store.readData(store.sessionName, false);
    const auto heldBefore = client.cachedSession();
    // The override also applies to an upgrade finish, not just to registration. It is used up by
    // one reply, which is why the second upgrade at the end of this test succeeds.
    passkeys.answerNextFinishForAccount(Uuid::random().lowerString());

    EXPECT_EQ(identityError([&] { client.upgradeInstallationIntegrity(*store.installationID(), account); }),
              IdentityClientError::Case::authorizationRejected);

    // The stored bytes, the account and the cached session are checked separately, because
    // adopting a wrong reply in any one of them would mix two accounts in one installation.
    EXPECT_EQ(store.readData(store.sessionName, false), sessionBefore);
    EXPECT_EQ(store.savedAccountID(), account);
    EXPECT_EQ(client.cachedSession(), heldBefore);
    Json authorization = service.requests(kUpgradeFinish)[0].json()["authorization"];
    EXPECT_EQ(authorization["type"], "passkey");

    // The same upgrade answered for its own account is adopted.
    std::string token = client.upgradeInstallationIntegrity(*store.installationID(), account);
    EXPECT_EQ(client.cachedSession()->serviceToken, token);
    EXPECT_EQ(store.savedSession()->integrityTier, InstallationIntegrityTier::appAttest);
}

TEST_F(SavedIdentityOverHttps, AccountDeletionCompletesAndTheResetFollows) {
    const Uuid account = enrolNewAccount();
    service.clearRecords();

    AccountDeletionReceipt receipt = client.deleteAccount();

    EXPECT_EQ(receipt.status, "complete");
    // The receipt is asked for before the deletion begins, so an operation that had already
    // completed would be noticed without a second dialog.
    EXPECT_EQ(paths(), (std::vector<std::string>{kDeletionReceipt, kDeletionBegin, kDeletionFinish}));
    // The intent outlives the completed deletion. It holds the operation ID and the secret with
    // which the receipt can be asked for again, and it goes only with the reset below.
    auto intent = store.deletionIntent(account);
    ASSERT_TRUE(intent);
    EXPECT_EQ(receipt.operationId, intent->operationId);
    EXPECT_EQ(intent->receiptSecret.size(), 43u);
    EXPECT_TRUE(passkeys.isDeleted(account.lowerString()));
    auto asked = first.consent.requests().back();
    EXPECT_TRUE(asked.preferImmediatelyAvailable);
    EXPECT_EQ(asked.allowedCredentials->size(), 1u);

    // The next launch learns of the completed deletion from the receipt alone.
    Installation relaunched{service, &first.authenticator};
    // Copying each keychain item imitates a restart: the stored state is the same, but the new
    // client starts with nothing cached in memory.
    for (const auto& item : first.keychain.items()) relaunched.keychain.insert(item.attributes, item.value);
    service.clearRecords();
    EXPECT_EQ(relaunched.client.resumeAccountDeletion(), receipt);
    // Deleting again after completion returns the same receipt. The two calls account for the two
    // receipt requests below, and neither begin nor finish is sent, so no second operation is
    // opened.
    EXPECT_EQ(relaunched.client.deleteAccount(), receipt);
    EXPECT_EQ(paths(), (std::vector<std::string>{kDeletionReceipt, kDeletionReceipt}));

    // Must come after the relaunch checks, since it removes the intent they depend on. Of all the
    // items only the fresh-passkey marker is left, and with no intent there is nothing to resume.
    client.resetAfterAccountDeletion();
    auto items = first.keychain.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.account, store.freshPasskeyMarkerName);
    EXPECT_EQ(items[0].value, Bytes{0x01});
    EXPECT_EQ(client.resumeAccountDeletion(), std::nullopt);
}

// The application ends between begin and finish: at the next launch the operation is still
// open, and deleting again continues the same operation to its end.
TEST_F(SavedIdentityOverHttps, ADeletionInterruptedBetweenBeginAndFinishIsResumed) {
    const Uuid account = enrolNewAccount();
    first.consent.failNext(code::failed);  // the application goes away while the dialog is open
    EXPECT_TRUE(caught<platform::PasskeyAuthorizationError>([&] { client.deleteAccount(); }));
    // The intent is already stored although the dialog failed, so it was written before the user
    // was asked. Were it written later, a restart here would lose the operation ID and the secret.
    const AccountDeletionIntent intent = *store.deletionIntent(account);
    EXPECT_FALSE(passkeys.deletionOperation(intent.operationId.lowerString())->complete);

    Installation relaunched{service, &first.authenticator};
    for (const auto& item : first.keychain.items()) relaunched.keychain.insert(item.attributes, item.value);
    // An operation that is still open gives nullopt, not an error, and resuming does not finish it
    // by itself: that takes another deleteAccount() with its dialog.
    EXPECT_EQ(relaunched.client.resumeAccountDeletion(), std::nullopt);

    service.clearRecords();
    AccountDeletionReceipt receipt = relaunched.client.deleteAccount();
    EXPECT_EQ(receipt.status, "complete");
    EXPECT_EQ(receipt.operationId, intent.operationId);
    // Both requests must repeat the stored operation ID and secret. A fresh pair would open a
    // second operation and leave the first one open at the service.
    for (const char* path : {kDeletionReceipt, kDeletionBegin}) {
        Json body = service.requests(path)[0].json();
        EXPECT_EQ(body["operationId"], intent.operationId.lowerString()) << path;
        EXPECT_EQ(body["receiptSecret"], intent.receiptSecret) << path;
    }
    EXPECT_EQ(relaunched.client.resumeAccountDeletion(), receipt);
}

TEST_F(SavedIdentityOverHttps, ADeletionFinishThatDoesNotCompleteFailsAndKeepsTheIntent) {
    const Uuid account = enrolNewAccount();
    // The finish request itself succeeds, but its status is not "complete". The client must not
    // report such a reply as a deletion, and it keeps the intent so that the same operation can be
    // continued.
    passkeys.answerDeletionFinishWithStatus("pending");
    EXPECT_EQ(identityError([&] { client.deleteAccount(); }), IdentityClientError::Case::invalidResponse);
    EXPECT_TRUE(store.deletionIntent(account));
    EXPECT_EQ(client.resumeAccountDeletion(), std::nullopt);
}

// A passkey the service no longer knows never locks Saved out: the passkey of a deleted account
// is forgotten with the deletion, an unfinished registration is finished before its passkey
// signs in, and a passkey refused as unknown is forgotten so the next attempt registers anew.
// Each road ends with Saved on and one passkey on the computer, which the service knows.
enum class Road { deletedAccount, failedFinish, unknownPasskey };

// Combining the fixture with WithParamInterface gives each road its own service, keychains and
// passkeys, so no road sees what another left behind.
class PasskeyTheServiceNoLongerKnows : public SavedIdentityOverHttps, public ::testing::WithParamInterface<Road> {};

TEST_P(PasskeyTheServiceNoLongerKnows, DoesNotKeepSavedOff) {
    const Road road = GetParam();
    {
        Installation& computer = first;
        auto& c = computer.client;
        // Set on the failedFinish road only, where the final enrolment has to end with this very
        // account. The other two roads have no account to carry over.
        std::optional<Uuid> unfinished;
        switch (road) {
            case Road::deletedAccount: {
                EXPECT_EQ(c.enableSaved(true).kind, SavedEnrollment::Kind::created);
                // The order matters: the deletion completes first, then the reset clears the
                // stored identity, then the cached session is dropped so that nothing of the
                // deleted account is left in memory.
                c.deleteAccount();
                c.resetAfterAccountDeletion();
                c.setCachedSession(std::nullopt);
                break;
            }
            case Road::failedFinish:
                service.injectFault("POST", kPasskeyRegisterFinish, Fault::status(503));
                EXPECT_EQ(identityError([&] { c.enableSaved(true); }), IdentityClientError::Case::serverUnavailable);
                ASSERT_TRUE(computer.store.pendingPasskeyRegistration());
                unfinished = computer.store.pendingPasskeyRegistration()->accountID;
                break;
            case Road::unknownPasskey: {
                // A passkey of this relying party that the service never registered.
                computer.authenticator.authorize(
                    platform::PasskeyRegistrationRequest{TestPasskeyService::kRelyingParty, Bytes(32, 7), "orvane",
                                                         Bytes(16, 9)},
                    false);
                // The first attempt signs in with the stray passkey and is refused. The message is
                // compared as well, because it tells this refusal from others with the same kind
                // of error; the common call below is then the second attempt.
                auto refused = caught<IdentityClientError>([&] { c.enableSaved(true); });
                ASSERT_TRUE(refused);
                EXPECT_EQ(refused->message(), TestPasskeyService::kNoMatchingPasskey);
                break;
            }
        }

        // The same call ends every road. The kind must be created each time: existing would mean
        // that a passkey from before had been used to sign in.
        const SavedEnrollment enrolled = c.enableSaved(true);

        EXPECT_EQ(enrolled.kind, SavedEnrollment::Kind::created);
        EXPECT_EQ(computer.store.savedAccountID(), enrolled.accountID);
        EXPECT_TRUE(computer.store.savedSession());
        EXPECT_FALSE(computer.store.pendingPasskeyRegistration());
        if (unfinished) {
            EXPECT_EQ(enrolled.accountID, *unfinished) << "the unfinished account, not another one";
        }
        // One passkey on the computer, the one the service links to the account.
        platform::PasskeyAssertionRequest any{TestPasskeyService::kRelyingParty, Bytes(32, 1), std::nullopt};
        // Asks with no allow list, so any passkey left over on the computer could be chosen.
        // std::get throws if the authenticator returns anything but an assertion, which fails the
        // test.
        const auto signed1 = std::get<platform::PasskeyAssertionCredential>(computer.authenticator.authorize(any, true));
        const auto known = passkeys.credential(base64UrlEncode(signed1.credentialID));
        ASSERT_TRUE(known);
        EXPECT_EQ(known->accountId, enrolled.accountID.lowerString());
        const auto listed = passkeys.credentialsOf(enrolled.accountID.lowerString());
        EXPECT_EQ(listed, std::vector<std::string>{base64UrlEncode(signed1.credentialID)});
        // Both counts are needed, since one keychain item stores a list of credentials. A stale
        // passkey beside the new one would leave the item count at one and show only in the list.
        EXPECT_EQ(computer.passkeyKeychain.items().size(), 1u);
        const Json stored = parseJson(toString(computer.passkeyKeychain.items()[0].value));
        EXPECT_EQ(stored["credentials"].size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PasskeyTheServiceNoLongerKnows,
                         ::testing::Values(Road::deletedAccount, Road::failedFinish, Road::unknownPasskey),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             // These become part of the test names. gtest accepts only letters,
                             // digits and underscores there and needs them to be unique, so a new
                             // Road value needs its own case here and an entry in the Values list.
                             switch (info.param) {
                                 case Road::deletedAccount: return std::string("deletedAccount");
                                 case Road::failedFinish: return std::string("failedFinish");
                                 case Road::unknownPasskey: return std::string("unknownPasskey");
                             }
                             // Reached only for a value outside the enumeration, as each Road
                             // returns above; it gives the lambda a return value on every path.
                             return std::string();
                         });
