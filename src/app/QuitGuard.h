#pragma once
// Quitting never loses a recording: a termination request while a recording runs or work is
// pending asks the user first, and the answer is given after the recording was secured.

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "panel/PanelSurface.h"
#include "panel/ViewInput.h"

namespace orvane::app {

// What quitting would interrupt. A live recorder, or one still being started (its job may
// already be on disk), counts as a recording even when the visible state shows something
// else, so a recording is always secured first.
struct QuitSnapshot {
    panel::StateCase state = panel::StateCase::idle;
    bool recorderLiveOrStarting = false;
    int64_t pendingCount = 0;
    int64_t pendingSyncCount = 0;
    bool activeProcessingJob = false;
    // The person's stops that nothing could keep past this run: the quit loses them.
    int64_t stopsLostByAQuit = 0;

    bool recording() const { return state == panel::StateCase::recording || recorderLiveOrStarting; }
    bool requiresConfirmation() const {
        return recording() || pendingCount >= 1 || pendingSyncCount >= 1 || activeProcessingJob ||
               stopsLostByAQuit >= 1;
    }
};

// The alert's texts: the recording form or the waiting-work form, saying what becomes of the
// recordings whose stops the quit loses.
panel::ConfirmationTexts quitAlertTexts(const QuitSnapshot& snapshot);

enum class TerminateReply { now, later };

class QuitGuard : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QuitSnapshot()> snapshot;
        std::function<bool()> quitConfirmationAccepted;
        // Shows the modal alert; true for the first button.
        std::function<bool(const panel::ConfirmationTexts&)> askUser;
        std::function<QCoro::Task<>()> finishRecordingBeforeQuit;
        // The answer to a request that was answered `later`.
        std::function<void(bool terminate)> reply;
    };

    explicit QuitGuard(Hooks hooks, QObject* parent = nullptr) : QObject(parent), hooks_(std::move(hooks)) {}

    TerminateReply applicationShouldTerminate();
    // Session end or SIGTERM: no one can answer a dialog, so secure the recording and reply.
    void terminateWithoutDialog();

    bool confirmedTermination() const { return confirmedTermination_; }
    bool confirmationInFlight() const { return terminationConfirmationInFlight_; }

private:
    QCoro::Task<> finishThenReply();

    Hooks hooks_;
    bool confirmedTermination_ = false;
    bool terminationConfirmationInFlight_ = false;
    bool finishing_ = false;
};

}  // namespace orvane::app
