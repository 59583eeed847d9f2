// Hot keys and paste at the cursor on a private X display with openbox, driven by xdotool and
// XTest from other clients, with a text-field application of another process as the target.

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>

#include "platform/desktop/GlobalHotKey.h"
#include "platform/desktop/X11Display.h"
#include "platform/desktop/X11TextInsertion.h"
#include "support/common/FakeClock.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/platform_fakes/FakeDesktop.h"

// Xlib last: its macros collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvane::testing {
namespace {

// Another X client of the test's own: holds grabs and types keycodes through XTest.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(privateDisplay().name().c_str())) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool grab(KeySym key, unsigned modifiers) {
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        return true;
    }
    // Presses and releases one key, `times` times.
    void tap(KeySym key, int times = 1) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        for (int i = 0; i < times; ++i) {
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        }
        XSync(display_, False);
    }
    void press(KeySym key, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// The text-field application of another process; its lines arrive on standard output.
class TextWindow {
public:
    explicit TextWindow(QStringList arguments) {
        process_.setProgram(QStringLiteral(ORVANE_TEST_TEXT_WINDOW));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).chopped(1);
        });
        process_.start();
    }
    ~TextWindow() {
        process_.kill();
        process_.waitForFinished();
    }
    // Waits for a line that starts with `prefix` and returns it; empty when none came.
    QString waitForLine(const QString& prefix) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const auto& line : lines_)
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            int(kWaitBudget.count()));
        return found;
    }
    bool saw(const QString& line) const { return lines_.contains(line); }
    void tell(const char* line) {
        process_.write(line);
        process_.write("\n");
    }
    WId window() {
        const QString line = waitForLine(QStringLiteral("window "));
        return line.mid(7).toULongLong();
    }

private:
    QProcess process_;
    QStringList lines_;
};

// True when a fresh client may grab the combination, that is, nobody holds it.
bool canGrab(KeySym key, unsigned modifiers) {
    static int error = 0;
    error = 0;
    Display* probe = XOpenDisplay(privateDisplay().name().c_str());
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
        error = event->error_code;
        return 0;
    });
    XGrabKey(probe, XKeysymToKeycode(probe, key), modifiers, DefaultRootWindow(probe), False, GrabModeAsync,
             GrabModeAsync);
    XSync(probe, False);
    XSetErrorHandler(previous);
    XCloseDisplay(probe);
    return error == 0;
}

QString selection(const char* name, const char* target) {
    const auto result = runTool(QStringLiteral("xclip"), {"-o", "-selection", name, "-t", target});
    return result.exitCode == 0 ? result.standardOutput : QStringLiteral("<none>");
}

void activate(WId window) { xdotool({"windowactivate", "--sync", QString::number(window)}); }

bool run(QCoro::Task<bool> task) { return QCoro::waitFor(std::move(task)); }

class DesktopGui : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = X11Display::shared();
        ASSERT_NE(display_, nullptr);
    }
    std::shared_ptr<X11Display> display_;
};

TEST_F(DesktopGui, AltSpaceFiresOncePerPressAlsoUnderAutoRepeat) {
    int fired = 0;
    GlobalHotKey hotKey(1, [&] { ++fired; }, display_);
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::optionSpace, 0));
    EXPECT_TRUE(hotKey.registerShortcut(Shortcut::optionSpace, 0)) << "the same registration twice";

    xdotool({"key", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }, "Alt+Space to fire"));
    ASSERT_TRUE(waitUntil([&] { return hotKey.isArmed(); }, "the release to re-arm the hot key"));

    // Held down: the server repeats Space; we count the repeats on our connection.
    int spacePresses = 0;
    const int listener = display_->addListener([&](const XEvent& event) {
        if (event.type == KeyPress && event.xkey.keycode == XKeysymToKeycode(display_->handle(), XK_space))
            ++spacePresses;
    });
    xdotool({"keydown", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return spacePresses >= 4; }, "the server's auto-repeat of Space"));
    EXPECT_FALSE(hotKey.isArmed());
    xdotool({"keyup", "space", "keyup", "alt"});
    ASSERT_TRUE(waitUntil([&] { return hotKey.isArmed(); }, "the release to re-arm the hot key"));
    display_->removeListener(listener);
    EXPECT_EQ(fired, 2);

    // A Reduce variant beside it fires only for its own combination.
    int reduced = 0;
    GlobalHotKey reduce(2, [&] { ++reduced; }, display_);
    ASSERT_TRUE(reduce.registerShortcut(Shortcut::optionSpace, reduceExtraModifier(Shortcut::optionSpace)));
    xdotool({"key", "alt+shift+space"});
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return fired == 3; }, "Alt+Space after Alt+Shift+Space to fire"));
    EXPECT_EQ(reduced, 1);
}

