#include "app/StatusItem.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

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
    QColor bar = look.darkTray ? QColor(Qt::white) : QColor(0x1A, 0x1B, 0x18);
    bar.setAlphaF(0.94f);
    QColor outline = look.darkTray ? QColor(0x1A, 0x1B, 0x18) : QColor(Qt::white);
    outline.setAlphaF(0.7f);
    // About one pixel at the tray's usual icon sizes.
    painter.setPen(QPen(outline, kStatusPictureSize / 24.0));
    painter.setBrush(bar);
    const auto bars = statusBars(false, 0);
    const double shownScale = double(look.shownPixels) / 24;
    // Drawn in bands of a few rows: the picture is redrawn many times a second while someone
    // speaks, and a shape of a hundred spans or more would be shared out to the painter's thread
    // pool and waited for. The pixels are the same.
    constexpr int kBandRows = 12;
    for (int top = 0; top < kStatusPictureSize; top += kBandRows) {
        painter.setClipRect(QRect(0, top, kStatusPictureSize, kBandRows));
        painter.setBrush(bar);
        for (size_t i = 0; i < 3; ++i) {
            // Whole pixels as shown, so the tray's scaling lands each bar's top on a pixel.
            const double height = look.barPixels[i] / shownScale;
            painter.drawRoundedRect(QRectF(bars[i].x * kScale, pixelY(bars[i].y, height), bars[i].width * kScale,
                                           height * kScale),
                                    1.6 * kScale, 1.6 * kScale);
        }
        painter.setBrush(dotColor(look.dot));
        painter.drawEllipse(QRectF(18 * kScale, pixelY(3.2, 6.4), 6.4 * kScale, 6.4 * kScale));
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

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    // The tray reports presses: a left press (Trigger), the second press of a double click
    // (DoubleClick) and a right press (Context). A press is taken as the button's down and up.
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // An embedded icon reports a left press while the button is down; a StatusNotifier
            // host's Activate (a key, a screen reader) comes with no button held.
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
