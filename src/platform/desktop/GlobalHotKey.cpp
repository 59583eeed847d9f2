/*
 * Runs an action when a desktop-wide X11 shortcut fires: either space with its modifiers, taken by
 * a key grab, or a double-tap of modifiers alone, seen through XKB state events. registerShortcut
 * picks the mode and switches the other off. handleEvent filters what the shared display delivers
 * and queues the work. In grab mode isArmed_ holds back further presses until a release, or the
 * poll that stands in for a missed one, arms it again; double-taps do not use that flag.
 */
#include "platform/desktop/GlobalHotKey.h"

#include <QMetaObject>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

#include "platform/desktop/X11Display.h"

namespace orvane {

namespace {
constexpr std::chrono::milliseconds kMissedReleasePollInterval{120};
}

GlobalHotKey::GlobalHotKey(uint32_t identifierID, std::function<void()> action, std::shared_ptr<X11Display> display,
                           Clock& clock, HapticFeedback* haptics)
    : identifierID_(identifierID),
      action_(std::move(action)),
      display_(std::move(display)),
      clock_(clock),
      haptics_(haptics) {
    missedReleaseRecovery_.setInterval(kMissedReleasePollInterval);
    QObject::connect(&missedReleaseRecovery_, &QTimer::timeout, &missedReleaseRecovery_, [this] { pollMissedRelease(); });
    if (!display_) return;
    // The keycode is 0 when the keyboard mapping has no space key, and registerShortcut then
    // refuses.
    spaceKeycode_ = XKeysymToKeycode(display_->handle(), XK_space);
    listenerId_ = display_->addListener([this](const XEvent& event) { handleEvent(event); });
}

GlobalHotKey::~GlobalHotKey() {
    unregister();
    if (display_) display_->removeListener(listenerId_);
}

// Goes the opposite way to modifierFlags. Alt and Super have no fixed bit in X11, so their masks
// come from the display.
unsigned GlobalHotKey::serverModifiers(uint32_t mask) const {
    unsigned result = 0;
    if (mask & shortcut_modifiers::option) result |= display_->altMask();
    if (mask & shortcut_modifiers::control) result |= ControlMask;
    if (mask & shortcut_modifiers::shift) result |= ShiftMask;
    if (mask & shortcut_modifiers::command) result |= display_->superMask();
    return result;
}

uint32_t GlobalHotKey::modifierFlags(unsigned state) const {
    uint32_t flags = 0;
    if (state & ShiftMask) flags |= modifier_flags::shift;
    if (state & ControlMask) flags |= modifier_flags::control;
    if (state & display_->altMask()) flags |= modifier_flags::option;
    if (state & display_->superMask()) flags |= modifier_flags::command;
    return flags;
}

bool GlobalHotKey::registerShortcut(Shortcut shortcut, uint32_t additionalModifiers) {
    // An equal shortcut alone does not prove that it works: a double-tap whose event selection
    // failed is stored too, with listening_ false, and has to be tried again.
    if (registeredShortcut_ == shortcut && registeredAdditionalModifiers_ == additionalModifiers) {
        if (grabbedModifiers_) return true;
        if (isDoubleTap(shortcut) && listening_) return true;
    }
    if (!display_ || spaceKeycode_ == 0) return false;
    const uint32_t mask = carbonModifiers(shortcut) | additionalModifiers;

    if (!isDoubleTap(shortcut)) {
        const unsigned modifiers = serverModifiers(mask);
        // Grabbing what we already hold would release it on failure; it is ours already.
        if (!(grabbedModifiers_ && *grabbedModifiers_ == modifiers)) {
            if (!grabSpace(modifiers)) return false;  // taken: what was registered keeps working
            // The old grab is released only once the new one is held. ungrabSpace reads the old
            // modifiers from grabbedModifiers_, so the assignment below must come after it.
            ungrabSpace();
        }
        // The event selection is not undone here; clearing listening_ is what makes handleEvent
        // skip modifier changes.
        listening_ = false;
        doubleTap_.reset();
        grabbedModifiers_ = modifiers;
        registeredShortcut_ = shortcut;
        registeredAdditionalModifiers_ = additionalModifiers;
        // A press made under the previous shortcut must not leave the new one disarmed.
        isArmed_ = true;
        missedReleaseRecovery_.stop();
        return true;
    }

    ungrabSpace();
    doubleTap_.setRequiredFlags(modifierFlagsFromMask(mask));
    listening_ = display_->selectModifierStateEvents();
    registeredShortcut_ = shortcut;
    registeredAdditionalModifiers_ = additionalModifiers;
    return listening_;
}

void GlobalHotKey::unregister() {
    missedReleaseRecovery_.stop();
    ungrabSpace();
    listening_ = false;
    registeredShortcut_.reset();
    registeredAdditionalModifiers_ = 0;
    isArmed_ = true;
    doubleTap_.reset();
}

bool GlobalHotKey::grabSpace(unsigned modifiers) {
    // Every lock variant, so Caps Lock or Num Lock being on never hides the shortcut.
    const unsigned numLock = display_->numLockMask();
    // X matches the modifiers of a key grab exactly. For control (4), with LockMask 2 and Num Lock
    // on 16, the four grabs are 4, 6, 20 and 22.
    const std::array<unsigned, 4> locks{0u, static_cast<unsigned>(LockMask), numLock, LockMask | numLock};
    Display* display = display_->handle();
    const Window root = display_->rootWindow();
    // XGrabKey gives no usable result of its own; a combination that another client holds comes
    // back as an X error, which trapErrors reports.
    const int error = display_->trapErrors([&] {
        for (unsigned lock : locks) XGrabKey(display, spaceKeycode_, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (error == 0) return true;
    // Another client holds the combination: give back the variants we did get.
    display_->trapErrors([&] {
        for (unsigned lock : locks) XUngrabKey(display, spaceKeycode_, modifiers | lock, root);
    });
    return false;
}

void GlobalHotKey::ungrabSpace() {
    if (!grabbedModifiers_) return;
    const unsigned modifiers = *grabbedModifiers_;
    grabbedModifiers_.reset();
    const unsigned numLock = display_->numLockMask();
    Display* display = display_->handle();
    const Window root = display_->rootWindow();
    display_->trapErrors([&] {
        for (unsigned lock : {0u, static_cast<unsigned>(LockMask), numLock, LockMask | numLock})
            XUngrabKey(display, spaceKeycode_, modifiers | lock, root);
    });
}

// Queues the work, so actions run from the event loop and not in the middle of X event handling.
void GlobalHotKey::post(std::function<void()> work) {
    // The timer is this object's context: work posted before it went away never runs.
    QMetaObject::invokeMethod(&missedReleaseRecovery_, std::move(work), Qt::QueuedConnection);
}

void GlobalHotKey::handleEvent(const XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
        if (!grabbedModifiers_ || event.xkey.keycode != spaceKeycode_) return;
        if (event.type == KeyRelease) {
            // Whatever modifiers are still down: xdotool and people let go of them in any order.
            post([this] { handleReleased(); });
            return;
        }
        const unsigned relevant = ShiftMask | ControlMask | display_->altMask() | display_->superMask();
        // Lock bits are left out of the comparison: control+space with Caps Lock on arrives as
        // state 6 and still equals the grabbed 4.
        if ((event.xkey.state & relevant) != *grabbedModifiers_) return;
        post([this] { handlePressed(); });
        return;
    }
    if (event.type != display_->xkbEventBase() || !listening_) return;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    // All XKB events share one event type, so the kind has to be read from xkb_type.
    if (xkb.any.xkb_type != XkbStateNotify) return;
    if (!registeredShortcut_ || !isDoubleTap(*registeredShortcut_)) return;
    // The time is taken here and not in the posted work, so a delay in the queue does not change
    // the measured gap between taps.
    if (!doubleTap_.handleFlagsChanged(modifierFlags(xkb.state.mods), clock_.monotonicNow())) return;
    post([this] {
        if (haptics_) haptics_->perform(HapticPattern::levelChange);
        action_();
    });
}

void GlobalHotKey::handlePressed() {
    if (!isArmed_) return;  // a repeat while the keys are held
    // The flag and the timer are set before action_ runs, so an action that unregisters or changes
    // the shortcut has the last word on both. Without the timer, a lost release event would leave
    // the shortcut disarmed.
    isArmed_ = false;
    missedReleaseRecovery_.start();
    action_();
}

void GlobalHotKey::handleReleased() {
    missedReleaseRecovery_.stop();
    isArmed_ = true;
}

void GlobalHotKey::pollMissedRelease() {
    if (!display_) return;
    Display* display = display_->handle();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The key map holds one bit per keycode: keycode 65 is bit 1 of byte 8, as 65 / 8 = 8 and 65 %
    // 8 = 1.
    const bool spaceDown = (keys[spaceKeycode_ / 8] & (1 << (spaceKeycode_ % 8))) != 0;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const uint32_t required = carbonModifiers(registeredShortcut_) | registeredAdditionalModifiers_;
    // Arms again once space is up and at least one required modifier is too. With control+shift,
    // letting go of shift is enough; while both stay down the poll goes on. If no modifier is
    // required, space alone decides.
    if (spaceDown || modifiersStillHeld(modifierFlags(state.mods), required)) return;
    missedReleaseRecovery_.stop();
    isArmed_ = true;
}

}  // namespace orvane
