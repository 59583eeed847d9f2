// The portal clients against a stand-in portal on a private session bus: what the user or the
// desktop answers, and portals that are missing, too old or offer no keyboard.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <QCoroTask>
#include <gtest/gtest.h>

#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/portal/PortalDesktopPreferences.h"
#include "platform/portal/PortalHotKeys.h"
#include "platform/portal/RemoteDesktopKeyboard.h"
#include "support/common/TemporaryDirectory.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/portal/StandInPortal.h"

namespace orvane {
namespace {

using testing::PrivateSessionBus;
using testing::StandInPortal;
using testing::StandInPortalOptions;
using testing::kWaitBudget;
using testing::waitUntil;
using Shortcuts = GlobalShortcutsPortal::Outcome;
using Keyboard = RemoteDesktopKeyboard::Outcome;

// Qt keeps references to argc and argv for the life of the application, so they are static as
// well. The application is created on the first call and shared by the tests, since a process may
// have only one.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "portal-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Gives each test a private session bus and one client connection to it. A test puts its own
// StandInPortal on the same bus by address, then runs the portal clients over the connection.
class PortalTest : public ::testing::Test {
protected:
    // The application comes before the connection, because Qt delivers D-Bus signals and
    // asynchronous replies through its event loop.
    PortalTest() : bus_(folder_.path()) {
        application();
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("portal-client")));
    }
    // The handle goes first: Qt closes a named connection only once no QDBusConnection object
    // refers to it. Disconnecting also frees the name, as connectToBus would otherwise hand the
    // next test this old connection instead of one to its new bus.
    ~PortalTest() override {
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
    }

    // Two bindings on the same key that differ only in Shift. Dereferencing the triggers is
    // allowed because space combinations have one; portalTrigger is empty for double taps.
    std::vector<GlobalShortcutsPortal::Binding> bindings() const {
        return {{QStringLiteral("toggle"), QStringLiteral("Start or stop dictation"), *portalTrigger(Shortcut::optionSpace, 0)},
                {QStringLiteral("toggle-reduce"), QStringLiteral("Dictate and reduce"),
                 *portalTrigger(Shortcut::optionSpace, shortcut_modifiers::shift)}};
    }

    // A blocking round trip: calls sent before it (session closes) have reached the portal.
    void roundTrip() {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
        // The version itself is not used. An error reply, as from a portal without this interface,
        // ends the wait just as well.
        message << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << QStringLiteral("version");
        connection_->call(message);
    }

    // The order matters: the bus is built from the folder's path, and the connection from the
    // bus's address.
    testing::TemporaryDirectory folder_;
    PrivateSessionBus bus_;
    std::unique_ptr<QDBusConnection> connection_;
};

