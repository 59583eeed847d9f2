// The Saved switch (on: enrol and activate the content key; off: this computer only) and the
// passkey switch to another Saved account.

#include "recorder/RecorderControllerFixture.h"

#include "identity/IdentityClientError.h"
#include "pipeline/PipelineClientError.h"

namespace orvane::testing {
namespace {

using Retention = OutboxJob::Retention;

// The sentence expected for deviceIntegrityUnavailable, compared word for word. A failed enrolment
// and a failed passkey switch both have to show it.
const char* const kDeviceNotVerified =
    "Saved stays off because this device could not be verified. Restart the app and try again. Recording still works "
    "normally.";
// Expected when the enrolment went through but activating the content key then failed with
// encryptionUnavailable.
const char* const kKeyNotHere =
    "Saved stays off because the encrypted history key is not on this computer yet. Unlock your desktop keyring, then "
    "try again. Recording still works normally.";

// Drives enableSaved and switchSavedPasskey against a scripted savedSetup. finish runs a call to
// its end; launch starts it and hands back a done flag, so a test can close savedSetup's gate,
// look at the state halfway, then open the gate and check the outcome. The outcome is read from
// the retention, its stored setting, the sentence shown, the history refreshes asked for and the
// calls in the log.
class SavedSwitchTest : public RecorderControllerTest {
protected:
    SavedSwitchTest() { start(); }

    // Saved on, as after an earlier enrolment.
    void turnSavedOn() {
        finish(controller->enableSaved(true));
        ASSERT_EQ(controller->retention(), Retention::saved);
        // Cleared last, so that a test counts only what happens after this enrolment and not its
        // savedSetup calls or its refresh.
        log.clear();
        observed->historyRefreshes.clear();
    }
    size_t setupCalls() const {
        size_t count = 0;
        // starts_with gives a bool, which adds 1 for a call on savedSetup and 0 for any other
        // logged call.
        for (const auto& call : log.calls()) count += call.starts_with("savedSetup.");
        return count;
    }
    PipelineHistoryItem item() const {
        PipelineHistoryItem made;
        made.id = Uuid::random();
        made.cleaned = "Kept.";
        return made;
    }
};

TEST_F(SavedSwitchTest, TurningSavedOnEnrolsActivatesThatEnrolmentAndLoadsTheHistory) {
    savedSetup->gate.close();
    auto done = launch(controller->enableSaved(true));
    // With one caller waiting at the gate, the enrolment has begun but cannot finish. The next two
    // checks therefore see the state in between: busy, and not yet on.
    ASSERT_TRUE(runUntil([&] { return savedSetup->gate.waiting() == 1; }));
    EXPECT_TRUE(controller->isConfiguringSaved());
    EXPECT_EQ(controller->retention(), Retention::notSaved) << "on only once the account is ready";
    savedSetup->gate.open();
    ASSERT_TRUE(runUntil([&] { return *done; }));

    EXPECT_EQ(savedSetup->immediateArguments(), std::vector<bool>{true});
    // Comparing whole vectors checks the number too: one activation, and it carries the same
    // enrolment that savedSetup holds.
    EXPECT_EQ(savedSetup->activations(), std::vector<SavedEnrollment>{savedSetup->enrollment});
    EXPECT_EQ(controller->retention(), Retention::saved);
    EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), true);
    EXPECT_EQ(observed->historyRefreshes, std::vector<bool>{true});
    EXPECT_FALSE(controller->isConfiguringSaved());
    EXPECT_FALSE(controller->savedSetupError());
}

TEST_F(SavedSwitchTest, AFailedEnrolmentLeavesSavedOffWithTheSentenceForItsError) {
    struct Case {
        const char* name;
        const char* failing;
        std::exception_ptr error;
        const char* sentence;
    };
    const Case cases[] = {
        {"the identity client fails", "enableSaved", std::make_exception_ptr(IdentityClientError::deviceIntegrityUnavailable()),
         kDeviceNotVerified},
        {"the key activation fails after the enrolment", "activateContentKey",
         std::make_exception_ptr(PipelineClientError::encryptionUnavailable()), kKeyNotHere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nullptr takes a failure away. Without these two lines the second row would still fail
        // at enableSaved with the first row's error and never reach the activation.
        savedSetup->fail("enableSaved", nullptr);
        savedSetup->fail("activateContentKey", nullptr);
        savedSetup->fail(c.failing, c.error);
        defaults->setBool(settings_keys::saveHistory, true);  // a stale value must not survive
        finish(controller->enableSaved(true));
        EXPECT_EQ(controller->retention(), Retention::notSaved);
        // True was stored just before the call, so the failing path has to write false itself.
        // Otherwise the stored setting would disagree with the retention.
        EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), false);
        EXPECT_EQ(controller->savedSetupError(), std::string(c.sentence));
        EXPECT_FALSE(controller->isConfiguringSaved());
        // The list is not cleared between rows, so this covers the earlier row as well.
        EXPECT_TRUE(observed->historyRefreshes.empty());
    }
}

