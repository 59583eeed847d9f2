// Pasting in a Wayland session, played on a private X display: the text goes on our X11
// clipboard and the keystroke through a stand-in RemoteDesktop portal on the display's bus.

#include <QClipboard>
#include <QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "platform/desktop/X11TextInsertion.h"
#include "platform/portal/PortalTextInsertion.h"
#include "platform/portal/RemoteDesktopKeyboard.h"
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
            ASSERT_TRUE(QTest::qWaitFor([] { return pendingClipboardRestores() == 0; }, 10'000));
        } else {
            EXPECT_TRUE(portal.keys().isEmpty());
        }
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("previous"));
    }
}

TEST(PortalPaste, NoTargetWhileOurWindowHasTheFocusOrTheClipboardCannotReachOthers) {
    auto keyboard = std::make_shared<RemoteDesktopKeyboard>(QDBusConnection::sessionBus());
    EXPECT_FALSE(PortalTextInsertionTargetProvider(keyboard, false).currentTarget());

    PortalTextInsertionTargetProvider provider(keyboard, true);
    QQuickWindow ours;
    ours.resize(200, 100);
    ours.show();
    ours.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ours));
    EXPECT_FALSE(provider.currentTarget());
}

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) { return orvane::testing::runWithPrivateDisplay(argc, argv); }