TEST_F(PortalTest, AnswersOfTheDesktopAndOfMissingOrOldPortals) {
    struct Case {
        const char* name;
        StandInPortalOptions options;
        Shortcuts shortcuts;
        Keyboard keyboard;
    };
    // The portal's answer is 0 for accepted, 1 for cancelled by the user and 2 for ended
    // otherwise. Device types are bits: keyboard 1, pointer 2, touchscreen 4. So 6 offers all but
    // a keyboard, and startedDevices = 2 grants a pointer only; neither affects the shortcuts.
    const std::vector<Case> cases{
        {"accepted", {}, Shortcuts::bound, Keyboard::started},
        {"cancelled", {.userAnswer = 1}, Shortcuts::cancelled, Keyboard::cancelled},
        {"refused otherwise", {.userAnswer = 2}, Shortcuts::failed, Keyboard::failed},
        {"missing interfaces", {.globalShortcuts = false, .remoteDesktop = false}, Shortcuts::missing, Keyboard::missing},
        {"old version", {.globalShortcutsVersion = 0, .remoteDesktopVersion = 0}, Shortcuts::tooOld, Keyboard::tooOld},
        {"no keyboard offered", {.availableDeviceTypes = 6}, Shortcuts::bound, Keyboard::noKeyboard},
        {"no keyboard granted", {.startedDevices = 2}, Shortcuts::bound, Keyboard::noKeyboard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new portal per case, so its recorded keys and open sessions start from nothing.
        StandInPortal portal(bus_.address(), c.options);
        GlobalShortcutsPortal shortcuts(*connection_);
        const auto bound = QCoro::waitFor(shortcuts.bind(bindings()));
        EXPECT_EQ(bound.outcome, c.shortcuts);
        if (c.shortcuts == Shortcuts::bound) {
            EXPECT_EQ(bound.boundIds, (QStringList{"toggle", "toggle-reduce"}));
            EXPECT_EQ(portal.requestedTriggers(), (QStringList{"toggle=ALT+space", "toggle-reduce=ALT+SHIFT+space"}));
        }

        RemoteDesktopKeyboard keyboard(*connection_);
        EXPECT_EQ(QCoro::waitFor(keyboard.start()), c.keyboard);
        EXPECT_EQ(keyboard.isStarted(), c.keyboard == Keyboard::started);
        // Without a started session pressPaste reports false and sends no key, which the checks
        // below confirm at the portal.
        EXPECT_EQ(QCoro::waitFor(keyboard.pressPaste()), c.keyboard == Keyboard::started);
        // Plus is a press and minus a release; 0xffe3 is the keysym of the left Control key and
        // 0x76 that of v. Control has to enclose v, or the application would receive a plain v.
        if (c.keyboard == Keyboard::started)
            EXPECT_EQ(portal.keys(), (QStringList{"+0xffe3", "+0x76", "-0x76", "-0xffe3"}));
        else
            EXPECT_TRUE(portal.keys().isEmpty());
        // A session the user did not grant is never left open.
        roundTrip();
        // Accepted leaves two sessions, the cases without a keyboard leave the one for shortcuts,
        // and the others leave none.
        const int expectedOpen = (c.shortcuts == Shortcuts::bound ? 1 : 0) + (c.keyboard == Keyboard::started ? 1 : 0);
        EXPECT_EQ(portal.openSessions(), expectedOpen);
    }
}

TEST_F(PortalTest, ShortcutsBindOncePerSessionAndReportOnlyTheirOwnPresses) {
    StandInPortal portal(bus_.address(), {});
    GlobalShortcutsPortal shortcuts(*connection_);
    QSignalSpy presses(&shortcuts, &GlobalShortcutsPortal::activated);

    ASSERT_EQ(QCoro::waitFor(shortcuts.bind(bindings())).outcome, Shortcuts::bound);
    // Counts every portal call, so a repeated bind that only opened a session or read a version
    // would show as well.
    const auto callsAfterFirst = portal.calls().size();
    EXPECT_EQ(QCoro::waitFor(shortcuts.bind(bindings())).outcome, Shortcuts::bound);
    EXPECT_EQ(portal.calls().size(), callsAfterFirst) << "the same bindings asked the desktop again";

    const QString first = portal.lastGlobalShortcutsSession();
    portal.activate(QStringLiteral("toggle"));
    ASSERT_TRUE(presses.wait(int(kWaitBudget.count()))) << "the press of toggle never came";
    // takeFirst also empties the spy, so the later count starts from zero.
    EXPECT_EQ(presses.takeFirst().at(0).toString(), QStringLiteral("toggle"));

    // Another choice of keys: a new session, the old one closed and deaf.
    auto changed = bindings();
    // Only the trigger changes and the id stays. That alone must count as a different set of
    // bindings.
    changed[0].preferredTrigger = *portalTrigger(Shortcut::controlSpace, 0);
    ASSERT_EQ(QCoro::waitFor(shortcuts.bind(changed)).outcome, Shortcuts::bound);
    EXPECT_NE(portal.lastGlobalShortcutsSession(), first);
    EXPECT_EQ(portal.openSessions(), 1);
    // The press on the closed session goes out first and the valid one follows as a marker. Were
    // the old session still heard, the spy would hold toggle first or two entries, and one of the
    // checks below would fail.
    portal.activate(QStringLiteral("toggle"), first);
    portal.activate(QStringLiteral("toggle-reduce"));
    ASSERT_TRUE(presses.wait(int(kWaitBudget.count()))) << "the press of toggle-reduce never came";
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses.at(0).at(0).toString(), QStringLiteral("toggle-reduce"));
}

TEST_F(PortalTest, AKeyboardSessionTheDesktopClosedIsStartedAgain) {
    StandInPortal portal(bus_.address(), {});
    RemoteDesktopKeyboard keyboard(*connection_);
    ASSERT_EQ(QCoro::waitFor(keyboard.start()), Keyboard::started);
    portal.closeRemoteDesktopSessionFromDesktop();
    // The close arrives as a signal, so the client learns of it only while the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return !keyboard.isStarted(); }, "the keyboard to learn its session was closed"));
    // Pressing does not reopen the session by itself; the caller has to start it again.
    EXPECT_FALSE(QCoro::waitFor(keyboard.pressPaste()));
    EXPECT_EQ(QCoro::waitFor(keyboard.start()), Keyboard::started);
    EXPECT_TRUE(QCoro::waitFor(keyboard.pressPaste()));
}

TEST_F(PortalTest, HotKeysOfOneTurnAreBoundInOneRequestAndADoubleTapIsRefused) {
    StandInPortal portal(bus_.address(), {});
    auto shortcuts = std::make_shared<GlobalShortcutsPortal>(*connection_);
    // Declared before the hot keys because their callback holds a reference to it.
    std::vector<bool> outcomes;
    PortalHotKeys hotKeys(shortcuts, [&](bool bound) { outcomes.push_back(bound); });
    int main = 0, reduce = 0;

    // Refused at once, since the portal has no trigger for a double tap. It leaves no binding
    // behind: id 1 is free for the next call.
    EXPECT_FALSE(hotKeys.registerShortcut(1, Shortcut::controlDoubleTap, 0, [] {}));
    // True means only that the request was taken. The desktop's answer comes later through the
    // callback, once for both shortcuts, because the event loop does not run between the two
    // calls. Id 1 becomes toggle and id 2 toggle-reduce.
    EXPECT_TRUE(hotKeys.registerShortcut(1, Shortcut::controlOptionSpace, 0, [&] { ++main; }));
    EXPECT_TRUE(hotKeys.registerShortcut(2, Shortcut::controlOptionSpace, shortcut_modifiers::shift, [&] { ++reduce; }));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, "the desktop's answer to the bindings"));
    ASSERT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(portal.calls().count(QStringLiteral("GlobalShortcuts.BindShortcuts")), 1);
    EXPECT_EQ(portal.requestedTriggers(), (QStringList{"toggle=CTRL+ALT+space", "toggle-reduce=CTRL+ALT+SHIFT+space"}));

    portal.activate(QStringLiteral("toggle-reduce"));
    EXPECT_TRUE(waitUntil([&] { return reduce > 0; }, "the press of toggle-reduce"));
    // The press runs the handler of its own id, once, although both shortcuts share the same key.
    EXPECT_EQ(reduce, 1);
    EXPECT_EQ(main, 0);
}

