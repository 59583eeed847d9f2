#pragma once
// Text insertion on X11. The target is the active window (_NET_ACTIVE_WINDOW) of another
// process; its application name is the Name of its desktop file, else its WM_CLASS class.
// `insert` keeps every format of the clipboard, writes the text (with the hint that keeps
// clipboard managers from storing it), brings the target window back to the front, sends
// Ctrl+V through XTest (Shift+Insert, with PRIMARY set as well, for terminals) and answers.
// The previous clipboard comes back no sooner than 0.35 s later and only once the target has
// fetched the text (at the latest after about 2 s), unless the clipboard changed meanwhile.
// The keystroke is sent only once the target window is active again; otherwise the clipboard is
// put back at once and `insert` answers false. A paste that follows another one first waits
// until the earlier text was read, and takes over the user's saved contents, so back-to-back
// deliveries neither swap texts nor lose the user's clipboard.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/TextInsertion.h"

namespace orvane {

class X11Display;

// Window classes of terminals, which paste with Shift+Insert rather than Ctrl+V.
bool isTerminalWindowClass(const std::string& windowClass);

// Clipboard restores still waiting for their moment (diagnostics; tests wait for 0).
int pendingClipboardRestores();
// Turns the event loop until every restore still waiting has happened or given up, each by its
// own deadline (about 2 s at most). A restore dies with the application, which would leave the
// pasted text on the clipboard in place of the user's: the application calls this before it ends.
void finishPendingClipboardRestores();

// Gives the user a moment (about a second) to let go of the modifier keys still held after a
// shortcut, so a paste keystroke goes out with its own modifier alone; answers the keycodes
// still held then (none without a display).
QCoro::Task<std::vector<unsigned>> awaitModifiersReleased(std::shared_ptr<X11Display> display);

// The clipboard half of a paste, for any way of sending the keystroke: keeps every format of
// the clipboard (and of PRIMARY when `alsoSelection`), writes `text`, awaits `sendKeystroke`
// and answers what it answered. After true the previous contents come back as described above;
// after false (or a failed write) at once.
QCoro::Task<bool> pasteThroughClipboard(std::string text, bool alsoSelection,
                                        std::function<QCoro::Task<bool>()> sendKeystroke);

class X11TextInsertionTargetProvider final : public TextInsertionTargetProviding {
public:
    // Without a display there is never a target. `applicationDirectories`: where desktop files
    // are looked up (empty: $XDG_DATA_HOME and $XDG_DATA_DIRS, each with "applications").
    explicit X11TextInsertionTargetProvider(std::shared_ptr<X11Display> display,
                                            std::vector<std::string> applicationDirectories = {});
    std::optional<FoundTextInsertionTarget> currentTarget() override;

private:
    std::shared_ptr<X11Display> display_;
    std::vector<std::string> applicationDirectories_;
};

class X11TextInsertionTarget final : public TextInsertionTarget {
public:
    X11TextInsertionTarget(std::shared_ptr<X11Display> display, unsigned long window, int processIdentifier,
                           std::string windowClass);
    QCoro::Task<bool> insert(std::string text) override;
    // The same window of the same process on the same display. A window, not an application:
    // one process often serves many windows (terminals, browsers).
    bool isSameTarget(const TextInsertionTarget& other) const override;

    unsigned long window() const { return window_; }
    int processIdentifier() const { return processIdentifier_; }
    bool isTerminal() const { return isTerminalWindowClass(windowClass_); }

private:
    std::shared_ptr<X11Display> display_;
    unsigned long window_;
    int processIdentifier_;
    std::string windowClass_;
};

}  // namespace orvane
