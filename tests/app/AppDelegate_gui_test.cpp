// The application object on a private display with a tray host, over fake services and a fake
// recorder: the tray icon and what its clicks do, the panel next to it, the global shortcut
// and its conflict with another client's grab, the disclosure a press accepts, quitting while a
// recording runs, and the Activity search index built from launch. The shell's delayed actions
// run on a manual scheduler.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "activity/views/ActivityBackend.h"
#include "app/AppDelegate.h"
#include "async/WorkerPool.h"
#include "app/LiveHudPolicy.h"
#include "app/LiveHudWindow.h"
#include "app/PanelShell.h"
#include "app/PanelWindow.h"
#include "app/PasskeyConsentDialog.h"
#include "app/PasskeyConsentRelay.h"
#include "app/StatusItem.h"
#include "outbox/OutboxStore.h"
#include "platform/portal/PortalDesktopPreferences.h"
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
#include "support/platform_fakes/FakeDesktop.h"
#include "support/platform_fakes/FakeSystemServices.h"
#include "support/platform_fakes/FakeTextInsertion.h"
#include "support/portal/StandInPortal.h"
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderServices.h"
#include "support/recorder/FakeRecorderTextVersions.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XI2.h>

#include <array>
#include <optional>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using namespace orvane::testing;

class AppDelegateGui : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<OutboxStore>(folder / "outbox", [](const std::filesystem::path&) {
            return int64_t{1} << 34;
        }, clock);
        processor = std::make_shared<FakeRecorderProcessor>(log);
        microphone->current = MicrophonePermissionState::granted;
    }

    void TearDown() override {
        // A task the test left running (a stop still securing its recording) resumes on the
        // main thread when its service call comes back: let every call come back, before and
        // after the program goes, so no task outlives the test on a slow machine.
        turningSavedOn.reset();
        const std::shared_ptr<const int> inFlight = app ? app->recorder().workerCallsInFlight() : nullptr;
        if (scriptedOutbox) scriptedOutbox->gate.open();
        settle(inFlight);
        app.reset();
        // Cancelled sleeps end on the event loop: let them too.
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
        env.services = RecorderServices{scriptedOutbox ? std::shared_ptr<RecorderOutbox>(scriptedOutbox)
                                                       : std::make_shared<StoreRecorderOutbox>(store),
                                        processor,
                                        std::make_shared<FakeRecorderPipeline>(log),
                                        std::make_shared<FakeRecorderIdentity>(log),
                                        std::make_shared<FakeRecorderSaved>(log, store),
                                        std::make_shared<ScriptedDataExport>(folder.path(), clock, log),
                                        std::make_shared<FakeRecorderTextVersions>(log, store),
                                        savedSetup};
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
        env.passkeyConsent = consent;
        env.preferences = preferences;
        return env;
    }

    AppDelegate& launch() {
        app = std::make_unique<AppDelegate>(environment());
        app->applicationDidFinishLaunching();
        EXPECT_TRUE(runUntil([&] { return app->recorder().hasRecoveredOutbox(); }, "the outbox recovered"));
        return *app;
    }

    static ::testing::AssertionResult runUntil(const std::function<bool()>& done, std::string_view what) {
        return orvane::testing::waitUntil(done, what);
    }

    // The embedded tray icon's window, found by its class and its small size.
    static QString trayIconWindow() {
        QString found;
        runUntil([&] {
            const auto ids = runTool("xdotool", {"search", "--onlyvisible", "--classname", QCoreApplication::applicationName()});
            for (const QString& id : ids.standardOutput.split('\n', Qt::SkipEmptyParts)) {
                const auto g = runTool("xdotool", {"getwindowgeometry", id}).standardOutput;
                if (g.contains("Geometry: ") && g.section("Geometry: ", 1).section('x', 0, 0).toInt() <= 64) found = id;
            }
            return !found.isEmpty();
        }, "the tray icon's window");
        return found;
    }

    void clickIcon(int times) {
        const QString icon = trayIconWindow();
        ASSERT_FALSE(icon.isEmpty()) << privateDisplay().logs();
        xdotool({"mousemove", "--window", icon, "6", "6"});
        xdotool({"click", "--repeat", QString::number(times), "--delay", "60", "1"});
    }

    // Launched, recording, with the panel open.
    void recordWithThePanelOpen() {
        defaults->values[settings_keys::processingDisclosure] = true;
        launch();
        app->handleShortcut(false, false);
        ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));
        app->showPopover();
    }

    bool panelShown() const { return app->panel().isVisible(); }

    // Until the X server has the focus in `window`. The toolkit calls a window active as soon as
    // its own request for the focus comes back to it, before the window manager has acted on it
    // (later on a loaded machine): a test that then holds the window manager still or moves the
    // focus itself waits for the X server's word.
    static ::testing::AssertionResult waitForTheXFocusIn(QWindow& window, std::string_view what) {
        const unsigned long id = window.winId();
        return runUntil([&] { return window.isActive() && xFocus() == id; }, what);
    }

    // Launched, the panel open, and the passkey consent dialog over it with the focus (turning
    // Saved on asks).
    void openThePasskeyConsentDialogOverThePanel() {
        defaults->values[settings_keys::processingDisclosure] = true;
        savedSetup->consent = consent;
        launch();
        app->showPopover();
        ASSERT_TRUE(panelShown());
        ASSERT_TRUE(waitForTheXFocusIn(*app->panel().window(), "the panel open and focused"));
        QMetaObject::invokeMethod(app->panel().root()->property("model").value<QObject*>(), "openSettings");
        turningSavedOn.emplace(app->recorder().enableSaved(true));
        ASSERT_TRUE(runUntil([&] { return app->passkeyConsentDialog().window() != nullptr; }, "the consent dialog"));
        ASSERT_TRUE(waitForTheXFocusIn(*app->passkeyConsentDialog().window(), "the consent dialog to take the focus"));
    }

    // The dialog cancelled while the window manager is held still (a loaded machine): the
    // toolkit reports the focus gone before the window manager hands it back. The window
    // manager stays frozen.
    void cancelTheConsentDialogWithTheWindowManagerFrozen() {
        privateDisplay().freezeWindowManager();
        app->passkeyConsentDialog().answer(false);  // Cancel
        EXPECT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == nullptr; },
                             "the focus to leave the dialog while the window manager is frozen"));
    }

    // Another client sets the focus to None, as a Wayland compositor does to its XWayland when
    // a native window takes it. Map no window meanwhile while the window manager is frozen: it
    // holds the server while it takes one in, and frozen then it would hold it for good.
    static void sendTheFocusNowhere() {
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        XSetInputFocus(other, None, RevertToNone, CurrentTime);
        XCloseDisplay(other);
    }

    static unsigned long xFocus() {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(static_cast<Display*>(X11Display::shared()->handle()), &focus, &revertTo);
        return focus;
    }

    // The panel's colour scheme: "light", "dark", or empty to follow the desktop.
    void setScheme(const char* scheme) {
        QQmlComponent helper(qmlEngine(app->panel().root()));
        helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject { function set(s) { BrandTokens.scheme = s } }",
                       QUrl());
        std::unique_ptr<QObject> tools(helper.create());
        ASSERT_TRUE(tools) << helper.errorString().toStdString();
        QMetaObject::invokeMethod(tools.get(), "set", Q_ARG(QVariant, QString::fromLatin1(scheme)));
    }

    // A result delivered before launch, listed in Activity.
    Uuid storeDeliveredResult() {
        const auto prepared = store->prepareRecording(OutboxJob::Retention::notSaved,
                                                      OutboxJob::RequestedOutput::clean, ProcessingPrivacy::automatic,
                                                      "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store->markUploading(id);
        store->markTranscribing(id);
        store->saveRawTranscript("meet me at noon", OutboxStageMetadata{}, id);
        store->markDelivered("Meet me at noon.", std::nullopt, std::nullopt, std::nullopt,
                             OutboxTextVersion::SyncState::notApplicable, std::nullopt, std::nullopt, id);
        return id;
    }

    // Once every press the X server has sent so far has been judged: the program's connection has
    // read the raw presses and sent their markers, and one more marker, sent after them, is back.
    void waitUntilThePressesAreJudged() {
        X11Display& display = *X11Display::shared();
        XSync(static_cast<Display*>(display.handle()), False);
        display.processPendingEvents();
        bool judged = false;
        app->panel().afterPressArrived([&] { judged = true; });
        ASSERT_TRUE(runUntil([&] { return judged; }, "the presses to be judged"));
    }

    TemporaryDirectory folder;
    FakeClock clock;
    ManualScheduler controllerScheduler{clock};
    WorkerPool workers{4};
    FakeClock shellClock;
    ManualScheduler shellScheduler{shellClock};
    CallLog log;
    std::shared_ptr<OutboxStore> store;
    // When set, the program's outbox: the store, with an operation that can be held.
    std::shared_ptr<ScriptedRecorderOutbox> scriptedOutbox;
    std::shared_ptr<FakeRecorderProcessor> processor;
    std::shared_ptr<FakeAudioRecorderFactory> recorders = std::make_shared<FakeAudioRecorderFactory>();
    std::shared_ptr<FakeMicrophonePermission> microphone = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeRecorderSavedSetup> savedSetup = std::make_shared<FakeRecorderSavedSetup>(log);
    std::shared_ptr<PasskeyConsentRelay> consent = std::make_shared<PasskeyConsentRelay>();
    std::shared_ptr<DesktopPreferences> preferences;
    std::unique_ptr<AppDelegate> app;
    std::optional<QCoro::Task<>> turningSavedOn;
};