TEST_F(PortalTest, HotKeysTheUserDidNotAcceptAreReportedAsNotBound) {
    StandInPortal portal(bus_.address(), {.userAnswer = 1});
    std::vector<bool> outcomes;
    PortalHotKeys hotKeys(std::make_shared<GlobalShortcutsPortal>(*connection_),
                          [&](bool bound) { outcomes.push_back(bound); });
    // Registration still succeeds here: the user's refusal is known only later and arrives as
    // false through the callback.
    ASSERT_TRUE(hotKeys.registerShortcut(1, Shortcut::optionSpace, 0, [] {}));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, "the desktop's answer to the bindings"));
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

// The desktop's preferences as the portal states them at start and as the user changes them:
// each change reaches the reader on its own, through the portal's own keys and the desktop's.
TEST_F(PortalTest, DesktopPreferencesAreReadAtStartAndFollowEachChange) {
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString gnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
    const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
    StandInPortalOptions options;
    // For color-scheme 1 is dark, 2 is light and 0 states no preference. The contrast key feeds
    // reduceTransparency.
    options.settings[appearance] = {{"color-scheme", 2u}, {"contrast", 0u}, {"reduced-motion", 0u}};
    options.settings[gnome] = {{"enable-animations", true}};
    StandInPortal portal(bus_.address(), options);
    PortalDesktopPreferences preferences(*connection_);
    ASSERT_TRUE(waitUntil([&] { return preferences.colorScheme() == QStringLiteral("light"); }, "the start values"));
    EXPECT_EQ(preferences.appearance(), (DesktopAppearance{false, false, false, true}));

    // reduceMotion, reduceTransparency, dark, schemeKnown after each change, in turn.
    const struct {
        // Motion is reduced if any source asks for it: reduced-motion at 1, animations switched
        // off, or a duration factor of 0. GNOME's own color-scheme decides once the portal's key
        // is 0: the scheme is first unknown, then prefer-dark makes it dark.
        QString nameSpace;
        const char* key;
        QVariant value;
        // The complete state, not just the field that moved, because earlier changes stay in
        // force. High contrast set through the accessibility key, for example, still reduces
        // transparency in the last row.
        DesktopAppearance expected;
    } changes[] = {
        {appearance, "reduced-motion", 1u, {true, false, false, true}},
        {appearance, "contrast", 1u, {true, true, false, true}},
        {appearance, "color-scheme", 1u, {true, true, true, true}},
        {appearance, "reduced-motion", 0u, {false, true, true, true}},
        {gnome, "enable-animations", false, {true, true, true, true}},
        {gnome, "enable-animations", true, {false, true, true, true}},
        {appearance, "contrast", 0u, {false, false, true, true}},
        {gnomeA11y, "high-contrast", true, {false, true, true, true}},
        {kde, "AnimationDurationFactor", QStringLiteral("0"), {true, true, true, true}},
        {kde, "AnimationDurationFactor", QStringLiteral("1"), {false, true, true, true}},
        // An older portal wraps the value in a second variant.
        {appearance, "color-scheme", QVariant::fromValue(QDBusVariant(2u)), {false, true, false, true}},
        {appearance, "color-scheme", 0u, {false, true, false, false}},
        {gnome, "color-scheme", QStringLiteral("prefer-dark"), {false, true, true, true}},
    };
    // Each row's state differs from the one before, so the wait cannot end on the old values and
    // every change has to be read.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.nameSpace.toStdString() + " " + change.key);
        portal.changeSetting(change.nameSpace, QLatin1String(change.key), change.value);
        EXPECT_TRUE(waitUntil([&] { return preferences.appearance() == change.expected; }, "the change to be read"))
            << "now " << preferences.reduceMotion() << preferences.reduceTransparency()
            << preferences.colorScheme().toStdString();
    }

    // A second reader finds the changed values at its start.
    PortalDesktopPreferences later(*connection_);
    // The last state combines keys of several namespaces, dark from GNOME's interface and high
    // contrast from its accessibility settings, so the start values cannot come from the portal's
    // own namespace alone.
    EXPECT_TRUE(waitUntil([&] { return later.appearance() == changes[std::size(changes) - 1].expected; },
                          "the second reader's start values"));
}

}  // namespace
}  // namespace orvane
