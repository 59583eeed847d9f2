/*
 * Decides whether the application may quit now or must wait. A request that needs confirmation
 * gets `later`; after a yes, finishThenReply() waits for the recording to be finished, sets
 * confirmedTermination_ and sends the real answer through hooks_.reply. Once that flag is set,
 * further requests pass at once.
 */
#include "app/QuitGuard.h"

#include "async/OwnerGuard.h"

namespace orvane::app {

panel::ConfirmationTexts quitAlertTexts(const QuitSnapshot& snapshot) {
    return panel::quitConfirmation(snapshot.recording(), snapshot.stopsLostByAQuit);
}

TerminateReply QuitGuard::applicationShouldTerminate() {
    if (confirmedTermination_ || hooks_.quitConfirmationAccepted()) return TerminateReply::now;
    const QuitSnapshot snapshot = hooks_.snapshot();
    if (!snapshot.requiresConfirmation()) return TerminateReply::now;
    if (terminationConfirmationInFlight_) return TerminateReply::later;
    // Set before askUser(), so a second request arriving while the alert is open is told `later`
    // and opens no second alert.
    terminationConfirmationInFlight_ = true;
    if (hooks_.askUser(quitAlertTexts(snapshot))) {
        finishThenReply();
    } else {
        terminationConfirmationInFlight_ = false;
        hooks_.reply(false);
    }
    return TerminateReply::later;
}

void QuitGuard::terminateWithoutDialog() {
    if (confirmedTermination_ || hooks_.quitConfirmationAccepted() || !hooks_.snapshot().requiresConfirmation()) {
        confirmedTermination_ = true;
        hooks_.reply(true);
        return;
    }
    if (finishing_) return;  // the recording is already being secured
    terminationConfirmationInFlight_ = true;
    finishThenReply();
}

QCoro::Task<> QuitGuard::finishThenReply() {
    OwnerGuard self(this);
    finishing_ = true;
    co_await hooks_.finishRecordingBeforeQuit();
    // This object may have been destroyed during the wait.
    if (!self) co_return;
    self->finishing_ = false;
    self->confirmedTermination_ = true;
    self->terminationConfirmationInFlight_ = false;
    self->hooks_.reply(true);
}

}  // namespace orvane::app