// A window of another program taking the focus, as a click into that program gives it.
class OtherProgramWindow {
public:
    OtherProgramWindow() : display_(XOpenDisplay(nullptr)), size_(200, 200) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    // One over `area`, above every other window, as weston's X server keeps another
    // application's window above the panel, which weston draws elsewhere. The test plays that
    // window manager: a frame it keeps where it is, holding the client it marks as managed.
    explicit OtherProgramWindow(QRect area) : display_(XOpenDisplay(nullptr)), size_(area.size()) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window frame = XCreateWindow(display_, DefaultRootWindow(display_), area.x(), area.y(),
                                           unsigned(area.width()), unsigned(area.height()), 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        window_ = XCreateSimpleWindow(display_, frame, 0, 0, unsigned(area.width()), unsigned(area.height()), 0, 0, 0);
        const Atom state = XInternAtom(display_, "WM_STATE", False);
        const long normal[] = {NormalState, None};
        XChangeProperty(display_, window_, state, state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(normal), 2);
        XMapWindow(display_, window_);
        XMapRaised(display_, frame);
        XSync(display_, False);
    }
    ~OtherProgramWindow() { XCloseDisplay(display_); }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    void focus() { xdotool({"windowactivate", "--sync", QString::number(window_)}); }
    // Where the window manager put it.
    QPoint centre() const {
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), size_.width() / 2, size_.height() / 2, &x,
                              &y, &child);
        return {x, y};
    }

private:
    Display* display_;
    QSize size_;
    Window window_;
};

// A window of another process (the X11 probe), which says what reaches it.
class ProbeProgram {
public:
    explicit ProbeProgram(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(ORVANE_X11_PROBE), arguments);
        if (const auto line = waitForLine("window ", "the probe's window to map")) window_ = line->mid(7).toULong();
    }
    ~ProbeProgram() {
        process_.kill();
        process_.waitForFinished();
    }
    ProbeProgram(const ProbeProgram&) = delete;
    ProbeProgram& operator=(const ProbeProgram&) = delete;

    unsigned long window() const { return window_; }
    // Its place on the screen as the X server has it.
    QRect place() const {
        auto* display = static_cast<Display*>(X11Display::shared()->handle());
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = None;
        if (!window_ || !XGetWindowAttributes(display, window_, &attributes) ||
            !XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child))
            return {};
        return {x, y, attributes.width, attributes.height};
    }
    // Its next line that starts with `prefix`.
    std::optional<QString> waitForLine(const QString& prefix, std::string_view what) {
        std::optional<QString> found;
        orvane::testing::waitUntil([&] {
            while (!found && process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(prefix)) found = line;
            }
            return found.has_value() || process_.state() == QProcess::NotRunning;
        }, what);
        EXPECT_TRUE(found) << "the probe never said " << what;
        return found;
    }

private:
    QProcess process_;
    unsigned long window_ = 0;
};

