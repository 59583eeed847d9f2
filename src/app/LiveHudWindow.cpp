#include "app/LiveHudWindow.h"

#include <QCursor>
#include <QMargins>
#include <QPainterPath>
#include <QRegion>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>

#include <stdexcept>
#include <string>

#include "app/LiveHudPolicy.h"
#include "app/QmlEngineSetup.h"
#include "panel/views/LiveHudModel.h"

// Last: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::app {

namespace {

// The panel's rounded outline (the view's radius).
constexpr int kCornerRadius = 25;

QRegion roundedRegion(QRect rect, int radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

constexpr QMargins kMargins(kLiveHudMargin, kLiveHudMargin, kLiveHudMargin, kLiveHudMargin);

}  // namespace

bool LiveHudWindow::compositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return true;  // not X11: the display server composites
    Display* display = x11->display();
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

LiveHudWindow::LiveHudWindow(QQmlEngine& engine, panel::LiveHudModel& model, QObject* parent)
    : QObject(parent), engine_(engine), model_(model) {}

LiveHudWindow::~LiveHudWindow() = default;

std::optional<QRect> LiveHudWindow::frameAtPointer() {
    std::vector<ScreenArea> areas;
    const auto screens = QGuiApplication::screens();
    std::optional<size_t> primary;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect f = screens[i]->geometry(), a = screens[i]->availableGeometry();
        areas.push_back({{f.x(), f.y(), f.width(), f.height()}, {a.x(), a.y(), a.width(), a.height()}});
        if (screens[i] == QGuiApplication::primaryScreen()) primary = size_t(i);
    }
    // Asking for the pointer is a round trip to the display server, and the panel is refreshed
    // at every level the controller publishes: with one screen the answer cannot matter.
    const QPoint pointer = screens.size() == 1 && primary ? screens[0]->geometry().topLeft() : QCursor::pos();
    const auto frame = liveHudFrame(areas, primary, pointer.x(), pointer.y());
    if (!frame) return std::nullopt;
    return QRect(frame->x, frame->y, frame->width, frame->height);
}

void LiveHudWindow::create() {
    window_ = std::make_unique<QQuickWindow>();
    QSurfaceFormat format = window_->format();
    format.setAlphaBufferSize(8);
    window_->setFormat(format);
    window_->setColor(Qt::transparent);
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                      Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint |
                      Qt::X11BypassWindowManagerHint);
    window_->setTitle(QStringLiteral("orvane heads-up"));
    window_->resize(QSize(kLiveHudWidth, kLiveHudHeight).grownBy(kMargins));

    QQmlComponent component(&engine_, viewUrl("LiveHUDView"));
    if (!component.isReady())
        throw std::runtime_error("the heads-up view did not load: " + component.errorString().toStdString());
    QObject* root = component.createWithInitialProperties({{"model", QVariant::fromValue(&model_)}});
    auto* item = qobject_cast<QQuickItem*>(root);
    if (!item) throw std::runtime_error("the heads-up view did not load: " + component.errorString().toStdString());
    item->setParentItem(window_->contentItem());
    item->setParent(window_.get());
    item->setPosition(QPointF(kLiveHudMargin, kLiveHudMargin));
    view_ = item;

    fade_.setTargetObject(window_.get());
    fade_.setPropertyName("opacity");
    fade_.setDuration(160);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
}

void LiveHudWindow::show(bool fadeIn) {
    if (!window_) create();
    if (const auto frame = frameAtPointer()) window_->setGeometry(frame->marginsAdded(kMargins));
    if (window_->isVisible()) return;
    // With a compositing manager the window's alpha gives the panel its antialiased corners
    // and lays the halo and the shadow over what is below. Without one every transparent pixel
    // would show black, so the window takes the panel's shape (a hard edge) and the halo and
    // shadow are not drawn. Asked at each appearance: a compositor may come or go.
    const bool composited = compositorRunning();
    window_->setMask(composited ? QRegion()
                                : roundedRegion(QRect(QPoint(kLiveHudMargin, kLiveHudMargin),
                                                      QSize(kLiveHudWidth, kLiveHudHeight)),
                                                kCornerRadius));
    view_->setProperty("drawsOutside", composited);
    window_->setOpacity(fadeIn ? 0 : 1);
    window_->show();
    if (const auto frame = frameAtPointer()) window_->setGeometry(frame->marginsAdded(kMargins));
    if (fadeIn) fade_.start();
}

void LiveHudWindow::hide() {
    if (!window_) return;
    fade_.stop();
    window_->hide();
}

bool LiveHudWindow::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace orvane::app
