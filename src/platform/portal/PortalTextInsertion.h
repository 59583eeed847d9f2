#pragma once
// Text insertion in a Wayland session: the text goes on the clipboard through our X11 client
// (XWayland hands the selection to the desktop), and the paste keystroke through the
// RemoteDesktop portal's keyboard, whose session is started at the first paste (the desktop may
// ask the user then). The portal's keystroke joins whatever keys the user holds on the
// keyboard (it cannot lift them), and XWayland sees none of them while a native window has the
// focus: the keystroke goes out only once the shortcut's keys are reported up, and a paste that
// cannot wait that long is not made (the controller copies instead). Where our clipboard cannot
// reach the desktop's (Qt on Wayland natively needs the focus to set it) there is never a
// target: the controller copies the text instead or leaves it ready in Activity.

#include <chrono>
#include <memory>

#include "platform/desktop/TextInsertion.h"

namespace orvane {

class GlobalShortcutsPortal;
class RemoteDesktopKeyboard;

// How long a paste waits for the keys of a shortcut still held, and the moment given to the
// keys of a press nothing reports the release of: what X11 gives the user to let go.
inline constexpr std::chrono::milliseconds kShortcutReleaseWait{1000};

class PortalTextInsertionTargetProvider final : public TextInsertionTargetProviding {
public:
    // `clipboardReachable`: whether a clipboard write of ours reaches other applications without
    // the focus (see clipboardReachableWithoutFocus). `shortcuts`: where the presses and
    // releases of the shortcut keys are reported (none: only XWayland's view of the keys).
    // `releaseWait`: how long a paste waits for a held shortcut's release before it gives up.
    PortalTextInsertionTargetProvider(std::shared_ptr<RemoteDesktopKeyboard> keyboard, bool clipboardReachable,
                                      std::shared_ptr<GlobalShortcutsPortal> shortcuts = nullptr,
                                      std::chrono::milliseconds releaseWait = kShortcutReleaseWait);
    // A target without an application name (the session does not tell which one has the focus),
    // none while one of our windows has the focus or the clipboard cannot reach others. Every
    // such target stands for the same window.
    std::optional<FoundTextInsertionTarget> currentTarget() override;

private:
    std::shared_ptr<RemoteDesktopKeyboard> keyboard_;
    bool clipboardReachable_;
    std::shared_ptr<GlobalShortcutsPortal> shortcuts_;
    std::chrono::milliseconds releaseWait_;
};

// True when Qt talks X11 (through XWayland in a Wayland session).
bool clipboardReachableWithoutFocus();

}  // namespace orvane
