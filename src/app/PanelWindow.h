#pragma once
// The panel: a frameless Qt Quick window hosting the panel root, placed next to the status item
// (next to where a D-Bus tray said it was clicked, which gives no geometry; at the pointer when
// nothing tells), sized by the root's size reports and hidden
// as soon as the focus leaves the program, like a transient popover (another window of ours,
// such as the passkey consent dialog, keeps it). Created once and kept.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "async/Scheduler.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QWindow;

namespace orvane {
class X11Display;
}

namespace orvane::panel {
class PanelRootModel;
}

namespace orvane::app {

class PanelWindow : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `controller` and `shell` are handed to the root view as its `controller` and `shell`.
    // `display`, when there is an X server, tells whether the focus left for another program.
    // `scheduler` times how long a dialog of ours that closed keeps the panel open.
    PanelWindow(QQmlEngine& engine, panel::PanelRootModel& model, QObject* controller, QObject* shell,
                std::shared_ptr<X11Display> display, Scheduler& scheduler, QObject* parent = nullptr);
    ~PanelWindow() override;

    // Shows the panel next to `anchor` (the status item, or the point a D-Bus tray said it was
    // clicked at), or at the pointer, and gives it the
    // focus. A shown panel only takes the focus again.
    void show(std::optional<QRect> anchor);
    void hide();
    bool isVisible() const;
    // A dialog of this program that the panel stayed open under has closed: asks the focus back
    // for the panel.
    void takeFocusBack();
    // What the X server has under the pointer.
    enum class PointerOver {
        noWindow,
        oneOfOurs,
        // Another program's window that the window manager never focuses: one whose hints say it
        // takes no input (an on-screen keyboard), or an unmanaged one (an input method's
        // candidate list).
        aWindowTakingNoFocus,
        anotherApplication,
    };
    // Where a press was: the pointer's place on the screen and what lay under it.
    struct PressPlace {
        QPoint position;
        PointerOver over = PointerOver::noWindow;
        unsigned long window = 0;  // the root's child under the pointer (a frame or a window)
    };
    // Where the pointer is now, as the X server has it (the toolkit's word without one). Asked
    // as soon as a press is known: its release may close a dialog or make the window manager
    // move the panel before the press is judged.
    PressPlace pressPlaceNow() const;

    // A press somewhere on the screen at the X server's time `time`, at `place` as asked when the
    // raw press came. A window manager that focuses the frame of a window taking no focus when
    // it is pressed (mutter) leaves the typing nowhere: the panel takes the focus back, so an
    // on-screen keyboard's keys can still land in it.
    void notePress(unsigned long time, const PressPlace& place);

    // Runs `then` once whatever a press the raw events just told of gave the windows of this
    // program has reached it (at once without an X server).
    void afterPressArrived(std::function<void()> then);
    // A press somewhere on the screen, at the X server's time `pressTime`, at `place` as asked
    // when the raw press came: hides the panel unless the press reached a window of this
    // program, went into another program's window that takes no focus, or (reaching none, and
    // over no other application's window) was on one of ours, or a page of the panel waits for
    // a dialog of its own. A press that reached one of our windows off the place it gave is
    // judged by where the pointer was when that window got it. True when it hid the panel. Call
    // it from afterPressArrived.
    bool closeUnlessAt(const PressPlace& place, unsigned long pressTime);

    QQuickWindow* window() const { return window_.get(); }
    QQuickItem* root() const { return root_; }

signals:
    void visibleChanged(bool visible);

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void create();
    void resize(double width, double height);
    void place();
    // Puts the frame a window manager kept the hidden panel in at the top of the X server's
    // stacking, where the panel is about to be shown.
    void raiseKeptFrame();
    // Sends a request on the toolkit's X connection and returns its number, or none off X11.
    static std::optional<uint16_t> markToolkitRequests();
    void activeChanged();
    void focusWindowChanged(QWindow* focused);
    void closeAfterFocusLeft();
    // Gives the panel the focus back from the frame of the window the last press went into, when
    // that window takes no focus and the focus is on its frame, not in a client.
    void takeFocusFromFrameOfPressedWindow();
    bool focusStaysWithThisProgram() const;
    bool handingFocusBackFromOwnWindow() const { return handOver_ != nullptr; }
    void handOverLapsed();
    // `place` is the press's own, in the window's pixels.
    void notePressOn(unsigned long window, unsigned long time, std::optional<QPoint> place);
    struct PressOnOurWindow;
    const PressOnOurWindow* pressThatReachedUs(unsigned long pressTime) const;
    int inputExtension();
    std::optional<QRect> frameOnScreen(QWindow* window) const;
    // What the root's child `child`, under the pointer, is.
    PointerOver windowKind(unsigned long child) const;

    QQmlEngine& engine_;
    panel::PanelRootModel& model_;
    QObject* controller_;
    QObject* shell_;
    std::shared_ptr<X11Display> display_;
    Scheduler& scheduler_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
    std::optional<QRect> anchor_;
    QPoint pointer_;  // where the pointer was when the panel opened
    QSize size_{540, 430};
    bool hadFocus_ = false;
    // The toolkit's request just before it last mapped the panel: a focus the X server gave the
    // panel after it came later.
    std::optional<uint16_t> showRequest_;
    // Armed when a focused window of ours other than the panel (a dialog) closed, until the X
    // server gives the panel the focus again or it lapses.
    std::unique_ptr<Scheduler::Timer> handOver_;
    // The last presses that reached a window of ours: the X server's time, whether their own
    // place was inside that window, and where the pointer was as that window got it.
    struct PressOnOurWindow {
        unsigned long time;
        bool onIt;
        PressPlace place;
    };
    std::deque<PressOnOurWindow> pressesOnOurWindows_;
    // The last press, when it went into another program's window that takes no focus: its time
    // and the root's child it went into.
    struct PressIntoNoFocus {
        unsigned long time;
        unsigned long window;
    };
    std::optional<PressIntoNoFocus> pressIntoNoFocus_;
    // Presses waiting for their marker to come back on the toolkit's connection, by marker.
    std::map<uint32_t, std::function<void()>> pressesInFlight_;
    uint32_t nextPressMarker_ = 0;
    unsigned long pressMarkerAtom_ = 0;
    int inputExtension_ = -1;  // XInput's major opcode; 0 without it
    QPointer<QWindow> focusedBefore_;
};

}  // namespace orvane::app
