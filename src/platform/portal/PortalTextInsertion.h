#pragma once
// Text insertion in a Wayland session: the text goes on the clipboard through our X11 client
// (XWayland hands the selection to the desktop), and the paste keystroke through the
// RemoteDesktop portal's keyboard, whose session is started at the first paste (the desktop may
// ask the user then). Where our clipboard cannot reach the desktop's (Qt on Wayland natively
// needs the focus to set it) there is never a target: the controller copies the text instead or
// leaves it ready in Activity.

#include <memory>

#include "platform/desktop/TextInsertion.h"

namespace orvane {

class RemoteDesktopKeyboard;

class PortalTextInsertionTargetProvider final : public TextInsertionTargetProviding {
public:
    // `clipboardReachable`: whether a clipboard write of ours reaches other applications without
    // the focus (see clipboardReachableWithoutFocus).
    PortalTextInsertionTargetProvider(std::shared_ptr<RemoteDesktopKeyboard> keyboard, bool clipboardReachable);
    // A target without an application name (the session does not tell which one has the focus),
    // none while one of our windows has the focus or the clipboard cannot reach others.
    std::optional<FoundTextInsertionTarget> currentTarget() override;

private:
    std::shared_ptr<RemoteDesktopKeyboard> keyboard_;
    bool clipboardReachable_;
};

// True when Qt talks X11 (through XWayland in a Wayland session).
bool clipboardReachableWithoutFocus();

}  // namespace orvane