TEST_F(AppDelegateGui, TheTrayIconShowsTheStateAndAClickOpensThePanelNextToItAfterTheDoubleClickWindow) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    ASSERT_TRUE(runUntil([&] { return app->statusItem() && app->statusItem()->exists(); }, "the tray icon"));
    EXPECT_EQ(app->statusItem()->icon()->toolTip(), QStringLiteral("orvane"));
    EXPECT_EQ(app->statusItem()->look().dot, StatusDotColor::red);

    clickIcon(1);
    ASSERT_TRUE(runUntil([&] { return shellScheduler.pendingCount() > 0; }, "the click to reach the icon"));
    EXPECT_FALSE(panelShown());
    shellScheduler.advance(std::chrono::milliseconds(int(1000 * std::clamp(QApplication::doubleClickInterval() / 1000.0, 0.25, 0.6))));
    ASSERT_TRUE(runUntil([&] { return panelShown(); }, "the panel after the double-click window"));
    // Until the window manager has put it on the screen, the toolkit may report the place of a
    // frame not yet moved.
    ASSERT_TRUE(waitUntilExposed(*app->panel().window(), "the panel"));

    // Hanging below the icon of the top-edge tray, inside the screen.
    const QRect panel = app->panel().window()->geometry();
    const auto icon = app->statusItem()->geometry();
    ASSERT_TRUE(icon);
    EXPECT_EQ(panel.width(), 540);
    EXPECT_GE(panel.top(), icon->bottom());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(panel));
    renderWindowToPng(*app->panel().window(), "panel-next-to-tray");

    // Another program taking the focus closes it, like a transient popover.
    ASSERT_TRUE(runUntil([&] { return app->panel().window()->isActive(); }, "the panel to become active"));
    OtherProgramWindow other;
    other.focus();
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "the panel to close when another program takes the focus"));
}

// The passkey consent dialog is a window of its own: the panel stays under it and shows how
// turning Saved on went.
TEST_F(AppDelegateGui, ThePanelStaysOpenUnderThePasskeyConsentDialogAndShowsTheOutcome) {
    ASSERT_NO_FATAL_FAILURE(openThePasskeyConsentDialogOverThePanel());
    EXPECT_TRUE(app->recorder().isConfiguringSaved());
    EXPECT_TRUE(panelShown()) << "the panel closed under its own dialog";
    for (const char* scheme : {"light", "dark"}) {
        ASSERT_NO_FATAL_FAILURE(setScheme(scheme));
        renderWindowToPng(*app->panel().window(), QStringLiteral("panel-under-passkey-consent-%1").arg(QLatin1String(scheme)));
    }
    ASSERT_NO_FATAL_FAILURE(setScheme(""));

    // A window manager slow to hand the focus back (a loaded machine): for a while the focus is
    // nowhere, and the panel waits for it rather than closing.
    cancelTheConsentDialogWithTheWindowManagerFrozen();
    const bool shownWhileFrozen = panelShown();
    privateDisplay().thawWindowManager();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(shownWhileFrozen) << "the panel closed while the focus came back from its own dialog";
    ASSERT_TRUE(runUntil([&] { return !app->recorder().isConfiguringSaved(); }, "turning Saved on to end"));
    EXPECT_TRUE(app->recorder().savedSetupError().has_value());
    EXPECT_TRUE(runUntil([&] { return panelShown() && app->panel().window()->isActive(); },
                         "the panel to become active again"));
    EXPECT_TRUE(panelShown());
    for (const char* scheme : {"light", "dark"}) {
        ASSERT_NO_FATAL_FAILURE(setScheme(scheme));
        renderWindowToPng(*app->panel().window(),
                          QStringLiteral("panel-after-passkey-consent-cancelled-%1").arg(QLatin1String(scheme)));
    }
    ASSERT_NO_FATAL_FAILURE(setScheme(""));

    // Once the X server gave the panel the focus back, the dialog no longer counts: a focus that
    // then goes nowhere is another program's.
    const unsigned long panel = app->panel().window()->winId();
    ASSERT_TRUE(runUntil([&] { return xFocus() == panel; }, "the X server to give the panel the focus back"));
    privateDisplay().freezeWindowManager();
    sendTheFocusNowhere();
    const bool closedByNowhere = runUntil([&] { return !panelShown(); },
                                          "the panel to close when the focus went nowhere after it came back");
    privateDisplay().thawWindowManager();
    EXPECT_TRUE(closedByNowhere);

    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return panelShown() && app->panel().window()->isActive(); }, "the panel open again"));
    OtherProgramWindow other;
    other.focus();
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "the panel to close when the focus leaves the program"));
}

// On sway the person may have clicked into a native window while the dialog was up: once the
// dialog is answered, sway gives the focus back to that window, XWayland's focus stays nowhere
// and the panel never gets it. The dialog's note keeps the panel open for a while only.
TEST_F(AppDelegateGui, ThePanelClosesWhenItsDialogsNoteLapsesWithTheFocusStillNowhere) {
    ASSERT_NO_FATAL_FAILURE(openThePasskeyConsentDialogOverThePanel());
    cancelTheConsentDialogWithTheWindowManagerFrozen();
    sendTheFocusNowhere();
    const bool shownUnderTheNote = panelShown();
    shellScheduler.advance(10s);
    const bool closed = runUntil([&] { return !panelShown(); }, "the panel to close once the note lapsed");
    privateDisplay().thawWindowManager();
    EXPECT_TRUE(shownUnderTheNote) << "the panel closed while the focus came back from its own dialog";
    EXPECT_TRUE(closed);
}

// On a Wayland desktop a native window taking the focus leaves XWayland's focus nowhere. With no
// dialog of the panel's own just closed, that is another program's focus: the panel closes (the
// window manager is held still so it cannot hand the focus back by itself).
TEST_F(AppDelegateGui, ThePanelClosesWhenTheFocusGoesNowhereWithoutADialogOfItsOwnClosing) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    app->showPopover();
    ASSERT_TRUE(panelShown());
    ASSERT_TRUE(waitForTheXFocusIn(*app->panel().window(), "the panel open and focused"));
    privateDisplay().freezeWindowManager();
    sendTheFocusNowhere();
    const bool closed = runUntil([&] { return !panelShown(); }, "the panel to close when the focus went nowhere");
    privateDisplay().thawWindowManager();
    EXPECT_TRUE(closed);
}

// Closed and opened again at once, before the toolkit heard the focus leave: the focus it gets
// back is still the panel's, and another program taking it closes the panel.
TEST_F(AppDelegateGui, APanelOpenedAgainAtOnceClosesWhenAnotherProgramTakesTheFocus) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    // Mapped first: the window manager focuses a new window.
    OtherProgramWindow other;
    app->showPopover();
    ASSERT_TRUE(waitForTheXFocusIn(*app->panel().window(), "the panel open and focused"));
    app->panel().hide();
    app->showPopover();
    ASSERT_TRUE(panelShown());
    ASSERT_TRUE(waitForTheXFocusIn(*app->panel().window(), "the panel open again and focused"));
    other.focus();
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "the panel to close when another program takes the focus"));
}

