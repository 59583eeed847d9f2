// Where finished text reaches the user: the automatic delivery of a result recorded in this
// run (paste at the cursor, else copy, else Activity), updated versions and the copy receipt.

#include "recorder/RecorderController.h"

namespace orvane {

// Settles a finished job in three steps: clear the processing display, pick one Row for how the
// text reached the user, then publish the matching state or notice. The controller can be
// destroyed during a co_await, so self is tested after each one that is followed by more work,
// before members are touched again.
QCoro::Task<> RecorderController::handleDelivered(DeliveredResult result) {
    OwnerGuard self(this);
    setActiveProcessingJobID(std::nullopt);
    // Retention may belong to a different job by now, so it is cleared only when the ids match.
    if (processingRetentionJobID_ == result.job.id) {
        setProcessingRetention(std::nullopt);
        processingRetentionJobID_.reset();
    }
    setActiveProcessingStage(std::nullopt);
    setProcessingProgress(std::nullopt);
    setModelPreparationProgress(std::nullopt);

    enum class Row { notThisRun, pasted, copied, neither };
    Row row = Row::notThisRun;
    std::shared_ptr<TextInsertionTarget> dictatedInto;
    // The target is taken out for a job that is not delivered automatically too, so no entry
    // outlives its result.
    if (auto found = deliveryTargets_.find(result.job.id); found != deliveryTargets_.end()) {
        dictatedInto = std::move(found->second);
        deliveryTargets_.erase(found);
    }
    // The erase both tests and claims the job before the first suspension. A second delivery of
    // the same id erases 0 entries, stays notThisRun and is neither pasted nor copied again.
    if (automaticDeliveryJobIDs_.erase(result.job.id) > 0) {
        const std::string text = result.currentText();
        bool pasted = false;
        // With a recording already running the paste is skipped and the text goes straight to the
        // clipboard branch.
        if (pasteAtCursorEnabled_ && !activeRecorder_) {
            pasted = co_await insertAtCursor(text, std::move(dictatedInto));
            if (!self) co_return;
        }
        if (pasted) {
            row = Row::pasted;
        } else if (platform_.clipboard->copy(text)) {
            row = Row::copied;
            setCopyReceipt(result.job.id, CopyVariant::delivery);
        } else {
            row = Row::neither;
        }
    }

    // Whether a recording runs is read now, after the paste, which a press may have outlasted.
    if (activeRecorder_) {
        setPriorResultNotice(PriorResultNotice::readyInActivity);
        announce("Previous text is ready in Activity. Recording continues.");
    } else {
        switch (row) {
            case Row::pasted: setState(State::delivered(result, DeliveryMethod::insertedOnly)); break;
            case Row::copied:
                setState(State::delivered(result, DeliveryMethod::copied));
                announce("Could not paste at the cursor. Clean text is copied.");
                break;
            case Row::notThisRun:
            case Row::neither:
                setState(State::delivered(result, DeliveryMethod::readyInActivity));
                announce("Text is ready in Activity.");
                break;
        }
    }

    co_await refreshOutbox();
    if (!self) co_return;
    std::vector<Uuid> changed(1, result.job.id);
    co_await refreshRecentResults(std::move(changed));
    if (!self) co_return;
    if (result.job.retention == OutboxJob::Retention::saved) co_await refreshHistory(true);
}

// Call this once the job is in automaticDeliveryJobIDs_: an entry whose id is missing there is
// dropped by the next call's sweep.
void RecorderController::rememberDeliveryTarget(const Uuid& jobID) {
    // Jobs that left this run's automatic delivery (discarded, deleted) need no window.
    std::erase_if(deliveryTargets_, [this](const auto& entry) { return !automaticDeliveryJobIDs_.contains(entry.first); });
    // If no target is found, an earlier entry for the job is erased as well. insertAtCursor then
    // gets a null target and returns false, so the text is copied instead of landing in an
    // outdated window.
    std::optional<FoundTextInsertionTarget> found = platform_.textInsertion->currentTarget();
    if (found && found->target)
        deliveryTargets_[jobID] = std::move(found->target);
    else
        deliveryTargets_.erase(jobID);
}

// Drops targets that cannot tell one window from another, because a later isSameTarget match on
// them would prove little. With an empty except, the inequality holds for every id, so no job is
// spared.
void RecorderController::setAsideIndistinctDeliveryTargets(const std::optional<Uuid>& except) {
    std::erase_if(deliveryTargets_, [&except](const auto& entry) {
        return entry.first != except && entry.second && !entry.second->tellsWindowsApart();
    });
}

void RecorderController::noteProcessorEventForDeliveryTargets(const OutboxProcessorEvent& event) {
    using Kind = OutboxProcessorEvent::Kind;
    // A missing credential says nothing about which job is being worked on, so the targets stay as
    // they are.
    if (event.kind == Kind::credentialRequired) return;
    // The processor works on one job at a time, the newest first: news of another job means
    // the kept ones waited behind it, a failure that this one waits for a later pass.
    setAsideIndistinctDeliveryTargets(event.kind == Kind::changed ? std::nullopt : std::optional<Uuid>(event.jobID));
}

QCoro::Task<bool> RecorderController::insertAtCursor(std::string text,
                                                     std::shared_ptr<TextInsertionTarget> dictatedInto) {
    OwnerGuard self(this);
    std::optional<FoundTextInsertionTarget> found = platform_.textInsertion->currentTarget();
    // Text lands only where it was dictated: a result that waited while the person moved on to
    // another window is copied instead.
    if (!found || !found->target || !dictatedInto || !found->target->isSameTarget(*dictatedInto)) {
        setActiveDeliveryTargetName(std::nullopt);
        co_return false;
    }
    setActiveDeliveryTargetName(deliveryTargetDisplayName(found->applicationName));
    // This local reference keeps the target alive while insert is suspended.
    std::shared_ptr<TextInsertionTarget> target = found->target;
    const bool inserted = co_await target->insert(std::move(text));
    if (!self) co_return false;
    setActiveDeliveryTargetName(std::nullopt);
    co_return inserted;
}

// Each receipt gets its own expiry. Copying B while A's timer runs cancels A's slot, so A's timer
// cannot clear B's receipt early.
void RecorderController::setCopyReceipt(const Uuid& itemID, CopyVariant variant) {
    if (copyReceiptTask_) copyReceiptTask_->cancel();
    const CopyReceipt receipt{itemID, variant};
    setCopyReceiptValue(receipt);
    auto slot = std::make_shared<TaskHandle>();
    // The slot is stored before the coroutine starts, since a QCoro task runs at once up to its
    // first suspension and resets this member when it finishes.
    copyReceiptTask_ = slot;
    expireCopyReceipt(slot, receipt);
}

QCoro::Task<> RecorderController::expireCopyReceipt(TaskSlot slot, CopyReceipt receipt) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(kCopyReceiptLifetime, token);
    // The coroutine shares ownership of slot, so it can be read even when the controller is gone.
    // Copying the same item and variant again makes an equal receipt, which the comparison below
    // cannot tell apart; only the cancelled slot stops the older timer.
    if (slot->cancellation.isCancelled() || !self) co_return;
    if (copyReceipt_ != receipt) co_return;
    setCopyReceiptValue(std::nullopt);
    copyReceiptTask_.reset();
}

// Never pastes: the text is copied or left in Activity. If the copy fails during a recording, for
// example, no receipt is set, the notice is readyInActivity, the recording state is untouched and
// the result is false.
bool RecorderController::deliverUpdatedVersion(const std::string& text, const DeliveredResult& result,
                                               CopyVariant variant) {
    const bool copied = platform_.clipboard->copy(text);
    if (copied) setCopyReceipt(result.job.id, variant);

    // Done whether or not the copy worked, and before the messages that send the user to Activity.
    putRecentResult(result);

    if (!activeRecorder_) {
        setState(State::delivered(result, copied ? DeliveryMethod::copied : DeliveryMethod::readyInActivity));
        announce(copied ? "Updated text copied." : "Updated text is ready in Activity.");
    } else {
        setPriorResultNotice(copied ? PriorResultNotice::copied : PriorResultNotice::readyInActivity);
        announce(copied ? "Previous text copied. Recording continues."
                        : "Previous text is ready in Activity. Recording continues.");
    }
    performHaptic(HapticPattern::alignment);
    return copied;
}

}  // namespace orvane
