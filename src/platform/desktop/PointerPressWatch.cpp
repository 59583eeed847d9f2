/*
 * Turns XInput 2 raw button presses into callback calls that carry the server's time. The factory
 * checks the extension and its version before building the object; the constructor then adds its
 * listener to the shared connection and selects the events on the root window, and the destructor
 * undoes both.
 */
#include "platform/desktop/PointerPressWatch.h"

#include "platform/desktop/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace orvane {

std::unique_ptr<PointerPressWatch> PointerPressWatch::start(std::shared_ptr<X11Display> display,
                                                            std::function<void(unsigned long time)> onPress) {
    if (!display) return nullptr;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display->handle(), "XInputExtension", &opcode, &event, &error)) return nullptr;
    int major = 2, minor = 0;
    if (XIQueryVersion(display->handle(), &major, &minor) != Success) return nullptr;
    return std::unique_ptr<PointerPressWatch>(new PointerPressWatch(std::move(display), opcode, std::move(onPress)));
}

PointerPressWatch::PointerPressWatch(std::shared_ptr<X11Display> display, int opcode,
                                     std::function<void(unsigned long time)> onPress)
    : display_(std::move(display)), opcode_(opcode), onPress_(std::move(onPress)) {
    listener_ = display_->addListener([this](const XEvent& event) {
        if (event.type != GenericEvent || event.xcookie.extension != opcode_ || event.xcookie.evtype != XI_RawButtonPress)
            return;
        // XGetEventData fills in the cookie's data pointer, and the event is const, hence the
        // copy. The time has to be read before XFreeEventData releases that data.
        XGenericEventCookie cookie = event.xcookie;
        if (!XGetEventData(display_->handle(), &cookie)) return;
        const unsigned long time = static_cast<const XIRawEvent*>(cookie.data)->time;
        XFreeEventData(display_->handle(), &cookie);
        onPress_(time);
    });
    select(true);
}

PointerPressWatch::~PointerPressWatch() {
    select(false);
    display_->removeListener(listener_);
}

// A new mask replaces the connection's previous one for this window and device choice, so an
// all-zero mask stops the events.
void PointerPressWatch::select(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_->handle(), display_->rootWindow(), &mask, 1);
    XFlush(display_->handle());
}

}  // namespace orvane
