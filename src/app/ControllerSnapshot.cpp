#include "app/ControllerSnapshot.h"

#include "recorder/RecorderController.h"

namespace orvane::app {

namespace {

panel::StateCase stateCase(RecorderState::Case c) {
    using C = RecorderState::Case;
    switch (c) {
        case C::processing: return panel::StateCase::processing;
        case C::delivered: return panel::StateCase::delivered;
        case C::failed: return panel::StateCase::failed;
        case C::idle: return panel::StateCase::idle;
        case C::permissionRequired: return panel::StateCase::permissionRequired;
        case C::permissionDenied: return panel::StateCase::permissionDenied;
        case C::recording: return panel::StateCase::recording;
        case C::safeOnMac: return panel::StateCase::safeOnMac;
    }
    return panel::StateCase::idle;
}

panel::Delivery delivery(DeliveryMethod m) {
    switch (m) {
        case DeliveryMethod::insertedAtCursor: return panel::Delivery::insertedAtCursor;
        case DeliveryMethod::insertedOnly: return panel::Delivery::insertedOnly;
        case DeliveryMethod::copied: return panel::Delivery::copied;
        case DeliveryMethod::readyInActivity: return panel::Delivery::readyInActivity;
    }
    return panel::Delivery::readyInActivity;
}

}  // namespace

panel::ViewInput viewInput(const RecorderController& r) {
    panel::ViewInput in;
    const auto& state = r.state();
    in.state = stateCase(state.kind());
    in.stage = state.stage();
    in.delivery = delivery(state.method());
    if (state.result()) in.deliveredJobID = state.result()->job.id;
    in.failureText = state.text();
    in.activeProcessingJobID = r.activeProcessingJobID();
    in.activeProcessingStage = r.activeProcessingStage();
    if (r.processingProgress()) in.processingProgress = panel::ChunkProgress{r.processingProgress()->completed, r.processingProgress()->total};
    in.modelPreparationProgress = r.modelPreparationProgress();
    in.activeRequestedOutput = r.activeRequestedOutput();
    if (r.priorResultNotice())
        in.priorResultNotice = *r.priorResultNotice() == PriorResultNotice::copied ? panel::PriorNotice::copied
                                                                                   : panel::PriorNotice::readyInActivity;
    in.elapsedTime = r.elapsedTime();
    in.acousticEnvelope = r.acousticEnvelope();
    in.activeDeliveryTargetName = r.activeDeliveryTargetName();
    in.accessibilityEnabled = r.accessibilityEnabled();
    in.pasteAtCursorEnabled = r.pasteAtCursorEnabled();
    in.retention = r.retention();
    in.activeRetention = r.activeRetention();
    in.pendingCount = r.pendingCount();
    in.pendingSyncCount = r.pendingSyncCount();
    return in;
}

panel::PanelInput panelInput(const RecorderController& r, const panel::PanelInput& flags) {
    panel::PanelInput in = flags;
    in.view = viewInput(r);
    in.waitingJobCount = int64_t(r.waitingJobs().size());
    in.recentResultCount = int64_t(r.recentResults().size());
    in.pendingDeletionCount = r.pendingDeletionCount();
    in.historyNeedsAuthorizationRepair = r.historyNeedsAuthorizationRepair();
    in.historyError = r.historyError();
    in.hasRecoveredOutbox = r.hasRecoveredOutbox();
    in.hasLoadedHistory = r.hasLoadedHistory();
    in.hotKeyConflict = r.hotKeyConflict();
    in.shouldOfferLaunchAtLogin = r.shouldOfferLaunchAtLogin();
    return in;
}

QuitSnapshot quitSnapshot(const RecorderController& r) {
    return QuitSnapshot{stateCase(r.state().kind()), r.isRecording(), r.pendingCount(), r.pendingSyncCount(),
                        r.activeProcessingJobID().has_value()};
}

}  // namespace orvane::app
