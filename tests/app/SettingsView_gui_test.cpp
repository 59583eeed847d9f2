// The settings page on a private display, over a real controller with fake services: what only
// the view shows (controls following the controller, a refused shortcut snapping back, the paste
// switch writing its setting, disabled states, the delete confirmation, saving a copy of the
// export), the passkey consent dialog, and review screenshots in light and dark.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/PasskeyConsentDialog.h"
#include "app/QmlEngineSetup.h"
#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "panel/views/PanelRootModel.h"
#include "panel/views/SettingsPageModel.h"
#include "platform/passkeys/PasskeyAuthorizer.h"
#include "platform/settings/SettingsFile.h"
#include "async/WorkerPool.h"
#include "recorder/RecorderController.h"
#include "support/audio/FakeAudioPreviewPlayer.h"
#include "support/audio/FakeAudioRecorder.h"
#include "support/audio/FakeMicrophonePermission.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/portal/StandInPortal.h"
#include "support/platform_fakes/FakeDesktop.h"
#include "support/platform_fakes/FakeSystemServices.h"
#include "support/platform_fakes/FakeTextInsertion.h"
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderTextVersions.h"
#include "support/recorder/FakeRecorderServices.h"
#include "support/async/ManualScheduler.h"

namespace orvane::panel {
namespace {

using orvane::testing::renderWindowToPng;
using orvane::testing::waitUntil;
using orvane::testing::waitUntilExposed;

// A controller on the real outbox in a temporary folder, with fakes for everything else; its
// settings are `defaults` unless `settings` are given (the real settings file).
struct ControllerBed {
    explicit ControllerBed(std::shared_ptr<UserDefaults> settings = nullptr) {
        // The lambda answers 2^34 = 17,179,869,184 for whatever path it is asked about, so no
        // result depends on the real disk under the temporary folder.
        store = std::make_shared<OutboxStore>(
            folder / "outbox", [](const std::filesystem::path&) { return int64_t{1} << 34; }, clock);
        // Set before the controller is made. It reaches `defaults` alone: a settings file passed
        // in has to carry this entry itself if a test needs it.
        defaults->values[settings_keys::processingDisclosure] = true;
        auto microphone = std::make_shared<testing::FakeMicrophonePermission>();
        microphone->current = MicrophonePermissionState::granted;
        // The outbox adapter and the fakes for Saved and text versions share one store, so what
        // one of them changes the others see.
        RecorderServices services{std::make_shared<StoreRecorderOutbox>(store),
                                  std::make_shared<testing::FakeRecorderProcessor>(log),
                                  std::make_shared<testing::FakeRecorderPipeline>(log),
                                  std::make_shared<testing::FakeRecorderIdentity>(log),
                                  std::make_shared<testing::FakeRecorderSaved>(log, store),
                                  std::make_shared<testing::ScriptedDataExport>(folder.path(), clock, log),
                                  std::make_shared<testing::FakeRecorderTextVersions>(log, store),
                                  std::make_shared<testing::FakeRecorderSavedSetup>(log)};
        RecorderPlatform platform;
        // Plain pointers into this bed. The controller has to be gone before these members are,
        // which the destructor and the order of the members ensure.
        platform.clock = &clock;
        platform.scheduler = &scheduler;
        platform.workers = &workers;
        platform.recorders = std::make_shared<testing::FakeAudioRecorderFactory>();
        platform.microphone = microphone;
        platform.previewPlayers = std::make_shared<testing::FakeAudioPreviewPlayerFactory>();
        platform.clipboard = std::make_shared<testing::FakeClipboard>();
        platform.textInsertion = std::make_shared<testing::FakeTextInsertionTargetProvider>();
        // A given settings file takes the place of the in-memory defaults here and for the page
        // model below. Both must use the same one, or the page would show other values than the
        // controller stores.
        platform.defaults = settings ? settings : defaults;
        platform.network = std::make_shared<testing::FakeNetworkPathMonitor>();
        platform.power = std::make_shared<testing::FakePowerState>();
        platform.settingsOpener = std::make_shared<testing::FakeSettingsPaneOpener>();
        platform.accessibility = std::make_shared<testing::FakeAccessibilityTrust>();
        platform.announcer = std::make_shared<testing::FakeAnnouncer>();
        platform.haptics = std::make_shared<testing::FakeHapticFeedback>();
        platform.loginItem = std::make_shared<testing::FakeLoginItem>();
        platform.applicationSupportDirectory = folder.path();
        platform.localeIdentifier = [] { return std::string("en_US"); };
        controller = std::make_unique<RecorderController>(std::move(services), std::move(platform));
        // The outbox is recovered in the background. Waiting here lets a test begin with a settled
        // controller, so that later changes are the test's own.
        EXPECT_TRUE(orvane::testing::waitUntil([&] { return controller->hasRecoveredOutbox(); },
                                               "the outbox recovered"));
        // Shared by the page models of the process, so the bed made last decides. A bed made
        // inside a test takes over from the fixture's, which was made before it.
        SettingsPageModel::installUserDefaults(settings ? settings : defaults);
    }
    // Lets the controller's calls come back and its sleeps end, so no task outlives the bed.
    ~ControllerBed() {
        // Fetched before the controller goes, since it cannot be asked afterwards. The shared
        // pointer keeps the count alive while the last calls return.
        const std::shared_ptr<const int> calls = controller->workerCallsInFlight();
        controller.reset();
        EXPECT_TRUE(orvane::testing::waitUntil([&] { return *calls == 0; },
                                               "the controller's worker calls to come back"));
        // A full day of fake time wakes the sleeps that are still pending, and the pass over the
        // events below lets their tasks run to the end.
        scheduler.advance(std::chrono::hours(24));
        QCoreApplication::processEvents();
    }

    // Declared first and so destroyed last: the store and the controller work in this folder. The
    // clock stands before the scheduler that refers to it.
    testing::TemporaryDirectory folder;
    testing::FakeClock clock;
    testing::ManualScheduler scheduler{clock};
    testing::CallLog log;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<testing::InMemoryUserDefaults> defaults = std::make_shared<testing::InMemoryUserDefaults>();
    WorkerPool workers;
    std::unique_ptr<RecorderController> controller;
};

// Every item of a window, overlay and pop-ups included, by object name.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    // Asks for visibility as well as the name, so a null result means "not shown", whether the
    // item is missing or hidden. A hidden match does not end the search, which goes on through its
    // children.
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// A QML engine with the app's modules and a switch for the colour scheme, light at first.
class SchemedQmlTest : public ::testing::Test {
protected:
    // The helper object exists because the scheme is a property of a QML singleton. A small
    // function inside the same engine is a simple way to set it from C++.
    void SetUp() override {
        app::prepareQmlEngine(engine);
        QQmlComponent helper(&engine);
        helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject {\n"
                       "  function setScheme(s) { BrandTokens.scheme = s }\n}",
                       QUrl());
        tools.reset(helper.create());
        ASSERT_TRUE(tools) << helper.errorString().toStdString();
        setScheme("light");
    }