// A StatusNotifier host's Activate (the keyboard, a screen reader) comes with no mouse button
// held: the panel opens at once, a second activation within the window records like a double
// click, and one while recording stops it.
TEST_F(AppDelegateGui, AnActivationWithoutAClickOpensThePanelAtOnce) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    ASSERT_TRUE(runUntil([&] { return app->statusItem() && app->statusItem()->exists(); }, "the tray icon"));
    emit app->statusItem()->icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(runUntil([&] { return panelShown(); },
                         "the panel after an activation")) << "waited for a second click that never comes";
    emit app->statusItem()->icon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));
    shellScheduler.advance(1s);  // past the suppression of clicks after an action
    emit app->statusItem()->icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(runUntil([&] { return !app->recorder().isRecording(); }, "the recording to stop"));
}

// The Activity views' backend follows the controller from launch: the search index over the
// results found at start-up is built while the program is idle, before the panel ever opens.
TEST_F(AppDelegateGui, TheActivitySearchIndexIsBuiltFromLaunchBeforeThePanelOpens) {
    for (const char* text : {"First notes.", "Second notes."}) {
        const Uuid id = store->prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn())
                            .job.id;
        store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store->markUploading(id);
        store->markTranscribing(id);
        store->saveRawTranscript("raw text", OutboxStageMetadata{}, id);
        store->markDelivered(text, std::nullopt, std::nullopt, std::nullopt, OutboxTextVersion::SyncState::notApplicable,
                             std::nullopt, std::nullopt, id);
    }
    launch();
    auto* backend = app->recorder().findChild<activity::ActivityBackend*>();
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(runUntil([&] { return backend->searchIndex().isInLine() && backend->searchIndex().entryCount() == 2; },
                         "the search index over the two results"));
    EXPECT_FALSE(panelShown());
}

TEST_F(AppDelegateGui, ADoubleClickRecordsLikeTheShortcutAndTheNextClickStopsIt) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    ASSERT_TRUE(runUntil([&] { return app->statusItem() && app->statusItem()->exists(); }, "the tray icon"));
    clickIcon(2);
    ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));
    EXPECT_EQ(recorders->made.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return app->statusItem()->look().text == QStringLiteral("orvane, recording"); },
                         "the icon to say it records"));
    EXPECT_EQ(app->statusItem()->icon()->toolTip(), QStringLiteral("orvane, recording"));
    shellScheduler.advance(1s);  // past the suppression of clicks after an action
    EXPECT_FALSE(panelShown());

    clickIcon(1);
    EXPECT_TRUE(runUntil([&] { return !app->recorder().isRecording(); }, "the recording to stop"));
    EXPECT_FALSE(panelShown());
}

TEST_F(AppDelegateGui, TheShortcutRecordsFromAnyApplicationAndItsFirstPressAcceptsTheDisclosure) {
    launch();
    ASSERT_FALSE(app->recorder().hotKeyConflict());
    EXPECT_FALSE(defaults->boolValue(settings_keys::processingDisclosure).value_or(false));
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));
    EXPECT_EQ(defaults->boolValue(settings_keys::processingDisclosure), std::optional<bool>(true));
    // The heads-up panel shows the recording.
    EXPECT_TRUE(runUntil([&] { return app->liveHud().isVisible(); }, "the heads-up panel"));
}

TEST_F(AppDelegateGui, AShortcutAnotherClientHoldsIsAConflict) {
    // Another client grabs Alt+Space first, for every lock combination we try.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode space = XKeysymToKeycode(other, XStringToKeysym("space"));
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other, space, Mod1Mask | locks, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    launch();
    EXPECT_TRUE(app->recorder().hotKeyConflict());
    EXPECT_FALSE(app->recorder().incognitoHotKeyAvailable());
    XCloseDisplay(other);
}

TEST_F(AppDelegateGui, QuittingFromThePanelWhileRecordingAsksFirstThenSecuresTheRecordingAndQuits) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    QSignalSpy granted(app.get(), &AppDelegate::terminationGranted);
    app->handleShortcut(false, false);
    ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));

    app->showPopover();
    app->shell().requestQuit();
    EXPECT_TRUE(app->shell().confirmingQuit());
    EXPECT_EQ(app->shell().quitTitle(), QStringLiteral("Finish this recording before quitting?"));
    auto* dialog = app->panel().root()->findChild<QObject*>("quitConfirmation");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, "the quit confirmation to open"));
    renderWindowToPng(*app->panel().window(), "panel-quit-confirmation");
    EXPECT_EQ(granted.count(), 0);

    app->shell().finishAndQuit();
    EXPECT_TRUE(runUntil([&] { return granted.count() == 1; }, "the termination to be granted"));
    EXPECT_FALSE(app->recorder().isRecording());
    EXPECT_TRUE(app->recorder().quitConfirmationAccepted());
    EXPECT_EQ(store->allJobs().size(), 1u);  // the audio stays, queued in the outbox
}

// The press's job is written before its recorder runs: a quit from the panel in between asks
// as for a running recording, and its first answer waits for the recording to start, then
// secures it in the outbox.
TEST_F(AppDelegateGui, QuittingFromThePanelWhileARecordingIsStartingAsksFirstThenSecuresIt) {
    defaults->values[settings_keys::processingDisclosure] = true;
    scriptedOutbox = std::make_shared<ScriptedRecorderOutbox>(std::make_shared<StoreRecorderOutbox>(store), log);
    scriptedOutbox->hold("prepareRecording");
    scriptedOutbox->gate.close();
    recorders->onMake = [](FakeAudioRecorder& recorder) { recorder.currentTime = 2; };
    launch();
    QSignalSpy granted(app.get(), &AppDelegate::terminationGranted);
    app->handleShortcut(false, false);
    ASSERT_TRUE(runUntil([&] { return scriptedOutbox->gate.waiting() == 1; }, "the start to reach the outbox"));

    app->showPopover();
    app->shell().requestQuit();
    EXPECT_EQ(granted.count(), 0) << "quit without asking";
    ASSERT_TRUE(app->shell().confirmingQuit());
    EXPECT_EQ(app->shell().quitTitle(), QStringLiteral("Finish this recording before quitting?"));

    app->shell().finishAndQuit();
    QCoreApplication::processEvents();
    EXPECT_EQ(granted.count(), 0) << "quit before the recording it was securing had started";
    scriptedOutbox->gate.open();
    EXPECT_TRUE(runUntil([&] { return granted.count() == 1; }, "the termination to be granted"));
    EXPECT_FALSE(app->recorder().isRecording());
    const std::vector<OutboxJob> jobs = store->allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, OutboxJob::State::waitingForNetwork) << "the recording is queued, not left recording";
}

