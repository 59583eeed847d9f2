#include "app/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <stdexcept>

#include "app/PanelPlacement.h"
#include "app/QmlEngineSetup.h"
#include "panel/views/PanelRootModel.h"
#include "platform/desktop/X11Display.h"

#include <X11/Xlib.h>

namespace orvane::app {

namespace {

constexpr int kMaximumHeight = 520;

std::vector<ScreenArea> screenAreas(std::optional<size_t>& primary) {
    std::vector<ScreenArea> areas;
    const auto screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect f = screens[i]->geometry(), a = screens[i]->availableGeometry();
        areas.push_back({{f.x(), f.y(), f.width(), f.height()}, {a.x(), a.y(), a.width(), a.height()}});
        if (screens[i] == QGuiApplication::primaryScreen()) primary = size_t(i);
    }
    return areas;
}

}  // namespace

PanelWindow::PanelWindow(QQmlEngine& engine, panel::PanelRootModel& model, QObject* controller, QObject* shell,
                         std::shared_ptr<X11Display> display, QObject* parent)
    : QObject(parent),
      engine_(engine),
      model_(model),
      controller_(controller),
      shell_(shell),
      display_(std::move(display)) {
    connect(&model_, &panel::PanelRootModel::surfaceSizeReported, this, &PanelWindow::resize);
}

PanelWindow::~PanelWindow() = default;

void PanelWindow::create() {
    window_ = std::make_unique<QQuickWindow>();
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setTitle(QStringLiteral("orvane"));
    window_->resize(size_);

    QQmlComponent component(&engine_, viewUrl("ContentView"));
    QObject* root = component.isReady()
                        ? component.createWithInitialProperties({{"model", QVariant::fromValue(&model_)},
                                                                 {"controller", QVariant::fromValue(controller_)},
                                                                 {"shell", QVariant::fromValue(shell_)}})
                        : nullptr;
    root_ = qobject_cast<QQuickItem*>(root);
    if (!root_) throw std::runtime_error("the panel did not load: " + component.errorString().toStdString());
    root_->setParentItem(window_->contentItem());
    root_->setParent(window_.get());
    connect(window_.get(), &QWindow::activeChanged, this, &PanelWindow::activeChanged);
    connect(window_.get(), &QWindow::visibleChanged, this, &PanelWindow::visibleChanged);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &PanelWindow::focusWindowChanged);
}

void PanelWindow::show(std::optional<QRect> anchor) {
    if (!window_) create();
    if (window_->isVisible()) {
        window_->requestActivate();
        return;
    }
    anchor_ = anchor;
    pointer_ = QCursor::pos();
    hadFocus_ = false;
    model_.reportSurfaceSize();
    place();
    window_->show();
    place();
    window_->raise();
    window_->requestActivate();
    // The keys the focused control leaves (Escape) reach the root's handlers; a control that
    // held the focus when the panel last closed may be gone with its page.
    root_->forceActiveFocus(Qt::PopupFocusReason);
}

void PanelWindow::hide() {
    if (window_) window_->hide();
}

bool PanelWindow::isVisible() const { return window_ && window_->isVisible(); }

void PanelWindow::takeFocusBack() {
    if (isVisible()) window_->requestActivate();
}

bool PanelWindow::closeUnlessAt(QPoint globalPosition) {
    if (!isVisible() || root_->property("holdsOpen").toBool()) return false;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && !window->flags().testFlag(Qt::WindowTransparentForInput) &&
            window->frameGeometry().contains(globalPosition))
            return false;
    window_->hide();
    return true;
}

void PanelWindow::resize(double width, double height) {
    size_ = QSize(int(width), std::min(kMaximumHeight, int(height)));
    if (!window_) return;
    window_->resize(size_);
    if (window_->isVisible()) place();
}

void PanelWindow::place() {
    std::optional<size_t> primary;
    const auto areas = screenAreas(primary);
    std::optional<Rect> anchor;
    if (anchor_) anchor = Rect{anchor_->x(), anchor_->y(), anchor_->width(), anchor_->height()};
    if (const auto frame = panelFrame(size_.width(), size_.height(), anchor, pointer_.x(), pointer_.y(), areas, primary))
        window_->setGeometry(frame->x, frame->y, frame->width, frame->height);
}

void PanelWindow::activeChanged() {
    if (window_->isActive()) {
        hadFocus_ = true;
        return;
    }
    // Another window of this program (the passkey consent dialog, a quit question) keeps the
    // panel open: what it asks about shows its outcome here. Focus leaving the program closes it.
    if (QGuiApplication::focusWindow() == nullptr) closeAfterFocusLeft();
}

void PanelWindow::focusWindowChanged(QWindow* focused) {
    if (!focused && window_ && window_->isVisible()) closeAfterFocusLeft();
}

void PanelWindow::closeAfterFocusLeft() {
    // Like a transient popover. A panel that never had the focus yet (the window manager has not
    // answered) stays, and so does one whose page waits for the answer of a dialog of its own.
    if (!hadFocus_ || !window_->isVisible() || root_->property("holdsOpen").toBool()) return;
    // The toolkit also reports the focus gone when a window of ours closed and the window manager
    // has not yet given the focus to the next (a dialog of ours, on a busy machine): no other
    // program took it, and a press elsewhere still closes the panel.
    if (focusIsWithNoOtherProgram()) return;
    window_->hide();
}

bool PanelWindow::focusIsWithNoOtherProgram() const {
    if (!display_) return false;
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus(display_->handle(), &focused, &revertTo);
    if (focused == None || focused == PointerRoot || focused == display_->rootWindow()) return true;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && Window(window->winId()) == focused) return true;
    return false;
}

}  // namespace orvane::app