    void setScheme(const char* scheme) {
        // A QML function with untyped parameters takes them as QVariant, so the argument must be
        // passed as one for the call to be matched.
        QMetaObject::invokeMethod(tools.get(), "setScheme", Q_ARG(QVariant, QString::fromLatin1(scheme)));
    }

    // Stands before `tools`, so the helper is destroyed while its engine still exists.
    QQmlEngine engine;
    std::unique_ptr<QObject> tools;
};

// Shows the settings page over the fixture's bed, or over one a test makes. `item` and `click`
// work on what is visible in the window, and the removal of the readable export is replaced by a
// counter.
class SettingsViewGui : public SchemedQmlTest {
protected:
    // The page goes before the bed whose controller it shows. Deferred deletions are sent
    // explicitly because processEvents() does not deliver them here, outside a running event loop.
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The settings page alone, tall enough to show every card without scrolling; over the bed's
    // controller unless another is given.
    void showPage(int height = 1000, RecorderController* controller = nullptr) {
        view = std::make_unique<QQuickView>(&engine, nullptr);
        // Has to come before setSource(), which creates the root object and gives it these values.
        view->setInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller ? controller : bed.controller.get())}});
        // Lets the root follow the window, so the height passed in is the height of the page.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(app::viewUrl("SettingsView"));
        ASSERT_TRUE(view->rootObject()) << view->errors().value(0).toString().toStdString();
        view->resize(540, height);
        view->show();
        ASSERT_TRUE(waitUntilExposed(*view, "the settings page"));
        // The model belongs to the page and is read from it, so the tests drive the same object as
        // the controls do.
        model = qobject_cast<SettingsPageModel*>(view->rootObject()->property("model").value<QObject*>());
        ASSERT_TRUE(model);
        actions = SettingsActions::controllerDefaults();
        // The other actions stay the real ones. This one leaves the archive and the export URL
        // alone, so a test can count removals and still find both afterwards.
        actions.removeReadableExport = [this](RecorderController&) -> QCoro::Task<> {
            ++removals;
            if (removalFails) throw std::runtime_error("the archive could not be removed");
            co_return;
        };
        model->setActions(actions);
    }
    // Keeps `actions` equal to what the model uses, so a test that copies it starts from the
    // current set.
    void plug(SettingsActions next) {
        actions = std::move(next);
        model->setActions(actions);
    }

    QQuickItem* item(const char* name) { return findItem(view->contentItem(), QString::fromLatin1(name)); }
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        // The event needs window coordinates, while the item knows its own, so its centre is
        // mapped to the scene first.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    QString textOf(QQuickItem* target) { return target ? target->property("text").toString() : QString(); }
    void settle() {
        // Several passes, because a handler run in one of them can post events that are delivered
        // in the next.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Declared before the view, so the controller is still there if the view is destroyed as a
    // member.
    ControllerBed bed;
    std::unique_ptr<QQuickView> view;
    SettingsPageModel* model = nullptr;
    SettingsActions actions;
    int removals = 0;
    bool removalFails = false;
};

// A recording publishes its meter many times a second; the page shows none of it, so an open
// page re-reads nothing for it.
TEST_F(SettingsViewGui, TheMeterOfARecordingChangesNothingOnThePage) {
    showPage();
    auto& c = *bed.controller;
    // Connected after the page is up, so the signals of its opening are not counted.
    QSignalSpy changed(model, &SettingsPageModel::changed);
    c.setElapsedTime(3.5);
    c.setAcousticEnvelope(0.6);
    c.setLevels(RecorderController::LevelList(21, 0.6));
    settle();
    EXPECT_EQ(changed.count(), 0);
    // The counterpart of the zero above: it shows that the spy does hear a change and that the
    // silence came from the meter values.
    c.setHotKeyConflict(true);
    settle();
    EXPECT_GE(changed.count(), 1) << "other published values still reach the page";
}

TEST_F(SettingsViewGui, SavedCardFollowsTheControllerWithThePasskeyButtonIdentifier) {
    showPage();
    auto& c = *bed.controller;
    EXPECT_FALSE(item("choose-different-passkey-button")) << "Saved off without an error shows no button";
    EXPECT_EQ(textOf(item("saved-footnote")), QStringLiteral("No orvane history. Turn on once when you want sync."));

    c.setRetention(OutboxJob::Retention::saved);
    settle();
    QQuickItem* button = item("choose-different-passkey-button");
    ASSERT_TRUE(button);
    EXPECT_EQ(textOf(button), QStringLiteral("Switch passkey\u2026"));
    EXPECT_TRUE(button->isEnabled());
    // The spoken name is checked apart from the visible text, because out of its card "Switch
    // passkey" does not say which passkey is meant.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
              QStringLiteral("Switch Saved passkey"));
    EXPECT_TRUE(item("saved-switch")->property("checked").toBool());

    c.setIsConfiguringSaved(true);
    settle();
    // Looked up again after each change, since `item` finds visible items and the button is not
    // shown in each state.
    button = item("choose-different-passkey-button");
    ASSERT_TRUE(button);
    EXPECT_EQ(textOf(button), QStringLiteral("Working\u2026"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(item("saved-switch")->isEnabled());
    EXPECT_EQ(textOf(item("saved-status")), QStringLiteral("Setting up Saved\u2026"));

    c.setIsConfiguringSaved(false);
    c.setRetention(OutboxJob::Retention::notSaved);
    // Saved is off as at the start of the test. The error alone makes the button come back, now as
    // a retry.
    c.setSavedSetupError(std::string("Saved could not be turned on. Nothing was changed."));
    settle();
    button = item("choose-different-passkey-button");
    ASSERT_TRUE(button);
    EXPECT_EQ(textOf(button), QStringLiteral("Try Saved again\u2026"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
              QStringLiteral("Try Saved again"));
    EXPECT_EQ(textOf(item("saved-status")), QStringLiteral("Saved could not be turned on. Nothing was changed."));
}

TEST_F(SettingsViewGui, SavedSwitchAsksTheControllerAndShowsItsAnswer) {
    showPage();
    std::vector<bool> requests;
    SettingsActions next = actions;
    // Reports a setup in progress and leaves the retention as it was. A switch that kept the
    // position of the click would now disagree with the controller.
    next.setSavedEnabled = [&](RecorderController& c, bool on) -> QCoro::Task<> {
        requests.push_back(on);
        c.setIsConfiguringSaved(true);  // the setup runs; Saved stays off meanwhile
        co_return;
    };
    plug(next);
    QQuickItem* savedSwitch = item("saved-switch");
    click(savedSwitch);
    settle();
    EXPECT_EQ(requests, std::vector<bool>{true});
    EXPECT_FALSE(savedSwitch->property("checked").toBool()) << "the switch shows the controller's value";
    EXPECT_FALSE(savedSwitch->isEnabled());
}

TEST_F(SettingsViewGui, RefusedShortcutSnapsBackWithItsWarningAndAFreeOneHidesIt) {
    showPage();
    auto& c = *bed.controller;
    std::vector<Shortcut> asked;
    // The controller's own registration step: another application holds Ctrl+Space.
    c.setShortcutRegistration([&](Shortcut shortcut) {
        asked.push_back(shortcut);
        return shortcut != Shortcut::controlSpace;
    });
    // The picker opens on index 0, Alt+Space, which is also what the controller returns as
    // optionSpace.
    QQuickItem* picker = item("shortcut-picker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Alt+Space"));
    EXPECT_FALSE(item("shortcut-conflict"));

    // Key events go to the item with focus, so without this the arrow key would not reach the
    // picker.
    picker->forceActiveFocus();
    QTest::keyClick(view.get(), Qt::Key_Down);  // the next choice: Ctrl+Space
    settle();
    // One entry: after a refusal the earlier shortcut is not registered again, as it was not given
    // up.
    EXPECT_EQ(asked, std::vector<Shortcut>{Shortcut::controlSpace});
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0) << "the picker falls back to the registered choice";
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Alt+Space"));
    QQuickItem* warning = item("shortcut-conflict");
    ASSERT_TRUE(warning);
    EXPECT_EQ(textOf(warning),
              QStringLiteral("That shortcut is already in use. Pick another one; recording from the menu still works."));
    EXPECT_EQ(c.shortcut(), Shortcut::optionSpace);
    EXPECT_FALSE(bed.defaults->values.count("global-shortcut")) << "the refused choice is not stored";

    // End jumps to the last choice, index 8, so the list has nine. This registration is accepted,
    // and the warning has to go with it.
    QTest::keyClick(view.get(), Qt::Key_End);  // the last choice registers
    settle();
    EXPECT_EQ(asked.back(), Shortcut::commandControlDoubleTap);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 8);
    EXPECT_FALSE(item("shortcut-conflict"));
    // Stored under the name of the choice and not its index, so the order of the list does not
    // matter to the stored value.
    EXPECT_EQ(std::get<std::string>(bed.defaults->values["global-shortcut"]), "commandControlDoubleTap");
    EXPECT_EQ(textOf(item("shortcut-help")),
              QStringLiteral("Double-tap Ctrl+Super starts Clean. Double-tap Ctrl+Shift+Super starts Reduce. Either "
                             "shortcut stops the current recording."));
}

