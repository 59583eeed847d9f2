/*
 * Carries the panel's requests to the application through hooks and keeps the state of the two
 * confirmations. A request raises a flag, the answer lowers it, and each change is signalled so
 * bound views follow. Finishing and discarding run as coroutines that nobody awaits, so the
 * invoking call does not wait for them to end.
 */
#include "app/PanelShell.h"

#include "async/OwnerGuard.h"

namespace orvane::app {

QString PanelShell::discardTitle() const { return text(panel::discardConfirmation().title); }
QString PanelShell::discardMessage() const { return text(panel::discardConfirmation().message); }
QString PanelShell::discardFirstButton() const { return text(panel::discardConfirmation().firstButton); }
QString PanelShell::discardSecondButton() const { return text(panel::discardConfirmation().secondButton); }

void PanelShell::requestQuit() {
    const QuitSnapshot snapshot = hooks_.snapshot();
    if (!snapshot.requiresConfirmation()) {
        hooks_.terminate();
        return;
    }
    // Set before the signal, because the quit texts are read again on the same notification as the
    // flag.
    quitTexts_ = quitAlertTexts(snapshot);
    confirmingQuit_ = true;
    emit confirmationsChanged();
}

void PanelShell::finishAndQuit() {
    confirmingQuit_ = false;
    emit confirmationsChanged();
    finishThenTerminate();
}

QCoro::Task<> PanelShell::finishThenTerminate() {
    OwnerGuard self(this);
    co_await hooks_.finishRecordingBeforeQuit();
    // The shell may be gone by the time the recording has finished; the application is then not
    // asked to quit.
    if (self) self->hooks_.terminate();
}

void PanelShell::cancelQuit() {
    confirmingQuit_ = false;
    emit confirmationsChanged();
}

void PanelShell::requestDiscardRecording() {
    confirmingDiscard_ = true;
    emit confirmationsChanged();
}

void PanelShell::discardCurrentRecording() {
    confirmingDiscard_ = false;
    emit confirmationsChanged();
    discard();
}

QCoro::Task<> PanelShell::discard() { co_await hooks_.discardRecording(); }

void PanelShell::keepRecording() {
    confirmingDiscard_ = false;
    emit confirmationsChanged();
}

void PanelShell::requestClose() {
    // The one hook that may be left empty; the others are called unchecked.
    if (hooks_.closePanel) hooks_.closePanel();
}

void PanelShell::recordingStateChanged(bool recording) {
    if (recording || !confirmingDiscard_) return;
    confirmingDiscard_ = false;
    emit confirmationsChanged();
}

}  // namespace orvane::app
