#include "app/AppDelegate.h"

#include <iostream>

#include <QApplication>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QQuickWindow>

#include "activity/views/ActivityPageModel.h"
#include "app/ControllerSnapshot.h"
#include "panel/views/ControllerValues.h"
#include "app/LiveHudPolicy.h"
#include "app/LiveHudWindow.h"
#include "app/PanelShell.h"
#include "app/PanelWindow.h"
#include "app/PasskeyConsentDialog.h"
#include "app/PasskeyConsentRelay.h"
#include "app/QmlEngineSetup.h"
#include "app/QuitGuard.h"
#include "app/ShortcutRegistrar.h"
#include "app/StatusClickController.h"
#include "app/StatusItem.h"
#include "async/OwnerGuard.h"
#include "async/Scheduler.h"
#include "panel/views/LiveHudModel.h"
#include "panel/views/PanelRootModel.h"
#include "platform/desktop/GlobalHotKey.h"
#include "platform/desktop/PointerPressWatch.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/StoredSettings.h"
#include "platform/portal/PortalHotKeys.h"
#include "recorder/RecorderController.h"

namespace orvane::app {

// One global key of the application as the registrar drives it.
class GlobalHotKeySlot final : public HotKeySlot {
public:
    GlobalHotKeySlot(uint32_t identifierID, std::function<void()> action, std::shared_ptr<X11Display> display,
                     HapticFeedback* haptics)
        : key_(identifierID, std::move(action), std::move(display), SystemClock::shared(), haptics) {}
    bool registerShortcut(Shortcut shortcut, uint32_t additionalModifiers) override {
        return key_.registerShortcut(shortcut, additionalModifiers);
    }
    void unregister() override { key_.unregister(); }

private:
    GlobalHotKey key_;
};

// One global key taken through the desktop's portal (a Wayland session).
class PortalHotKeySlot final : public HotKeySlot {
public:
    PortalHotKeySlot(PortalHotKeys& keys, uint32_t identifierID, std::function<void()> action)
        : keys_(keys), identifierID_(identifierID), action_(std::move(action)) {}
    bool registerShortcut(Shortcut shortcut, uint32_t additionalModifiers) override {
        return keys_.registerShortcut(identifierID_, shortcut, additionalModifiers, action_);
    }
    void unregister() override { keys_.unregister(identifierID_); }

private:
    PortalHotKeys& keys_;
    uint32_t identifierID_;
    std::function<void()> action_;
};

namespace {

constexpr const char* kMenuBarCoachKey = "did-show-menu-bar-coach-v1";

}  // namespace

AppDelegate::AppDelegate(AppEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    prepareQmlEngine(engine_, env_.preferences.get());
    recorder_ = std::make_unique<RecorderController>(env_.services, env_.platform);
    // The Activity views' backend follows the controller from launch, so its search index is
    // built while the program is idle, before the page first opens.
    activity::activityBackendFor(recorder_.get());
    hudModel_ = std::make_unique<panel::LiveHudModel>();
    panelModel_ = std::make_unique<panel::PanelRootModel>();
    panel::PanelInput flags;
    flags.didShowMenuBarCoach = env_.platform.defaults->boolValue(kMenuBarCoachKey).value_or(false);
    panelModel_->setInput(panel::panelInputOf(*recorder_, flags));
    hudModel_->setInput(panel::viewInputOf(*recorder_));

    hudWindow_ = std::make_unique<LiveHudWindow>(engine_, *hudModel_);
    hud_ = std::make_unique<LiveHudController>(
        *env_.scheduler, LiveHudController::Hooks{
                               [this] { return panel::viewInputOf(*recorder_); },
                               [this](bool fadeIn) { hudWindow_->show(fadeIn); },
                               [this] { hudWindow_->hide(); },
                               [this] { return hudWindow_->isVisible(); },
                           });

    quitGuard_ = std::make_unique<QuitGuard>(QuitGuard::Hooks{
        [this] { return quitSnapshot(*recorder_); },
        [this] { return recorder_->quitConfirmationAccepted(); },
        [this](const panel::ConfirmationTexts& t) { return askToQuit(t.title, t.message, t.firstButton, t.secondButton); },
        [this] { return recorder_->finishRecordingBeforeQuit(); },
        [this](bool terminate) {
            if (terminate) emit terminationGranted();
        },
    });

    shell_ = std::make_unique<PanelShell>(PanelShell::Hooks{
        [this] { return quitSnapshot(*recorder_); },
        [this] { return recorder_->finishRecordingBeforeQuit(); },
        [this] { return recorder_->discardRecording(); },
        [this] { requestTermination(); },
        [this] { panel_->hide(); },
    });
    panel_ = std::make_unique<PanelWindow>(engine_, *panelModel_, recorder_.get(), shell_.get(), env_.display,
                                           *env_.scheduler);
    passkeyConsent_ = std::make_unique<PasskeyConsentDialog>(engine_, [this] { return recorder_->isDeletingEverything(); });
    if (env_.passkeyConsent) env_.passkeyConsent->setTarget(passkeyConsent_.get());
    // The panel stayed open under the dialog; give it the focus back for the outcome.
    connect(passkeyConsent_.get(), &PasskeyConsentDialog::answered, this, [this] {
        if (panel_) panel_->takeFocusBack();
    });

    clicks_ = std::make_unique<StatusClickController>(
        *env_.scheduler,
        StatusClickController::Hooks{
            [this] { return recorder_->recordingInteractionPhase() == RecordingInteractionPhase::recording; },
            [this] { return env_.platform.microphone->state() == MicrophonePermissionState::denied; },
            [this] { togglePopover(); },
            [this] { panel_->hide(); },
            [this] { handleShortcut(false, false); },
            [this] { return stopActiveRecording(); },
            [this] {
                if (env_.platform.microphone->state() == MicrophonePermissionState::denied)
                    recorder_->setState(RecorderState::permissionDenied());
            },
            [this] { hud_->update(); },
        },
        QApplication::doubleClickInterval() / 1000.0);
}

AppDelegate::~AppDelegate() {
    if (env_.passkeyConsent) env_.passkeyConsent->setTarget(nullptr);
    passkeyConsent_.reset();
    // The windows and their views go before the controller they read.
    pressWatch_.reset();
    statusItem_.reset();
    panel_.reset();
    hud_.reset();
    hudWindow_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;

    // The status item; the panel is created on first show.
    statusItem_ = std::make_unique<StatusItem>(
        env_.display, [this](StatusEventKind kind, int clickCount) { clicks_->handleStatusEvent(kind, clickCount); },
        [this] { clicks_->handleActivation(); });
    statusItem_->followDesktop(env_.preferences.get());
    connect(statusItem_.get(), &StatusItem::created, this, &AppDelegate::scheduleRefresh);
    // A press outside every window of ours closes the panel, also where it moves no focus (the
    // bare background of a desktop without a desktop window). A press on the tray icon is the
    // icon's own to handle. A D-Bus tray does not say where its icon is: a press that closed the
    // panel may have been on the icon, and the click logic learns so.
    pressWatch_ = PointerPressWatch::start(env_.display, [this](unsigned long time) {
        if (!panel_->isVisible()) {
            clicks_->notePointerPress(false);
            return;
        }
        // Where it was, asked now: by the time it is judged, its release may have closed a
        // dialog or moved the panel.
        const PanelWindow::PressPlace place = panel_->pressPlaceNow();
        panel_->notePress(time, place);
        panel_->afterPressArrived([this, time, place] {
            const auto icon = statusItem_ ? statusItem_->geometry() : std::nullopt;
            if (icon && icon->contains(place.position)) return;
            const bool closed = panel_->closeUnlessAt(place, time);
            clicks_->notePointerPress(closed && !icon);
        });
    });

    // Every published value of the controller refreshes the status item and the heads-up panel
    // once the current turn of the event loop is over, so a burst of changes costs one refresh.
    const QMetaObject* meta = recorder_->metaObject();
    const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfSlot("scheduleRefreshSlot()"));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal()) connect(recorder_.get(), property.notifySignal(), this, refreshSlot);
    }
    connect(recorder_.get(), &RecorderController::stateChanged, this,
            [this] { shell_->recordingStateChanged(recorder_->state().is(RecorderState::Case::recording)); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) recorder_->applicationDidBecomeActive();
    });

    // The three global keys; a press runs in a later turn of the event loop.
    const auto press = [this](bool reduce, bool incognito) {
        return [self = QPointer<AppDelegate>(this), reduce, incognito] {
            QMetaObject::invokeMethod(
                qApp,
                [self, reduce, incognito] {
                    if (self) self->handleShortcut(reduce, incognito);
                },
                Qt::QueuedConnection);
        };
    };
    HapticFeedback* haptics = env_.platform.haptics.get();
    if (env_.shortcutsPortal) {
        // The desktop answers later (possibly after asking the user): a refusal is a conflict.
        portalHotKeys_ = std::make_unique<PortalHotKeys>(env_.shortcutsPortal, [this](bool bound) {
            if (bound) {
                std::cerr << "orvane: the desktop bound the global shortcuts\n";
                return;
            }
            recorder_->setHotKeyConflict(true);
            std::cerr << "orvane: this session offers no global shortcut to applications; bind \"orvane --toggle\", "
                         "\"orvane --toggle-reduce\" and \"orvane --toggle-incognito\" to keys in your desktop's "
                         "keyboard settings\n";
        });
        hotKey_ = std::make_unique<PortalHotKeySlot>(*portalHotKeys_, 1, press(false, false));
        reduceHotKey_ = std::make_unique<PortalHotKeySlot>(*portalHotKeys_, 2, press(true, false));
        incognitoHotKey_ = std::make_unique<PortalHotKeySlot>(*portalHotKeys_, 3, press(false, true));
    } else {
        hotKey_ = std::make_unique<GlobalHotKeySlot>(1, press(false, false), env_.display, haptics);
        reduceHotKey_ = std::make_unique<GlobalHotKeySlot>(2, press(true, false), env_.display, haptics);
        incognitoHotKey_ = std::make_unique<GlobalHotKeySlot>(3, press(false, true), env_.display, haptics);
    }
    registrar_ = std::make_unique<ShortcutRegistrar>(
        hotKey_.get(), reduceHotKey_.get(), incognitoHotKey_.get(),
        ShortcutRegistrar::Hooks{[this] { return recorder_->retention(); },
                                 [this](bool available) { recorder_->setIncognitoHotKeyAvailable(available); }});
    // The controller takes a new shortcut only once this routine has registered its hot keys.
    recorder_->setShortcutRegistration([this](Shortcut shortcut) { return registrar_->registerShortcut(shortcut); });
    registerCurrentShortcut();
    retentionChanged();
    connect(recorder_.get(), &RecorderController::retentionChanged, this, &AppDelegate::retentionChanged);

    refresh();
}