TEST_F(SettingsViewGui, PasteSwitchWritesTheControllerAndTheStoredSetting) {
    showPage();
    QQuickItem* paste = item("paste-switch");
    ASSERT_TRUE(paste);
    // Nothing was stored for this setting, so the switch shows its default, on.
    EXPECT_TRUE(paste->property("checked").toBool());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(paste)->text(QAccessible::Name),
              QStringLiteral("Paste clean text at the cursor"));
    click(paste);
    settle();
    EXPECT_FALSE(bed.controller->pasteAtCursorEnabled());
    // Asked before the value is read, because operator[] on the map would add a missing entry and
    // hide that nothing was stored.
    ASSERT_TRUE(bed.defaults->values.count("paste-at-cursor"));
    EXPECT_EQ(std::get<bool>(bed.defaults->values["paste-at-cursor"]), false);
    EXPECT_FALSE(paste->property("checked").toBool());
    // The way back as well: on has to be written as a value, not by leaving the old entry in
    // place.
    click(paste);
    settle();
    EXPECT_TRUE(bed.controller->pasteAtCursorEnabled());
    EXPECT_EQ(std::get<bool>(bed.defaults->values["paste-at-cursor"]), true);
}

// A settings file at the reader's bound is read, but no change fits in it any more. A choice that
// cannot be stored is not taken either: its control shows again what the next start reads, the
// card it was made on says so, and the file stays as it is. A later write that fits does not
// bring the undone choice back; once there is room the same choice is kept.
TEST_F(SettingsViewGui, AChoiceThatCannotBeSavedIsUndoneAndTheCardWhereItWasMadeSaysSo) {
    namespace fs = std::filesystem;
    const std::string undone = "That change could not be saved, so it was undone.";
    testing::TemporaryDirectory home;
    const fs::path path = home / "settings.json";
    // Reads the bytes as they are on the disk, past any copy a SettingsFile holds in memory.
    const auto contents = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // One row for each kind of control. `before` and `after` are compared as text, so a switch
    // shows "false" or "true" and a picker its index.
    struct Case {
        const char* name;
        const char* key;
        const char* control;
        const char* shownBy;  // the control's property that shows the choice
        const char* line;     // where the card says so
        QVariant before;
        QVariant after;
        std::function<void(QQuickItem*)> change;
    };
    const auto flip = [this](QQuickItem* control) { click(control); };
    const auto next = [this](QQuickItem* control) {
        control->forceActiveFocus();
        QTest::keyClick(view.get(), Qt::Key_Down);
    };
    // The three choices of the general cards share one line for the message. Saved has its own
    // status line, so its row looks there.
    const Case cases[] = {
        {"paste at cursor", "paste-at-cursor", "paste-switch", "checked", "unsaved-choice", true, false, flip},
        {"processing", "processing-privacy", "processing-picker", "currentIndex", "unsaved-choice", 0, 1, next},
        {"shortcut", "global-shortcut", "shortcut-picker", "currentIndex", "unsaved-choice", 0, 1, next},
        {"Saved", "save-history", "saved-switch", "checked", "saved-status", false, true, flip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Laid out compact at exactly the bound: every change that adds a byte is refused.
        nlohmann::json document = {{"processing-disclosure-v1", true}, {"note", ""}};
        // With an empty note the compact document is 43 bytes long,
        // {"note":"","processing-disclosure-v1":true}. Each added n is one byte, so the bound less
        // 43 letters fill it exactly. The document is written compact too, since spaces would push
        // it over the bound.
        document["note"] = std::string(SettingsFile::kMaximumSettingsFileBytes - document.dump().size(), 'n');
        writeFileAtomically(path, document.dump());
        const std::string full = contents();
        // The premise of the case. One byte less and a small change might still fit.
        ASSERT_EQ(full.size(), SettingsFile::kMaximumSettingsFileBytes);

        auto settings = std::make_shared<SettingsFile>(path);
        // A bed for this round alone. Its settings replace those of the fixture's bed in the page
        // model, and the page below gets its controller.
        ControllerBed stored(settings);
        std::vector<Shortcut> registered;
        stored.controller->setShortcutRegistration([&](Shortcut shortcut) {
            // Accepts whatever it is asked for, so a choice that is undone here was undone because
            // of the file and not because of the keys.
            registered.push_back(shortcut);
            return true;
        });
        showPage(1000, stored.controller.get());
        const auto showing = [&] { return item(c.control)->property(c.shownBy).toString().toStdString(); };
        const auto said = [&] { return textOf(item(c.line)).toStdString(); };
        // Turning on Saved runs a setup of its own, which a few passes over the events need not
        // complete. For the other controls the wait is over at once.
        const auto settled = [&] {
            EXPECT_TRUE(orvane::testing::waitUntil([&] { return !stored.controller->isConfiguringSaved(); },
                                                   "the Saved setup to end"));
            settle();
        };
        ASSERT_TRUE(item(c.control));
        // Checks the starting value, or a control that was already at `after` could pass without
        // any change.
        ASSERT_EQ(showing(), c.before.toString().toStdString());

        c.change(item(c.control));
        settled();
        EXPECT_EQ(showing(), c.before.toString().toStdString()) << "the control shows what the next start reads";
        EXPECT_EQ(said(), undone) << "said where the change was made";
        // These two rows cover the two places where the message appears, so pictures of the others
        // would add nothing new.
        if (std::string_view(c.key) == "paste-at-cursor" || std::string_view(c.key) == "save-history") {
            for (const char* scheme : {"light", "dark"}) {
                setScheme(scheme);
                view->setColor(QColor(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#111210" : "#F6F6F3")));
                settle();
                renderWindowToPng(*view, QStringLiteral("settings-unsaved-%1-%2")
                                             .arg(QLatin1String(c.key), QLatin1String(scheme)));
            }
            // Back to light, the scheme in which the next round starts.
            setScheme("light");
        }
        // Compared as a plain truth value, so that a failure does not print two whole files of the
        // largest size.
        EXPECT_TRUE(contents() == full) << "the file is kept as it was";
        // A new SettingsFile reads from the disk, as the next start would. The one in use could
        // still hold the refused value in memory.
        EXPECT_FALSE(SettingsFile(path).hasValue(c.key));
        if (std::string_view(c.key) == "global-shortcut") {
            // The new keys were registered before the write failed, so the old ones are registered
            // again after it. Without the second step the page would show Alt+Space while
            // Ctrl+Space was in force.
            EXPECT_EQ(registered, (std::vector<Shortcut>{Shortcut::controlSpace, Shortcut::optionSpace}))
                << "the keys of the stored choice are taken back";
            EXPECT_EQ(stored.controller->shortcut(), Shortcut::optionSpace);
        }

        // Room again: the next write that fits leaves the undone choice out.
        ASSERT_TRUE(settings->remove("note"));
        // Removing the note was itself a write, and one that fits. It would have carried the
        // refused choice along had it still been kept somewhere.
        EXPECT_FALSE(SettingsFile(path).hasValue(c.key));
        // The very same action as before, now with room in the file, so its success shows that the
        // refusal came from the size alone.
        c.change(item(c.control));
        settled();
        EXPECT_EQ(showing(), c.after.toString().toStdString());
        // Not compared with an empty text, because the status line of Saved has something else to
        // say once the choice is kept.
        EXPECT_NE(said(), undone);
        EXPECT_TRUE(SettingsFile(path).hasValue(c.key));
        // The page shows the controller of `stored`, which ends with this round, so the page has
        // to go first.
        view.reset();
        settle();
    }
}

// The notice of a set-aside settings file keeps recordings on this computer until it is closed
// or the person chooses otherwise on this page. Such a choice is theirs: it stands at the next
// start as well, while the notice, not yet closed, still shows.
TEST_F(SettingsViewGui, AProcessingChoiceMadeWhileTheNoticeShowsStandsAtTheNextStart) {
    namespace fs = std::filesystem;
    // Turns the value into its stored name, so a failure prints words instead of an enumerator the
    // test framework cannot name.
    const auto raw = [](ProcessingPrivacy privacy) { return std::string(kProcessingPrivacyRawValues.raw(privacy)); };
    struct Case {
        const char* name;
        bool automaticPicked;
        ProcessingPrivacy nextStart;
    };
    const Case cases[] = {
        {"no choice made", false, ProcessingPrivacy::onDeviceOnly},
        {"Automatic picked", true, ProcessingPrivacy::automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory home;
        const fs::path path = home / "settings.json";
        // Breaks off in the middle of a key, so it is not valid JSON although the first entry is
        // complete. The reader puts such a file aside under its own name with ".unreadable" added.
        writeFileAtomically(path, R"({"processing-privacy": "onDeviceOnly", "paste-at)");
        const std::string keptAs = path.string() + ".unreadable";
        {
            // In a block of its own: the first run has to be over before the second starts, so
            // that the second knows nothing but what is on the disk.
            ControllerBed first(std::make_shared<SettingsFile>(path));
            ASSERT_EQ(first.controller->unreadableSettingsKeptAs(), keptAs);
            EXPECT_EQ(first.controller->processingPrivacy(), ProcessingPrivacy::onDeviceOnly);
            showPage(1000, first.controller.get());
            // The row without a choice is the comparison: there the restriction has to outlast the
            // restart.
            if (c.automaticPicked) {
                QQuickItem* picker = item("processing-picker");
                ASSERT_TRUE(picker);
                picker->forceActiveFocus();
                // The picker stands at index 1, on device only, and Up moves it to index 0,
                // Automatic.
                QTest::keyClick(view.get(), Qt::Key_Up);
                settle();
                EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
                EXPECT_EQ(raw(first.controller->processingPrivacy()), "automatic") << "taken in this run";
            }
            view.reset();
            settle();
        }
        ControllerBed next(std::make_shared<SettingsFile>(path));
        // If the notice were gone, the value below would prove nothing about a choice made while
        // it shows.
        EXPECT_EQ(next.controller->unreadableSettingsKeptAs(), keptAs) << "the notice is not closed yet";
        EXPECT_EQ(raw(next.controller->processingPrivacy()), raw(c.nextStart));
        showPage(1000, next.controller.get());
        // The controller's value is checked above. This checks that the page opens on it.
        EXPECT_EQ(item("processing-picker")->property("currentIndex").toInt(),
                  c.nextStart == ProcessingPrivacy::automatic ? 0 : 1);
        view.reset();
        settle();
    }
}

TEST_F(SettingsViewGui, ProcessingExplanationAndIncognitoSwitchFollowTheController) {
    showPage();
    auto& c = *bed.controller;
    EXPECT_FALSE(item("incognito-switch")) << "no Incognito switch while Saved is off";
    c.setProcessingPrivacyValue(ProcessingPrivacy::onDeviceOnly);
    // Saved is what makes the Incognito switch appear; the other values set here concern other
    // controls.
    c.setRetention(OutboxJob::Retention::saved);
    c.setLaunchAtLoginNeedsApproval(true);
    c.setLaunchAtLoginError(std::string("Start at login status could not be read."));
    settle();
    EXPECT_EQ(item("processing-picker")->property("displayText").toString(), QStringLiteral("On device only"));
    ASSERT_TRUE(item("incognito-switch"));
    ASSERT_TRUE(item("login-approval"));
    ASSERT_TRUE(item("login-error"));
    // The notice first, then the error, once the layout has placed both (its polish waits for the
    // window's next frame, later on a loaded machine).
    const auto top = [&](const char* name) { return item(name)->mapToScene({0, 0}).y(); };
    EXPECT_TRUE(waitUntil([&] { return top("login-approval") < top("login-error"); }, "the notice above the error"))
        << top("login-approval") << " vs " << top("login-error");
}

TEST_F(SettingsViewGui, ExportAndDeleteDisableOnlyTheirOwnButton) {
    showPage();
    auto& c = *bed.controller;
    c.setExportProgress(DataExportProgress::addingAudio(2, 5));
    settle();
    EXPECT_FALSE(item("export-data-button")->isEnabled());
    EXPECT_TRUE(item("delete-data-button")->isEnabled());
    // Index 1 is the line that carries the progress. If the list were shorter, value(1) would be
    // empty and the comparison would fail without a crash.
    EXPECT_EQ(model->dataLines().value(1).toMap().value(QStringLiteral("text")).toString(),
              QString::fromStdString(DataExportProgress::addingAudio(2, 5).title()));

    // The roles are swapped with the export ended and a deletion running, so that each of the two
    // states is seen to block its own button and leave the other usable.
    c.setExportProgress(std::nullopt);
    c.setIsDeletingEverything(true);
    settle();
    EXPECT_TRUE(item("export-data-button")->isEnabled());
    EXPECT_FALSE(item("delete-data-button")->isEnabled());
}

TEST_F(SettingsViewGui, DeleteAsksFirstAndKeepMyDataChangesNothing) {
    showPage();
    int deletions = 0;
    SettingsActions next = actions;
    // Counts instead of deleting, so the test can tell a question from a deletion.
    next.deleteAllData = [&](RecorderController&) -> QCoro::Task<> {
        ++deletions;
        co_return;
    };
    plug(next);
    click(item("delete-data-button"));
    // The buttons of the dialog count as found once they are visible, so this wait also shows that
    // the click opened it.
    ASSERT_TRUE(waitUntil([&] { return item("keep-data-button") != nullptr; }, "the delete confirmation"));
    EXPECT_TRUE(view->rootObject()->property("dialogOpen").toBool());
    // Found as an object and not with `item`, because a Qt Quick pop-up is not itself an item of
    // the window's tree.
    const QObject* dialog = view->rootObject()->findChild<QObject*>(QStringLiteral("delete-dialog"));
    ASSERT_TRUE(dialog);
    // `opened` turns true after the opening transition. Before that the picture would catch the
    // dialog half faded in and the buttons could still be moving.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, "the delete confirmation fully open"));
    renderWindowToPng(*view, QStringLiteral("settings-delete-asks-first-light"));
    click(item("keep-data-button"));
    ASSERT_TRUE(waitUntil([&] { return item("keep-data-button") == nullptr; }, "the delete confirmation to close"));
    EXPECT_EQ(deletions, 0);

    // Asked a second time, now to confirm, which shows that an earlier "keep" does not disable the
    // button.
    click(item("delete-data-button"));
    ASSERT_TRUE(waitUntil([&] { return item("confirm-delete-button") != nullptr; }, "the delete confirmation again"));
    click(item("confirm-delete-button"));
    settle();
    EXPECT_EQ(deletions, 1);
}

// Behind the delete confirmation the page is dimmed in either scheme: darker, not greyed.
TEST_F(SettingsViewGui, TheDeleteConfirmationDimsThePageInLightAndDark) {
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        setScheme(scheme);
        showPage(700);
        view->setColor(QColor(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#111210" : "#F6F6F3")));
        settle();
        // A point near the edge of the page, which the dialog in the middle does not cover, so the
        // same spot can be compared before and after.
        const QPoint corner(6, 6);
        // The picture is in device pixels and the point is not, so at a ratio of 2 the pixel read
        // is (12, 12).
        const QColor page = view->grabWindow().pixelColor(corner * view->devicePixelRatio());
        click(item("delete-data-button"));
        ASSERT_TRUE(waitUntil([&] { return item("keep-data-button") != nullptr; }, "the delete confirmation"));
        const QImage picture = view->grabWindow();
        const QColor dimmed = picture.pixelColor(corner * view->devicePixelRatio());
        // At least a fifth darker. For a corner of #F6F6F3 the lightness is (246 + 243) / 2 / 255
        // = 0.96, so behind the dialog it must be below 0.77.
        EXPECT_LT(dimmed.lightnessF(), page.lightnessF() * 0.8)
            << page.name().toStdString() << " behind the dialog is " << dimmed.name().toStdString();
        // The channels are compared one by one as well. A grey veil over the dark page would lift
        // them, and the page would look washed out instead of dimmed.
        EXPECT_LE(dimmed.red(), page.red());
        EXPECT_LE(dimmed.green(), page.green());
        EXPECT_LE(dimmed.blue(), page.blue());
        renderWindowToPng(*view, QStringLiteral("settings-delete-dialog-%1").arg(QLatin1String(scheme)));
        click(item("keep-data-button"));
        ASSERT_TRUE(waitUntil([&] { return item("keep-data-button") == nullptr; }, "the delete confirmation to close"));
        // The next round opens a new page, so it measures the undimmed colour afresh in its own
        // scheme.
        view.reset();
        settle();
    }
}

TEST_F(SettingsViewGui, ACompleteCopyRemovesTheArchiveOnceAndACancelKeepsIt) {
    showPage();
    auto& c = *bed.controller;
    const auto archive = bed.folder / "export" / "orvane-export.zip";
    std::filesystem::create_directories(archive.parent_path());
    writeFileAtomically(archive, "PK archive bytes");
    c.setExportURL(archive);
    settle();
    ASSERT_TRUE(item("save-copy-button"));
    // Collects the reports of the three attempts below in order, so the count also shows that none
    // of them reports twice.
    QSignalSpy finished(model, &SettingsPageModel::saveCopyFinished);

    // Cancelled: false, the archive and its button stay, and leaving meanwhile removes nothing.
    model->beginSaveCopy();
    // Leaving the page normally removes the readable export. While a copy is being saved it must
    // wait, or the source would vanish under the dialog.
    model->pageDisappeared();
    EXPECT_EQ(removals, 0) << "the archive stays while the dialog is up";
    model->saveCopyCancelled();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(removals, 0);
    EXPECT_TRUE(item("save-copy-button"));

    // Saved whole: true once, then the readable export is removed.
    const auto destination = bed.folder / "copy.zip";
    model->beginSaveCopy();
    model->saveCopyTo(QUrl::fromLocalFile(QString::fromStdString(destination.string())));
    // The copy is written in the background, so its report has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, "the copy to be saved"));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(readFile(destination), "PK archive bytes");
    // Counted after the copy was read back whole. A removal before a complete copy could lose the
    // only readable export.
    EXPECT_EQ(removals, 1);
    model->saveCopyCancelled();  // a late second report of the same dialog
    EXPECT_EQ(finished.count(), 2);

    // A copy that cannot be written reports false and keeps the archive.
    model->beginSaveCopy();
    // The folder "missing" is not created, so the destination is what fails. The source is still
    // there, since the replaced removal only counted.
    model->saveCopyTo(QUrl::fromLocalFile(QString::fromStdString((bed.folder / "missing" / "copy.zip").string())));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 3; }, "the copy that cannot be written to be reported"));
    EXPECT_FALSE(finished.at(2).at(0).toBool());
    EXPECT_EQ(removals, 1);
}

// The desktop's own file chooser, through the FileChooser portal: a chosen path gets the copy
// and the archive goes; a cancel keeps it.
TEST_F(SettingsViewGui, TheSaveButtonAsksTheDesktopsFileChooser) {
    const auto destination = bed.folder / "chosen" / "my-copy.zip";
    std::filesystem::create_directories(destination.parent_path());
    // Cancelled comes first, with the destination still unwritten, so the file read in the second
    // round can come from that round alone.
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "a path chosen" : "cancelled");
        orvane::testing::StandInPortalOptions options;
        options.fileChooser = true;
        if (chosen) options.chosenFile = destination.string();
        // On the bus for this round, and there before the click, because the page has to find a
        // portal at that moment to use it.
        orvane::testing::StandInPortal portal(orvane::testing::privateDisplay().busAddress(), options);
        showPage(700);
        const auto archive = bed.folder / "orvane-export.zip";
        writeFileAtomically(archive, "zip");
        bed.controller->setExportURL(archive);
        settle();
        QSignalSpy finished(model, &SettingsPageModel::saveCopyFinished);
        QSignalSpy ownChooser(model, &SettingsPageModel::ownChooserNeeded);
        // The removal counter runs on over both rounds, and a page that goes can add to it, so the
        // checks below compare with the value taken here.
        const int removedBefore = removals;
        click(item("save-copy-button"));
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, "the file chooser's answer"));
        EXPECT_EQ(finished.at(0).at(0).toBool(), chosen);
        // The page's own dialog is for desktops without a portal. With one present it must not be
        // asked for.
        EXPECT_EQ(ownChooser.count(), 0);
        EXPECT_TRUE(portal.calls().contains(QStringLiteral("FileChooser.SaveFile"))) << portal.calls().join(' ').toStdString();
        // The portal is given the archive's file name as a proposal, without the folder it lies
        // in.
        EXPECT_EQ(portal.proposedFileName(), QStringLiteral("orvane-export.zip"));
        EXPECT_FALSE(view->rootObject()->property("dialogOpen").toBool());
        if (chosen) {
            EXPECT_EQ(readFile(destination), "zip");
            EXPECT_EQ(removals, removedBefore + 1);
        } else {
            EXPECT_EQ(removals, removedBefore);
            EXPECT_TRUE(std::filesystem::exists(archive));
        }
        view.reset();
        settle();
    }
}

