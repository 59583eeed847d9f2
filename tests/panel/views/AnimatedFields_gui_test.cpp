// The animated views move only while someone can see them: the frame clock ticks for a view
// that is visible in a shown window, and a window that is hidden (the panel after it closed)
// holds it for none of its views. It ticks no faster than the fastest view shown needs.
// The acoustic field paints what a plain painting of its loops paints.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "panel/BrandMotion.h"
#include "panel/views/AcousticFieldItem.h"
#include "support/desktop/GuiWait.h"

namespace orvane::panel {
namespace {

TEST(AnimatedFieldsGui, TheClockTicksOnlyForViewsInAShownWindow) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Orvane.Panel\n"
                      "Item {\n"
                      "  width: 300; height: 120\n"
                      "  readonly property int holders: FrameClock.holders\n"
                      "  readonly property real interval: FrameClock.interval\n"
                      "  property alias mark: mark\n"
                      "  property alias field: field\n"
                      "  AcousticField { id: field; anchors.fill: parent; state: 1 }\n"
                      "  InstrumentSurfaceField { anchors.fill: parent; state: 2 }\n"
                      "  SettleMark { id: mark }\n"
                      "}",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(root.get());
    const auto holders = [&] { return root->property("holders").toInt(); };
    const auto interval = [&] { return root->property("interval").toDouble(); };
    EXPECT_EQ(holders(), 0) << "no window";

    QQuickWindow window;
    window.resize(300, 120);
    item->setParentItem(window.contentItem());
    EXPECT_EQ(holders(), 0) << "a window that is not shown";

    window.show();
    ASSERT_TRUE(orvane::testing::waitUntilExposed(window, "the window"));
    EXPECT_EQ(holders(), 3) << "shown";
    EXPECT_DOUBLE_EQ(interval(), 1.0 / 24) << "the mark moves 24 times a second";

    root->property("mark").value<QQuickItem*>()->setVisible(false);
    EXPECT_EQ(holders(), 2) << "one view hidden";
    EXPECT_DOUBLE_EQ(interval(), 0.05) << "the acoustic field needs no more than 20 frames a second";
    root->property("field").value<QQuickItem*>()->setVisible(false);
    EXPECT_DOUBLE_EQ(interval(), 1.0 / 18) << "the surface field alone, 18";
    root->property("field").value<QQuickItem*>()->setVisible(true);

    window.hide();
    EXPECT_EQ(holders(), 0) << "the window hidden again";
    window.show();
    ASSERT_TRUE(orvane::testing::waitUntilExposed(window, "the window shown again"));
    EXPECT_EQ(holders(), 2) << "shown again";
}

// The loops painted the plain way: one stroke or fill per loop over the whole canvas.
QImage plainField(QSize size, double energy, FieldState state, double phi, QColor accent) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto tinted = [&](double alpha) {
        QColor c = accent;
        c.setAlphaF(static_cast<float>(alpha));
        return c;
    };
    for (const AcousticLoop& loop : acousticLoops(size.width(), size.height(), energy, state, false, phi)) {
        const std::vector<double> p = loopPoints(loop);
        QPainterPath path(QPointF(p[0], p[1]));
        for (size_t i = 2; i + 1 < p.size(); i += 2) path.lineTo(p[i], p[i + 1]);
        path.closeSubpath();
        if (loop.paint == LoopPaint::stroke) {
            QPen pen(tinted(loop.opacity), loop.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter.strokePath(path, pen);
        } else {
            QRadialGradient g(QPointF(loop.centreX, loop.centreY), loop.radius, QPointF(loop.centreX, loop.centreY), 2);
            g.setColorAt(0, tinted(loop.opacity));
            g.setColorAt(0.44, tinted(0.46 * loop.opacity));
            g.setColorAt(1, Qt::transparent);
            painter.fillPath(path, g);
        }
    }
    return image;
}

// The largest difference of one channel of one pixel; a thin line drawn inside a clip may round
// its edge a unit apart.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

long voluntarySwitchesOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The field repaints on every frame while someone speaks. Painted in one go, a loop that spans
// the canvas is handed in pieces to the painter's thread pool and waited for, several times a
// frame; the field paints its loops band by band on its own thread, to the same picture.
TEST(AnimatedFieldsGui, TheAcousticFieldPaintsItsLoopsOnItsOwnThreadToThePixelsOfAPlainPainting) {
    const QColor accent(10, 132, 255);
    struct Case {
        QSize size;
        FieldState state;
        double energy;
    };
    for (const Case& c : {Case{{468, 96}, FieldState::listening, 0.6}, Case{{468, 96}, FieldState::working, 0.08},
                          Case{{301, 157}, FieldState::listening, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << " state " << int(c.state));
        AcousticFieldItem item;
        item.setSize(c.size);
        item.setAccent(accent);
        item.setFieldState(int(c.state));
        item.setEnergy(c.energy);
        long waits = 0;
        constexpr int kFrames = 20;
        for (int frame = 0; frame < kFrames; ++frame) {
            const double seconds = 800'000'000.0 + frame * 0.05;
            item.setSeconds(seconds);
            QImage painted(c.size, QImage::Format_ARGB32_Premultiplied);
            painted.fill(Qt::transparent);
            {
                QPainter painter(&painted);
                const long before = voluntarySwitchesOfThisThread();
                item.paint(&painter);
                waits += voluntarySwitchesOfThisThread() - before;
            }
            if (frame % 5 == 0) {
                ASSERT_LE(largestDifference(painted, plainField(c.size, c.energy, c.state, acousticPhase(seconds, false), accent)), 1)
                    << "frame " << frame;
            }
        }
        // Painted in one go, each frame waits on the pool a dozen times or more; band by band, a
        // stretch of line lying nearly level across a band may still be shared out now and then.
        EXPECT_LT(waits, 2 * kFrames) << "the painting waited on other threads";
    }
}

}  // namespace
}  // namespace orvane::panel