// Both confirmations in both schemes: the page behind is dimmed, the dialog's ground is the
// surface token, and the first button of the discard confirmation wears the accent (it destroys
// the recording).
TEST_F(AppDelegateGui, TheConfirmationsAreDrawnWithTheTokensInLightAndDark) {
    ASSERT_NO_FATAL_FAILURE(recordWithThePanelOpen());
    QQuickWindow& window = *app->panel().window();
    QQmlComponent helper(qmlEngine(app->panel().root()));
    helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject { function token(n) { return BrandTokens.value(n) } }",
                   QUrl());
    std::unique_ptr<QObject> tools(helper.create());
    ASSERT_TRUE(tools) << helper.errorString().toStdString();
    const auto token = [&](const char* name) {
        QVariant value;
        QMetaObject::invokeMethod(tools.get(), "token", Q_RETURN_ARG(QVariant, value),
                                  Q_ARG(QVariant, QString::fromLatin1(name)));
        return QColor(value.toString());
    };
    // The colour at a point of an item, in the window's own picture.
    const auto colourAt = [&](QQuickItem* item, QPointF at) {
        const QImage picture = window.grabWindow();
        const QPointF p = item->mapToScene(at) * window.devicePixelRatio();
        return picture.pixelColor(p.toPoint());
    };
    struct Shot {
        const char* name;
        const char* dialog;
        std::function<void()> open, close;
    };
    const Shot shots[] = {
        {"quit", "quitConfirmation", [&] { app->shell().requestQuit(); }, [&] { app->shell().cancelQuit(); }},
        {"discard", "discardConfirmation", [&] { app->shell().requestDiscardRecording(); },
         [&] { app->shell().keepRecording(); }},
    };
    for (const char* scheme : {"light", "dark"}) {
        ASSERT_NO_FATAL_FAILURE(setScheme(scheme));
        for (const Shot& shot : shots) {
            SCOPED_TRACE(std::string(shot.name) + " " + scheme);
            auto* dialog = app->panel().root()->findChild<QObject*>(shot.dialog);
            ASSERT_TRUE(dialog);
            // The page behind, in a corner the dialog leaves free, before and behind it: the
            // backdrop dims it (darker, its hue kept) rather than laying a grey over it.
            const QPointF corner(8, 8);
            const QColor page = colourAt(app->panel().root(), corner);
            shot.open();
            ASSERT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, "the confirmation to open"));
            const QColor dimmed = colourAt(app->panel().root(), corner);
            EXPECT_LT(dimmed.lightnessF(), page.lightnessF() * 0.8)
                << page.name().toStdString() << " behind the dialog is " << dimmed.name().toStdString();
            EXPECT_LE(dimmed.red(), page.red());
            EXPECT_LE(dimmed.green(), page.green());
            EXPECT_LE(dimmed.blue(), page.blue());
            auto* ground = qvariant_cast<QQuickItem*>(dialog->property("background"));
            ASSERT_TRUE(ground);
            // Inside the rounded edge, left of any text.
            EXPECT_EQ(colourAt(ground, QPointF(6, ground->height() / 2)).rgb(), token("surface").rgb());
            auto* footer = qvariant_cast<QQuickItem*>(dialog->property("footer"));
            ASSERT_TRUE(footer);
            auto* first = footer->findChild<QQuickItem*>("firstButton");
            ASSERT_TRUE(first);
            const QColor firstFill = colourAt(first, QPointF(4, first->height() / 2));
            EXPECT_EQ(firstFill.rgb(), token(std::string_view(shot.name) == "discard" ? "accent" : "ink").rgb());
            renderWindowToPng(window, QStringLiteral("confirmation-%1-%2").arg(QLatin1String(shot.name), QLatin1String(scheme)));
            shot.close();
            ASSERT_TRUE(runUntil([&] { return !dialog->property("visible").toBool(); }, "the confirmation to close"));
        }
    }
    setScheme("");
}

// Every item under `root` that takes the setting `name` (the animated fields, the instrument,
// the pages), with its value.
std::vector<bool> settingsBelow(QQuickItem* root, const char* name) {
    std::vector<bool> values;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (const QVariant value = item->property(name); value.isValid()) values.push_back(value.toBool());
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return values;
}

// The desktop's preferences come from its portal, at start and as the user changes them, and
// reach everything in the panel and the heads-up panel while both are on screen.
TEST_F(AppDelegateGui, ReduceMotionHighContrastAndTheColourSchemeFollowTheDesktopLive) {
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    StandInPortalOptions options;
    options.settings[appearance] = {{"color-scheme", 2u}, {"contrast", 0u}, {"reduced-motion", 0u}};
    StandInPortal portal(privateDisplay().busAddress(), options);
    auto reader = std::make_shared<PortalDesktopPreferences>(QDBusConnection::sessionBus());
    preferences = reader;
    ASSERT_TRUE(runUntil([&] { return reader->colorScheme() == QStringLiteral("light"); },
                         "the portal's start values"));
    ASSERT_NO_FATAL_FAILURE(recordWithThePanelOpen());
    ASSERT_TRUE(runUntil([&] { return panelShown() && app->liveHud().isVisible(); },
                         "the panel and the heads-up panel"));

    QQmlComponent tokensReader(&app->engine());
    tokensReader.setData("import QtQml\nimport Orvane.Panel\nQtObject { readonly property bool dark: BrandTokens.dark }",
                         QUrl());
    std::unique_ptr<QObject> tokens(tokensReader.create());
    ASSERT_NE(tokens, nullptr) << tokensReader.errorString().toStdString();
    QQuickWindow& panel = *app->panel().window();
    QQuickWindow& hud = *app->liveHud().window();
    struct Seen {
        bool reduceMotion, reduceTransparency, dark;
        bool operator==(const Seen&) const = default;
    };
    const auto everywhere = [&](const char* name, bool expected) {
        for (QQuickWindow* window : {&panel, &hud}) {
            const auto values = settingsBelow(window->contentItem(), name);
            if (values.empty() || std::count(values.begin(), values.end(), expected) != std::ptrdiff_t(values.size()))
                return false;
        }
        return true;
    };
    const auto followed = [&](const Seen& expected) {
        return everywhere("reduceMotion", expected.reduceMotion) &&
               everywhere("reduceTransparency", expected.reduceTransparency) &&
               tokens->property("dark").toBool() == expected.dark;
    };
    // Pictures of both windows; answers whether each one's ground is dark.
    const auto darkness = [&](const QString& name) {
        const QImage panelPicture(QString::fromStdString(renderWindowToPng(panel, "panel-desktop-" + name).string()));
        const QImage hudPicture(QString::fromStdString(renderWindowToPng(hud, "heads-up-desktop-" + name).string()));
        return std::pair{panelPicture.pixelColor(4, panelPicture.height() - 4).lightnessF() < 0.5,
                         hudPicture.pixelColor(hudPicture.width() / 2, kLiveHudMargin + 6).lightnessF() < 0.5};
    };
    ASSERT_TRUE(runUntil([&] { return followed({false, false, false}); }, "the default look everywhere"));
    EXPECT_EQ(darkness(QStringLiteral("default")), std::pair(false, false));

    // Each preference in turn, as the desktop's settings change it; they add up.
    const struct {
        const char* key;
        const char* picture;
        Seen expected;
    } changes[] = {
        {"reduced-motion", "reduced-motion", {true, false, false}},
        {"contrast", "high-contrast", {true, true, false}},
        {"color-scheme", "dark", {true, true, true}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.key);
        portal.changeSetting(appearance, QLatin1String(change.key), 1u);
        EXPECT_TRUE(runUntil([&] { return followed(change.expected); }, "the changed preference everywhere"));
        EXPECT_EQ(darkness(QLatin1String(change.picture)), std::pair(change.expected.dark, change.expected.dark));
    }
    // The heads-up panel's acoustic field is fainter with high contrast.
    QQuickItem* field = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("AcousticField_QMLTYPE")))
            field = item;
        for (QQuickItem* child : item->childItems()) find(child);
    };
    find(hud.contentItem());
    ASSERT_NE(field, nullptr);
    EXPECT_DOUBLE_EQ(field->opacity(), 0.18);

    // Back to no preference at all: light (the toolkit's palette), moving and translucent again.
    for (const auto& change : changes) portal.changeSetting(appearance, QLatin1String(change.key), 0u);
    EXPECT_TRUE(runUntil([&] { return followed({false, false, false}); }, "the default look everywhere again"));
    EXPECT_DOUBLE_EQ(field->opacity(), 0.34);
    EXPECT_EQ(darkness(QStringLiteral("back-to-default")), std::pair(false, false));
}

