/*
 * Copies the recorder controller's current values into the plain records that the panel's rules
 * work on, reading the controller through a const reference. The records build on each other:
 * panelInputOf fills its view with viewInputOf, and homeInputOf takes that finished panel record
 * and reuses its view. A caller therefore makes the panel record first and passes it on, as
 * HomePageModel does in its refresh. The two helpers at the top translate the recorder's enums
 * into the panel's own, so the rules need not know the recorder's types.
 */
#include "panel/views/ControllerValues.h"

#include <algorithm>

#include "recorder/RecorderController.h"

namespace orvane::panel {

namespace {

// The switch has no default, so a compiler with switch warnings can point out a recorder case
// added later. The return after it covers a value outside the enum and gives idle.
StateCase stateCase(RecorderState::Case c) {
    using C = RecorderState::Case;
    switch (c) {
        case C::processing: return StateCase::processing;
        case C::delivered: return StateCase::delivered;
        case C::failed: return StateCase::failed;
        case C::idle: return StateCase::idle;
        case C::permissionRequired: return StateCase::permissionRequired;
        case C::permissionDenied: return StateCase::permissionDenied;
        case C::recording: return StateCase::recording;
        case C::safeOnMac: return StateCase::safeOnMac;
    }
    return StateCase::idle;
}

// A value outside the enum ends as readyInActivity, the answer that claims neither a paste nor a
// copy.
Delivery delivery(DeliveryMethod m) {
    switch (m) {
        case DeliveryMethod::insertedAtCursor: return Delivery::insertedAtCursor;
        case DeliveryMethod::insertedOnly: return Delivery::insertedOnly;
        case DeliveryMethod::copied: return Delivery::copied;
        case DeliveryMethod::readyInActivity: return Delivery::readyInActivity;
    }
    return Delivery::readyInActivity;
}

}  // namespace

ViewInput viewInputOf(const RecorderController& r) {
    ViewInput in;
    const auto& state = r.state();
    in.state = stateCase(state.kind());
    in.stage = state.stage();
    in.delivery = delivery(state.method());
    // Not every state carries a result; without one, deliveredJobID keeps its default.
    if (state.result()) in.deliveredJobID = state.result()->job.id;
    in.failureText = state.text();
    in.activeProcessingJobID = r.activeProcessingJobID();
    in.activeProcessingStage = r.activeProcessingStage();
    // The recorder's progress has a type of its own, so its two counts are copied across one by
    // one. Without progress the field keeps its default, and progressText then falls back to
    // wording without counts.
    if (r.processingProgress()) in.processingProgress = ChunkProgress{r.processingProgress()->completed, r.processingProgress()->total};
    in.modelPreparationProgress = r.modelPreparationProgress();
    in.activeRequestedOutput = r.activeRequestedOutput();
    if (r.priorResultNotice())
        in.priorResultNotice = *r.priorResultNotice() == PriorResultNotice::copied ? PriorNotice::copied
                                                                                   : PriorNotice::readyInActivity;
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

PanelInput panelInputOf(const RecorderController& r, const PanelInput& flags) {
    // Starts from a copy so that fields the controller knows nothing of, such as
    // didShowMenuBarCoach, survive. Whatever the flags held in the fields assigned below is
    // overwritten, the view included.
    PanelInput in = flags;
    in.view = viewInputOf(r);
    in.waitingJobCount = int64_t(r.waitingJobs().size());
    // Counts all recent results, including those whose texts could not be read, while homeInputOf
    // counts only the readable ones. With three results, one of them unreadable, this is 3 and the
    // home page's count is 2.
    in.recentResultCount = int64_t(r.recentResults().size());
    in.pendingDeletionCount = r.pendingDeletionCount();
    in.historyNeedsAuthorizationRepair = r.historyNeedsAuthorizationRepair();
    in.historyError = r.historyError();
    in.hasRecoveredOutbox = r.hasRecoveredOutbox();
    in.hasLoadedHistory = r.hasLoadedHistory();
    in.hotKeyConflict = r.hotKeyConflict();
    in.shouldOfferLaunchAtLogin = r.shouldOfferLaunchAtLogin();
    in.outboxAttention = r.outboxAttention();
    // Only the presence of the value matters to the panel; homeInputOf passes the value itself on,
    // for the card that shows it.
    in.unreadableSettingsNotice = r.unreadableSettingsKeptAs().has_value();
    return in;
}

// The panel record must come from the same controller, and be fresh: the view and the outbox
// attention are taken from it, while the other values are read from the controller again. A stale
// record would mix two moments on one page.
pages::HomeInput homeInputOf(const RecorderController& r, const PanelInput& panel, bool disclosureAccepted) {
    pages::HomeInput in;
    in.view = panel.view;
    in.shouldOfferLaunchAtLogin = r.shouldOfferLaunchAtLogin();
    in.incognitoNext = r.incognitoNext();
    in.hotKeyConflict = r.hotKeyConflict();
    in.didShowMenuBarCoach = panel.didShowMenuBarCoach;
    in.showsReadyOnly = showsReadyOnly(panel);
    // One whose texts could not be read has nothing to show on the home page; Activity lists it.
    in.recentResultCount = std::count_if(r.recentResults().begin(), r.recentResults().end(),
                                         [](const DeliveredResult& result) { return !result.textsUnreadable; });
    // Any destination other than the microphone is taken as accessibility, so a third one added to
    // the recorder's enum would need its own branch here. Without a failure the field keeps its
    // default.
    if (const auto& failed = r.failedPrivacySettingsDestination()) {
        in.failedPrivacySettingsDestination = *failed == PrivacySettingsDestination::microphone
                                                  ? pages::PrivacyDestination::microphone
                                                  : pages::PrivacyDestination::accessibility;
    }
    in.disclosureAccepted = disclosureAccepted;
    in.unreadableSettingsKeptAs = r.unreadableSettingsKeptAs();
    in.outboxAttention = panel.outboxAttention;
    return in;
}

// Gives false for an empty list. activityPill uses the answer to choose the caution tints.
bool anyJobNeedsAction(const RecorderController& r) {
    return std::any_of(r.waitingJobs().begin(), r.waitingJobs().end(), [](const OutboxJob& job) {
        return job.state == OutboxJob::State::actionRequired || job.state == OutboxJob::State::canceled;
    });
}

}  // namespace orvane::panel
