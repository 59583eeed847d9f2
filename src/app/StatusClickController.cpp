/*
 * Turns status item events and tray activations into a panel toggle, the shortcut hook or a stop
 * of the recording. A release or an activation starts a task that outlasts the double-click
 * window; a second one inside that window runs the shortcut. Running an action clears the
 * remembered clicks and ignores status events for a short while, so the rest of the same gesture
 * does nothing.
 */
#include "app/StatusClickController.h"

#include "app/StatusItemPresentation.h"
#include "async/OwnerGuard.h"

#include <utility>

namespace orvane::app {

using namespace std::chrono_literals;

namespace {

// From a press to the host's activation after the release: a click held a little long, and the
// hop over the bus, fit well inside; a key pressed on the tray after a click elsewhere does not.
constexpr auto kPressToActivation = 1500ms;

}  // namespace

StatusClickController::StatusClickController(Scheduler& scheduler, Hooks hooks, double systemDoubleClickInterval,
                                             QObject* parent)
    : QObject(parent), scheduler_(scheduler), hooks_(std::move(hooks)), systemInterval_(systemDoubleClickInterval) {}

StatusClickController::~StatusClickController() {
    cancelClickTask();
    cancelResetTask();
}

// The deadline is left in place after it passes; a stale one simply compares as over.
bool StatusClickController::clicksSuppressed() const {
    return suppressStatusClicksUntil_ && now() < *suppressStatusClicksUntil_;
}

bool StatusClickController::withinWindow(std::optional<Time> since) const {
    if (!since) return false;
    const std::chrono::duration<double> elapsed = now() - *since;
    // The limit is inclusive: with an interval of 0.4 a second click after 400 ms still counts,
    // one after 401 ms does not.
    return elapsed.count() <= doubleClickWindowSeconds(systemInterval_);
}

void StatusClickController::cancelClickTask() {
    if (statusClickTask_) statusClickTask_->cancel();
    statusClickTask_.reset();
}

void StatusClickController::cancelResetTask() {
    if (statusActivationResetTask_) statusActivationResetTask_->cancel();
    statusActivationResetTask_.reset();
}

void StatusClickController::handleStatusEvent(StatusEventKind kind, int clickCount) {
    if (clicksSuppressed()) return;
    switch (kind) {
        // A right click skips the recording and double-click checks and goes straight to the
        // delayed toggle.
        case StatusEventKind::rightMouseUp: startClickTask(); return;
        case StatusEventKind::mouseUp:
            if (hooks_.isRecording()) {
                performStatusAction(hooks_.stopRecording);
                return;
            }
            if (clickCount > 1 || withinWindow(lastStatusMouseUpAt_)) {
                hooks_.shortcut();
                return;
            }
            lastStatusMouseUpAt_ = now();
            startClickTask();
            return;
        case StatusEventKind::mouseDown:
            // Recording is tested before the microphone and the double click, so a press while
            // recording stops it whatever its count. The release that follows falls into the 800
            // ms pause and is not taken as a first click.
            if (hooks_.isRecording()) {
                performStatusAction(hooks_.stopRecording);
                return;
            }
            if (hooks_.microphoneDenied()) {
                handleBlockedMicrophoneClick();
                return;
            }
            if (clickCount >= 2 || withinWindow(lastStatusMouseDownAt_)) {
                hooks_.shortcut();
                return;
            }
            noteMouseDown(now());
            return;
        case StatusEventKind::otherEvent:
        case StatusEventKind::outsideButton: return;
    }
}

void StatusClickController::handleActivation() {
    if (hooks_.isRecording()) {
        performStatusAction(hooks_.stopRecording);
        return;
    }
    if (withinWindow(lastStatusMouseUpAt_)) {
        hooks_.shortcut();
        return;
    }
    lastStatusMouseUpAt_ = now();
    cancelClickTask();
    statusClickTask_.emplace();
    // This task toggles nothing; it forgets the activation once the window is over. The toggle
    // itself happens below without waiting.
    clickTask(statusClickTask_->token(), true, false);
    // The press of this click already closed the panel: the toggle is done.
    const auto closedAt = std::exchange(panelClosedByPressAt_, std::nullopt);
    // The exchange has used up the remembered press, so one press swallows at most one activation:
    // one 120 ms after it returns here, one 2000 ms after it toggles the panel.
    if (closedAt && now() - *closedAt <= kPressToActivation) return;
    hooks_.togglePopover();
}

void StatusClickController::notePointerPress(bool closedPanelOffItem) {
    if (closedPanelOffItem)
        panelClosedByPressAt_ = now();
    else
        panelClosedByPressAt_.reset();
}

void StatusClickController::startClickTask() {
    cancelClickTask();
    statusClickTask_.emplace();
    clickTask(statusClickTask_->token(), true, true);
}

QCoro::Task<> StatusClickController::clickTask(CancellationToken token, bool clearMouseUp, bool toggle) {
    OwnerGuard self(this);
    auto& scheduler = scheduler_;
    const auto window = doubleClickWindowSleep(systemInterval_);
    co_await scheduler.sleepFor(window, token);
    // A cancelled task must leave here before touching the fields, since statusClickTask_ may
    // already hold a newer click's source. The owner may also have been destroyed during the
    // sleep.
    if (token.isCancelled() || !self) co_return;
    if (clearMouseUp) self->lastStatusMouseUpAt_.reset();
    // Emptied before the hook runs, so a task started from within the hook is not wiped out
    // afterwards.
    self->statusClickTask_.reset();
    if (toggle) self->hooks_.togglePopover();
}

void StatusClickController::noteMouseDown(Time time) {
    lastStatusMouseDownAt_ = time;
    cancelResetTask();
    statusActivationResetTask_.emplace();
    resetTask(statusActivationResetTask_->token(), time);
}

QCoro::Task<> StatusClickController::resetTask(CancellationToken token, Time captured) {
    OwnerGuard self(this);
    auto& scheduler = scheduler_;
    co_await scheduler.sleepFor(doubleClickWindowSleep(systemInterval_), token);
    if (token.isCancelled() || !self) co_return;
    // Clears the press it was started for and leaves a later one alone.
    if (self->lastStatusMouseDownAt_ == captured) self->lastStatusMouseDownAt_.reset();
    self->statusActivationResetTask_.reset();
}

void StatusClickController::handleBlockedMicrophoneClick() {
    cancelClickTask();
    cancelResetTask();
    lastStatusMouseDownAt_.reset();
    lastStatusMouseUpAt_.reset();
    panelClosedByPressAt_.reset();
    // The release of this same click arrives within the 1200 ms and is dropped; otherwise it would
    // replace the toggle started below. That task does not ask about suppression, so the panel
    // still toggles after the window, 600 ms at most.
    suppressStatusClicksUntil_ = now() + 1200ms;
    hooks_.refreshPermissionState();
    statusClickTask_.emplace();
    clickTask(statusClickTask_->token(), false, true);
}

void StatusClickController::performStatusAction(std::function<QCoro::Task<>()> action) {
    cancelClickTask();
    cancelResetTask();
    lastStatusMouseDownAt_.reset();
    lastStatusMouseUpAt_.reset();
    panelClosedByPressAt_.reset();
    hooks_.closePopover();
    suppressStatusClicksUntil_ = now() + 800ms;
    runAction(std::move(action));
}

// The callable is a by-value parameter, so it lives in the coroutine's frame until the awaited
// action ends, even if its caller has long returned. An empty action goes straight to afterAction,
// which is skipped when the controller is gone.
QCoro::Task<> StatusClickController::runAction(std::function<QCoro::Task<>()> action) {
    OwnerGuard self(this);
    if (action) co_await action();
    if (self && self->hooks_.afterAction) self->hooks_.afterAction();
}

}  // namespace orvane::app
