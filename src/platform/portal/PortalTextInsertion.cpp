#include "platform/portal/PortalTextInsertion.h"

#include <QGuiApplication>

#include <functional>

#include "platform/desktop/X11Display.h"
#include "platform/desktop/X11TextInsertion.h"
#include "platform/portal/RemoteDesktopKeyboard.h"

namespace orvane {

namespace {

class PortalTextInsertionTarget final : public TextInsertionTarget {
public:
    explicit PortalTextInsertionTarget(std::shared_ptr<RemoteDesktopKeyboard> keyboard)
        : keyboard_(std::move(keyboard)) {}

    QCoro::Task<bool> insert(std::string text) override {
        if (text.empty()) co_return false;
        auto keyboard = keyboard_;
        if (!keyboard->isStarted()) {
            const auto outcome = co_await keyboard->start();
            if (outcome != RemoteDesktopKeyboard::Outcome::started) co_return false;
        }
        // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
        std::function<QCoro::Task<bool>()> send = [keyboard]() -> QCoro::Task<bool> {
            // The portal's keyboard cannot lift keys the user holds on another one: wait for
            // them to come up (as far as XWayland sees them), else copy instead.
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

private:
    std::shared_ptr<RemoteDesktopKeyboard> keyboard_;
};

}  // namespace

PortalTextInsertionTargetProvider::PortalTextInsertionTargetProvider(std::shared_ptr<RemoteDesktopKeyboard> keyboard,
                                                                     bool clipboardReachable)
    : keyboard_(std::move(keyboard)), clipboardReachable_(clipboardReachable) {}

std::optional<FoundTextInsertionTarget> PortalTextInsertionTargetProvider::currentTarget() {
    if (!keyboard_ || !clipboardReachable_) return std::nullopt;
    if (qGuiApp && QGuiApplication::focusWindow()) return std::nullopt;  // never into ourselves
    return FoundTextInsertionTarget{std::make_shared<PortalTextInsertionTarget>(keyboard_), std::nullopt};
}

bool clipboardReachableWithoutFocus() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace orvane