// An archive's name as the export names it: 73 characters.
constexpr const char* kArchiveName = "orvane-export-2026-12-15-124917Z-0f8e5d3c-1b2a-4c5d-8e9f-0a1b2c3d4e5f.zip";

// No portal on the bus: Qt's own dialog fills a window of its own, large, with the whole name in
// its name field, in the panel's font and the scheme's colours; its cancel keeps the archive.
TEST_F(SettingsViewGui, WithoutAPortalTheSaveButtonOpensAFullSizeDialogAndItsCancelKeepsTheArchive) {
    const auto archive = bed.folder / kArchiveName;
    writeFileAtomically(archive, "zip");
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        setScheme(scheme);
        showPage(700);
        bed.controller->setExportURL(archive);
        settle();
        QSignalSpy finished(model, &SettingsPageModel::saveCopyFinished);
        const int removedBefore = removals;
        click(item("save-copy-button"));
        // The page reports an open dialog even though it is a separate window, so the panel around
        // it can tell that the person is still busy.
        ASSERT_TRUE(waitUntil([&] { return view->rootObject()->property("dialogOpen").toBool(); },
                              "the page to say its dialog is open"));
        QFileDialog* chooser = nullptr;
        // Found through the list of top-level widgets, since the dialog is a widget window and not
        // part of the view. It must also be exposed, or its size and picture would not be final.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QStringLiteral("copyChooserDialog") && widget->isVisible())
                    chooser = qobject_cast<QFileDialog*>(widget);
            return chooser && chooser->windowHandle() && chooser->windowHandle()->isExposed();
        }, "Qt's own file dialog on the screen"));
        EXPECT_GE(chooser->width(), 800);
        EXPECT_GE(chooser->height(), 540);
        // The folder view takes most of the window: no small box in an empty one.
        auto* folders = chooser->findChild<QWidget*>(QStringLiteral("stackedWidget"));
        // This name and the one of the name field are given by Qt inside its own file dialog, so
        // they are found in that dialog alone and not in a desktop's.
        ASSERT_TRUE(folders);
        // Two thirds of the width and half of the height: in a dialog of 800 by 540 that is at
        // least 533 by 270.
        EXPECT_GE(folders->width(), chooser->width() * 2 / 3);
        EXPECT_GE(folders->height(), chooser->height() / 2);
        // The whole name is in the field and fits in it.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), QString::fromLatin1(kArchiveName));
        // The text has less room than the field is wide, so both kinds of margin are taken off
        // before the comparison.
        const QMargins inner = name->textMargins() + name->contentsMargins();
        // 8 pixels are kept in reserve, so a name that just touches the edge counts as too long.
        EXPECT_LT(name->fontMetrics().horizontalAdvance(name->text()) + 8,
                  name->contentsRect().width() - inner.left() - inner.right())
            << "the field is " << name->width() << " wide";
        // The panel's font, and the scheme's colours: the field on the surface token, in ink.
        EXPECT_EQ(QFontInfo(name->font()).family(), QStringLiteral("Inter"));
        const QImage picture = chooser->grab().toImage();
        const QColor ink(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#F1F1EC" : "#1A1B18"));
        const QColor surface(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#1C1D1A" : "#FFFFFF"));
        EXPECT_EQ(name->palette().color(QPalette::Text), ink);
        // 6 pixels from the right end at half height, beyond the end of the text, so the pixel
        // shows the background and not a letter. Scaled to device pixels as the picture is.
        const QPoint inField = name->mapTo(chooser, QPoint(name->width() - 6, name->height() / 2)) * picture.devicePixelRatio();
        EXPECT_EQ(picture.pixelColor(inField).rgb(), surface.rgb());
        picture.save(QString::fromStdString(
            (orvane::testing::screenshotFolder() / ("settings-save-copy-dialog-" + std::string(scheme) + ".png")).string()));

        // Escape rejects a Qt dialog, the same as its cancel button.
        QTest::keyClick(chooser, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, "the cancel to be reported"));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_FALSE(view->rootObject()->property("dialogOpen").toBool());
        EXPECT_EQ(removals, removedBefore);
        EXPECT_TRUE(std::filesystem::exists(archive));
        view.reset();
        settle();
    }
}

