// Deleting everything: the Saved account in the cloud first, then, once the service reports the
// deletion complete, every trace on this computer.

#include "recorder/RecorderController.h"

#include <QCoroSignal>

namespace orvane {

namespace {

const char* const kFinishRecordingFirst = "Finish the current recording first. Its audio is already safe on this computer.";
const char* const kDeletionStillFinishing = "Deletion is still finishing. Keep orvane open; it retries safely.";
const char* const kDeletionNeedsRepair =
    "Repair Saved access, then delete orvane data again. Local data remains available until Saved deletion is "
    "confirmed.";
const char* const kDeletionDidNotFinish = "Deletion did not finish. Local data remains available so you can retry.";
const char* const kLocalCleanupUnfinished =
    "Saved cloud data was deleted. Quit and reopen orvane to finish local cleanup; some data may still remain on "
    "this computer until then.";

const char* const kDeletionComplete = "complete";

}  // namespace

QCoro::Task<> RecorderController::deleteAllData() {
    OwnerGuard self(this);
    if (activeRecorder_) {
        setDataLifecycleError(std::string(kFinishRecordingFirst));
        co_return;
    }
    if (isDeletingEverything_) co_return;
    setIsDeletingEverything(true);
    const uint64_t deletionsBegun = deletionsBegun_++;
    const uint64_t passesEnded = processorPassesEnded_;
    setDataLifecycleError(std::nullopt);
    const TaskSlot wakeUp = retryTask_ && !retryTask_->cancellation.isCancelled() ? retryTask_ : nullptr;
    if (wakeUp) wakeUp->cancel();

    auto processor = services_.processor;
    auto prepare = onWorker([processor] { processor->prepareForLocalDeletion(); });
    co_await prepare;
    if (!self) co_return;

    co_await deleteAllDataSteps();
    if (!self) co_return;

    auto finish = onWorker([processor] { processor->finishLocalDeletion(); });
    co_await finish;
    if (!self) co_return;
    setIsDeletingEverything(false);

    // A pass that the deletion ended gave its job up unheard. Where the outbox stayed, that job
    // waits again, as the processor wrote it: it is shown so, and a pass takes it up.
    if (processorPassesEnded_ == passesEnded && processorPassesInFlight_ == 0) {
        // No pass set the wake-up again meanwhile: where the outbox stayed, the one held at the
        // start is set again, so the work it was for comes due as it would have.
        if (dataLifecycleError_ && wakeUp && retryTask_ == wakeUp) scheduleRetryTask(wakeUp->wakeUp);
        co_return;
    }
    forgetJobShownAfterDeletion(deletionsBegun);
    co_await refreshOutbox();
    if (!self) co_return;
    settleIdleState();
    co_await passAfterGivingUp(passesEnded);
}

// The account question, the cloud deletion and the local wipe; every failure ends in
// dataLifecycleError.
QCoro::Task<> RecorderController::deleteAllDataSteps() {
    OwnerGuard self(this);
    auto saved = services_.saved;
    bool cloudDeleted = false;
    std::exception_ptr failure;
    try {
        auto ask = onWorker([saved] { return saved->savedAccountDiffers(); });
        const bool hasAccount = co_await ask;
        if (!self) co_return;
        std::optional<AccountDeletionReceipt> receipt;
        if (hasAccount) {
            auto deleteAccount = onWorker([saved] { return saved->deleteAccount(); });
            receipt = co_await deleteAccount;
            if (!self) co_return;
            if (receipt->status != kDeletionComplete) {
                setDataLifecycleError(std::string(kDeletionStillFinishing));
                co_return;
            }
            cloudDeleted = true;
        }
        // A recording may have begun while the account question or the cloud deletion ran (a
        // press made just before the deletion started): its audio is not wiped from under it.
        if (isRecordingOrStarting()) {
            setDataLifecycleError(std::string(kFinishRecordingFirst));
            co_return;
        }
        // A stop under way writes its recording's record on a worker: the wipe comes after it,
        // not beside it.
        co_await recordingEnded();
        if (!self) co_return;
        co_await wipeLocalData(receipt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (isSavedAuthorizationFailure(failure)) {
        markSavedAccessNeedsRepair(kDeletionNeedsRepair);
        setDataLifecycleError(std::string(kDeletionNeedsRepair));
    } else {
        setDataLifecycleError(std::string(cloudDeleted ? kLocalCleanupUnfinished : kDeletionDidNotFinish));
    }
}

bool RecorderController::isRecordingOrStarting() const {
    return activeRecorder_ || recordingInteractionPhase_ == RecordingInteractionPhase::starting;
}

QCoro::Task<> RecorderController::recordingEnded() {
    OwnerGuard self(this);
    // Every road out of a recording, a start or a stop ends with the phase back at idle. The
    // recorder is let go as a stop begins, before its record is written.
    while (self && (activeRecorder_ || recordingInteractionPhase_ != RecordingInteractionPhase::idle))
        co_await qCoro(this, &RecorderController::recordingInteractionPhaseChanged);
}

QCoro::Task<> RecorderController::exportEnded() {
    OwnerGuard self(this);
    if (runningExport_) runningExport_->cancel();
    // An export sets its progress to none when it ends, whatever the outcome.
    while (self && exportProgress_) co_await qCoro(this, &RecorderController::exportProgressChanged);
}

QCoro::Task<> RecorderController::wipeLocalData(std::optional<AccountDeletionReceipt> receipt) {
    OwnerGuard self(this);
    // An export holding the decrypted history would write its archive after the wipe.
    co_await exportEnded();
    if (!self) co_return;
    co_await removeReadableExport();
    if (!self) co_return;
    auto exporter = services_.exporter;
    auto sweep = onWorker([exporter] { exporter->removeLeftovers(); });
    co_await sweep;
    if (!self) co_return;

    auto outbox = services_.outbox;
    auto removeOutbox = onWorker([outbox] { outbox->removeAllData(); });
    co_await removeOutbox;
    if (!self) co_return;

    auto saved = services_.saved;
    auto wipeSaved = onWorker([saved] { saved->wipeSavedData(); });
    co_await wipeSaved;
    if (!self) co_return;

    setDeletionReceipt(std::move(receipt));
    setRetention(OutboxJob::Retention::notSaved);
    setIncognitoNextValue(false);
    setRecordingRetention(std::nullopt);
    // The job being processed is gone with the outbox.
    clearActiveProcessingJob();
    setProcessingRetention(std::nullopt);
    processingRetentionJobID_.reset();
    setWaitingJobs({});
    setRecentResults({});
    setHistoryItems({});
    setPendingCount(0);
    setPendingDeletionCount(0);
    // What was still to sync or to measure is gone with the outbox; a stale count would keep
    // the quit guard asking about data that no longer exists.
    setPendingSyncCount(0);
    setPendingAudioBytes({});
    platform_.defaults->setBool(settings_keys::saveHistory, false);
    setState(State::idle());
}

}  // namespace orvane
