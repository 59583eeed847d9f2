// The tray icon on a private display that has no tray host at first: no icon until a host
// appears, then the icon without a restart; its picture and text set again only when they
// change; the picture's bars and dot as drawn.

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/StatusItem.h"
#include "platform/desktop/X11Display.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/platform_fakes/FakeDesktop.h"
#include "support/desktop/PrivateDisplay.h"

namespace orvane::app {
namespace {

using panel::StateCase;
using panel::ViewInput;

TEST(StatusItemGui, AppearsOnceATrayHostStartsAndRedrawsOnlyWhatChanged) {
    StatusItem item(X11Display::shared(), [](StatusEventKind, int) {});
    QSignalSpy created(&item, &StatusItem::created);
    ViewInput idle;
    item.update(idle);
    EXPECT_FALSE(item.exists());

    orvane::testing::privateDisplay().startTrayHost();
    ASSERT_TRUE(orvane::testing::waitUntil([&] { return item.exists(); }, "the icon once the tray host is up"));
    EXPECT_EQ(created.count(), 1);
    ASSERT_TRUE(orvane::testing::waitUntil([&] { return item.geometry().has_value(); },
                                           "the icon's place in the tray"));
    EXPECT_EQ(item.icon()->toolTip(), QStringLiteral("orvane"));
    const int drawn = item.pictureUpdates();

    ViewInput later = idle;
    later.elapsedTime = 12;  // nothing the item shows
    item.update(later);
    EXPECT_EQ(item.pictureUpdates(), drawn);

    ViewInput waiting = idle;
    waiting.pendingCount = 1;  // the dot turns orange and the text counts
    item.update(waiting);
    EXPECT_EQ(item.pictureUpdates(), drawn + 1);
    EXPECT_EQ(item.icon()->toolTip(), QStringLiteral("orvane, 1 recordings waiting"));

    ViewInput recording;
    recording.state = StateCase::recording;
    recording.acousticEnvelope = 0.5;
    item.update(recording);
    EXPECT_EQ(item.pictureUpdates(), drawn + 2);
    recording.acousticEnvelope = 0.5001;  // the same pixels
    item.update(recording);
    EXPECT_EQ(item.pictureUpdates(), drawn + 2);
    recording.acousticEnvelope = 1;
    item.update(recording);
    EXPECT_EQ(item.pictureUpdates(), drawn + 3);

    // A voice rising from silence to full, read a thousand times: drawn again only when a bar
    // moves by a whole pixel of the icon as the tray shows it, not at every pixel of the larger
    // picture. The two moving bars travel 5 and 4 design points of the 24-point width.
    const int shown = std::min(item.geometry()->width(), item.geometry()->height());
    ASSERT_LT(shown, kStatusPictureSize / 2) << "the tray shows the icon smaller than it is drawn";
    const int beforeVoice = item.pictureUpdates();
    for (int step = 0; step <= 1000; ++step) {
        recording.acousticEnvelope = 0.08 + 0.92 * step / 1000;
        item.update(recording);
    }
    const double travel = (5 + 4) * 0.92 * shown / 24;
    EXPECT_GE(item.pictureUpdates() - beforeVoice, 2) << "the bars still follow the voice";
    EXPECT_LE(item.pictureUpdates() - beforeVoice, int(std::ceil(travel)) + 2);
}

TEST(StatusItemGui, ThePictureHasThreeBarsThatContrastWithTheTrayAndTheDotInItsColour) {
    struct Case {
        ViewInput in;
        QColor dot;
    };
    ViewInput recording;
    recording.state = StateCase::recording;
    recording.acousticEnvelope = 1;
    ViewInput waiting;
    waiting.pendingCount = 2;
    ViewInput copied;
    copied.priorResultNotice = panel::PriorNotice::copied;
    for (const bool darkTray : {true, false}) {
        for (const Case& c : {Case{recording, QColor(0xFF, 0x3B, 0x30)}, Case{waiting, QColor(0xFF, 0x95, 0x00)},
                              Case{copied, QColor(0x34, 0xC7, 0x59)}, Case{ViewInput{}, QColor(0xFF, 0x3B, 0x30)}}) {
            SCOPED_TRACE(darkTray ? "dark tray" : "light tray");
            const StatusLook look = statusLook(c.in, darkTray);
            const QImage picture = statusPicture(look);
            ASSERT_EQ(picture.size(), QSize(kStatusPictureSize, kStatusPictureSize));
            const double s = kStatusPictureSize / 24.0, top = (kStatusPictureSize - 18 * s) / 2;
            // The dot's centre, at (21.2, 6.4) in design points, y upwards.
            const QColor dot = picture.pixelColor(int(21.2 * s), int(top + (18 - 6.4) * s));
            EXPECT_EQ(dot.rgb(), c.dot.rgb());
            // Each bar's middle is light on a dark tray and dark on a light one; just outside
            // its edge the halo carries the other colour, so the bar shows on a tray of either kind.
            for (double x : {2.0, 7.5, 13.0}) {
                const int y = int(top + (18 - 4) * s);
                const QColor bar = picture.pixelColor(int((x + 1.6) * s), y);
                EXPECT_GT(bar.alpha(), 200);
                EXPECT_EQ(bar.lightnessF() > 0.5, darkTray) << bar.name().toStdString();
                const QColor edge = picture.pixelColor(int(std::floor(x * s)) - 1, y);
                EXPECT_GT(edge.alpha(), 60);
                EXPECT_EQ(edge.lightnessF() > 0.5, !darkTray) << edge.name().toStdString();
            }
            EXPECT_EQ(picture.pixelColor(int(3.6 * s), int(top) - 2).alpha(), 0);
        }
    }
    // While recording at full voice the bars are 15, 16 and 11 design points tall.
    const StatusLook full = statusLook(recording, true);
    const double s = kStatusPictureSize / 24.0;
    EXPECT_EQ(full.barPixels, (std::array<int, 3>{int(std::lround(15 * s)), int(std::lround(16 * s)), int(std::lround(11 * s))}));
}

// The contrast ratio of two opaque colours, from their relative luminance (sRGB).
double contrastRatio(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon's three forms: idle, recording with a voice, and waiting work.
std::vector<std::pair<const char*, ViewInput>> iconForms() {
    ViewInput recording;
    recording.state = StateCase::recording;
    recording.acousticEnvelope = 0.6;
    ViewInput attention;
    attention.pendingCount = 1;
    return {{"idle", ViewInput{}}, {"recording", recording}, {"attention", attention}};
}

// A dark top bar under a light scheme is a common desktop: the tray's ground is never known. On
// a black, a mid-grey and a white tray, in both schemes, every bar of the idle, recording and
// attention pictures, scaled to the size the tray shows them, stands out 3:1 or more by its
// fill or by a halo at least 1.5 px wide (two whole pixels beside it and above it). The
// pictures on each ground go to the review folder, enlarged.
TEST(StatusItemGui, TheBarsStandOutOnBlackGreyAndWhiteTraysInBothSchemes) {
    constexpr int shown = 22, tile = shown + 8, enlarge = 6;
    const auto forms = iconForms();
    const std::pair<const char*, QColor> grounds[] = {
        {"black", QColor(0, 0, 0)}, {"mid-grey", QColor(0x80, 0x80, 0x80)}, {"white", QColor(0xFF, 0xFF, 0xFF)}};
    const double unit = shown / 24.0;  // shown pixels per design point
    const int bottom = int(std::lround((kStatusPictureSize - 18 * kStatusPictureSize / 24.0) / 2 * shown /
                                           kStatusPictureSize +
                                       16.5 * unit));
    for (const bool darkScheme : {false, true}) {
        QImage sheet(3 * tile, 3 * tile, QImage::Format_RGB32);
        QPainter sheetPainter(&sheet);
        for (int g = 0; g < 3; ++g) {
            const auto& [groundName, ground] = grounds[g];
            sheetPainter.fillRect(QRect(0, g * tile, sheet.width(), tile), ground);
            for (int f = 0; f < 3; ++f) {
                const auto& [formName, in] = forms[f];
                SCOPED_TRACE(std::string(darkScheme ? "dark" : "light") + " scheme, " + groundName + " tray, " + formName);
                const StatusLook look = statusLook(in, darkScheme, shown);
                // As the tray shows it: scaled down smoothly onto its ground.
                QImage tray(shown, shown, QImage::Format_RGB32);
                tray.fill(ground);
                QPainter painter(&tray);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRect(0, 0, shown, shown), statusPicture(look));
                painter.end();
                sheetPainter.drawImage(QPoint(f * tile + 4, g * tile + 4), tray);
                const auto stands = [&](int x, int y) { return contrastRatio(tray.pixelColor(x, y), ground) >= 3; };
                for (size_t i = 0; i < 3; ++i) {
                    const double design = std::array{2.0, 7.5, 13.0}[i];
                    const int centre = int(std::floor((design + 1.6) * unit));
                    const int top = bottom - look.barPixels[i];
                    const int middle = (top + bottom) / 2;
                    if (stands(centre, middle)) continue;
                    // Not by its fill: by the halo, beside the bar and above it.
                    int beside = 0, above = 0;
                    for (int x = centre; x >= 0 && x > centre - int(5.5 * unit); --x) beside += stands(x, middle);
                    for (int y = middle; y >= 0; --y) above += stands(centre, y);
                    EXPECT_GE(beside, 2) << "bar " << i + 1 << ": neither its fill nor a halo beside it stands out";
                    EXPECT_GE(above, 2) << "bar " << i + 1 << ": neither its fill nor a halo above it stands out";
                }
            }
        }
        sheetPainter.end();
        const auto file = orvane::testing::screenshotFolder() /
                          (std::string("tray-grounds-") + (darkScheme ? "dark" : "light") + "-scheme.png");
        EXPECT_TRUE(sheet.scaled(sheet.size() * enlarge).save(QString::fromStdString(file.string()))) << file;
    }
}

// The desktop's stated scheme decides over the palette, as it does for the panel, and a change
// of it redraws the picture at once; with no scheme stated the palette decides again.
TEST(StatusItemGui, TheDesktopsColourSchemePicksTheBarsOverThePalette) {
    const QPalette original = QGuiApplication::palette();
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(0xF6, 0xF6, 0xF3));
    QGuiApplication::setPalette(light);
    orvane::testing::FakeDesktopPreferences desktop;
    StatusItem item(X11Display::shared(), [](StatusEventKind, int) {});
    item.followDesktop(&desktop);
    EXPECT_FALSE(item.look().darkTray);