// The test desktop has no desktop window: a click on its bare background moves no focus, and
// still closes the panel. A click inside the panel leaves it open.
TEST_F(AppDelegateGui, AClickOnTheBareBackgroundClosesThePanelAndOneInsideDoesNot) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return app->panel().window()->isActive(); }, "the panel to become active"));
    const QRect panel = app->panel().window()->geometry();
    xdotool({"mousemove", QString::number(panel.left() + 3), QString::number(panel.bottom() - 3)});
    xdotool({"click", "1"});
    // Let the press come round on every connection before looking.
    runTool("xdotool", {"getmouselocation"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(panelShown());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint bare = panel.left() > screen.width() / 2 ? QPoint(40, screen.bottom() - 40)
                                                         : QPoint(screen.right() - 40, screen.bottom() - 40);
    xdotool({"mousemove", QString::number(bare.x()), QString::number(bare.y())});
    xdotool({"click", "1"});
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "the panel to close after a click on the bare background"));
}

// A window the window manager never focuses is there for the person's work in the panel: an
// on-screen keyboard (managed, its hints saying it takes no input, whether it lists
// WM_TAKE_FOCUS or not) or an input method's candidate list (never managed). A press into it,
// over the panel or beside it, keeps the panel open and its keyboard focus, where the keyboard's
// keys land. Whatever takes the focus closes it: a press into another application's window (a
// click here moves no focus: the window manager binds none), or a client that takes the focus
// itself after the press.
struct PressIntoAnotherProgram {
    const char* name;
    QStringList options;  // the probe's
    bool overThePanel;    // over its centre, or beside it
    bool closes;
};

void PrintTo(const PressIntoAnotherProgram& press, std::ostream* out) { *out << press.name; }

class AppDelegatePressesIntoAnotherProgram : public AppDelegateGui,
                                             public ::testing::WithParamInterface<PressIntoAnotherProgram> {};

TEST_P(AppDelegatePressesIntoAnotherProgram, APressIntoAWindowThatTakesNoFocusKeepsThePanelOpen) {
    const PressIntoAnotherProgram& press = GetParam();
    const bool managed = !press.options.contains("--override-redirect");
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    // Where the panel opens: next to the tray icon, or at the pointer when there is none yet.
    const auto openThePanel = [&] {
        app->showPopover();
        ASSERT_TRUE(panelShown());
        // The window manager is done with what was mapped before (it focuses a new window).
        ASSERT_TRUE(waitForTheXFocusIn(*app->panel().window(), "the panel open and focused"));
        ASSERT_TRUE(waitUntilExposed(*app->panel().window(), "the panel"));
    };
    ASSERT_NO_FATAL_FAILURE(openThePanel());
    const QRect panel = app->panel().window()->geometry();
    const QSize size(200, 60);
    const QPoint at = press.overThePanel ? panel.center() - QPoint(size.width() / 2, size.height() / 2)
                      : panel.left() > size.width() + 40 ? QPoint(panel.left() - size.width() - 40, panel.top())
                                                          : QPoint(panel.right() + 40, panel.top());
    QStringList arguments{"--title", "orvane-other", "--size", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                          "--at", QStringLiteral("%1,%2").arg(at.x()).arg(at.y())};
    arguments << press.options;
    // A managed window may take the focus when it maps, which closes the panel: it comes first,
    // and the panel opens again over it.
    if (managed) app->panel().hide();
    ProbeProgram other(arguments);
    ASSERT_NE(other.window(), 0u);
    if (managed) {
        ASSERT_NO_FATAL_FAILURE(openThePanel());
    }
    ASSERT_EQ(app->panel().window()->geometry(), panel);
    const QRect place = other.place();
    ASSERT_EQ(panel.intersects(place), press.overThePanel) << "the other window lies elsewhere";

    xdotool({"mousemove", "--sync", QString::number(place.center().x()), QString::number(place.center().y()),
             "click", "1"});
    ASSERT_TRUE(other.waitForLine("press ", "the press into the other window"));
    ASSERT_NO_FATAL_FAILURE(waitUntilThePressesAreJudged());
    if (press.closes) {
        // A focus taken after the press closes it once the toolkit hears of it.
        EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "the panel to close")) << "the press left the panel open";
        return;
    }
    EXPECT_TRUE(panelShown()) << "the press closed the panel";
    auto* display = static_cast<Display*>(X11Display::shared()->handle());
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus(display, &focused, &revertTo);
    EXPECT_EQ(focused, Window(app->panel().window()->winId())) << "the panel lost the keyboard focus";
}

