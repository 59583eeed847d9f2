#pragma once
// The application object: owns the recorder controller and every window, runs the start-up
// sequence, keeps the three global shortcuts in step with the chosen shortcut and the Saved
// setting, turns shortcut presses and status-item clicks into recorder actions, refreshes the
// status item and the heads-up panel on every change of the controller, and decides whether a
// termination may go ahead. Main thread only; lives as long as the process runs.

#include <QObject>
#include <QQmlEngine>
#include <QRect>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/InstanceCommand.h"
#include "outbox/OutboxJob.h"
#include "recorder/RecorderController.h"

namespace orvane {
class GlobalHotKey;
class GlobalShortcutsPortal;
class PointerPressWatch;
class PortalHotKeys;
class DesktopPreferences;
class Scheduler;
class X11Display;
namespace panel {
class LiveHudModel;
class PanelRootModel;
}  // namespace panel
}  // namespace orvane

namespace orvane::app {

class GlobalHotKeySlot;
class HotKeySlot;
class LiveHudController;
class LiveHudWindow;
class PanelShell;
class PasskeyConsentDialog;
class PasskeyConsentRelay;
class PanelWindow;
class QuitGuard;
class ShortcutRegistrar;
class StatusClickController;
class StatusItem;

// What the application is built from: the controller's services and desktop layers, the
// scheduler of the shell's delayed actions and the X connection of the hot keys and the tray
// watch (null without one). ServiceGraph builds the real one; tests hand in fakes.
struct AppEnvironment {
    RecorderServices services;
    RecorderPlatform platform;
    orvane::Scheduler* scheduler = nullptr;
    std::shared_ptr<X11Display> display;
    // In a Wayland session: the desktop's GlobalShortcuts portal, which takes the global keys in
    // place of X11 grabs (null elsewhere).
    std::shared_ptr<GlobalShortcutsPortal> shortcutsPortal;
    // Where the passkey layer asks for the user's consent; null: no passkey requests here.
    std::shared_ptr<PasskeyConsentRelay> passkeyConsent;
    // The desktop's reduce motion, contrast and colour scheme; null: none stated.
    std::shared_ptr<DesktopPreferences> preferences;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Creates the recorder controller, which starts its own start-up work (recovery of
    // interrupted jobs, the first processing pass).
    explicit AppDelegate(AppEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence: status item, panel, change subscription, hot keys, the Incognito
    // key following the Saved setting, first refresh.
    void applicationDidFinishLaunching();

    // A command of a later launch (or of this launch's arguments). True when carried out.
    bool handleCommand(InstanceCommand command);

    // A request to quit that may ask the user first (the quit guard).
    void requestTermination();
    // The session ends or a termination signal came: no one can answer a dialog; a running
    // recording is secured, then the application quits.
    void terminateWithoutDialog();

    // One press of a global shortcut, or a double click of the status item.
    void handleShortcut(bool reduce, bool incognito);
    void togglePopover();
    void showPopover();

    RecorderController& recorder() const { return *recorder_; }
    PanelWindow& panel() const { return *panel_; }
    LiveHudWindow& liveHud() const { return *hudWindow_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    PanelShell& shell() const { return *shell_; }
    PasskeyConsentDialog& passkeyConsentDialog() const { return *passkeyConsent_; }
    QQmlEngine& engine() { return engine_; }

signals:
    // The termination may go ahead: the caller ends the event loop.
    void terminationGranted();

private slots:
    void scheduleRefreshSlot();

private:
    void scheduleRefresh();
    void refresh();
    void registerCurrentShortcut();
    void retentionChanged();
    QCoro::Task<> stopActiveRecording();
    bool askToQuit(const std::string& title, const std::string& message, const std::string& first,
                   const std::string& second);

    AppEnvironment env_;
    QQmlEngine engine_;
    std::unique_ptr<RecorderController> recorder_;
    std::unique_ptr<panel::LiveHudModel> hudModel_;
    std::unique_ptr<panel::PanelRootModel> panelModel_;
    std::unique_ptr<LiveHudWindow> hudWindow_;
    std::unique_ptr<LiveHudController> hud_;
    std::unique_ptr<PanelShell> shell_;
    std::unique_ptr<PanelWindow> panel_;
    std::unique_ptr<PasskeyConsentDialog> passkeyConsent_;
    std::unique_ptr<QuitGuard> quitGuard_;
    std::unique_ptr<StatusClickController> clicks_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<PointerPressWatch> pressWatch_;
    std::unique_ptr<PortalHotKeys> portalHotKeys_;
    std::unique_ptr<HotKeySlot> hotKey_, reduceHotKey_, incognitoHotKey_;
    std::unique_ptr<ShortcutRegistrar> registrar_;
    std::optional<OutboxJob::Retention> lastRetention_;
    bool refreshQueued_ = false;
    bool launched_ = false;
};

}  // namespace orvane::app
