// The heads-up panel's window on a private two-monitor display: its size and place, no focus,
// clicks through, the fade-in, the halo and shadow round it where a compositing manager blends
// them, and review screenshots of its states in light and dark.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/LiveHudPolicy.h"
#include "app/LiveHudWindow.h"
#include "app/QmlEngineSetup.h"
#include "panel/views/LiveHudModel.h"
#include "support/async/ManualScheduler.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"

// Last: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::app {
namespace {

using orvane::testing::privateDisplay;
using orvane::testing::renderWindowToPng;
using orvane::testing::screenPicture;
using orvane::testing::waitUntil;
using orvane::testing::waitUntilExposed;
using orvane::testing::xdotool;
using panel::Delivery;
using panel::StateCase;
using panel::ViewInput;

// A window of another kind under the panel, counting the presses it receives.
class PressCounter : public QRasterWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void paintEvent(QPaintEvent*) override {}
};

// A window of one colour under the heads-up panel.
class ColourWindow : public QRasterWindow {
public:
    explicit ColourWindow(QColor colour = QColor(0, 200, 0)) : colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), colour_); }

private:
    QColor colour_;
};

// The halo at its widest (radius 46) needs this much room round the panel.
constexpr int kHaloRoom = 46;

class LiveHudWindowGui : public ::testing::Test {
protected:
    void SetUp() override {
        prepareQmlEngine(engine);
        QQmlComponent helper(&engine);
        helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject {\n"
                       "  function setScheme(s) { BrandTokens.scheme = s }\n"
                       "  function freeze(t) { FrameClock.freezeAt(t) }\n}",
                       QUrl());
        tools.reset(helper.create());
        ASSERT_TRUE(tools) << helper.errorString().toStdString();
        hud = std::make_unique<LiveHudWindow>(engine, model);
    }

    void TearDown() override {
        if (compositing_) privateDisplay().stopCompositor();
    }

    // A compositing manager until the test ends, and `below` shown round the panel's frame.
    void composeOver(ColourWindow& below) {
        privateDisplay().startCompositor();
        compositing_ = true;
        const auto frame = LiveHudWindow::frameAtPointer();
        ASSERT_TRUE(frame);
        below.setGeometry(frame->adjusted(-120, -120, 120, 120));
        below.show();
        ASSERT_TRUE(waitUntilExposed(below, "the window below"));
    }

    void setScheme(const char* scheme) {
        QMetaObject::invokeMethod(tools.get(), "setScheme", Q_ARG(QVariant, QString::fromLatin1(scheme)));
    }

    // The view, that is the panel itself, inside the window.
    QQuickItem& view() const { return *hud->window()->contentItem()->childItems().value(0); }
    // Where the panel is drawn, in the window and on the screen.
    QRect panelInWindow() const { return QRect(view().position().toPoint(), view().size().toSize()); }
    QRect panelOnScreen() const { return panelInWindow().translated(hud->window()->position()); }

    static QRect expectedFrameOn(QScreen* screen) {
        const QRect a = screen->availableGeometry();
        return QRect(a.x() + a.width() / 2 - 234, a.y() + a.height() - 28 - 96, 468, 96);
    }

    QQmlEngine engine;
    std::unique_ptr<QObject> tools;
    panel::LiveHudModel model;
    std::unique_ptr<LiveHudWindow> hud;
    bool compositing_ = false;
};

TEST_F(LiveHudWindowGui, SitsAtTheBottomCentreOfThePointersScreen) {
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    for (int i : {1, 0}) {
        const QRect g = screens[i]->geometry();
        xdotool({"mousemove", QString::number(g.center().x() + 100), QString::number(g.center().y() - 50)});
        ASSERT_TRUE(waitUntil([&] { return screens[i]->geometry().contains(QCursor::pos()); },
                              "the pointer on screen " + std::to_string(i)));
        hud->show(true);
        ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
        // The panel keeps its place; the window round it has room for the halo on every side.
        EXPECT_EQ(panelOnScreen(), expectedFrameOn(screens[i])) << "screen " << i;
        EXPECT_TRUE(hud->window()->geometry().contains(
            expectedFrameOn(screens[i]).adjusted(-kHaloRoom, -kHaloRoom, kHaloRoom, kHaloRoom)))
            << "screen " << i;
        hud->hide();
        EXPECT_FALSE(hud->isVisible());
    }
}

