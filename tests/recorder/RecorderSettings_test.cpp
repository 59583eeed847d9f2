// Settings and permissions: processing privacy, the shortcut and its registration, start at
// login, the paste permission and the permission card's state.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;

class SettingsTest : public RecorderControllerTest {
protected:
    SettingsTest() { start(); }

    // Installs a registration routine that answers `answer` and logs each shortcut it is given.
    void installRegistration(bool answer) {
        // answer is captured by value because the controller keeps the routine after this method
        // has returned. The routine notes a shortcut even when it then refuses it.
        controller->setShortcutRegistration([this, answer](Shortcut s) {
            registered.push_back(s);
            return answer;
        });
    }

    std::vector<Shortcut> registered;
};

TEST_F(SettingsTest, ProcessingPrivacyIsStoredAsItsRawValueAndRunsAPassUnderIt) {
    for (ProcessingPrivacy privacy : {ProcessingPrivacy::onDeviceOnly, ProcessingPrivacy::automatic}) {
        SCOPED_TRACE(std::string(kProcessingPrivacyRawValues.raw(privacy)));
        // Taken before the change, so that the check below sees exactly one pass for each setting.
        const size_t passes = processor->passesRun();
        controller->setProcessingPrivacy(privacy);
        EXPECT_EQ(controller->processingPrivacy(), privacy);
        EXPECT_EQ(defaults->stringValue(settings_keys::processingPrivacy),
                  std::string(kProcessingPrivacyRawValues.raw(privacy)));
        settle();
        EXPECT_EQ(processor->passesRun(), passes + 1);
    }
}

