// The application on a desktop whose tray is a StatusNotifier host over D-Bus (no XEmbed tray):
// the stand-in host's panel across the top of the screen takes the pointer press, then calls
// the item's Activate(x, y) after the button comes up, and never says where the icon is.
// Clicks on the icon open and close the panel, a double click records, and the panel opens
// where the host says the click was. Over fake services and a fake recorder; the shell's
// delayed actions run on a manual scheduler.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPalette>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/PanelPlacement.h"
#include "app/PanelWindow.h"
#include "app/StatusItem.h"
#include "async/WorkerPool.h"
#include "outbox/OutboxStore.h"
#include "platform/desktop/X11Display.h"
#include "platform/settings/StoredSettings.h"
#include "recorder/RecorderController.h"
#include "recorder/RecorderOutbox.h"
#include "support/async/ManualScheduler.h"
#include "support/audio/FakeAudioPreviewPlayer.h"
#include "support/audio/FakeAudioRecorder.h"
#include "support/audio/FakeMicrophonePermission.h"
#include "support/common/TemporaryDirectory.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/desktop/StatusNotifierHost.h"
#include "support/platform_fakes/FakeDesktop.h"
#include "support/platform_fakes/FakeSystemServices.h"
#include "support/platform_fakes/FakeTextInsertion.h"
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderServices.h"
#include "support/recorder/FakeRecorderTextVersions.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using namespace orvane::testing;

class StatusNotifierTrayGui : public ::testing::Test {
protected:
    // One host for the whole program, up before the first tray icon: Qt picks the icon's
    // protocol once per process.
    static void SetUpTestSuite() { host = new StandInStatusNotifierHost(); }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }

    void SetUp() override {
        store = std::make_shared<OutboxStore>(folder / "outbox", [](const std::filesystem::path&) {
            return int64_t{1} << 34;
        }, clock);
        processor = std::make_shared<FakeRecorderProcessor>(log);
        microphone->current = MicrophonePermissionState::granted;
        defaults->values[settings_keys::processingDisclosure] = true;
        host->reportClicks();
    }

    void TearDown() override {
        const std::shared_ptr<const int> inFlight = app ? app->recorder().workerCallsInFlight() : nullptr;
        settle(inFlight);
        app.reset();
        settle(inFlight);
    }

    static void settle(const std::shared_ptr<const int>& inFlight) {
        int quietRounds = 0;
        QDeadlineTimer limit(20s);
        while (quietRounds < 10 && !limit.hasExpired()) {
            if (inFlight && *inFlight > 0) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                quietRounds = 0;
            } else {
                QCoreApplication::processEvents();
                ++quietRounds;
            }
        }
    }

    AppEnvironment environment() {
        AppEnvironment env;
        env.services = RecorderServices{std::make_shared<StoreRecorderOutbox>(store), processor,
                                        std::make_shared<FakeRecorderPipeline>(log),
                                        std::make_shared<FakeRecorderIdentity>(log),
                                        std::make_shared<FakeRecorderSaved>(log, store),
                                        std::make_shared<ScriptedDataExport>(folder.path(), clock, log),
                                        std::make_shared<FakeRecorderTextVersions>(log, store),
                                        std::make_shared<FakeRecorderSavedSetup>(log)};
        RecorderPlatform& p = env.platform;
        p.clock = &clock;
        p.scheduler = &controllerScheduler;
        p.workers = &workers;
        p.recorders = recorders;
        p.microphone = microphone;
        p.previewPlayers = std::make_shared<FakeAudioPreviewPlayerFactory>();
        p.clipboard = std::make_shared<FakeClipboard>();
        p.textInsertion = std::make_shared<FakeTextInsertionTargetProvider>();
        p.defaults = defaults;
        p.network = std::make_shared<FakeNetworkPathMonitor>();
        p.power = std::make_shared<FakePowerState>();
        p.settingsOpener = std::make_shared<FakeSettingsPaneOpener>();
        p.accessibility = std::make_shared<FakeAccessibilityTrust>();
        p.announcer = std::make_shared<FakeAnnouncer>();
        p.haptics = std::make_shared<FakeHapticFeedback>();
        p.loginItem = std::make_shared<FakeLoginItem>();
        p.applicationSupportDirectory = folder.path();
        p.localeIdentifier = [] { return std::string("en_US"); };
        env.scheduler = &shellScheduler;
        env.display = X11Display::shared();
        return env;
    }

    static ::testing::AssertionResult runUntil(const std::function<bool()>& done, std::string_view what) {
        return waitUntil(done, what);
    }

    // Launched, with its icon registered with the host.
    void launch() {
        const int items = host->count(QStringLiteral("item "));
        app = std::make_unique<AppDelegate>(environment());
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(runUntil([&] { return app->recorder().hasRecoveredOutbox(); }, "the outbox recovered"));
        ASSERT_TRUE(app->statusItem() && app->statusItem()->exists()) << "no tray icon on the D-Bus tray";
        ASSERT_TRUE(host->waitForLines(QStringLiteral("item "), items + 1)) << "the icon never reached the host";
        activations = std::make_unique<QSignalSpy>(app->statusItem()->icon(), &QSystemTrayIcon::activated);
    }

    // Clicks (`times` in a row) the host's panel where our icon is shown, and waits until the
    // icon has been activated once for each.
    void clickIcon(int times = 1) {
        const int before = int(activations->count());
        const QPoint icon = host->icon().center();
        xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y())});
        xdotool({"click", "--repeat", QString::number(times), "--delay", "60", "1"});
        ASSERT_TRUE(runUntil([&] { return activations->count() >= before + times; }, "the host's Activate calls"))
            << "no Activate came; the host said: " << host->lines().join(" | ").toStdString();
    }

    // Past the double-click window and the suppression after an action.
    void waitBetweenClicks() { shellScheduler.advance(2s); }

    bool panelShown() const { return app->panel().isVisible(); }

    static inline StandInStatusNotifierHost* host = nullptr;

    TemporaryDirectory folder;
    FakeClock clock;
    ManualScheduler controllerScheduler{clock};
    WorkerPool workers{4};
    FakeClock shellClock;
    ManualScheduler shellScheduler{shellClock};
    CallLog log;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<FakeRecorderProcessor> processor;
    std::shared_ptr<FakeAudioRecorderFactory> recorders = std::make_shared<FakeAudioRecorderFactory>();
    std::shared_ptr<FakeMicrophonePermission> microphone = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<QSignalSpy> activations;
};

