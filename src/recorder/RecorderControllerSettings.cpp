// Settings and permissions: processing privacy, the global shortcut and its registration by the
// application shell, start at login, the paste permission and the permission card's state.

#include "recorder/RecorderController.h"

namespace orvane {

namespace {

const char* const kLaunchAtLoginEnableFailure =
    "Start at login could not be enabled. You can allow orvane in your desktop's startup applications settings.";
const char* const kLaunchAtLoginDisableFailure =
    "Start at login could not be turned off. Open your desktop's startup applications settings.";
const char* const kLaunchAtLoginUnreadable = "Start at login status could not be read.";

}  // namespace

void RecorderController::setProcessingPrivacy(ProcessingPrivacy privacy) {
    // Taken only once stored: the picker then shows what the next start reads.
    const bool stored = platform_.defaults->setStringIfSaved(
        settings_keys::processingPrivacy, privacy == ProcessingPrivacy::onDeviceOnly ? "onDeviceOnly" : "automatic");
    setUnsavedChoiceError(stored ? std::nullopt : OptionalText(kChoiceNotSaved));
    if (!stored) return;
    setProcessingPrivacyValue(privacy);
    // A pass of its own, so waiting jobs are routed under the new choice; not kept.
    [](OwnerGuard<RecorderController> controller) -> QCoro::Task<> {
        if (controller) co_await controller->runProcessingPass();
    }(OwnerGuard(this));
}

void RecorderController::acknowledgeUnreadableSettings() {
    if (!unreadableSettingsKeptAs_) return;
    platform_.defaults->remove(settings_keys::unreadableSettingsKeptAs);
    setUnreadableSettingsKeptAs(std::nullopt);
    setProcessingPrivacyValue(storedPrivacy());
}

void RecorderController::setShortcut(Shortcut choice) {
    if (choice == shortcut_) return;
    setUnsavedChoiceError(std::nullopt);
    if (shortcutRegistration_ && shortcutRegistration_(choice)) {
        if (!platform_.defaults->setStringIfSaved(settings_keys::globalShortcut, kShortcutRawValues.raw(choice))) {
            // The keys of the choice that the next start registers come back now.
            setUnsavedChoiceError(std::string(kChoiceNotSaved));
            setHotKeyConflict(!shortcutRegistration_(shortcut_));
            return;
        }
        setShortcutValue(choice);
        setHotKeyConflict(false);
        return;
    }
    // Nothing is stored: the hot keys of the previous choice stay in force.
    setHotKeyConflict(true);
}

void RecorderController::setShortcutRegistration(std::function<bool(Shortcut)> registration) {
    shortcutRegistration_ = std::move(registration);
}

void RecorderController::registerCurrentShortcut() {
    setHotKeyConflict(!(shortcutRegistration_ && shortcutRegistration_(shortcut_)));
}

void RecorderController::setLaunchAtLogin(bool on) {
    setLaunchAtLoginError(std::nullopt);
    platform_.defaults->setBool(settings_keys::launchAtLoginChoice, true);
    setShouldOfferLaunchAtLogin(false);
    try {
        if (on)
            platform_.loginItem->registerItem();
        else
            platform_.loginItem->unregisterItem();
    } catch (const std::exception&) {
        // The platform's own error is not shown.
        setLaunchAtLoginError(std::string(on ? kLaunchAtLoginEnableFailure : kLaunchAtLoginDisableFailure));
    }
    refreshLaunchAtLoginStatus();
}

void RecorderController::refreshLaunchAtLoginStatus() {
    std::optional<LoginItemStatus> status;
    try {
        status = platform_.loginItem->status();
    } catch (const std::exception&) {
    }
    setLaunchAtLoginEnabled(status == LoginItemStatus::enabled);
    setLaunchAtLoginNeedsApproval(status == LoginItemStatus::requiresApproval);
    if (!status) setLaunchAtLoginError(std::string(kLaunchAtLoginUnreadable));
}

void RecorderController::requestAccessibilityPermission() {
    platform_.accessibility->requestTrust();
    setAccessibilityEnabled(platform_.accessibility->isTrusted());
    // Opened whatever the answer: the user may want to take the permission back.
    openPrivacySettings(PrivacySettingsDestination::accessibility);
}

void RecorderController::refreshPermissionState() {
    using Permission = MicrophonePermissionState;
    if (platform_.microphone->state() == Permission::denied) {
        setState(State::permissionDenied());
        return;
    }
    if (platform_.defaults->boolValue(settings_keys::processingDisclosure).value_or(false) &&
        platform_.microphone->state() != Permission::undetermined)
        return;
    setState(State::permissionRequired());
}

}  // namespace orvane
