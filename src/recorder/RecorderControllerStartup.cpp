// Construction-time settings, the start-up task, the desktop's signals and the network resume.

#include "recorder/RecorderController.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvane {

namespace {

const char* const kRecoveryFailure = "The audio outbox needs attention. No audio was deleted.";
const char* const kLocalCleanupFailure =
    "Saved cloud data was deleted. Local cleanup still needs to finish; some data may remain on this computer.";

}  // namespace

void RecorderController::readStoredSettings() {
    UserDefaults& defaults = *platform_.defaults;
    setRetention(defaults.boolValue(settings_keys::saveHistory).value_or(false) ? OutboxJob::Retention::saved
                                                                     : OutboxJob::Retention::notSaved);
    // Settings that could not be read may have held "On device only": until the person has
    // seen that they were set aside, or has chosen since, recordings stay on this computer.
    if (std::optional<std::string> keptAs = defaults.setAsideUnreadableSettings())
        defaults.setString(settings_keys::unreadableSettingsKeptAs, *keptAs);
    if (defaults.hasValue(settings_keys::unreadableSettingsKeptAs)) {
        // Only a name the settings gave is shown; anything else there still brings the notice.
        std::optional<std::string> keptAs = defaults.stringValue(settings_keys::unreadableSettingsKeptAs);
        setUnreadableSettingsKeptAs(keptAs && defaults.namesSetAsideSettings(*keptAs) ? std::move(*keptAs)
                                                                                     : std::string());
    }
    const ProcessingPrivacy stored = storedPrivacy();
    const bool chosen = defaults.hasValue(settings_keys::processingPrivacy);
    setProcessingPrivacyValue(unreadableSettingsKeptAs_ && !chosen ? ProcessingPrivacy::onDeviceOnly : stored);
    std::optional<std::string> shortcut = defaults.stringValue(settings_keys::globalShortcut);
    setShortcutValue(shortcut ? shortcutFromRawValue(*shortcut).value_or(Shortcut::optionSpace) : Shortcut::optionSpace);
    setPasteAtCursorEnabled(storedPasteAtCursorEnabled(defaults));
    setShouldOfferLaunchAtLogin(!defaults.boolValue(settings_keys::launchAtLoginChoice).value_or(false));
    defaults.remove(settings_keys::preferWifiLargeUploads);
}

ProcessingPrivacy RecorderController::storedPrivacy() {
    return kProcessingPrivacyRawValues.parse(storedProcessingPrivacy(*platform_.defaults))
        .value_or(ProcessingPrivacy::automatic);
}

double RecorderController::meterRate(ThermalState thermalState, bool lowPowerModeEnabled) {
    switch (thermalState) {
        case ThermalState::critical: return 8;
        case ThermalState::serious: return 12;
        case ThermalState::nominal:
        case ThermalState::fair: break;
    }
    return lowPowerModeEnabled ? 12 : 24;
}

double RecorderController::currentMeterRate() const {
    return meterRate(platform_.power->thermalState(), platform_.power->isLowPowerModeEnabled());
}

void RecorderController::observeResourceChanges() {
    meteringFramesPerSecond_ = currentMeterRate();
    platform_.power->setChangeHandler([self = QPointer<RecorderController>(this)] {
        if (self) self->resourceStateDidChange();
    });
}

void RecorderController::resourceStateDidChange() {
    meteringFramesPerSecond_ = currentMeterRate();
    if (activeRecorder_) scheduleMeterTimer();
}

void RecorderController::applicationDidBecomeActive() {
    setAccessibilityEnabled(platform_.accessibility->isTrusted());
    // The person came to one of our windows: where the focus goes next is not known to be where
    // they dictated.
    setAsideIndistinctDeliveryTargets(std::nullopt);
}

// On a worker, while the steps before the outbox's recovery wait for the keychain and the
// network: a long history's records are decoded by the time recovery and the first lists ask
// for them, without holding the store for longer than a few records at a time.
QCoro::Task<> RecorderController::readOutboxAhead() {
    auto outbox = services_.outbox;
    auto work = onWorker([outbox] { outbox->readRecordsAhead(); });
    try {
        co_await work;
    } catch (...) {
        // the listings read what is left and report what they cannot
    }
}