// The panel shows the page 420 high. An export that finishes adds the save row and its caution
// at the foot of the page: the page scrolls them into view whole. A page opened with an export
// already there starts at the top.
TEST_F(SettingsViewGui, AFinishedExportScrollsTheSaveRowAndItsCautionIntoView) {
    const auto archive = bed.folder / kArchiveName;
    writeFileAtomically(archive, "zip");
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        setScheme(scheme);
        // Cleared before the page opens, because a page that finds an export already there stays
        // at the top and would have nothing to scroll to.
        bed.controller->setExportURL(std::nullopt);
        showPage(420);
        view->setColor(QColor(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#111210" : "#F6F6F3")));
        SettingsActions next = actions;
        // Finishes at once with the archive made above, so the page sees an export appear while it
        // is open.
        next.exportData = [&](RecorderController& controller) -> QCoro::Task<> {
            controller.setExportURL(archive);
            co_return;
        };
        plug(next);
        QQuickItem* scroller = item("settings-scroller");
        ASSERT_TRUE(scroller);
        // The scroller wraps a Flickable, which holds the scroll position and is the area through
        // which the page is seen.
        auto* flickable = qvariant_cast<QQuickItem*>(scroller->property("contentItem"));
        ASSERT_TRUE(flickable);
        // An item is shown whole when its rectangle, seen from the Flickable, lies between 0 and
        // the Flickable's height. A height of zero is refused, since an item not laid out yet
        // would pass the other two conditions.
        const auto shownWhole = [&](const char* name) {
            QQuickItem* target = item(name);
            if (!target) return false;
            const QRectF r = target->mapRectToItem(flickable, QRectF(0, 0, target->width(), target->height()));
            return r.height() > 0 && r.top() >= 0 && r.bottom() <= flickable->height();
        };
        // The person scrolls to the end of the page, where the data card is, and exports.
        EXPECT_EQ(flickable->property("contentY").toDouble(), 0);
        EXPECT_FALSE(shownWhole("export-data-button")) << "the data card starts below the fold";
        // The largest scroll position, content height less visible height: content 1000 high seen
        // through 420 would give 580.
        flickable->setProperty("contentY",
                               flickable->property("contentHeight").toDouble() - flickable->height());
        settle();
        ASSERT_TRUE(shownWhole("export-data-button"));
        click(item("export-data-button"));
        // Waited for, because the new rows get their place with the next layout and the page can
        // scroll to them only after that.
        EXPECT_TRUE(waitUntil([&] { return shownWhole("save-copy-button") && shownWhole("export-warning"); },
                              "the save row and its caution scrolled into view"))
            << "scrolled to " << flickable->property("contentY").toDouble() << " of "
            << flickable->property("contentHeight").toDouble() << " in " << flickable->height();
        renderWindowToPng(*view, QStringLiteral("settings-export-finished-%1").arg(QLatin1String(scheme)));

        // Opened again with the archive still there: the top of the page.
        view.reset();
        settle();
        // The controller still has the archive's URL, so this page opens with the save row already
        // there.
        showPage(420);
        settle();
        // The old pointer died with the first page, so the Flickable is fetched anew.
        flickable = qvariant_cast<QQuickItem*>(item("settings-scroller")->property("contentItem"));
        ASSERT_TRUE(flickable);
        EXPECT_EQ(flickable->property("contentY").toDouble(), 0);
        view.reset();
        settle();
    }
}

TEST_F(SettingsViewGui, AFailedRemovalWhenThePageGoesShowsTheSentence) {
    showPage();
    // Set before the page goes, because the removal starts as soon as it does.
    removalFails = true;
    view.reset();  // the page goes
    // The removal outlives the page that asked for it. Its failure therefore has to be left with
    // the controller, where the next page can show it.
    ASSERT_TRUE(waitUntil([&] { return removals == 1; }, "the removal of the readable export"));
    settle();
    ASSERT_TRUE(bed.controller->dataLifecycleError());
    EXPECT_EQ(*bed.controller->dataLifecycleError(),
              "The readable export could not be removed from this computer. Close and reopen orvane, then use Delete "
              "orvane data before handing the computer to anyone else.");
}

TEST_F(SettingsViewGui, PanelRootShowsTheSettingsPageAndDoneReturnsHome) {
    // Local to this test, so the view, which shows it, is reset on the last line of the body.
    // TearDown would come too late, after this model is gone.
    PanelRootModel root;
    view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(&root)},
                                {QStringLiteral("controller"), QVariant::fromValue<QObject*>(bed.controller.get())}});
    view->setSource(app::viewUrl("ContentView"));
    ASSERT_TRUE(view->rootObject()) << view->errors().value(0).toString().toStdString();
    view->show();
    ASSERT_TRUE(waitUntilExposed(*view, "the panel"));
    EXPECT_FALSE(item("settings-done-button"));
    root.openSettings();
    ASSERT_TRUE(waitUntil([&] { return item("settings-done-button") != nullptr; }, "the settings page"));
    // The root sizes itself here, as no resize mode is set: the settings page makes the panel 420
    // high.
    EXPECT_EQ(view->rootObject()->height(), 420);
    click(item("settings-done-button"));
    ASSERT_TRUE(waitUntil([&] { return item("settings-done-button") == nullptr; }, "the settings page to go"));
    // Checked on the model too, so the button has really changed the page and not merely hidden
    // itself.
    EXPECT_EQ(root.page(), QStringLiteral("main"));
    view.reset();
}

