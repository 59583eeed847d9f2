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

#include <chrono>
#include <memory>
#include <optional>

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
    PanelWindow(QQmlEngine& engine, panel::PanelRootModel& model, QObject* controller, QObject* shell,
                std::shared_ptr<X11Display> display, QObject* parent = nullptr);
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
    // A press somewhere on the screen: hides the panel unless it was on a window of this
    // program or a page of the panel waits for a dialog of its own. True when it hid the panel.
    bool closeUnlessAt(QPoint globalPosition);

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
    void activeChanged();
    void focusWindowChanged(QWindow* focused);
    void closeAfterFocusLeft();
    bool focusStaysWithThisProgram() const;
    bool handingFocusBackFromOwnWindow() const;
    std::optional<QRect> frameOnScreen(QWindow* window) const;

    QQmlEngine& engine_;
    panel::PanelRootModel& model_;
    QObject* controller_;
    QObject* shell_;
    std::shared_ptr<X11Display> display_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
    std::optional<QRect> anchor_;
    QPoint pointer_;  // where the pointer was when the panel opened
    QSize size_{540, 430};
    bool hadFocus_ = false;
    // When a focused window of ours other than the panel (a dialog) last closed, until the X
    // server gives the panel the focus again.
    std::optional<std::chrono::steady_clock::time_point> ownWindowClosedAt_;
    QPointer<QWindow> focusedBefore_;
};

}  // namespace orvane::app