void AppDelegate::scheduleRefreshSlot() { scheduleRefresh(); }

void AppDelegate::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void AppDelegate::refresh() {
    const panel::ViewInput in = panel::viewInputOf(*recorder_);
    hudModel_->setInput(in);
    panelModel_->setInput(panel::panelInputOf(*recorder_, panelModel_->input()));
    if (statusItem_) statusItem_->update(in);
    hud_->update();
}

void AppDelegate::registerCurrentShortcut() { recorder_->registerCurrentShortcut(); }

void AppDelegate::retentionChanged() {
    const OutboxJob::Retention retention = recorder_->retention();
    if (lastRetention_ == retention) return;
    lastRetention_ = retention;
    registrar_->updateIncognitoHotKey(retention);
}

void AppDelegate::handleShortcut(bool reduce, bool incognito) {
    UserDefaults& defaults = *env_.platform.defaults;
    const bool accepted = defaults.boolValue(settings_keys::processingDisclosure).value_or(false);
    const bool granted = env_.platform.microphone->state() == MicrophonePermissionState::granted;
    // The press counts as accepting the processing disclosure.
    if (!accepted || !granted) defaults.setBool(settings_keys::processingDisclosure, true);
    RecorderController* recorder = recorder_.get();
    clicks_->performStatusAction([recorder, reduce, incognito] { return recorder->toggleRecording(reduce, incognito); });
}