TEST_F(SettingsViewGui, ScreenshotsOfTheSettingsPage) {
    auto& c = *bed.controller;
    const auto archive = bed.folder / "orvane-export.zip";
    writeFileAtomically(archive, "zip");
    for (const char* scheme : {"dark", "light"}) {
        setScheme(scheme);
        // Saved on with the Incognito shortcut, paste on, an archive ready to be saved.
        c.setRetention(OutboxJob::Retention::saved);
        c.setIncognitoHotKeyAvailable(true);
        // This value and the three below it are changed by the warnings part of a round. Setting
        // them here gives the second scheme the same start as the first.
        c.setSavedSetupError(std::nullopt);
        c.setHotKeyConflict(false);
        c.setExportURL(archive);
        c.setDataLifecycleError(std::nullopt);
        showPage(1000);
        view->setColor(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#111210" : "#F6F6F3"));
        // The pictures are for a person to look at; the test compares no pixels.
        renderWindowToPng(*view, QStringLiteral("settings-saved-on-%1").arg(QLatin1String(scheme)));
        // As the panel shows it: 420 high, the column scrolled to the top.
        view->resize(540, 420);
        settle();
        renderWindowToPng(*view, QStringLiteral("settings-panel-%1").arg(QLatin1String(scheme)));

        // Saved off after a failure, a shortcut conflict, a choice not saved, a login notice, a
        // deletion receipt.
        c.setRetention(OutboxJob::Retention::notSaved);
        c.setSavedSetupError(std::string("Saved could not be turned on. Check your connection and try again."));
        c.setHotKeyConflict(true);
        c.setUnsavedChoiceError(std::string(RecorderController::kChoiceNotSaved));
        c.setLaunchAtLoginNeedsApproval(true);
        c.setExportURL(std::nullopt);
        c.setDataLifecycleError(std::string("Deletion did not finish. Local data remains available so you can retry."));
        AccountDeletionReceipt receipt;
        receipt.operationId = Uuid::random();
        receipt.status = "complete";
        // The same instant as in the date test below, a fixed one, so the line shown in the
        // picture does not change from day to day.
        receipt.backupExpiresAtMs = int64_t{1799971200000};
        c.setDeletionReceipt(receipt);
        view->resize(540, 1000);
        settle();
        renderWindowToPng(*view, QStringLiteral("settings-warnings-%1").arg(QLatin1String(scheme)));
        // These three are not set at the top of the loop, so they are cleared here, or the first
        // pictures of the next scheme would show them.
        c.setLaunchAtLoginNeedsApproval(false);
        c.setUnsavedChoiceError(std::nullopt);
        c.setDeletionReceipt(std::nullopt);
        view.reset();
    }
}

TEST(SettingsPageModelTest, BackupExpiryIsTheAbbreviatedDateInTheLocaleAndZone) {
    const int64_t ms = int64_t{1799971200000};  // 2027-01-15 00:00 UTC
    // The locale and the zone are passed in, so the result does not depend on the settings of the
    // machine.
    struct Case {
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // New York is five hours behind UTC in January, so midnight on the 15th is 19:00 on the 14th
    // there. The British row has the same day in another order.
    const Case cases[] = {
        {"en_US", "UTC", "Jan 15, 2027"},
        {"en_US", "America/New_York", "Jan 14, 2027"},  // still the 14th there
        {"en_GB", "UTC", "15 Jan 2027"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsPageModel::backupExpiryDate(ms, QLocale(QString::fromLatin1(c.locale)), QTimeZone(c.zone))
                      .toStdString(),
                  c.expected)
            << c.locale << " " << c.zone;
    }
}

// The consent dialog answers the passkey layer's worker thread.
class PasskeyConsentGui : public SchemedQmlTest {
protected:
    // The dialog goes first, because its end answers a question still open and so frees the
    // thread. The thread is joined next: destroying a std::thread that can still be joined ends
    // the program.
    void TearDown() override {
        dialog.reset();  // answers whatever still waits
        if (worker.joinable()) finish();
    }

    // Asks from a worker thread as the passkey layer does; the outcome code, 0 when approved.
    void ask(platform::PasskeyConsentRequest request) {
        // The request is captured by value, since ask() returns while the thread is still using
        // it.
        worker = std::thread([this, request] {
            try {
                dialog->confirm(request);
                outcome = 0;
            } catch (const platform::PasskeyAuthorizationError& error) {
                outcome = error.code();
            }
        });
    }
    // The answer the asking thread got. One that does not come in time fails the test; the
    // dialog then goes, which answers the question, so the thread ends either way.
    int finish() {
        // An answer is any code from 0 up, as -1 stands for "none yet".
        if (!waitUntil([&] { return outcome >= 0; }, "the dialog's answer to reach the asking thread")) {
            ADD_FAILURE() << "the question was not answered";
            // The new dialog is made first and the old one destroyed by the assignment, which
            // answers the question. A later call in the test still finds a dialog.
            dialog = std::make_unique<app::PasskeyConsentDialog>(engine, [this] { return deleting; });
        }
        // After the join nothing else writes `outcome`, and the thread object is free for another
        // ask().
        worker.join();
        return outcome;
    }
    QQuickItem* item(const char* name) {
        // Without a window there is nothing to search, so the result is null, as for an item that
        // is not shown.
        return dialog->window() ? findItem(dialog->window()->contentItem(), QString::fromLatin1(name)) : nullptr;
    }
    void click(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(dialog->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The dialog reads this through its callback when it needs it, so a test can set it after the
    // dialog has been made.
    bool deleting = false;
    std::unique_ptr<app::PasskeyConsentDialog> dialog =
        std::make_unique<app::PasskeyConsentDialog>(engine, [this] { return deleting; });
    std::thread worker;
    // Written by the asking thread while the main thread polls it, hence atomic.
    std::atomic<int> outcome{-1};
};

TEST_F(PasskeyConsentGui, ContinueApprovesAndCancelAnswersTheCancelledCode) {
    // Connected before the question is asked, so the signal cannot come too early to be counted.
    QSignalSpy presented(dialog.get(), &app::PasskeyConsentDialog::presented);
    ask({platform::PasskeyConsentRequest::Kind::registration, "orvane.app", "orvane", false, std::nullopt});
    // Has to come before the window is used: the dialog may have no window until it has been
    // presented.
    ASSERT_TRUE(waitUntil([&] { return presented.count() == 1; }, "the consent dialog presented"));
    ASSERT_TRUE(waitUntilExposed(*dialog->window(), "the consent dialog"));
    EXPECT_EQ(item("consent-title")->property("text").toString(), QStringLiteral("Create a passkey for orvane.app?"));
    EXPECT_EQ(item("consent-relying-party")->property("text").toString(), QStringLiteral("orvane.app"));
    renderWindowToPng(*dialog->window(), QStringLiteral("passkey-consent-create-light"));
    setScheme("dark");
    renderWindowToPng(*dialog->window(), QStringLiteral("passkey-consent-create-dark"));
    setScheme("light");
    click("consent-continue-button");
    EXPECT_EQ(finish(), 0);

    // Back to "no answer yet". Otherwise finish() would take the 0 of the first question for the
    // answer to the second.
    outcome = -1;
    ask({platform::PasskeyConsentRequest::Kind::assertion, "orvane.app", "orvane", false, std::nullopt});
    // The spy counts from the start of the test, so the second presentation brings it to 2.
    ASSERT_TRUE(waitUntil([&] { return presented.count() == 2; }, "the consent dialog presented again"));
    ASSERT_TRUE(waitUntilExposed(*dialog->window(), "the consent dialog"));
    EXPECT_EQ(item("consent-title")->property("text").toString(), QStringLiteral("Sign in to orvane.app?"));
    click("consent-cancel-button");
    EXPECT_EQ(finish(), platform::passkey_error_code::canceled);
}

TEST_F(PasskeyConsentGui, AnAssertionDuringADeletionAsksToDeleteTheAccountAndClosingCancels) {
    // The request itself is the same as for an ordinary sign-in. The title differs because of this
    // flag alone.
    deleting = true;
    QSignalSpy presented(dialog.get(), &app::PasskeyConsentDialog::presented);
    ask({platform::PasskeyConsentRequest::Kind::assertion, "orvane.app", "orvane", false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return presented.count() == 1; }, "the consent dialog presented"));
    ASSERT_TRUE(waitUntilExposed(*dialog->window(), "the consent dialog"));
    EXPECT_EQ(item("consent-title")->property("text").toString(), QStringLiteral("Delete your orvane.app account?"));
    renderWindowToPng(*dialog->window(), QStringLiteral("passkey-consent-delete-account-light"));
    // Closes the window without either button. The asking thread must still get an answer, or it
    // would wait on a dialog that is no longer there.
    dialog->window()->close();
    EXPECT_EQ(finish(), platform::passkey_error_code::canceled);

    // The dialog going away answers a waiting request too.
    outcome = -1;
    ask({platform::PasskeyConsentRequest::Kind::assertion, "orvane.app", "orvane", false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return presented.count() == 2; }, "the consent dialog presented again"));
    // Once presented, the question is known to be waiting when the dialog is destroyed, which is
    // the case to be tested.
    dialog.reset();
    EXPECT_EQ(finish(), platform::passkey_error_code::canceled);
}

TEST_F(PasskeyConsentGui, AskingFromTheMainThreadIsRefusedInsteadOfBlocking) {
    try {
        // Called here without a worker thread. The dialog needs the main thread's event loop to
        // show itself and take a click, so a wait on this thread could not end.
        dialog->confirm({platform::PasskeyConsentRequest::Kind::assertion, "orvane.app", "orvane", false, std::nullopt});
        FAIL() << "the main thread was allowed to wait on its own dialog";
    } catch (const platform::PasskeyAuthorizationError& error) {
        EXPECT_EQ(error.code(), platform::passkey_error_code::notInteractive);
    }
}

}  // namespace
}  // namespace orvane::panel

int main(int argc, char** argv) {
    // Set before any window exists, as Qt Quick reads it when it sets up its renderer. In software
    // the grabbed colours do not depend on a graphics driver.
    qputenv("QT_QUICK_BACKEND", "software");
    return orvane::testing::runWithPrivateDisplay(argc, argv);
}