TEST_F(LiveHudWindowGui, TakesNoFocusLetsClicksThroughAndFadesIn) {
    PressCounter below;
    below.setTitle(QStringLiteral("typing window"));
    const auto frame = LiveHudWindow::frameAtPointer();
    ASSERT_TRUE(frame);
    below.setGeometry(frame->adjusted(-40, -40, 40, 40));
    below.show();
    ASSERT_TRUE(waitUntilExposed(below, "the typing window"));
    xdotool({"windowactivate", "--sync", QString::number(below.winId())});
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &below; },
                          "the typing window to have the focus"));

    ViewInput recording;
    recording.state = StateCase::recording;
    model.setInput(recording);
    hud->show(true);
    ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
    EXPECT_TRUE(hud->window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(waitUntil([&] { return hud->window()->opacity() == 1.0; }, "the fade-in to end"));
    EXPECT_EQ(QGuiApplication::focusWindow(), &below);
    EXPECT_EQ(xdotool({"getactivewindow"}), QString::number(below.winId()));

    // On the panel, and in the margin round it.
    const QPoint centre = hud->window()->geometry().center();
    const QPoint margin = panelOnScreen().topLeft() - QPoint(20, 20);
    int presses = 0;
    for (const QPoint at : {centre, margin}) {
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        EXPECT_TRUE(waitUntil([&] { return below.presses == presses + 1; }, "the click to reach the window below"))
            << at.x() << "," << at.y();
        presses = below.presses;
        EXPECT_EQ(QGuiApplication::focusWindow(), &below);
    }
}

TEST_F(LiveHudWindowGui, TheRoundedCornersShowTheWindowBelowOnTheScreen) {
    ColourWindow below;
    const auto frame = LiveHudWindow::frameAtPointer();
    ASSERT_TRUE(frame);
    below.setGeometry(frame->adjusted(-80, -80, 80, 80));
    below.show();
    ASSERT_TRUE(waitUntilExposed(below, "the window below"));
    ViewInput recording;
    recording.state = StateCase::recording;
    model.setInput(recording);
    hud->show(false);
    ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
    const QRect r = panelOnScreen();
    const QColor green(0, 200, 0);
    QImage screen;
    // The panel is drawn once it is exposed; wait until its middle is on the screen (the
    // private display has no compositing manager, as many desktops).
    ASSERT_TRUE(waitUntil([&] {
        screen = screenPicture();
        return !screen.isNull() && QColor(screen.pixel(r.center())) != green;
    }, "the heads-up drawn on the screen"));
    for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        EXPECT_EQ(QColor(screen.pixel(corner)), green) << corner.x() << "," << corner.y();
    // Just inside the curve, and along the straight edges, the panel is painted.
    EXPECT_NE(QColor(screen.pixel(r.left() + 1, r.center().y())), green);
    EXPECT_NE(QColor(screen.pixel(r.center().x(), r.top() + 1)), green);
    // The window's margin shows the window below, not black: without a compositing manager
    // nothing is drawn there.
    for (const QPoint outside : {r.topLeft() - QPoint(kHaloRoom, kHaloRoom), QPoint(r.left() - 6, r.center().y()),
                                 QPoint(r.center().x(), r.bottom() + 12)})
        EXPECT_EQ(QColor(screen.pixel(outside)), green) << outside.x() << "," << outside.y();
    screen.copy(r.adjusted(-20, -20, 20, 20)).save(QString::fromStdString((orvane::testing::screenshotFolder() / "heads-up-on-screen.png").string()));
}

// The test desktop has no compositing manager: the window takes the panel's shape. Once one
// holds the compositing selection, the window's alpha draws the corners and the mask goes.
TEST_F(LiveHudWindowGui, TheShapeMaskIsUsedOnlyWithoutACompositor) {
    ViewInput recording;
    recording.state = StateCase::recording;
    model.setInput(recording);
    hud->show(false);
    ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
    EXPECT_FALSE(LiveHudWindow::compositorRunning());
    EXPECT_FALSE(hud->window()->mask().isEmpty());
    hud->hide();

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(waitUntil([] { return LiveHudWindow::compositorRunning(); }, "the compositing selection to be seen"));
    hud->show(false);
    ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
    EXPECT_TRUE(hud->window()->mask().isEmpty());
    hud->hide();
    XDestroyWindow(other, owner);
    XCloseDisplay(other);
    EXPECT_TRUE(waitUntil([] { return !LiveHudWindow::compositorRunning(); }, "the compositing selection to be free"));
}