TEST_F(SavedSwitchTest, ChoosingWhatIsAlreadySetChangesNothingAndKeepsTheLastSentence) {
    savedSetup->fail("enableSaved", std::make_exception_ptr(IdentityClientError::deviceIntegrityUnavailable()));
    finish(controller->enableSaved(true));
    ASSERT_TRUE(controller->savedSetupError());
    log.clear();
    // Saved is already off after the failed enrolment, so this call must return before it touches
    // anything, including the sentence that explains the failure.
    finish(controller->enableSaved(false));
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(controller->savedSetupError(), std::string(kDeviceNotVerified));

    savedSetup->fail("enableSaved", nullptr);
    turnSavedOn();
    // The same rule from the other side: Saved is on, and turnSavedOn has emptied the log, so one
    // savedSetup call here would mean a second enrolment.
    finish(controller->enableSaved(true));
    EXPECT_EQ(setupCalls(), 0u);
    EXPECT_TRUE(observed->historyRefreshes.empty());
}

TEST_F(SavedSwitchTest, TurningSavedOffAsksNothingAndKeepsTheHistoryShown) {
    turnSavedOn();
    // The two flags are raised and an item is listed so that the checks below can tell what
    // turning off resets (both flags) from what it leaves alone (the items).
    controller->setIncognitoNext(true);
    controller->setHistoryNeedsAuthorizationRepair(true);
    const PipelineHistoryItem kept = item();
    controller->setHistoryItems({kept});
    int configuringWrites = 0;
    QObject::connect(controller.get(), &RecorderController::isConfiguringSavedChanged, [&] { ++configuringWrites; });

    auto done = launch(controller->enableSaved(false));
    // The flag is read without running the event loop, so it can only be true if the call ran to
    // its end inside launch.
    EXPECT_TRUE(*done) << "no suspension";

    EXPECT_EQ(controller->retention(), Retention::notSaved);
    EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), false);
    EXPECT_FALSE(controller->incognitoNext());
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
    EXPECT_FALSE(controller->isConfiguringSaved());
    // Two notifications with the flag false at the end: it is raised and lowered again within the
    // one call, although nothing is waited for.
    EXPECT_EQ(configuringWrites, 2);
    EXPECT_EQ(controller->historyItems().size(), 1u);
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(SavedSwitchTest, ASecondTapWhileConfiguringDoesNothing) {
    savedSetup->gate.close();
    auto first = launch(controller->enableSaved(true));
    ASSERT_TRUE(runUntil([&] { return savedSetup->gate.waiting() == 1; }));
    // The gate is still closed, so a second enrolment or a switch that got as far as savedSetup
    // would be held there. These calls finish because they return early while the first one is
    // configuring.
    finish(controller->enableSaved(true));
    finish(controller->enableSaved(false));
    finish(controller->switchSavedPasskey());
    EXPECT_EQ(controller->retention(), Retention::notSaved);
    savedSetup->gate.open();
    ASSERT_TRUE(runUntil([&] { return *first; }));
    // Lets any work the ignored taps might have left behind run before the calls are counted.
    settle();
    EXPECT_EQ(log.count("savedSetup.enableSaved"), 1u);
    EXPECT_EQ(log.count("savedSetup.switchSavedAccount"), 0u);
    EXPECT_EQ(controller->retention(), Retention::saved);
}

TEST_F(SavedSwitchTest, APasskeySwitchDuringARecordingChangesOnlyTheSentence) {
    turnSavedOn();
    startRecording();
    // Drops what starting the recording logged, so that setupCalls covers the passkey switch
    // alone.
    log.clear();
    finish(controller->switchSavedPasskey());
    EXPECT_EQ(controller->savedSetupError(),
              std::string("Finish the current recording first. Its audio is already safe on this computer."));
    EXPECT_FALSE(controller->isConfiguringSaved());
    EXPECT_EQ(controller->retention(), Retention::saved);
    EXPECT_EQ(setupCalls(), 0u);
}