// The press on the host's panel comes first, then the host's Activate. That panel takes no input,
// so the press leaves an open panel to the Activate, which closes it (a host whose panel takes the
// focus would close it with the press; the Activate then must not open it again). Several rounds,
// since one right answer could be luck.
TEST_F(StatusNotifierTrayGui, AClickOnTheIconOpensTheClosedPanelAndClosesTheOpenOne) {
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_FALSE(app->statusItem()->geometry()) << "a D-Bus tray tells no geometry";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(clickIcon());
        EXPECT_TRUE(runUntil([&] { return panelShown(); }, "the click to open the panel"));
        if (round == 1) {
            const auto screen = runTool(QStringLiteral("import"),
                                        {"-window", "root", "-crop", "1920x560+0+0", "+repage",
                                         QString::fromStdString((screenshotFolder() / "dbus-tray-panel-open.png").string())});
            EXPECT_EQ(screen.exitCode, 0) << screen.standardError.toStdString();
        }
        waitBetweenClicks();

        ASSERT_NO_FATAL_FAILURE(clickIcon());
        // What the activation did is done when it returns; let any late event come round too.
        QCoreApplication::processEvents();
        EXPECT_FALSE(panelShown()) << "the click on the icon left the panel open or opened it again";
        waitBetweenClicks();
    }
    EXPECT_FALSE(app->recorder().isRecording());
}

// The two Activate calls of a double click are told apart on the shell's manual clock, on which
// no time passes between them however late each one is read.
TEST_F(StatusNotifierTrayGui, ADoubleClickOnTheIconRecordsAndTheNextClickStops) {
    for (const bool panelOpenFirst : {false, true}) {
        SCOPED_TRACE(panelOpenFirst ? "panel open" : "panel closed");
        ASSERT_NO_FATAL_FAILURE(launch());
        if (panelOpenFirst) {
            ASSERT_NO_FATAL_FAILURE(clickIcon());
            ASSERT_TRUE(runUntil([&] { return panelShown(); }, "the click to open the panel"));
            waitBetweenClicks();
        }
        ASSERT_NO_FATAL_FAILURE(clickIcon(2));
        EXPECT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the double click to start a recording"));
        EXPECT_EQ(recorders->made.size(), 1u);
        EXPECT_FALSE(panelShown());
        waitBetweenClicks();

        ASSERT_NO_FATAL_FAILURE(clickIcon());
        EXPECT_TRUE(runUntil([&] { return !app->recorder().isRecording(); }, "the click to stop the recording"));
        EXPECT_FALSE(panelShown());
        TearDown();  // a fresh program for the next case
        recorders->made.clear();
    }
}