    desktop.set({.dark = true, .schemeKnown = true});
    EXPECT_TRUE(item.look().darkTray);
    item.update(ViewInput{});
    EXPECT_TRUE(item.look().darkTray) << "kept through the recorder's next change";

    desktop.set({});
    EXPECT_FALSE(item.look().darkTray);
    QGuiApplication::setPalette(original);
}

// Review pictures of the idle, recording and attention forms: the icon in the real tray (a
// light one) under a light and a dark desktop scheme, and each scheme's picture at tray size on
// a light and a dark tray ground, four times enlarged.
TEST(StatusItemGui, ScreenshotsOfEachFormOnLightAndDarkTrays) {
    orvane::testing::privateDisplay().startTrayHost();
    StatusItem item(X11Display::shared(), [](StatusEventKind, int) {});
    ASSERT_TRUE(orvane::testing::waitUntil([&] { return item.geometry().has_value(); },
                                           "the icon's place in the tray"));
    const auto forms = iconForms();
    const QPalette original = QGuiApplication::palette();
    const auto folder = orvane::testing::screenshotFolder();
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QPalette palette = original;
        palette.setColor(QPalette::Window, dark ? QColor(0x1C, 0x1D, 0x1A) : QColor(0xF6, 0xF6, 0xF3));
        QGuiApplication::setPalette(palette);
        // The scheme reaches the icon without waiting for the next change of the recorder.
        EXPECT_EQ(item.look().darkTray, dark);

        constexpr int icon = 22, gap = 6;
        QImage strip(2 * (3 * (icon + gap) + gap), icon + 2 * gap, QImage::Format_ARGB32);
        QPainter painter(&strip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(QRect(0, 0, strip.width() / 2, strip.height()), QColor(0xEC, 0xEC, 0xEA));
        painter.fillRect(QRect(strip.width() / 2, 0, strip.width() / 2, strip.height()), QColor(0x24, 0x25, 0x22));
        int x = gap;
        for (const auto& [name, in] : forms) {
            item.update(in);
            const QImage picture = statusPicture(item.look());
            painter.drawImage(QRect(x, gap, icon, icon), picture);
            painter.drawImage(QRect(strip.width() / 2 + x, gap, icon, icon), picture);
            x += icon + gap;
            // The tray host repaints the embedded icon while the tool runs.
            const auto file = folder / ("tray-" + scheme.toStdString() + "-" + name + ".png");
            const auto capture = [&] {
                if (!item.geometry()) return QImage();
                const QRect g = item.geometry()->adjusted(-8, -4, 8, 4);
                const auto captured = orvane::testing::runTool(
                    QStringLiteral("import"),
                    {"-window", "root", "-crop",
                     QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()), "+repage",
                     "-resize", "400%", QString::fromStdString(file.string())});
                EXPECT_EQ(captured.exitCode, 0) << captured.standardError.toStdString();
                return QImage(QString::fromStdString(file.string()));
            };
            // A tray host that has not painted yet shows one flat colour: look again until it has.
            const auto flat = [](const QImage& image) {
                if (image.isNull()) return true;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (image.pixel(x, y) != image.pixel(0, 0)) return false;
                return true;
            };
            EXPECT_TRUE(orvane::testing::waitUntil([&] { return !flat(capture()); }, "the tray host to paint the icon"))
                << file;
        }
        painter.end();
        strip.scaled(strip.size() * 4).save(QString::fromStdString((folder / ("tray-picture-" + scheme.toStdString() + ".png")).string()));
    }
    QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) {
    orvane::testing::PrivateDisplayOptions options;
    options.trayHost = false;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