TEST_F(DesktopGui, AMissedReleaseIsRecoveredOnceTheKeysAreUp) {
    int fired = 0;
    GlobalHotKey hotKey(1, [&] { ++fired; }, display_);
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::optionSpace, 0));
    xdotool({"keydown", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }, "Alt+Space to fire"));
    // The press's keyboard grab ends early (as when a menu takes the keyboard): the release goes
    // to the focused window and never reaches the hot key.
    XUngrabKeyboard(display_->handle(), CurrentTime);
    XFlush(display_->handle());
    xdotool({"keyup", "space"});
    // Space is up but Alt is still held: the poll keeps waiting.
    EXPECT_FALSE(hotKey.isArmed());
    xdotool({"keyup", "alt"});
    ASSERT_TRUE(waitUntil([&] { return hotKey.isArmed(); }, "the poll to re-arm the hot key"));
    xdotool({"key", "alt+space"});
    EXPECT_TRUE(waitUntil([&] { return fired == 2; }, "Alt+Space to fire again"));
}

TEST_F(DesktopGui, FiresWithCapsLockAndNumLockOn) {
    int fired = 0;
    GlobalHotKey hotKey(1, [&] { ++fired; }, display_);
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::controlSpace, 0));
    xdotool({"key", "Num_Lock", "Caps_Lock"});
    xdotool({"key", "ctrl+space"});
    xdotool({"key", "Num_Lock", "Caps_Lock"});
    xdotool({"key", "ctrl+space"});
    EXPECT_TRUE(waitUntil([&] { return fired == 2; }, "Ctrl+Space to fire with and without the locks"));
}

TEST_F(DesktopGui, AnotherClientHoldingTheGrabIsAConflict) {
    int fired = 0;
    GlobalHotKey hotKey(1, [&] { ++fired; }, display_);
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::optionSpace, 0));
    {
        OtherClient other;
        other.grab(XK_space, ControlMask);
        EXPECT_FALSE(hotKey.registerShortcut(Shortcut::controlSpace, 0));
        // The previous registration keeps working.
        EXPECT_EQ(hotKey.registeredShortcut(), Shortcut::optionSpace);
        xdotool({"key", "alt+space"});
        ASSERT_TRUE(waitUntil([&] { return fired == 1; }, "Alt+Space to fire"));
    }
    // The other client is gone with its grab: now it can be had, and Alt+Space is free again.
    EXPECT_FALSE(canGrab(XK_space, Mod1Mask));
    EXPECT_TRUE(hotKey.registerShortcut(Shortcut::controlSpace, 0));
    EXPECT_TRUE(canGrab(XK_space, Mod1Mask));
    EXPECT_FALSE(canGrab(XK_space, ControlMask | Mod2Mask)) << "every lock variant is held";
}

TEST_F(DesktopGui, DoubleTapOfAModifierFires) {
    int fired = 0;
    FakeHapticFeedback haptics;
    // Time stands still: the taps are within the window however late they are read (the
    // window itself is the detector's own test's).
    FakeClock clock;
    GlobalHotKey hotKey(1, [&] { ++fired; }, display_, clock, &haptics);
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::controlSpace, 0));
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::controlDoubleTap, 0));
    EXPECT_TRUE(canGrab(XK_space, ControlMask)) << "a double-tap frees the combination";
    OtherClient other;
    other.tap(XK_Control_R, 2);
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }, "the double tap of Control to fire"));
    EXPECT_EQ(haptics.performed, std::vector<HapticPattern>{HapticPattern::levelChange});

    // Switching to a Space combination stops the double-tap listener.
    ASSERT_TRUE(hotKey.registerShortcut(Shortcut::controlSpace, 0));
    other.tap(XK_Control_R, 2);
    xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(waitUntil([&] { return fired == 2; }, "Ctrl+Space to fire"));
    EXPECT_EQ(haptics.performed.size(), 1u);
}

class PasteTarget : public DesktopGui {
protected:
    void SetUp() override {
        DesktopGui::SetUp();
        // The desktop file that names the test application.
        const auto applications = privateDisplay().folder() / "data" / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "orvane_test_text_window.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n";
    }

    // Another client owns the clipboard with "previous" as plain text and as HTML.
    std::unique_ptr<TextWindow> twoFormatClipboard() {
        auto owner = std::make_unique<TextWindow>(QStringList{"--copy", "previous"});
        EXPECT_FALSE(owner->waitForLine("copied").isEmpty());
        return owner;
    }