INSTANTIATE_TEST_SUITE_P(
    Openbox, AppDelegatePressesIntoAnotherProgram,
    ::testing::Values(
        PressIntoAnotherProgram{"a_candidate_list_over_the_panels_centre", {"--override-redirect"}, true, false},
        PressIntoAnotherProgram{"an_unmanaged_window_beside_the_panel", {"--override-redirect"}, false, false},
        PressIntoAnotherProgram{"an_on_screen_keyboard_beside_the_panel", {"--no-input"}, false, false},
        PressIntoAnotherProgram{"an_on_screen_keyboard_listing_take_focus_that_never_takes_it",
                                {"--no-input", "--take-focus", "ignore"}, false, false},
        PressIntoAnotherProgram{"a_window_that_takes_the_focus_itself_after_the_press",
                                {"--no-input", "--take-focus", "accept"}, false, true},
        PressIntoAnotherProgram{"an_applications_window_beside_the_panel", {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// How XWayland reports a press while the panel is open: the press it gives the panel, if any
// (stamped how many ms after the raw press, its own place inside the panel or not), and where
// its pointer query puts the pointer.
enum class PointerAt {
    theBareBackground,
    anotherProgramsWindow,
    thePanel,
    // Inside the X server's frame of the panel, over another program's window that the X server
    // keeps above it (weston draws the panel elsewhere).
    anotherProgramsWindowOverThePanel,
    // On the panel as the press reached it; over another program's window by the time the press
    // is judged (the release changed the panel's page, and sway centred it, shrunk, elsewhere).
    thePanelThenAnotherProgramsWindow,
};

struct PressReport {
    const char* name;
    std::optional<uint32_t> stampedLater;  // none: no press reached the panel
    bool placeInside;
    PointerAt pointer;
    bool closes;
};

void PrintTo(const PressReport& report, std::ostream* out) { *out << report.name; }

// An XInput 2 press on `window` as the toolkit's connection hands it to the native event filters.
void deliverPressTo(unsigned long window, uint32_t time, QPoint place) {
    int opcode = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(static_cast<Display*>(X11Display::shared()->handle()), "XInputExtension", &opcode,
                                &event, &error));
    struct {
        uint8_t type = 35;  // GenericEvent
        uint8_t extension;
        uint16_t sequence = 0;
        uint32_t length = 11;
        uint16_t eventType = XI_ButtonPress;
        uint16_t device = 2;
        uint32_t time;
        uint32_t detail = 1;
        uint32_t root = 0;
        uint32_t event;
        uint32_t child = 0;
        uint32_t fullSequence = 0;
        int32_t rootX = 0, rootY = 0, eventX, eventY;
        std::array<uint8_t, 28> rest{};
    } press;
    press.extension = uint8_t(opcode);
    press.time = time;
    press.event = uint32_t(window);
    press.eventX = place.x() << 16;
    press.eventY = place.y() << 16;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
}

class AppDelegatePressReports : public AppDelegateGui, public ::testing::WithParamInterface<PressReport> {};

// The press the panel got decides it, with the raw press's time off by a few ms, as long as its
// own place was on the panel, wherever the X server's pointer query puts the pointer (XWayland on
// sway keeps it over another window after a click there). Off its place, where the pointer was as
// the press reached the panel counts, not where it is once the press is judged.
TEST_P(AppDelegatePressReports, APressThatReachedThePanelKeepsItOpenUnlessItWentToAnotherWindow) {
    const PressReport& report = GetParam();
    defaults->values[settings_keys::processingDisclosure] = true;
    OtherProgramWindow other;
    launch();
    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return panelShown() && app->panel().window()->isActive(); },
                         "the panel open and active"));
    const QRect panel = app->panel().window()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::optional<OtherProgramWindow> above;
    QPoint pointer;
    switch (report.pointer) {
    case PointerAt::theBareBackground:
        pointer = panel.left() > screen.width() / 2 ? QPoint(40, screen.bottom() - 40)
                                                    : QPoint(screen.right() - 40, screen.bottom() - 40);
        break;
    case PointerAt::anotherProgramsWindow:
        pointer = other.centre();
        break;
    case PointerAt::thePanel:
    case PointerAt::thePanelThenAnotherProgramsWindow:
        pointer = panel.center();
        break;
    case PointerAt::anotherProgramsWindowOverThePanel:
        above.emplace(QRect(panel.topLeft(), QSize(panel.width() / 2, panel.height())));
        pointer = above->centre();
        break;
    }
    const bool onThePanel = report.pointer != PointerAt::theBareBackground && report.pointer != PointerAt::anotherProgramsWindow;
    ASSERT_EQ(panel.contains(pointer), onThePanel);
    xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});

    const uint32_t rawPress = 0x835867;
    if (report.stampedLater)
        deliverPressTo(app->panel().window()->winId(), rawPress + *report.stampedLater,
                       report.placeInside ? QPoint(panel.width() / 2, panel.height() - 30)
                                          : QPoint(panel.width() + 210, 85));
    if (report.pointer == PointerAt::thePanelThenAnotherProgramsWindow)
        xdotool({"mousemove", QString::number(other.centre().x()), QString::number(other.centre().y())});
    EXPECT_EQ(app->panel().closeUnlessAt(app->panel().pressPlaceNow(), rawPress), report.closes);
    EXPECT_EQ(panelShown(), !report.closes);
}

INSTANTIATE_TEST_SUITE_P(
    XWaylandOnSway, AppDelegatePressReports,
    ::testing::Values(PressReport{"same_time_on_the_panel", 0, true, PointerAt::theBareBackground, false},
                      PressReport{"same_time_its_place_off_the_panel", 0, false, PointerAt::theBareBackground, false},
                      PressReport{"1_ms_later_on_the_panel", 1, true, PointerAt::theBareBackground, false},
                      PressReport{"1_ms_later_its_place_off_the_panel", 1, false, PointerAt::theBareBackground, true},
                      PressReport{"a_second_later_on_the_panel", 1000, true, PointerAt::theBareBackground, true},
                      PressReport{"same_time_on_the_panel_the_pointer_over_another_window", 0, true,
                                  PointerAt::anotherProgramsWindow, false},
                      PressReport{"1_ms_later_on_the_panel_the_pointer_over_another_window", 1, true,
                                  PointerAt::anotherProgramsWindow, false},
                      PressReport{"same_time_its_place_off_the_panel_the_pointer_over_another_window", 0, false,
                                  PointerAt::anotherProgramsWindow, true},
                      PressReport{"same_time_on_the_panel_which_then_moved_off_the_pointer", 0, true,
                                  PointerAt::thePanelThenAnotherProgramsWindow, false},
                      PressReport{"1_ms_later_on_the_panel_which_then_moved_off_the_pointer", 1, true,
                                  PointerAt::thePanelThenAnotherProgramsWindow, false}),
    [](const auto& info) { return std::string(info.param.name); });

