// Pasting in a Wayland session, played on a private X display: the text goes on our X11
// clipboard and the keystroke through a stand-in RemoteDesktop portal on the display's bus, the
// shortcut's presses and releases through its GlobalShortcuts.

#include <QClipboard>
#include <QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "platform/desktop/X11TextInsertion.h"
#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/portal/PortalTextInsertion.h"
#include "platform/portal/RemoteDesktopKeyboard.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/portal/StandInPortal.h"

namespace orvane::testing {
namespace {

const QStringList kCtrlV{"+0xffe3", "+0x76", "-0x76", "-0xffe3"};

TEST(PortalPaste, TheTextIsOnTheClipboardWhenTheKeystrokeGoesOutAndNoPasteWithoutTheUsersConsent) {
    ASSERT_TRUE(clipboardReachableWithoutFocus());
    struct Case {
        uint32_t userAnswer;
        bool pasted;
    };
    for (const auto& c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.userAnswer);
        StandInPortal portal(privateDisplay().busAddress(), {.userAnswer = c.userAnswer});
        auto keyboard = std::make_shared<RemoteDesktopKeyboard>(QDBusConnection::sessionBus());
        PortalTextInsertionTargetProvider provider(keyboard, true);
        auto found = provider.currentTarget();
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->applicationName) << "the session does not tell who has the focus";

        QGuiApplication::clipboard()->setText(QStringLiteral("previous"));
        EXPECT_EQ(QCoro::waitFor(found->target->insert("hello")), c.pasted);
        if (c.pasted) {
            EXPECT_EQ(portal.keys(), kCtrlV);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
            // Nobody reads it here: the previous contents come back after the longest wait.
            ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; },
                                  "the previous clipboard to come back"));
        } else {
            EXPECT_TRUE(portal.keys().isEmpty());
        }
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("previous"));
    }
}

// The portal's keyboard cannot lift keys the user holds on theirs, and XWayland sees none of them
// while a native window has the focus: a Ctrl+V sent while the Alt of Alt+Space is still down
// reaches the window as Ctrl+Alt+V and pastes nothing. The keystroke waits for the desktop to
// report the shortcut's keys up; a paste that cannot wait that long is not made and not reported.
TEST(PortalPaste, TheKeystrokeGoesOutOnlyOnceTheShortcutsKeysAreUp) {
    using namespace std::chrono_literals;
    StandInPortal portal(privateDisplay().busAddress(), {});
    auto keyboard = std::make_shared<RemoteDesktopKeyboard>(QDBusConnection::sessionBus());
    auto shortcuts = std::make_shared<GlobalShortcutsPortal>(QDBusConnection::sessionBus());
    std::vector<GlobalShortcutsPortal::Binding> bindings{
        {QStringLiteral("toggle"), QStringLiteral("Start or stop a recording"),
         *portalTrigger(Shortcut::optionSpace, 0)}};
    ASSERT_EQ(QCoro::waitFor(shortcuts->bind(std::move(bindings))).outcome, GlobalShortcutsPortal::Outcome::bound);
    QSignalSpy presses(shortcuts.get(), &GlobalShortcutsPortal::activated);

    struct Case {
        const char* name;
        bool held;            // the user holds Alt+Space when the result comes
        bool letGoMeanwhile;  // and lets go while the paste waits
        std::chrono::milliseconds releaseWait;
        bool pasted;
    };
    const Case cases[] = {
        {"no key held", false, false, kShortcutReleaseWait, true},
        {"the shortcut held through the paste", true, false, kShortcutReleaseWait, false},
        // The wait is generous here so that a busy machine cannot end it before the release.
        {"the shortcut let go while the paste waits", true, true, 10min, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = portal.keystrokesReceived().size();
        if (c.held) {
            const auto pressed = presses.size();
            portal.pressAndHold(QStringLiteral("toggle"));
            ASSERT_TRUE(waitUntil([&] { return presses.size() > pressed; }, "the portal to report the press"));
        }
        PortalTextInsertionTargetProvider provider(keyboard, true, shortcuts, c.releaseWait);
        QGuiApplication::clipboard()->setText(QStringLiteral("previous"));
        auto found = provider.currentTarget();
        ASSERT_TRUE(found);
        auto pasting = found->target->insert("hello");
        if (c.letGoMeanwhile) {
            ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("hello"); },
                                  "the text on the clipboard"));
            portal.letGo(QStringLiteral("toggle"));
        }
        EXPECT_EQ(QCoro::waitFor(std::move(pasting)), c.pasted);
        EXPECT_EQ(portal.keystrokesReceived().mid(before), c.pasted ? QStringList{"Ctrl+V"} : QStringList{});
        ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the previous clipboard to come back"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("previous"));
        if (c.held && !c.letGoMeanwhile) {
            portal.letGo(QStringLiteral("toggle"));
            ASSERT_TRUE(waitUntil([&] { return !shortcuts->isShortcutHeld(); }, "the portal to report the keys up"));
        }
    }

    // A press of a shortcut of the desktop's own settings (a command line) says nothing of its
    // keys: the keystroke waits the moment X11 gives, then goes out.
    shortcuts->noteUnfollowedPress();
    PortalTextInsertionTargetProvider provider(keyboard, true, shortcuts);
    const auto before = portal.keystrokesReceived().size();
    EXPECT_TRUE(QCoro::waitFor(provider.currentTarget()->target->insert("hello")));
    EXPECT_GE(*shortcuts->sinceUnfollowedPress(), kShortcutReleaseWait);
    EXPECT_EQ(portal.keystrokesReceived().mid(before), QStringList{"Ctrl+V"});
    ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the previous clipboard to come back"));
}

TEST(PortalPaste, NoTargetWhileOurWindowHasTheFocusOrTheClipboardCannotReachOthers) {
    auto keyboard = std::make_shared<RemoteDesktopKeyboard>(QDBusConnection::sessionBus());
    EXPECT_FALSE(PortalTextInsertionTargetProvider(keyboard, false).currentTarget());

    PortalTextInsertionTargetProvider provider(keyboard, true);
    QQuickWindow ours;
    ours.resize(200, 100);
    ours.show();
    ours.requestActivate();
    ASSERT_TRUE(waitUntilActive(ours, "our own window"));
    EXPECT_FALSE(provider.currentTarget());
}

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) { return orvane::testing::runWithPrivateDisplay(argc, argv); }