    // The window just activated, once the provider sees it: on a busy machine the window
    // manager's and the window's own properties can trail the activation.
    std::optional<FoundTextInsertionTarget> activeTarget() {
        std::optional<FoundTextInsertionTarget> found;
        (void)QTest::qWaitFor([&] { return (found = provider_.currentTarget()).has_value(); },
                              int(kWaitBudget.count()));
        return found;
    }

    X11TextInsertionTargetProvider provider_{X11Display::shared()};
};

TEST_F(PasteTarget, TextFieldOfAnotherApplicationReceivesTheTextAndTheClipboardComesBack) {
    auto owner = twoFormatClipboard();
    TextWindow editor({"--title", "orvane paste target"});
    const WId window = editor.window();
    activate(window);

    auto found = activeTarget();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->applicationName, "Test Editor");
    auto* x11 = dynamic_cast<X11TextInsertionTarget*>(found->target.get());
    ASSERT_NE(x11, nullptr);
    EXPECT_EQ(x11->window(), window);
    EXPECT_FALSE(x11->isTerminal());

    // The user moved on to one of our windows meanwhile: the paste brings the target back.
    QQuickWindow ours;
    ours.setTitle(QStringLiteral("orvane own window"));
    ours.resize(200, 100);
    ours.show();
    ASSERT_TRUE(waitUntilExposed(ours, "our own window"));
    activate(ours.winId());
    EXPECT_FALSE(provider_.currentTarget()) << "never our own window";

    ASSERT_TRUE(run(found->target->insert("hello")));
    EXPECT_FALSE(editor.waitForLine("text hello").isEmpty());
    EXPECT_TRUE(editor.saw("key Ctrl+V"));

    ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
    EXPECT_EQ(selection("clipboard", "text/plain"), "previous");
    EXPECT_EQ(selection("clipboard", "text/html"), "<b>previous</b>");
}

TEST_F(PasteTarget, TwoPastesInARowStillBringTheUsersClipboardBack) {
    auto owner = twoFormatClipboard();
    TextWindow editor({"--title", "orvane paste target"});
    activate(editor.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);
    ASSERT_TRUE(run(found->target->insert("one ")));
    ASSERT_EQ(pendingClipboardRestores(), 1);
    ASSERT_TRUE(run(found->target->insert("two")));
    EXPECT_FALSE(editor.waitForLine("text one two").isEmpty());
    ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
    EXPECT_EQ(selection("clipboard", "text/plain"), "previous");
    EXPECT_EQ(selection("clipboard", "text/html"), "<b>previous</b>");
}

TEST_F(PasteTarget, AModifierTheUserStillHoldsDoesNotSpoilThePaste) {
    TextWindow editor({"--title", "orvane paste target"});
    activate(editor.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);
    // The Alt of an Alt+Space shortcut is still down when the result arrives.
    OtherClient user;
    user.press(XK_Alt_L, true);
    ASSERT_FALSE(display_->heldModifierKeys().empty());
    ASSERT_TRUE(run(found->target->insert("hello")));
    EXPECT_FALSE(editor.waitForLine("text hello").isEmpty());
    EXPECT_TRUE(editor.saw("key Ctrl+V"));
    EXPECT_EQ(display_->heldModifierKeys().size(), 1u) << "the keyboard is left as the user holds it";
    user.press(XK_Alt_L, false);
    EXPECT_TRUE(display_->heldModifierKeys().empty());
    EXPECT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
}

TEST_F(PasteTarget, ACopyByAnotherClientMeanwhileIsKept) {
    auto owner = twoFormatClipboard();
    TextWindow theirs({"--copy-plain", "theirs", "--on-input"});
    ASSERT_FALSE(theirs.waitForLine("waiting").isEmpty());
    // An application that never fetches the text: the restore waits its longest (2 s).
    TextWindow editor({"--title", "orvane paste target", "--ignore-paste"});
    activate(editor.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);

    ASSERT_TRUE(run(found->target->insert("hello")));
    EXPECT_FALSE(editor.waitForLine("key Ctrl+V").isEmpty());
    ASSERT_EQ(pendingClipboardRestores(), 1) << "not restored before the target fetched the text";
    theirs.tell("copy");
    ASSERT_FALSE(theirs.waitForLine("copied").isEmpty());
    ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
    EXPECT_EQ(selection("clipboard", "text/plain"), "theirs");
}