// weston keeps the panel in the X server where it asked to be and draws it by the pointer: a
// press into another program's window can lie in the X server's frame of the panel. No press
// reaches the panel then; with nothing above the panel there, the press was on it.
INSTANTIATE_TEST_SUITE_P(
    XWaylandOnWeston, AppDelegatePressReports,
    ::testing::Values(PressReport{"none_on_the_panel_the_pointer_in_its_frame_over_another_window", std::nullopt,
                                  false, PointerAt::anotherProgramsWindowOverThePanel, true},
                      PressReport{"none_on_the_panel_the_pointer_on_it", std::nullopt, false, PointerAt::thePanel,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape from the keyboard, as the person presses it: an open confirmation goes first and the
// panel stays; the next Escape closes the panel.
TEST_F(AppDelegateGui, EscapeClosesAnOpenConfirmationFirstAndThenThePanel) {
    ASSERT_NO_FATAL_FAILURE(recordWithThePanelOpen());
    ASSERT_TRUE(runUntil([&] { return app->panel().window()->isActive(); }, "the panel to become active"));
    app->shell().requestQuit();
    auto* dialog = app->panel().root()->findChild<QObject*>("quitConfirmation");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, "the quit confirmation to open"));

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return !app->shell().confirmingQuit() && !dialog->property("visible").toBool(); },
                         "Escape to close the confirmation"));
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(app->recorder().isRecording());

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "Escape to close the panel"));
    EXPECT_TRUE(app->recorder().isRecording());
}

// The result sheet's question about unsaved changes is a dialog too: Escape answers it with
// its cancel choice (the editor stays), then closes the panel.
TEST_F(AppDelegateGui, EscapeAnswersTheResultSheetsQuestionFirstAndThenClosesThePanel) {
    defaults->values[settings_keys::processingDisclosure] = true;
    const Uuid id = storeDeliveredResult();
    launch();
    ASSERT_TRUE(runUntil([&] { return !app->recorder().recentResults().empty(); }, "the delivered result listed"));
    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return app->panel().window()->isActive(); }, "the panel to become active"));
    auto* model = app->panel().root()->property("model").value<QObject*>();
    ASSERT_TRUE(model);
    QMetaObject::invokeMethod(model, "openResult", Q_ARG(QString, QString::fromStdString(id.upperString())));
    QObject* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* view = app->panel().root()->findChild<QQuickItem*>("mac-result-detail");
        sheet = view ? view->property("sheet").value<QObject*>() : nullptr;
        return sheet && sheet->property("found").toBool();
    }, "the result sheet"));
    QMetaObject::invokeMethod(sheet, "beginEditing");
    QMetaObject::invokeMethod(sheet, "setDraft", Q_ARG(QString, QStringLiteral("Meet me at one.")));
    QMetaObject::invokeMethod(sheet, "requestClose");
    ASSERT_TRUE(runUntil([&] { return sheet->property("dialogVisible").toBool(); },
                         "the question about unsaved changes"));

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return !sheet->property("dialogVisible").toBool(); }, "Escape to answer the question"));
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(sheet->property("editing").toBool());

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "Escape to close the panel"));
}

// Escape in Activity's search field clears a search first, as search fields do, and the panel
// stays; the next Escape closes the panel, which opens again without the old search.
TEST_F(AppDelegateGui, EscapeInActivitysSearchClearsItFirstAndThenClosesThePanel) {
    defaults->values[settings_keys::processingDisclosure] = true;
    storeDeliveredResult();
    launch();
    ASSERT_TRUE(runUntil([&] { return !app->recorder().recentResults().empty(); }, "the delivered result listed"));
    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return app->panel().window()->isActive(); }, "the panel to become active"));
    auto* model = app->panel().root()->property("model").value<QObject*>();
    ASSERT_TRUE(model);
    QMetaObject::invokeMethod(model, "openActivity");
    QQuickItem* search = nullptr;
    ASSERT_TRUE(runUntil([&] {
        search = app->panel().root()->findChild<QQuickItem*>("activity-search");
        return search && search->isVisible() && search->width() > 0;
    }, "Activity's search field"));
    auto* page = app->panel().root()->findChild<QQuickItem*>("activityPage");
    ASSERT_TRUE(page);
    const auto searchText = [&] {
        auto* item = qobject_cast<QQuickItem*>(page->property("item").value<QObject*>());
        return item->property("model").value<QObject*>()->property("searchText").toString();
    };
    const auto shown = [&](const char* name) {
        auto* found = app->panel().root()->findChild<QQuickItem*>(QLatin1String(name));
        return found && found->isVisible();
    };

    const QPoint field = app->panel().window()->mapToGlobal(
        search->mapToScene(QPointF(search->width() / 2, search->height() / 2)).toPoint());
    xdotool({"mousemove", "--sync", QString::number(field.x()), QString::number(field.y()), "click", "1"});
    ASSERT_TRUE(runUntil([&] { return search->hasActiveFocus(); }, "the focus in the search field"));
    xdotool({"type", "zebra"});
    ASSERT_TRUE(runUntil([&] { return searchText() == QStringLiteral("zebra") && shown("activity-no-matches"); },
                         "the typed search with no matches"));

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return searchText().isEmpty() && shown("activity-list"); },
                         "Escape to clear the search"));
    EXPECT_EQ(search->property("text").toString(), QString());
    EXPECT_TRUE(panelShown());

    xdotool({"key", "Escape"});
    EXPECT_TRUE(runUntil([&] { return !panelShown(); }, "Escape to close the panel"));

    app->showPopover();
    ASSERT_TRUE(runUntil([&] { return panelShown(); }, "the panel again"));
    EXPECT_TRUE(shown("activity-list"));
    EXPECT_FALSE(shown("activity-no-matches"));
}

TEST_F(AppDelegateGui, ASignalSecuresARunningRecordingWithoutADialogAndQuits) {
    defaults->values[settings_keys::processingDisclosure] = true;
    launch();
    QSignalSpy granted(app.get(), &AppDelegate::terminationGranted);
    app->handleShortcut(false, false);
    ASSERT_TRUE(runUntil([&] { return app->recorder().isRecording(); }, "the recording to start"));
    app->terminateWithoutDialog();
    EXPECT_TRUE(runUntil([&] { return granted.count() == 1; }, "the termination to be granted"));
    EXPECT_FALSE(app->recorder().isRecording());
    EXPECT_FALSE(app->shell().confirmingQuit());
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    options.trayHost = true;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
