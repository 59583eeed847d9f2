#include "platform/portal/PortalTextInsertion.h"

#include <QCoroTimer>
#include <QGuiApplication>

#include <functional>

#include "platform/desktop/X11Display.h"
#include "platform/desktop/X11TextInsertion.h"
#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/portal/RemoteDesktopKeyboard.h"

namespace orvane {

namespace {

constexpr std::chrono::milliseconds kReleasePoll{10};

// Answers once no shortcut key is down: at once when none is, after the moment X11 gives for a
// press nothing reports the release of, when the desktop reports the release of a held one;
// false when that one is still held after `limit`.
QCoro::Task<bool> awaitShortcutKeysUp(std::shared_ptr<GlobalShortcutsPortal> shortcuts,
                                      std::chrono::milliseconds limit) {
    if (!shortcuts) co_return true;
    // Qt's coarse timers may fire up to 5% early: sleep again until the moment has really passed.
    for (auto since = shortcuts->sinceUnfollowedPress(); since && *since < kShortcutReleaseWait;
         since = shortcuts->sinceUnfollowedPress())
        co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(kShortcutReleaseWait - *since));
    for (auto waited = std::chrono::milliseconds{0}; shortcuts->isShortcutHeld() && waited < limit;
         waited += kReleasePoll)
        co_await QCoro::sleepFor(kReleasePoll);
    co_return !shortcuts->isShortcutHeld();
}

class PortalTextInsertionTarget final : public TextInsertionTarget {
public:
    PortalTextInsertionTarget(std::shared_ptr<RemoteDesktopKeyboard> keyboard,
                              std::shared_ptr<GlobalShortcutsPortal> shortcuts, std::chrono::milliseconds releaseWait)
        : keyboard_(std::move(keyboard)), shortcuts_(std::move(shortcuts)), releaseWait_(releaseWait) {}

    QCoro::Task<bool> insert(std::string text) override {
        if (text.empty()) co_return false;
        auto keyboard = keyboard_;
        if (!keyboard->isStarted()) {
            const auto outcome = co_await keyboard->start();
            if (outcome != RemoteDesktopKeyboard::Outcome::started) co_return false;
        }
        // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
        std::function<QCoro::Task<bool>()> send = [keyboard, shortcuts = shortcuts_,
                                                   limit = releaseWait_]() -> QCoro::Task<bool> {
            // Ctrl+V sent while the user still holds the Alt of Alt+Space reaches the window as
            // Ctrl+Alt+V, which pastes nothing: wait for the shortcut's keys to come up (as the
            // desktop reports them, and as far as XWayland sees keys), else copy instead.
            auto released = awaitShortcutKeysUp(shortcuts, limit);
            if (!co_await std::move(released)) co_return false;
            auto waiting = awaitModifiersReleased(X11Display::shared());
            if (!(co_await std::move(waiting)).empty()) co_return false;
            auto pressing = keyboard->pressPaste();
            co_return co_await std::move(pressing);
        };
        auto pasting = pasteThroughClipboard(std::move(text), false, std::move(send));
        co_return co_await std::move(pasting);
    }

    // The portal cannot tell which window has the focus: every portal target is the same one.
    bool isSameTarget(const TextInsertionTarget& other) const override {
        return dynamic_cast<const PortalTextInsertionTarget*>(&other) != nullptr;
    }
    bool tellsWindowsApart() const override { return false; }

private:
    std::shared_ptr<RemoteDesktopKeyboard> keyboard_;
    std::shared_ptr<GlobalShortcutsPortal> shortcuts_;
    std::chrono::milliseconds releaseWait_;
};

}  // namespace

PortalTextInsertionTargetProvider::PortalTextInsertionTargetProvider(std::shared_ptr<RemoteDesktopKeyboard> keyboard,
                                                                     bool clipboardReachable,
                                                                     std::shared_ptr<GlobalShortcutsPortal> shortcuts,
                                                                     std::chrono::milliseconds releaseWait)
    : keyboard_(std::move(keyboard)),
      clipboardReachable_(clipboardReachable),
      shortcuts_(std::move(shortcuts)),
      releaseWait_(releaseWait) {}

std::optional<FoundTextInsertionTarget> PortalTextInsertionTargetProvider::currentTarget() {
    if (!keyboard_ || !clipboardReachable_) return std::nullopt;
    if (qGuiApp && QGuiApplication::focusWindow()) return std::nullopt;  // never into ourselves
    auto target = std::make_shared<PortalTextInsertionTarget>(keyboard_, shortcuts_, releaseWait_);
    return FoundTextInsertionTarget{std::move(target), std::nullopt};
}

bool clipboardReachableWithoutFocus() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace orvane