// How far the window's own picture is visibly painted left of the panel, along its middle row.
int reachLeftOf(const QImage& image, QRect panel) {
    int reach = 0;
    for (int x = panel.left() - 1; x >= 0; --x)
        if (qAlpha(image.pixel(x, panel.center().y())) >= 4) reach = panel.left() - x;
    return reach;
}

// With a compositing manager the panel has its halo and its drop shadow, blended over the window
// below. The halo reaches further as the voice grows louder, except under reduce motion.
TEST_F(LiveHudWindowGui, TheHaloAndShadowBlendRoundThePanelAndTheHaloGrowsWithTheVoice) {
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    const QColor grey(200, 200, 200);
    ColourWindow below(grey);
    ASSERT_NO_FATAL_FAILURE(composeOver(below));

    ViewInput recording;
    recording.state = StateCase::recording;
    recording.elapsedTime = 7.4;
    recording.activeDeliveryTargetName = "Text Editor";
    recording.retention = OutboxJob::Retention::saved;
    const auto pictureAt = [&](double level) {
        recording.acousticEnvelope = level;
        model.setInput(recording);
        hud->show(false);
        EXPECT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
        return hud->window()->grabWindow();
    };
    pictureAt(0.08);
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion");
        view().setProperty("reduceMotion", reduceMotion);
        const QImage quiet = pictureAt(0.08), loud = pictureAt(1.0);
        const QRect panel = panelInWindow();
        const int quietReach = reachLeftOf(quiet, panel), loudReach = reachLeftOf(loud, panel);
        EXPECT_GT(quietReach, 10);
        if (reduceMotion)
            EXPECT_EQ(loudReach, quietReach);
        else
            EXPECT_GT(loudReach, quietReach + 8);
        // The halo is in the accent colour; the shadow falls below the panel, not above it.
        const QColor halo = quiet.pixelColor(panel.left() - 6, panel.center().y());
        EXPECT_GT(halo.alpha(), 16);
        EXPECT_GT(halo.red(), halo.green() + 40);
        const QPoint above(panel.center().x(), panel.top() - 12), underneath(panel.center().x(), panel.bottom() + 12);
        EXPECT_GT(qAlpha(quiet.pixel(underneath)), qAlpha(quiet.pixel(above)));
        EXPECT_LT(quiet.pixelColor(underneath).lightness(), quiet.pixelColor(above).lightness());
        // Nothing reaches the window's own edge.
        EXPECT_EQ(qAlpha(loud.pixel(1, 1)), 0);
        EXPECT_EQ(qAlpha(loud.pixel(panel.center().x(), loud.height() - 1)), 0);
    }

    // On the screen the halo tints the window below, and the margin beyond it shows that
    // window as it is.
    const QRect onScreen = panelOnScreen();
    const QPoint tinted(onScreen.left() - 6, onScreen.center().y()), far = hud->window()->geometry().topLeft() + QPoint(2, 2);
    QImage screen;
    EXPECT_TRUE(waitUntil([&] {
        screen = screenPicture();
        const QColor c = screen.pixelColor(tinted);
        return c.red() > c.green() + 4 && c.red() < 255 && screen.pixelColor(far) == grey;
    }, "the halo blended over the window below on the screen"))
        << "halo " << screen.pixelColor(tinted).name().toStdString() << ", margin "
        << screen.pixelColor(far).name().toStdString();

    // Review pictures of the screen while recording, in each look the desktop can ask for.
    const struct {
        const char* name;
        const char* scheme;
        bool reduceMotion, reduceTransparency;
    } looks[] = {{"light", "light", false, false},
                 {"dark", "dark", false, false},
                 {"reduced-motion", "light", true, false},
                 {"high-contrast", "light", false, true}};
    for (const auto& look : looks) {
        setScheme(look.scheme);
        view().setProperty("reduceMotion", look.reduceMotion);
        view().setProperty("reduceTransparency", look.reduceTransparency);
        const QImage picture = pictureAt(0.6);
        // The screen shows this picture once the panel's ground and the halo match it over grey.
        const auto over = [&](QPoint inWindow) {
            const QColor c = picture.pixelColor(inWindow);
            const double a = c.alphaF();
            return QColor::fromRgbF(c.redF() * a + grey.redF() * (1 - a), c.greenF() * a + grey.greenF() * (1 - a),
                                    c.blueF() * a + grey.blueF() * (1 - a));
        };
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
                   std::abs(a.blue() - b.blue()) <= 6;
        };
        const QPoint origin = hud->window()->position();
        const QRect panel = panelInWindow();
        const QPoint ground(panel.left() + 90, panel.top() + 6), haloPoint(panel.left() - 6, panel.center().y());
        EXPECT_TRUE(waitUntil([&] {
            screen = screenPicture();
            return near(screen.pixelColor(origin + ground), over(ground)) &&
                   near(screen.pixelColor(origin + haloPoint), over(haloPoint));
        }, std::string("the ") + look.name + " look on the screen"));
        screen.copy(hud->window()->geometry().adjusted(-10, -10, 10, 10).intersected(screen.rect()))
            .save(QString::fromStdString(
                (orvane::testing::screenshotFolder() / ("heads-up-halo-" + std::string(look.name) + ".png")).string()));
    }
}

