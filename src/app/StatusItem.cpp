#include "app/StatusItem.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/StatusNotifierActivation.h"
#include "platform/desktop/X11Display.h"

// Last: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::app {

namespace {

constexpr double kScale = double(kStatusPictureSize) / 24;            // design points to pixels
constexpr double kTop = (kStatusPictureSize - 18 * kScale) / 2;        // the design's top edge
constexpr auto kTrayWatchInterval = std::chrono::seconds(2);
// A tray that does not tell where its icon is (a D-Bus tray) shows it about this high.
constexpr int kUsualTrayIconSize = 22;

QColor dotColor(StatusDotColor dot) {
    switch (dot) {
        case StatusDotColor::red: return QColor(0xFF, 0x3B, 0x30);
        case StatusDotColor::orange: return QColor(0xFF, 0x95, 0x00);
        case StatusDotColor::green: return QColor(0x34, 0xC7, 0x59);
    }
    return QColor(0xFF, 0x3B, 0x30);
}

// Design y grows upwards from the bottom of the 18-point picture.
double pixelY(double designY, double designHeight) { return kTop + (18 - designY - designHeight) * kScale; }

}  // namespace

bool paletteIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5; }

StatusLook statusLook(const panel::ViewInput& in, bool darkTray, int shownPixels) {
    StatusLook look;
    look.darkTray = darkTray;
    look.dot = statusDotColor(in);
    look.shownPixels = std::clamp(shownPixels, 1, kStatusPictureSize);
    const double shownScale = double(look.shownPixels) / 24;
    const auto bars = statusBars(in.state == panel::StateCase::recording, in.acousticEnvelope);
    for (size_t i = 0; i < 3; ++i) look.barPixels[i] = int(std::lround(bars[i].height * shownScale));
    look.text = QString::fromStdString(statusAccessibilityText(in));
    return look;
}

QImage statusPicture(const StatusLook& look) {
    QImage image(kStatusPictureSize, kStatusPictureSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor bar = look.darkTray ? QColor(Qt::white) : QColor(0x1A, 0x1B, 0x18);
    bar.setAlphaF(0.94f);
    QColor halo = look.darkTray ? QColor(0x1A, 0x1B, 0x18) : QColor(Qt::white);
    halo.setAlphaF(0.94f);
    // Edges on whole pixels of the icon as the tray shows it, so its scaling keeps them sharp.
    const double perShown = double(kStatusPictureSize) / look.shownPixels;  // picture pixels per shown pixel
    const auto snap = [perShown](double at) { return std::round(at / perShown) * perShown; };
    const double haloWidth = kStatusHaloPixels * perShown;
    const auto bars = statusBars(false, 0);
    const double bottom = snap(pixelY(bars[0].y, 0));
    std::array<QRectF, 3> rects;
    for (size_t i = 0; i < 3; ++i) {
        const double left = snap(bars[i].x * kScale);
        const double right = std::max(snap((bars[i].x + bars[i].width) * kScale), left + perShown);
        rects[i] = QRectF(left, bottom - look.barPixels[i] * perShown, right - left, look.barPixels[i] * perShown);
    }
    const QRectF dot(18 * kScale, pixelY(3.2, 6.4), 6.4 * kScale, 6.4 * kScale);
    const auto drawBars = [&](double grow) {
        for (const QRectF& r : rects) {
            const double radius = std::min(1.6 * kScale, r.width() / 2) + grow;
            painter.drawRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius, radius);
        }
    };
    // Drawn in bands of a few rows: the picture is redrawn many times a second while someone
    // speaks, and a shape of a hundred spans or more would be shared out to the painter's thread
    // pool and waited for. The pixels are the same.
    constexpr int kBandRows = 12;
    for (int top = 0; top < kStatusPictureSize; top += kBandRows) {
        painter.setClipRect(QRect(0, top, kStatusPictureSize, kBandRows));
        // The halo first, in the other colour: whatever the tray's ground, the bars stand out
        // by their fill or by it.
        painter.setBrush(halo);
        drawBars(haloWidth);
        painter.drawEllipse(dot.adjusted(-haloWidth, -haloWidth, haloWidth, haloWidth));
        painter.setBrush(bar);
        drawBars(0);
        painter.setBrush(dotColor(look.dot));
        painter.drawEllipse(dot);
    }
    return image;
}

