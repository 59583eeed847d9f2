#include "platform/desktop/X11Display.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace orvane {

namespace {

// The error trap: Xlib's error handler is process-wide, so it is installed only around the
// requests of one trapErrors call on the main thread and records the first error.
int gTrappedError = 0;

int recordError(Display*, XErrorEvent* event) {
    if (gTrappedError == 0) gTrappedError = event->error_code;
    return 0;
}

}  // namespace

std::shared_ptr<X11Display> X11Display::open(const std::string& name) {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return nullptr;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    int testEvent = 0, testError = 0, testMajor = 0, testMinor = 0;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) ||
        !XTestQueryExtension(display, &testEvent, &testError, &testMajor, &testMinor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::shared_ptr<X11Display> result(new X11Display(display));
    result->xkbEventBase_ = event;
    return result;
}

std::shared_ptr<X11Display> X11Display::shared() {
    // Held by its users: the connection closes when the last one lets go, so it never
    // outlives the X server of a test, and opens again on the next use.
    static std::weak_ptr<X11Display> instance;
    if (auto existing = instance.lock()) return existing;
    const char* name = std::getenv("DISPLAY");
    auto opened = (name && *name) ? open(name) : nullptr;
    instance = opened;
    return opened;
}

X11Display::X11Display(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // Repeats of a held key come as presses alone, so a held hot key is one press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    readModifierMapping();
    selectModifierStateEvents();
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { processPendingEvents(); });
    // A round trip of ours (a property read, a key-state query) can leave events in Xlib's
    // queue without the socket showing them: hand them out before the event loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(), [this] {
            if (XEventsQueued(display_, QueuedAlready) > 0) processPendingEvents();
        });
    }
    XFlush(display_);
}

X11Display::~X11Display() {
    notifier_.reset();
    if (display_) XCloseDisplay(display_);
}

bool X11Display::selectModifierStateEvents() {
    // Modifier-state changes only: never a keystroke listener.
    if (!stateEventsSelected_)
        stateEventsSelected_ = XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask,
                                                     XkbModifierStateMask) == True;
    return stateEventsSelected_;
}

unsigned long X11Display::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom value = XInternAtom(display_, name, False);
    atoms_.emplace(name, value);
    return value;
}

int X11Display::addListener(EventListener listener) {
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void X11Display::removeListener(int id) { listeners_.erase(id); }

void X11Display::processPendingEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readModifierMapping();
        }
        if (isInjectedStateChange(event)) continue;
        // A listener may remove itself or others: walk a copy of the ids.
        std::vector<int> ids;
        for (const auto& [id, _] : listeners_) ids.push_back(id);
        for (int id : ids) {
            auto it = listeners_.find(id);
            if (it != listeners_.end()) it->second(event);
        }
    }
}

int X11Display::trapErrors(const std::function<void()>& requests) {
    XSync(display_, False);
    gTrappedError = 0;
    auto* previous = XSetErrorHandler(recordError);
    requests();
    XSync(display_, False);
    XSetErrorHandler(previous);
    const int error = gTrappedError;
    gTrappedError = 0;
    return error;
}

std::vector<unsigned> X11Display::heldModifierKeys() {
    std::vector<unsigned> held;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return held;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < map->max_keypermod; ++column) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + column];
            if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
            const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
            if (sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock) continue;
            if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

void X11Display::noteInjectedModifierKey(unsigned keycode, bool press) {
    injected_.push_back({keycode, press, std::chrono::steady_clock::now()});
}

bool X11Display::isInjectedStateChange(const XEvent& event) {
    if (injected_.empty() || event.type != xkbEventBase_) return false;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type != XkbStateNotify) return false;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(injected_, [&](const InjectedKey& key) { return now - key.at > std::chrono::seconds{1}; });
    const bool press = xkb.state.event_type == KeyPress;
    auto it = std::find_if(injected_.begin(), injected_.end(), [&](const InjectedKey& key) {
        return key.keycode == xkb.state.keycode && key.press == press;
    });
    if (it == injected_.end()) return false;
    injected_.erase(it);
    return true;
}

void X11Display::readModifierMapping() {
    altMask_ = XkbKeysymToModifiers(display_, XK_Alt_L);
    if (altMask_ == 0) altMask_ = Mod1Mask;
    superMask_ = XkbKeysymToModifiers(display_, XK_Super_L);
    if (superMask_ == 0) superMask_ = Mod4Mask;
    numLockMask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
}

}  // namespace orvane