// A seam is a step between two neighbouring columns in every row. For each pair of columns
// from just inside one rounded end to the other, the step (the largest channel difference) that
// most of the body's rows above and below its content show; the largest of these. The field's
// loops cross a column in a few rows only and do not count.
struct ColumnStep {
    int size = 0;
    int column = 0;  // from the body's left edge
};
ColumnStep largestColumnStep(const QImage& screen, QRect body) {
    std::vector<int> rows;
    for (int y = 6; y <= 20; ++y) rows.insert(rows.end(), {body.top() + y, body.bottom() - y});
    ColumnStep largest;
    for (int x = body.left() + 12; x < body.right() - 12; ++x) {
        std::vector<int> steps;
        for (const int row : rows) {
            const QColor a = screen.pixelColor(x, row), b = screen.pixelColor(x + 1, row);
            steps.push_back(std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                      std::abs(a.blue() - b.blue())}));
        }
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        if (const int typical = steps[steps.size() / 2]; typical > largest.size) largest = {typical, x - body.left()};
    }
    return largest;
}

// Blended over the window below by a compositing manager, the body's ground changes smoothly
// from one end to the other: the halo and the shadow beneath it show through its translucent
// right end evenly, with no band of their own near either rounded end.
TEST_F(LiveHudWindowGui, UnderACompositorTheBodyHasNoSeamBetweenNeighbouringColumns) {
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    const QColor light(236, 236, 236);
    ColourWindow below(light);
    ASSERT_NO_FATAL_FAILURE(composeOver(below));

    ViewInput recording;
    recording.state = StateCase::recording;
    recording.elapsedTime = 7.4;
    recording.acousticEnvelope = 0.6;
    recording.activeDeliveryTargetName = "Text Editor";
    ViewInput delivered;
    delivered.state = StateCase::delivered;
    delivered.delivery = Delivery::copied;
    delivered.deliveredJobID = Uuid::random();
    ViewInput idle;
    const struct {
        const char* name;
        const ViewInput* input;
    } states[] = {{"recording", &recording}, {"delivered", &delivered}, {"idle", &idle}};
    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(state.name) + " " + scheme);
            model.setInput(*state.input);
            hud->show(false);
            ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
            const QImage picture = hud->window()->grabWindow();
            const QPoint origin = hud->window()->position();
            const QRect body = panelOnScreen();
            // The screen shows the panel once its ground there is the window's picture over
            // the colour below.
            const QPoint ground = panelInWindow().topLeft() + QPoint(90, 6);
            const QColor c = picture.pixelColor(ground);
            const auto blended = [&](double top, double under) { return int(std::lround(255 * (top * c.alphaF() + under * (1 - c.alphaF())))); };
            const QColor expected(blended(c.redF(), light.redF()), blended(c.greenF(), light.greenF()),
                                  blended(c.blueF(), light.blueF()));
            QImage screen;
            ASSERT_TRUE(waitUntil([&] {
                screen = screenPicture();
                const QColor seen = screen.pixelColor(origin + ground);
                return std::abs(seen.red() - expected.red()) <= 3 && std::abs(seen.green() - expected.green()) <= 3 &&
                       std::abs(seen.blue() - expected.blue()) <= 3;
            }, "the panel's ground blended over the window below on the screen"))
                << "ground " << screen.pixelColor(origin + ground).name().toStdString() << ", expected "
                       << expected.name().toStdString();
            const ColumnStep step = largestColumnStep(screen, body);
            // The ground's own gradient moves by a level or two between columns at most.
            EXPECT_LE(step.size, 2) << "between columns " << step.column << " and " << step.column + 1
                                    << " of the body's " << body.width();
            screen.copy(hud->window()->geometry().intersected(screen.rect()))
                .save(QString::fromStdString((orvane::testing::screenshotFolder() /
                                              ("heads-up-composited-" + std::string(state.name) + "-" + scheme + ".png"))
                                                 .string()));
        }
    }
}

