// The display test bed itself: a private Xvfb with two monitors, openbox, a tray host and a
// session bus; a Qt Quick window shown on it is found with xdotool and rendered to PNG.

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"

namespace orvane::testing {
namespace {

TEST(DisplayTestBed, ShownWindowIsFoundWithXdotoolAndRenderedToPng) {
    QQuickWindow window;
    window.setTitle(QStringLiteral("orvane test bed window"));
    window.setColor(QColor(0x20, 0x60, 0xa0));
    window.resize(320, 200);
    // The item is owned by the window's content item, so the test never deletes it. A plain
    // QQuickItem paints nothing itself, which is why its own picture below is only checked for
    // being readable.
    auto* square = new QQuickItem(window.contentItem());
    square->setSize(QSizeF(320, 200));
    window.show();
    ASSERT_TRUE(waitUntilExposed(window, "the test bed window"));

    // The anchors demand the exact title, and --sync makes xdotool wait for a match. Two matches
    // would print two ids, which do not convert to one number, so the comparison also catches a
    // stray second window.
    const QString found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^orvane test bed window$"});
    EXPECT_EQ(found.toULongLong(), window.winId());

    const auto png = renderWindowToPng(window, QStringLiteral("display-test-bed-window"));
    QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    // The picture is in device pixels: at a ratio of 2 it must measure 640 by 400.
    EXPECT_EQ(image.size(), QSize(320, 200) * window.devicePixelRatio());
    EXPECT_EQ(image.pixelColor(10, 10), QColor(0x20, 0x60, 0xa0));

    const auto itemPng = renderItemToPng(*square, QStringLiteral("display-test-bed-item"));
    EXPECT_FALSE(QImage(QString::fromStdString(itemPng.string())).isNull());

    // The screen as the X server shows it, read without a file.
    const QPoint middle = window.geometry().center();
    // Declared outside the polled lambda so that the failure message can name the colour of the
    // last picture taken.
    QImage screen;
    EXPECT_TRUE(waitUntil([&] {
        screen = screenPicture();
        return !screen.isNull() && screen.pixelColor(middle) == QColor(0x20, 0x60, 0xa0);
    }, "the window's colour on the screen"))
        << (screen.isNull() ? "no picture" : screen.pixelColor(middle).name().toStdString());
    // The picture spans both monitors, not just the one holding the window.
    EXPECT_EQ(screen.size(), QGuiApplication::primaryScreen()->virtualSize());
}

TEST(DisplayTestBed, TwoMonitorsSideBySide) {
    const auto screens = QGuiApplication::screens();
    // This must be an ASSERT, because the next lines index both screens.
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0]->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(screens[1]->geometry(), QRect(1280, 0, 1280, 800));
}

TEST(DisplayTestBed, TrayHostAndPrivateSessionBusRun) {
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A null pointer must stop the test here, since std::string cannot be built from one.
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(std::string(bus), privateDisplay().busAddress());
    EXPECT_NE(std::string(bus).find(privateDisplay().folder().string()), std::string::npos);
}

TEST(DisplayTestBed, WindowManagerActivatesWindows) {
    QQuickWindow window;
    window.setTitle(QStringLiteral("orvane activation window"));
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(waitUntilExposed(window, "the window"));
    const QString id = QString::number(window.winId());
    // Without --sync the question below could reach the X server before openbox has acted on the
    // request.
    xdotool({"windowactivate", "--sync", id});
    EXPECT_EQ(xdotool({"getactivewindow"}), id);
}

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) {
    orvane::testing::PrivateDisplayOptions options;
    // The monitor test depends on these numbers: 2560 split in two gives 1280 each, the second
    // starting at x = 1280.
    options.width = 2560;
    options.height = 800;
    options.twoMonitors = true;
    options.trayHost = true;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