QCoro::Task<> RecorderController::startupTask() {
    OwnerGuard self(this);
    auto readAhead = readOutboxAhead();
    // A deletion found pending turns presses away at once: its receipt may take the whole
    // network wait, and what is recorded meanwhile would be wiped with the rest.
    auto identity = services_.identity;
    auto lookUp = onWorker([identity] { return identity->hasPendingAccountDeletion(); });
    bool pending = false;
    try {
        pending = co_await lookUp;
    } catch (...) {
        // asked again with the receipt
    }
    if (!self) co_return;
    accountDeletionPending_ = pending;
    // A readable archive or staging folder of an earlier run (a crash, a kill, a quit before
    // its expiry) is nobody's to share any more.
    auto exporter = services_.exporter;
    auto sweep = onWorker([exporter] { exporter->removeLeftovers(); });
    try {
        co_await sweep;
    } catch (...) {
        // tried again by the next launch and by a deletion of everything
    }
    if (!self) co_return;
    auto pipeline = services_.pipeline;
    auto fetch = onWorker([pipeline] { pipeline->fetchRoutingPolicy(); });
    try {
        co_await fetch;
    } catch (...) {
        // Only reachability matters here; the client caches what it fetched.
    }
    if (!self) co_return;
    co_await resumePendingAccountDeletion();
    if (!self) co_return;
    co_await std::move(readAhead);
    if (!self) co_return;
    co_await recoverOutbox();
    if (!self) co_return;
#ifdef __GLIBC__
    // Reading a long history decodes every record and every text on the workers and drops
    // the copies it made on the way; the allocator keeps their pages unless told to give
    // them back, which would leave a tray utility idling at several times what it keeps.
    // Walking a large heap takes a while: not on the main thread, where a press may wait.
    auto trim = onWorker([] { ::malloc_trim(0); });
    co_await trim;
    if (!self) co_return;
#endif
    setHasRecoveredOutbox(true);
    platform_.network->start([self](NetworkPathStatus status) {
        if (self) self->networkPathDidChange(status);
    });
}

QCoro::Task<> RecorderController::resumePendingAccountDeletion() {
    OwnerGuard self(this);
    auto identity = services_.identity;
    std::optional<AccountDeletionReceipt> receipt;
    try {
        auto work1 = onWorker([identity] { return identity->resumeAccountDeletion(); });
        receipt = co_await work1;
    } catch (...) {
    }
    if (!self) co_return;
    accountDeletionPending_ = false;
    if (!receipt) co_return;  // asked again at the next launch
    // A recording started now would be wiped with the rest.
    setIsDeletingEverything(true);
    if (retryTask_) retryTask_->cancel();
    auto processor = services_.processor;
    auto work2 = onWorker([processor] { processor->prepareForLocalDeletion(); });
    co_await work2;
    if (!self) co_return;
    // A press taken before the deletion was found: the account is gone, so its recording goes
    // too, but only once it is stopped and secured, never from under the recorder.
    co_await recordingEnded();
    if (!self) co_return;
    bool wiped = true;
    try {
        co_await wipeLocalData(*receipt);
    } catch (...) {
        wiped = false;
    }
    if (!self) co_return;
    if (!wiped) setDataLifecycleError(std::string(kLocalCleanupFailure));
    auto work3 = onWorker([processor] { processor->finishLocalDeletion(); });
    co_await work3;
    if (!self) co_return;
    setIsDeletingEverything(false);
}

QCoro::Task<> RecorderController::recoverOutbox() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    bool recovered = true;
    try {
        auto work4 = onWorker([outbox] {
            outbox->recoverInterruptedJobs();
            outbox->scheduleAuthorizationRefresh();
        });
        co_await work4;
    } catch (...) {
        recovered = false;
    }
    if (!self) co_return;
    if (!recovered) {
        setState(State::failed(kRecoveryFailure));
        setHasRecoveredOutbox(true);
        co_return;
    }
    co_await refreshOutbox();
    if (!self) co_return;
    co_await refreshRecentResults();
    if (!self) co_return;
    co_await runProcessingPass();
}

void RecorderController::networkPathDidChange(NetworkPathStatus status) {
    if (status == NetworkPathStatus::satisfied) resumeAfterNetwork();
}

QCoro::Task<> RecorderController::resumeAfterNetwork() {
    OwnerGuard self(this);
    auto pipeline = services_.pipeline;
    try {
        auto work5 = onWorker([pipeline] { pipeline->fetchRoutingPolicy(); });
        co_await work5;
    } catch (...) {
    }
    if (!self) co_return;
    co_await runProcessingPass();
    if (!self) co_return;
    if (retention_ == OutboxJob::Retention::saved || historyError_ || !historyItems_.empty())
        co_await refreshHistory(true);
}

}  // namespace orvane