TEST_F(SettingsTest, AShortcutIsTakenAndStoredOnlyOnceItsHotKeysAreRegistered) {
    struct Case {
        const char* name;
        std::optional<bool> registration;  // none: no routine installed
        bool taken;
    };
    const Case cases[] = {
        {"no routine installed yet", std::nullopt, false},
        {"registration fails", false, false},
        {"registration succeeds", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the routine of the row before; a row without a registration then really has
        // none.
        controller->setShortcutRegistration(nullptr);
        if (c.registration) installRegistration(*c.registration);
        registered.clear();
        const Shortcut before = controller->shortcut();
        // The choice has to differ from the current shortcut, since choosing the selected one does
        // nothing. With controlSpace selected it is commandDoubleTap, otherwise controlSpace.
        const Shortcut chosen = before == Shortcut::controlSpace ? Shortcut::commandDoubleTap : Shortcut::controlSpace;
        const std::optional<std::string> storedBefore = defaults->stringValue(settings_keys::globalShortcut);

        controller->setShortcut(chosen);

        EXPECT_EQ(controller->hotKeyConflict(), !c.taken);
        EXPECT_EQ(controller->shortcut(), c.taken ? chosen : before);
        // When the shortcut is not taken, the stored value stays as it was, including not being
        // set at all.
        EXPECT_EQ(defaults->stringValue(settings_keys::globalShortcut),
                  c.taken ? std::optional(std::string(kShortcutRawValues.raw(chosen))) : storedBefore);
        if (c.registration) {
            // One entry: the routine is asked once for the new shortcut, also when it refuses.
            EXPECT_EQ(registered, std::vector<Shortcut>{chosen});
        }
    }
}

TEST_F(SettingsTest, ChoosingTheSelectedShortcutRegistersNothingAndLeavesTheConflictShown) {
    installRegistration(false);
    // The refusal leaves the old shortcut selected with the conflict showing, which is the
    // starting point this test needs.
    controller->setShortcut(Shortcut::controlOptionDoubleTap);
    ASSERT_TRUE(controller->hotKeyConflict());
    registered.clear();
    int conflictWrites = 0;
    QObject::connect(controller.get(), &RecorderController::hotKeyConflictChanged, [&] { ++conflictWrites; });

    // Passing the selected shortcut must return before the registration and before the conflict is
    // written, because the refused choice is still what the user is being told about.
    controller->setShortcut(controller->shortcut());

    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(conflictWrites, 0);
    EXPECT_TRUE(controller->hotKeyConflict());
}

TEST_F(SettingsTest, TheShortcutAtLaunchShowsAConflictUnlessItsRegistrationSucceeds) {
    // The stored shortcut is read when the controller is made, so it is written first and the
    // controller is then built again.
    defaults->setString(settings_keys::globalShortcut, "commandControlDoubleTap");
    controller.reset();
    settle();
    start();
    struct Case {
        const char* name;
        std::optional<bool> registration;
        bool conflict;
    };
    for (const Case& c : {Case{"no routine", std::nullopt, true}, Case{"refused", false, true}, Case{"registered", true, false}}) {
        SCOPED_TRACE(c.name);
        controller->setShortcutRegistration(nullptr);
        if (c.registration) installRegistration(*c.registration);
        registered.clear();
        // Registers the shortcut already selected, without a choice by the user. Having no routine
        // counts as a conflict too, and the last row shows that a success clears the conflict left
        // by the others.
        controller->registerCurrentShortcut();
        EXPECT_EQ(controller->hotKeyConflict(), c.conflict);
        if (c.registration) {
            EXPECT_EQ(registered, std::vector<Shortcut>{Shortcut::commandControlDoubleTap});
        }
    }
}

TEST_F(SettingsTest, EveryStartAtLoginChangeStoresTheChoiceAndReportsOnlyItsOwnSentence) {
    struct Case {
        const char* name;
        bool on;
        bool fails;
        bool enabledAfter;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"turned on", true, false, true, std::nullopt},
        {"turned off", false, false, false, std::nullopt},
        {"turning on fails", true, true, false,
         "Start at login could not be enabled. You can allow orvane in your desktop's startup applications settings."},
        {"turning off fails", false, true, false,
         "Start at login could not be turned off. Open your desktop's startup applications settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loginItem->currentStatus = LoginItemStatus::notRegistered;
        loginItem->failRegister = loginItem->failUnregister = c.fails;
        // The stored choice is removed and the offer raised, so that the checks below can only
        // pass if this call changed both.
        defaults->remove(settings_keys::launchAtLoginChoice);
        controller->setShouldOfferLaunchAtLogin(true);

        controller->setLaunchAtLogin(c.on);

        // True in every row, also when turning off: the setting records that a choice was made,
        // not which one. A failure to register does not undo it.
        EXPECT_EQ(defaults->boolValue(settings_keys::launchAtLoginChoice), true);
        EXPECT_FALSE(controller->shouldOfferLaunchAtLogin());
        EXPECT_EQ(controller->launchAtLoginError(), c.error);
        // The switch follows the status of the login item and not the request, so turning on with
        // a failed registration still shows off.
        EXPECT_EQ(controller->launchAtLoginEnabled(), c.enabledAfter) << "the status is read again";
    }
}

TEST_F(SettingsTest, TheLoginItemStatusDecidesTheSwitchAndOnlyAnUnreadableStatusIsAnError) {
    struct Case {
        const char* name;
        std::optional<LoginItemStatus> status;  // none: unreadable
        bool enabled;
        bool needsApproval;
    };
    const Case cases[] = {
        {"not registered", LoginItemStatus::notRegistered, false, false},
        {"enabled", LoginItemStatus::enabled, true, false},
        {"requires approval", LoginItemStatus::requiresApproval, false, true},
        {"not found", LoginItemStatus::notFound, false, false},
        {"unreadable", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each row, and the status is set up before start because it is not
        // read again here.
        controller.reset();
        settle();
        loginItem->statusUnreadable = !c.status;
        // The unreadable row has enabled underneath, so a switch that shows off proves that this
        // value was not used.
        loginItem->currentStatus = c.status.value_or(LoginItemStatus::enabled);
        start();  // the status is read while the controller is made
        EXPECT_EQ(controller->launchAtLoginEnabled(), c.enabled);
        // An item waiting for approval is not yet on; it shows as off together with its own flag,
        // and without an error.
        EXPECT_EQ(controller->launchAtLoginNeedsApproval(), c.needsApproval);
        EXPECT_EQ(controller->launchAtLoginError(),
                  c.status ? std::nullopt : std::optional<std::string>("Start at login status could not be read."));
    }
}

TEST_F(SettingsTest, AskingForThePastePermissionOpensItsSettingsWhateverTheAnswer) {
    struct Case {
        const char* name;
        bool trustedBefore;
        bool answer;
    };
    for (const Case& c : {Case{"already trusted", true, true}, Case{"granted now", false, true}, Case{"refused", false, false}}) {
        SCOPED_TRACE(c.name);
        accessibility->trusted = c.trustedBefore;
        accessibility->trustAfterPrompt = c.answer;
        controller->applicationDidBecomeActive();
        // Cleared after the controller became active, and the prompts are noted here too, so only
        // the request itself is counted.
        settingsOpener->opened.clear();
        const int prompts = accessibility->prompts;

        controller->requestAccessibilityPermission();

        // The prompt is made even when the permission is already there.
        EXPECT_EQ(accessibility->prompts, prompts + 1);
        EXPECT_EQ(controller->accessibilityEnabled(), c.answer);
        EXPECT_EQ(settingsOpener->opened, std::vector<PrivacySettingsDestination>{PrivacySettingsDestination::accessibility});
    }
}

TEST_F(SettingsTest, ThePermissionStateShowsTheCardUntilTheMicrophoneAndTheDisclosureAreSettled) {
    struct Case {
        const char* name;
        MicrophonePermissionState microphone;
        bool disclosureAccepted;
        State before;
        State after;
    };
    using M = MicrophonePermissionState;
    // The order of the checks matters: a denied microphone wins over a missing disclosure and even
    // replaces a recording state. Next come an undetermined microphone and a disclosure not
    // accepted, which both show the card. With everything settled the state is left as it was, so
    // the refresh neither closes the card nor hides a failure.
    const Case cases[] = {
        {"denied while recording is shown", M::denied, true, State::recording(), State::permissionDenied()},
        {"denied before the disclosure", M::denied, false, State::idle(), State::permissionDenied()},
        {"undetermined", M::undetermined, true, State::idle(), State::permissionRequired()},
        {"disclosure not accepted", M::granted, false, State::failed("x"), State::permissionRequired()},
        {"all settled leaves the card", M::granted, true, State::permissionRequired(), State::permissionRequired()},
        {"all settled leaves a failure", M::granted, true, State::failed("x"), State::failed("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        microphone->current = c.microphone;
        // Not accepted is tested as a missing setting, not as a stored false.
        if (c.disclosureAccepted)
            defaults->setBool(settings_keys::processingDisclosure, true);
        else
            defaults->remove(settings_keys::processingDisclosure);
        controller->setState(c.before);
        controller->refreshPermissionState();
        EXPECT_EQ(controller->state(), c.after);
    }
}

}  // namespace
}  // namespace orvane::testing
