#pragma once
// The status item's click logic: single click opens the panel after the double-click window,
// a double click starts a recording like the main shortcut, a click while recording stops it,
// a click while the microphone is blocked opens the panel that explains it. Every delayed
// action is one task per field, cancelled before it is replaced. Main thread only.

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "async/Scheduler.h"
#include "common/Cancellation.h"
#include "common/Clock.h"

namespace orvane::app {

enum class StatusEventKind { mouseDown, mouseUp, rightMouseUp, otherEvent, outsideButton };

class StatusClickController : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> isRecording;        // the interaction phase is `recording`
        std::function<bool()> microphoneDenied;   // neither granted nor undetermined
        std::function<void()> togglePopover;
        std::function<void()> closePopover;
        std::function<void()> shortcut;           // a double click: the main shortcut's press
        std::function<QCoro::Task<>()> stopRecording;
        std::function<void()> refreshPermissionState;
        std::function<void()> afterAction;        // runs when an action finished
    };

    StatusClickController(Scheduler& scheduler, Hooks hooks, double systemDoubleClickInterval = 0.4,
                          QObject* parent = nullptr);
    ~StatusClickController() override;

    void handleStatusEvent(StatusEventKind kind, int clickCount);
    // An activation without a usable mouse event (a D-Bus tray's click, a screen reader's press,
    // a keyboard activation).
    void handleActivation();
    // A pointer press anywhere on the screen. `closedPanelOffItem`: it closed the panel as a
    // press outside the program, though it may have been on the status item (a D-Bus tray does
    // not say where its icon is). The activation that such a press brings moments later is then
    // the click that closed the panel, not one that opens it again.
    void notePointerPress(bool closedPanelOffItem);
    // The common way to run a recorder action from the status item or a shortcut.
    void performStatusAction(std::function<QCoro::Task<>()> action);

    void setSystemDoubleClickInterval(double seconds) { systemInterval_ = seconds; }
    bool clicksSuppressed() const;

private:
    using Time = Clock::MonotonicTime;

    void startClickTask();
    void noteMouseDown(Time time);
    void handleBlockedMicrophoneClick();
    void cancelClickTask();
    void cancelResetTask();
    bool withinWindow(std::optional<Time> since) const;
    Time now() const { return scheduler_.clock().monotonicNow(); }

    QCoro::Task<> clickTask(CancellationToken token, bool clearMouseUp, bool toggle);
    QCoro::Task<> resetTask(CancellationToken token, Time captured);
    QCoro::Task<> runAction(std::function<QCoro::Task<>()> action);

    Scheduler& scheduler_;
    Hooks hooks_;
    double systemInterval_;
    std::optional<CancellationSource> statusClickTask_;
    std::optional<CancellationSource> statusActivationResetTask_;
    std::optional<Time> suppressStatusClicksUntil_;
    std::optional<Time> lastStatusMouseDownAt_;
    std::optional<Time> lastStatusMouseUpAt_;
    std::optional<Time> panelClosedByPressAt_;
};

}  // namespace orvane::app
