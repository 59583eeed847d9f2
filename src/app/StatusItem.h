#pragma once
// The status item in the desktop's tray: a picture drawn at run time (three bars and a dot),
// the tooltip that is also its accessible text, and its clicks handed on as status events.
// The tray icon is created only once a tray host exists (on X11 the tray selection has an
// owner); without one it is created as soon as one appears. The picture and the text are set
// only when they change: the bars count as changed only when they grow or shrink by a whole
// pixel of the icon as the tray shows it, so a voice redraws the icon a few times a second
// rather than at every meter reading.

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/StatusClickController.h"
#include "app/StatusItemPresentation.h"
#include "platform/desktop/DesktopPreferences.h"

namespace orvane {
class X11Display;
}

namespace orvane::app {

inline constexpr int kStatusPictureSize = 64;  // square, the 24 × 18 design centred in it

// What the item shows, compared to decide whether anything must be set again.
struct StatusLook {
    StatusDotColor dot = StatusDotColor::red;
    int shownPixels = kStatusPictureSize;  // the icon's size as the tray shows it
    std::array<int, 3> barPixels{};        // bar heights in whole pixels of that size
    // The tray is taken to be dark (the desktop's colour scheme is dark): light bars, else dark.
    bool darkTray = true;
    QString text;
    friend bool operator==(const StatusLook&, const StatusLook&) = default;
};

// `shownPixels`: the size at which the tray shows the square icon.
StatusLook statusLook(const panel::ViewInput& in, bool darkTray, int shownPixels = kStatusPictureSize);
// The width of the halo around the bars and the dot, in pixels of the icon as the tray shows it.
inline constexpr int kStatusHaloPixels = 2;

// The picture, kStatusPictureSize square: bars at 0.94 opacity in the scheme's colour (white
// when the tray is taken to be dark, ink otherwise) and the coloured dot, each inside a halo of
// the other colour, since the tray's own ground is never known for sure (a black top bar under a
// light scheme is common): on any ground the bars stand out by their fill or by the halo. Bar
// edges fall on whole pixels of the shown size. On a transparent square.
QImage statusPicture(const StatusLook& look);

// The desktop's colour scheme as the panel's tokens read it: true when it is dark. The one
// place the tray picture learns the scheme.
bool desktopSchemeIsDark();

class StatusItem : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(StatusEventKind kind, int clickCount)>;

    // `display`: our X connection, to see a tray host appear; null: rely on Qt's own answer.
    // `onActivation`: an activation without a mouse press (the keyboard or a screen reader
    // through a StatusNotifier host); none: taken as a click.
    StatusItem(std::shared_ptr<X11Display> display, EventHandler onEvent, std::function<void()> onActivation = {},
               QObject* parent = nullptr);
    ~StatusItem() override;

    void update(const panel::ViewInput& in);
    // The desktop's stated colour scheme picks the picture's bars, as it picks the panel's
    // tokens; without one the application palette decides. `preferences` outlives the item.
    void followDesktop(DesktopPreferences* preferences);

    bool exists() const { return icon_ != nullptr; }
    // The icon's rectangle on screen; none when the tray does not tell (D-Bus trays).
    std::optional<QRect> geometry() const;
    // What the panel opens next to: the icon's rectangle, else the point where a D-Bus tray
    // last said the icon was clicked; none when neither is known.
    std::optional<QRect> anchor() const;
    QSystemTrayIcon* icon() const { return icon_.get(); }
    const StatusLook& look() const { return look_; }
    int pictureUpdates() const { return pictureUpdates_; }

signals:
    void created();

private:
    bool trayHostPresent() const;
    void createIfTrayHost();
    void apply(bool force);
    void activated(QSystemTrayIcon::ActivationReason reason);
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool schemeIsDark() const;
    void schemeChanged();
    int shownPixels();

    std::shared_ptr<X11Display> display_;
    EventHandler onEvent_;
    std::function<void()> onActivation_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    bool statusNotifier_ = false;  // shown by a StatusNotifier host over D-Bus
    std::optional<QPoint> activatedAt_;
    QPointer<DesktopPreferences> preferences_;
    QTimer watch_;
    StatusLook look_;
    std::optional<StatusLook> shown_;
    int pictureUpdates_ = 0;
    // The tray's size for the icon, asked of the X server at most once a second: updates come
    // with every meter sample while recording, and each question is a round trip.
    int shownPixels_ = 0;
    QElapsedTimer shownPixelsAge_;  // not started until first asked
};

}  // namespace orvane::app
