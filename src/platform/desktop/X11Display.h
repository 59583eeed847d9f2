#pragma once
// The process's own connection to the X server, shared by the hot keys and the text
// insertion. Its events are read on the Qt main thread (a socket notifier) and handed to the
// listeners. Kept apart from Qt's own connection, so grabs and XKB selections never disturb
// the toolkit. Xlib stays out of this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
struct _XDisplay;
union _XEvent;

namespace orvane {

class X11Display {
public:
    using EventListener = std::function<void(const _XEvent&)>;

    // Opens a connection to `name` (the DISPLAY variable when empty). nullptr when no X server
    // answers or it lacks XKB or XTest.
    static std::shared_ptr<X11Display> open(const std::string& name = {});
    // The process's connection to $DISPLAY, shared while anyone holds it; nullptr without an
    // X server.
    static std::shared_ptr<X11Display> shared();

    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    _XDisplay* handle() const { return display_; }
    unsigned long rootWindow() const { return root_; }
    int xkbEventBase() const { return xkbEventBase_; }
    unsigned long atom(const char* name);

    // Listeners receive every event read from the connection, in order.
    int addListener(EventListener listener);
    void removeListener(int id);
    // Reads and dispatches whatever is queued (also called by the socket notifier).
    void processPendingEvents();

    // Runs `requests`, waits for the server, and returns the first X error code they caused
    // (0 for none). Only on the main thread.
    int trapErrors(const std::function<void()>& requests);

    // True when XKB modifier-state events are selected on this connection (the double-tap
    // listener's source). Events caused by keys noted below are not dispatched.
    bool receivesModifierStateEvents() const { return stateEventsSelected_; }
    // Selects them again when that failed before; true when they are selected now.
    bool selectModifierStateEvents();

    // A modifier key we are about to press or release through XTest; its modifier-state event
    // is dropped when it arrives, so our own paste never looks like a tap. A note that finds
    // no event (the modifier was already held) is forgotten after a second.
    void noteInjectedModifierKey(unsigned keycode, bool press);

    // Keycodes of the modifier keys that are down now (Shift, Ctrl, Alt, Super, AltGr and the
    // like; lock keys such as Caps Lock and Num Lock are not held keys and never count).
    std::vector<unsigned> heldModifierKeys();

    // Server modifier bits of Alt, Super and NumLock on this keyboard map.
    unsigned altMask() const { return altMask_; }
    unsigned superMask() const { return superMask_; }
    unsigned numLockMask() const { return numLockMask_; }

private:
    explicit X11Display(_XDisplay* display);
    void readModifierMapping();
    bool isInjectedStateChange(const _XEvent& event);

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    int xkbEventBase_ = 0;
    unsigned altMask_ = 0, superMask_ = 0, numLockMask_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, EventListener> listeners_;
    int nextListenerId_ = 1;
    std::map<std::string, unsigned long> atoms_;
    bool stateEventsSelected_ = false;
    struct InjectedKey {
        unsigned keycode;
        bool press;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<InjectedKey> injected_;
};

}  // namespace orvane