TEST_F(LiveHudWindowGui, CopiedResultShowsOnceAndHidesAfterTwoPointSixSeconds) {
    orvane::testing::FakeClock clock;
    orvane::testing::ManualScheduler scheduler(clock);
    ViewInput input;
    LiveHudController controller(scheduler, {[&] { return input; },
                                             [&](bool fadeIn) {
                                                 model.setInput(input);
                                                 hud->show(fadeIn);
                                             },
                                             [&] { hud->hide(); }, [&] { return hud->isVisible(); }});
    input.state = StateCase::delivered;
    input.delivery = Delivery::copied;
    input.deliveredJobID = Uuid::random();
    controller.update();
    ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
    EXPECT_EQ(panelOnScreen(), *LiveHudWindow::frameAtPointer());
    scheduler.advance(std::chrono::milliseconds(2599));
    EXPECT_TRUE(hud->isVisible());
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(hud->isVisible());
    input.pendingCount = 1;  // another value changes; the same delivery stays away
    controller.update();
    EXPECT_FALSE(hud->isVisible());
}

TEST_F(LiveHudWindowGui, ScreenshotsOfRecordingProcessingAndDelivered) {
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    ViewInput recording;
    recording.state = StateCase::recording;
    recording.elapsedTime = 7.4;
    recording.acousticEnvelope = 0.6;
    recording.activeRequestedOutput = OutboxJob::RequestedOutput::reduce;
    recording.activeDeliveryTargetName = "Text Editor";
    recording.retention = OutboxJob::Retention::saved;
    ViewInput processing;
    processing.state = StateCase::processing;
    processing.stage = OutboxJob::State::transcribing;
    processing.activeProcessingJobID = Uuid::random();
    processing.activeProcessingStage = OutboxJob::State::transcribing;
    processing.processingProgress = panel::ChunkProgress{2, 5};
    ViewInput delivered;
    delivered.state = StateCase::delivered;
    delivered.delivery = Delivery::copied;
    delivered.deliveredJobID = Uuid::random();
    delivered.activeRetention = OutboxJob::Retention::incognito;

    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        const std::array<std::pair<QString, const ViewInput*>, 3> states{
            {{"recording", &recording}, {"processing", &processing}, {"delivered", &delivered}}};
        for (const auto& [name, input] : states) {
            model.setInput(*input);
            hud->show(false);
            ASSERT_TRUE(waitUntilExposed(*hud->window(), "the heads-up window"));
            const auto png = renderWindowToPng(*hud->window(),
                                               QStringLiteral("heads-up-%1-%2").arg(name, QLatin1String(scheme)));
            const QImage image(QString::fromStdString(png.string()));
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), hud->window()->size() * hud->window()->devicePixelRatio());
            // The rounded corners stay see-through; the middle is painted.
            EXPECT_LT(qAlpha(image.pixel(0, 0)), 16) << name.toStdString();
            EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 200) << name.toStdString();
            EXPECT_LT(qAlpha(image.pixel(panelInWindow().topLeft())), 16) << name.toStdString();
        }
    }
    EXPECT_EQ(model.title(), QStringLiteral("Copied"));
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) {
    // Qt Quick's own software renderer: Mesa's GL compiler keeps allocations the leak checker
    // reports, and the pictures do not depend on GL.
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    options.width = 2560;
    options.height = 800;
    options.twoMonitors = true;
    options.trayHost = true;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