// A host that passes the place for a popup: the panel opens there, not at the pointer, which the
// test leaves far away on the icon.
TEST_F(StatusNotifierTrayGui, ThePanelOpensWhereTheHostSaysTheClickWas) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Far from the pointer, which stays on the icon; the second inside the host's bar.
    for (const QPoint reported : {QPoint(300, host->panel().bottom() + 1), QPoint(700, 20)}) {
        SCOPED_TRACE(reported.x());
        host->reportAt(reported);
        ASSERT_NO_FATAL_FAILURE(clickIcon());
        ASSERT_TRUE(runUntil([&] { return panelShown(); }, "the panel at the reported point"));
        // Until the window manager has put it on the screen, the toolkit may report the place of
        // a frame not yet moved.
        ASSERT_TRUE(waitUntilExposed(*app->panel().window(), "the panel"));
        const QRect panel = app->panel().window()->geometry();
        EXPECT_LE(std::abs(panel.center().x() - reported.x()), 1) << "not centred on the reported point";
        EXPECT_GE(panel.top(), host->panel().bottom()) << "over the host's panel";
        EXPECT_LE(panel.top(), reported.y() + 2 * kPanelGap + 1) << "not hanging below the reported point";
        EXPECT_TRUE(screen.contains(panel));
        const auto file = screenshotFolder() / ("dbus-tray-panel-reported-at-" + std::to_string(reported.x()) + ".png");
        const auto captured = runTool(QStringLiteral("import"), {"-window", "root", "-crop", "1920x560+0+0", "+repage",
                                                                 QString::fromStdString(file.string())});
        EXPECT_EQ(captured.exitCode, 0) << captured.standardError.toStdString();
        waitBetweenClicks();
        ASSERT_NO_FATAL_FAILURE(clickIcon());
        QCoreApplication::processEvents();
        ASSERT_FALSE(panelShown());
        waitBetweenClicks();
    }
}

// The icon as the D-Bus tray shows it on its dark bar (a dark top bar is common under a light
// scheme too): idle, recording and attention in both schemes, for review.
TEST_F(StatusNotifierTrayGui, ScreenshotsOfTheIconOnTheHostsDarkBarInBothSchemes) {
    ASSERT_NO_FATAL_FAILURE(launch());
    StatusItem& item = *app->statusItem();
    ASSERT_TRUE(host->waitForLines(QStringLiteral("icon"), 1)) << "the host never showed the icon";
    panel::ViewInput recording;
    recording.state = panel::StateCase::recording;
    recording.acousticEnvelope = 0.6;
    panel::ViewInput attention;
    attention.pendingCount = 1;
    const std::pair<const char*, panel::ViewInput> forms[] = {
        {"idle", panel::ViewInput{}}, {"recording", recording}, {"attention", attention}};
    const QPalette original = QGuiApplication::palette();
    for (const bool dark : {false, true}) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, dark ? QColor(0x1C, 0x1D, 0x1A) : QColor(0xF6, 0xF6, 0xF3));
        QGuiApplication::setPalette(palette);
        for (const auto& [name, in] : forms) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + name);
            const int drawn = item.pictureUpdates(), shown = host->count(QStringLiteral("icon"));
            item.update(in);
            ASSERT_EQ(item.look().darkTray, dark);
            if (item.pictureUpdates() != drawn) {
                ASSERT_TRUE(host->waitForLines(QStringLiteral("icon"), shown + 1)) << "the host never showed the change";
            }
            const QRect around = host->icon().adjusted(-19, -host->icon().top(), 19, host->panel().bottom() - host->icon().bottom());
            const auto file = screenshotFolder() / (std::string("dbus-tray-") + (dark ? "dark-" : "light-") + name + ".png");
            const auto captured = runTool(
                QStringLiteral("import"),
                {"-window", "root", "-crop",
                 QStringLiteral("%1x%2+%3+%4").arg(around.width()).arg(around.height()).arg(around.x()).arg(around.y()),
                 "+repage", "-filter", "point", "-resize", "600%", QString::fromStdString(file.string())});
            EXPECT_EQ(captured.exitCode, 0) << captured.standardError.toStdString();
        }
    }
    QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace orvane::app

// Asking whether a D-Bus tray is there (once per program), Qt builds a meta-object from the
// watcher's introspection and loses part of it; whether a stale pointer still hides that at exit
// depends on timing. Qt's D-Bus library keeps no frame pointers, so only whole stacks name the
// place to leave out.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:QDBusMetaObject::createMetaObject\n"; }

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    options.trayHost = false;  // the stand-in D-Bus tray instead
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