QCoro::Task<> AppDelegate::stopActiveRecording() {
    OwnerGuard self(this);
    if (!recorder_->isRecording()) co_return;
    recorder_->setRecordingInteractionPhase(RecordingInteractionPhase::stopping);
    co_await recorder_->stopRecording(true);
    if (!self) co_return;
    self->recorder_->setRecordingInteractionPhase(RecordingInteractionPhase::idle);
}

void AppDelegate::togglePopover() {
    refresh();
    if (panel_->isVisible())
        panel_->hide();
    else
        showPopover();
}

void AppDelegate::showPopover() {
    refresh();
    panel_->show(statusItem_ ? statusItem_->anchor() : std::nullopt);
}

bool AppDelegate::handleCommand(InstanceCommand command) {
    // A toggle from a shortcut of the desktop's own settings: a paste gives its keys a moment.
    if (command != InstanceCommand::openPanel && env_.shortcutsPortal) env_.shortcutsPortal->noteUnfollowedPress();
    switch (command) {
        case InstanceCommand::openPanel:
            // After the answer went out: the launch that asked need not wait for the window.
            QMetaObject::invokeMethod(this, &AppDelegate::showPopover, Qt::QueuedConnection);
            return true;
        case InstanceCommand::toggle: handleShortcut(false, false); return true;
        case InstanceCommand::toggleReduce: handleShortcut(true, false); return true;
        case InstanceCommand::toggleIncognito: handleShortcut(false, true); return true;
    }
    return false;
}

void AppDelegate::requestTermination() {
    if (quitGuard_->applicationShouldTerminate() == TerminateReply::now) emit terminationGranted();
}

void AppDelegate::terminateWithoutDialog() { quitGuard_->terminateWithoutDialog(); }

bool AppDelegate::askToQuit(const std::string& title, const std::string& message, const std::string& first,
                            const std::string& second) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("orvane"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    QPushButton* finish = box.addButton(QString::fromStdString(first), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(second), QMessageBox::RejectRole);
    box.setDefaultButton(finish);
    box.exec();
    return box.clickedButton() == finish;
}

}  // namespace orvane::app