TEST_F(SavedSwitchTest, APasskeySwitchShowsSavedOffWhileItRunsThenTurnsItOn) {
    turnSavedOn();
    // The pass reports a next date one minute ahead, which leaves one wake-up in the scheduler.
    // The switch has to cancel it.
    runPass({OutboxProcessorEvent::changed(Uuid::random())}, clock.now() + std::chrono::minutes{1});
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    // These four values belong to the old account. Each is set to the opposite of what the switch
    // must leave, so that every reset shows up in the checks.
    controller->setIncognitoNext(true);
    controller->setHistoryError(std::string("old"));
    controller->setHistoryItems({item()});
    controller->setHasLoadedHistory(false);

    savedSetup->gate.close();
    auto done = launch(controller->switchSavedPasskey());
    ASSERT_TRUE(runUntil([&] { return savedSetup->gate.waiting() == 1; }));
    settle();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the wake-up was cancelled";
    EXPECT_TRUE(controller->isConfiguringSaved());
    EXPECT_EQ(controller->retention(), Retention::notSaved);
    EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), false);
    EXPECT_FALSE(controller->incognitoNext());
    EXPECT_FALSE(controller->historyError());
    EXPECT_TRUE(controller->historyItems().empty());
    // Set to false above, so the switch itself marks the history as loaded, even though the list
    // is now empty.
    EXPECT_TRUE(controller->hasLoadedHistory());

    savedSetup->gate.open();
    ASSERT_TRUE(runUntil([&] { return *done; }));
    EXPECT_EQ(controller->retention(), Retention::saved);
    EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), true);
    EXPECT_EQ(observed->historyRefreshes, std::vector<bool>{true});
    EXPECT_FALSE(controller->savedSetupError());
    EXPECT_FALSE(controller->isConfiguringSaved());
}

// Versions of the old account that could not be sent before the switch are not dropped silently.
TEST_F(SavedSwitchTest, APasskeySwitchSaysHowManyUnsentVersionsOfTheOldAccountWentWithIt) {
    // The count picks the wording: 0 gives no sentence, 1 gives "version ... was" and 3 gives
    // "versions ... were".
    const struct {
        int64_t dropped;
        std::optional<std::string> sentence;
    } cases[] = {
        {0, std::nullopt},
        {1, "Switched passkeys. 1 saved text version could not reach the previous account and was removed from this "
            "computer."},
        {3, "Switched passkeys. 3 saved text versions could not reach the previous account and were removed from this "
            "computer."},
    };
    turnSavedOn();
    for (const auto& c : cases) {
        savedSetup->unsentVersionsDropped = c.dropped;
        // Each successful switch ends with Saved on, so the next row can start without another
        // turnSavedOn.
        finish(controller->switchSavedPasskey());
        EXPECT_EQ(controller->savedSetupError(), c.sentence) << c.dropped;
        EXPECT_EQ(controller->retention(), Retention::saved);
    }
}

TEST_F(SavedSwitchTest, AFailedPasskeySwitchKeepsSavedOnOnlyWhileAnAccountIsStillStored) {
    struct Case {
        const char* name;
        bool accountStored;
        bool questionFails;
        Retention after;
    };
    // After a failed switch the controller asks whether an account is stored. In the third row one
    // is stored but the question itself fails, and that counts as having none.
    const Case cases[] = {
        {"the old account was put back", true, false, Retention::saved},
        {"no account stored", false, false, Retention::notSaved},
        {"the question fails", true, true, Retention::notSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved was not turned on in this test, so the first row can only end with Saved on
        // because the stored account was found.
        savedSetup->fail("switchSavedAccount", std::make_exception_ptr(IdentityClientError::deviceIntegrityUnavailable()));
        saved->setHasAccount(c.accountStored);
        saved->failAlways("savedAccountDiffers",
                          c.questionFails ? std::make_exception_ptr(PipelineClientError::invalidResponse()) : nullptr);
        log.clear();
        // The size check below is made per row; without this the first row's refresh would be
        // counted again in the later ones.
        observed->historyRefreshes.clear();

        finish(controller->switchSavedPasskey());

        EXPECT_EQ(controller->retention(), c.after);
        EXPECT_EQ(defaults->boolValue(settings_keys::saveHistory), c.after == Retention::saved);
        EXPECT_EQ(controller->savedSetupError(), std::string(kDeviceNotVerified)) << "always the switch's sentence";
        EXPECT_FALSE(controller->isConfiguringSaved());
        // A stored account has its history checked afresh.
        EXPECT_EQ(observed->historyRefreshes.size(), c.after == Retention::saved ? 1u : 0u);
    }
}

}  // namespace
}  // namespace orvane::testing