StatusItem::StatusItem(std::shared_ptr<X11Display> display, EventHandler onEvent, std::function<void()> onActivation,
                       QObject* parent)
    : QObject(parent), display_(std::move(display)), onEvent_(std::move(onEvent)), onActivation_(std::move(onActivation)) {
    look_.darkTray = schemeIsDark();
    // The desktop's scheme can change while we run.
    qApp->installEventFilter(this);
    watch_.setInterval(kTrayWatchInterval);
    connect(&watch_, &QTimer::timeout, this, &StatusItem::createIfTrayHost);
    createIfTrayHost();
    if (!icon_) watch_.start();
}

StatusItem::~StatusItem() = default;

bool StatusItem::trayHostPresent() const {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return true;
    if (!display_) return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_->handle()));
    return XGetSelectionOwner(display_->handle(), display_->atom(selection.c_str())) != None;
}

void StatusItem::createIfTrayHost() {
    if (icon_ || !trayHostPresent()) return;
    watch_.stop();
    statusNotifier_ = statusNotifierHostRegistered();
    if (statusNotifier_) watchStatusNotifierActivations();
    icon_ = std::make_unique<QSystemTrayIcon>();
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &StatusItem::activated);
    apply(true);
    icon_->show();
    emit created();
}

void StatusItem::update(const panel::ViewInput& in) {
    look_ = statusLook(in, schemeIsDark(), shownPixels());
    apply(false);
}

int StatusItem::shownPixels() {
    if (shownPixelsAge_.isValid() && shownPixelsAge_.elapsed() < 1000) return shownPixels_;
    const auto shown = geometry();
    const double ratio = icon_ && QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    shownPixels_ = int(std::lround((shown ? std::min(shown->width(), shown->height()) : kUsualTrayIconSize) * ratio));
    shownPixelsAge_.start();
    return shownPixels_;
}

void StatusItem::followDesktop(DesktopPreferences* preferences) {
    if (preferences_) disconnect(preferences_, nullptr, this, nullptr);
    preferences_ = preferences;
    if (preferences_) connect(preferences_, &DesktopPreferences::changed, this, &StatusItem::schemeChanged);
    schemeChanged();
}

bool StatusItem::schemeIsDark() const {
    if (preferences_ && preferences_->appearance().schemeKnown) return preferences_->appearance().dark;
    return paletteIsDark();
}

void StatusItem::schemeChanged() {
    look_.darkTray = schemeIsDark();
    apply(false);
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) schemeChanged();
    return QObject::eventFilter(watched, event);
}

void StatusItem::apply(bool force) {
    if (!icon_) return;
    if (force || !shown_ || shown_->dot != look_.dot || shown_->barPixels != look_.barPixels ||
        shown_->shownPixels != look_.shownPixels || shown_->darkTray != look_.darkTray) {
        icon_->setIcon(QIcon(QPixmap::fromImage(statusPicture(look_))));
        ++pictureUpdates_;
    }
    if (force || !shown_ || shown_->text != look_.text) icon_->setToolTip(look_.text);
    shown_ = look_;
}

std::optional<QRect> StatusItem::geometry() const {
    if (!icon_) return std::nullopt;
    const QRect g = icon_->geometry();
    if (g.isEmpty()) return std::nullopt;
    return g;
}

std::optional<QRect> StatusItem::anchor() const {
    if (auto g = geometry()) return g;
    if (activatedAt_) return QRect(*activatedAt_, QSize(1, 1));
    return std::nullopt;
}

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    if (statusNotifier_) {
        if (auto at = takeStatusNotifierActivation()) activatedAt_ = at;
        // The host calls after the button came up; the press that led here was sent to us
        // before that. Read it first, so what it did (closing the panel) is known here.
        if (display_) {
            XSync(display_->handle(), False);
            display_->processPendingEvents();
        }
    }
    // The tray reports presses: a left press (Trigger), the second press of a double click
    // (DoubleClick) and a right press (Context). A press is taken as the button's down and up.
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // An embedded icon reports a left press while the button is down; a StatusNotifier
            // host's Activate (a click, a key, a screen reader) comes with no button held.
            if (onActivation_ && QGuiApplication::mouseButtons() == Qt::NoButton) {
                onActivation_();
                break;
            }
            onEvent_(StatusEventKind::mouseDown, 1);
            onEvent_(StatusEventKind::mouseUp, 1);
            break;
        case QSystemTrayIcon::DoubleClick:
            onEvent_(StatusEventKind::mouseDown, 2);
            onEvent_(StatusEventKind::mouseUp, 2);
            break;
        case QSystemTrayIcon::Context: onEvent_(StatusEventKind::rightMouseUp, 1); break;
        default: onEvent_(StatusEventKind::otherEvent, 1); break;
    }
}

}  // namespace orvane::app
