// The tray icon on a private display that has no tray host at first: no icon until a host
// appears, then the icon without a restart; its picture and text set again only when they
// change; the picture's bars and dot as drawn.

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/StatusItem.h"
#include "platform/desktop/X11Display.h"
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.exists(); }, 30'000));
    EXPECT_EQ(created.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.geometry().has_value(); }, 30'000));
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
}

TEST(StatusItemGui, ThePictureHasThreeWhiteBarsAndTheDotInItsColour) {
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
    for (const Case& c : {Case{recording, QColor(0xFF, 0x3B, 0x30)}, Case{waiting, QColor(0xFF, 0x95, 0x00)},
                          Case{copied, QColor(0x34, 0xC7, 0x59)}, Case{ViewInput{}, QColor(0xFF, 0x3B, 0x30)}}) {
        const StatusLook look = statusLook(c.in);
        const QImage picture = statusPicture(look);
        ASSERT_EQ(picture.size(), QSize(kStatusPictureSize, kStatusPictureSize));
        const double s = kStatusPictureSize / 24.0, top = (kStatusPictureSize - 18 * s) / 2;
        // The dot's centre, at (21.2, 6.4) in design points, y upwards.
        const QColor dot = picture.pixelColor(int(21.2 * s), int(top + (18 - 6.4) * s));
        EXPECT_EQ(dot.rgb(), c.dot.rgb());
        // Each bar's middle is white; above the tallest bar the picture is clear.
        for (double x : {2.0, 7.5, 13.0}) {
            const QColor bar = picture.pixelColor(int((x + 1.6) * s), int(top + (18 - 4) * s));
            EXPECT_GT(bar.alpha(), 200);
            EXPECT_GT(bar.red(), 220);
            EXPECT_GT(bar.blue(), 220);
        }
        EXPECT_EQ(picture.pixelColor(int(3.6 * s), int(top)).alpha(), 0);
    }
    // While recording at full voice the bars are 15, 16 and 11 design points tall.
    const StatusLook full = statusLook(recording);
    const double s = kStatusPictureSize / 24.0;
    EXPECT_EQ(full.barPixels, (std::array<int, 3>{int(std::lround(15 * s)), int(std::lround(16 * s)), int(std::lround(11 * s))}));
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) {
    orvane::testing::PrivateDisplayOptions options;
    options.trayHost = false;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