TEST_F(PasteTarget, EmptyTextAndOurOwnProcessAreRefusedWithTheClipboardUntouched) {
    auto owner = twoFormatClipboard();
    TextWindow editor({"--title", "orvane paste target"});
    activate(editor.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);
    EXPECT_FALSE(run(found->target->insert("")));

    QQuickWindow ours;
    ours.resize(200, 100);
    ours.show();
    ASSERT_TRUE(waitUntilExposed(ours, "our own window"));
    X11TextInsertionTarget self(display_, ours.winId(), static_cast<int>(QCoreApplication::applicationPid()), "x");
    EXPECT_FALSE(run(self.insert("hello")));

    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(selection("clipboard", "text/html"), "<b>previous</b>");
    EXPECT_EQ(pendingClipboardRestores(), 0);
}

TEST_F(PasteTarget, AFifoAsTheTargetsDesktopFileNeitherHoldsThePasteUpNorNamesIt) {
    TextWindow editor({"--title", "orvane paste target"});
    activate(editor.window());
    ASSERT_TRUE(activeTarget());
    const auto desktopFile = privateDisplay().folder() / "data" / "applications" / "orvane_test_text_window.desktop";
    std::filesystem::remove(desktopFile);
    ASSERT_EQ(::mkfifo(desktopFile.c_str(), 0600), 0);

    // Looked for off the test's thread: an open that waits for a writer would hold the test
    // itself. The Xlib calls on the shared display are the only ones meanwhile.
    auto lookup = std::async(std::launch::async, [&] { return provider_.currentTarget(); });
    if (lookup.wait_for(kWaitBudget) != std::future_status::ready) {
        // A writer that comes and goes lets each waiting open go on and find the end at once.
        do {
            const int writer = ::open(desktopFile.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        } while (lookup.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        FAIL() << "the target's lookup waited in the open of a FIFO at its desktop file";
    }
    const auto found = lookup.get();
    ASSERT_TRUE(found);
    EXPECT_NE(found->applicationName, "Test Editor");
    auto* x11 = dynamic_cast<X11TextInsertionTarget*>(found->target.get());
    ASSERT_NE(x11, nullptr);
    EXPECT_EQ(x11->window(), editor.window());
}

TEST_F(PasteTarget, TerminalReceivesTheTextThroughShiftInsert) {
    auto owner = twoFormatClipboard();
    TextWindow terminal({"--terminal", "--title", "orvane terminal"});
    activate(terminal.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);
    auto* x11 = dynamic_cast<X11TextInsertionTarget*>(found->target.get());
    ASSERT_NE(x11, nullptr);
    EXPECT_TRUE(x11->isTerminal());

    ASSERT_TRUE(run(found->target->insert("hello")));
    EXPECT_FALSE(terminal.waitForLine("text hello").isEmpty());
    EXPECT_TRUE(terminal.saw("key Shift+Insert"));
    EXPECT_FALSE(terminal.saw("key Ctrl+V"));
    ASSERT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
    EXPECT_EQ(selection("clipboard", "text/html"), "<b>previous</b>");
}

TEST_F(PasteTarget, OurOwnPasteKeystrokesAreNoDoubleTap) {
    int fired = 0, sentinel = 0;
    // Time stands still: every tap is within the window of the one before, however long the
    // steps between them take.
    FakeClock clock;
    GlobalHotKey doubleTap(1, [&] { ++fired; }, display_, clock);
    ASSERT_TRUE(doubleTap.registerShortcut(Shortcut::controlDoubleTap, 0));
    GlobalHotKey marker(2, [&] { ++sentinel; }, display_);
    ASSERT_TRUE(marker.registerShortcut(Shortcut::optionSpace, 0));

    TextWindow editor({"--title", "orvane paste target"});
    activate(editor.window());
    auto found = activeTarget();
    ASSERT_TRUE(found);
    // Our Ctrl+V and a user's Ctrl tap right after it would be two taps within the window.
    ASSERT_TRUE(run(found->target->insert("hello")));
    OtherClient other;
    other.tap(XK_Control_L);
    // Events arrive in order: once the later Alt+Space has fired, any double-tap would have too.
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return sentinel == 1; }, "the later Alt+Space to fire"));
    EXPECT_EQ(fired, 0);
    // A real second tap now completes a double-tap with the user's first one.
    other.tap(XK_Control_L);
    EXPECT_TRUE(waitUntil([&] { return fired == 1; }, "the user's second tap to complete a double tap"));
    EXPECT_TRUE(waitUntil([] { return pendingClipboardRestores() == 0; }, "the user's clipboard to come back"));
}

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) { return orvane::testing::runWithPrivateDisplay(argc, argv); }
