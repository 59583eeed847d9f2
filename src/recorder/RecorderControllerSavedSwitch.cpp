// The Saved switch of the settings page (enrol this computer and activate the account's content
// key, or turn Saved off here only) and the passkey switch to another Saved account.

#include "recorder/RecorderController.h"

#include <string>

#include "pipeline/SavedFailureMessage.h"

namespace orvane {

namespace {

const char* const kFinishRecordingFirst = "Finish the current recording first. Its audio is already safe on this computer.";

// Said after a switch to another account that had to leave versions of the old one unsent.
std::string unsentVersionsDroppedText(int64_t count) {
    return count == 1 ? std::string("Switched passkeys. 1 saved text version could not reach the previous account and "
                                    "was removed from this computer.")
                      : "Switched passkeys. " + std::to_string(count) +
                            " saved text versions could not reach the previous account and were removed from this "
                            "computer.";
}

}  // namespace

bool RecorderController::storeSavedChoice(bool saved) {
    UserDefaults& defaults = *platform_.defaults;
    const bool holds = defaults.setBoolIfSaved(settings_keys::saveHistory, saved)
                           ? saved
                           : defaults.boolValue(settings_keys::saveHistory).value_or(false);
    setRetention(holds ? OutboxJob::Retention::saved : OutboxJob::Retention::notSaved);
    return holds == saved;
}

QCoro::Task<> RecorderController::enableSaved(bool enabled) {
    OwnerGuard self(this);
    if (isConfiguringSaved_) co_return;
    if (enabled == (retention_ == OutboxJob::Retention::saved)) co_return;
    setIsConfiguringSaved(true);
    setSavedSetupError(std::nullopt);

    if (!enabled) {
        // This computer only: the account, its keys, the history and its cache stay.
        if (storeSavedChoice(false)) {
            setIncognitoNextValue(false);
            setHistoryNeedsAuthorizationRepair(false);
        } else {
            setSavedSetupError(std::string(kChoiceNotSaved));
        }
        setIsConfiguringSaved(false);
        co_return;
    }

    auto setup = services_.savedSetup;
    auto enrol = onWorker([setup] { setup->activateContentKey(setup->enableSaved(true)); });
    std::exception_ptr failure;
    try {
        co_await enrol;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Whatever the identity client did before the failure stays as it is.
        storeSavedChoice(false);
        setSavedSetupError(savedFailureMessage(failure));
        setIsConfiguringSaved(false);
        co_return;
    }
    if (!storeSavedChoice(true)) {
        // Set up, but the next start would find Saved off: it stays off now too.
        setSavedSetupError(std::string(kChoiceNotSaved));
        setIsConfiguringSaved(false);
        co_return;
    }
    co_await refreshHistory(true);
    if (!self) co_return;
    setIsConfiguringSaved(false);
}

QCoro::Task<> RecorderController::switchSavedPasskey() {
    OwnerGuard self(this);
    if (isConfiguringSaved_) co_return;
    if (activeRecorder_) {
        setSavedSetupError(std::string(kFinishRecordingFirst));
        co_return;
    }
    setIsConfiguringSaved(true);
    setSavedSetupError(std::nullopt);
    if (retryTask_) retryTask_->cancel();

    // Shown as off while the switch runs, whatever could be stored.
    platform_.defaults->setBoolIfSaved(settings_keys::saveHistory, false);
    setRetention(OutboxJob::Retention::notSaved);
    setIncognitoNextValue(false);
    setHistoryNeedsAuthorizationRepair(false);
    setHistoryError(std::nullopt);
    setHistoryItems({});
    setHasLoadedHistory(true);

    auto setup = services_.savedSetup;
    auto switchAccount = onWorker([setup] { return setup->switchSavedAccount(); });
    std::exception_ptr failure;
    int64_t unsentDropped = 0;
    try {
        unsentDropped = co_await switchAccount;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        if (unsentDropped > 0) setSavedSetupError(unsentVersionsDroppedText(unsentDropped));
        if (storeSavedChoice(true)) {
            co_await refreshHistory(true);
            if (!self) co_return;
        } else {
            setSavedSetupError(std::string(kChoiceNotSaved));
        }
        setIsConfiguringSaved(false);
        co_return;
    }

    // The identity client puts the previous account back when a switch fails.
    auto saved = services_.saved;
    auto askStored = onWorker([saved] { return saved->savedAccountDiffers(); });
    bool stillStored = false;
    try {
        stillStored = co_await askStored;
    } catch (...) {
        // The question's own error is dropped: the sentence is always the switch's.
    }
    if (!self) co_return;
    if (stillStored && storeSavedChoice(true)) {
        co_await checkSavedHistory();
        if (!self) co_return;
    } else if (!stillStored) {
        storeSavedChoice(false);
    }
    setSavedSetupError(savedFailureMessage(failure));
    setIsConfiguringSaved(false);
}

}  // namespace orvane
