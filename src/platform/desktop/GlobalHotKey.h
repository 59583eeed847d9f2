#pragma once
// One global shortcut of the application on X11. A Space combination is a passive grab of the
// Space key on the root window, for every Caps/Num lock variant; it fires once per press, also
// under key auto-repeat, and re-arms at the release (or, should the release never come, when a
// 0.12 s poll sees Space up and one of the modifiers up). A double-tap is decided from XKB
// modifier-state events, which arrive whatever client has the focus or a grab; changes caused
// by our own XTest injection are ignored. The action runs on the main thread, in a later turn
// of the event loop than the X event.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/Clock.h"
#include "platform/desktop/DoubleTapDetector.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/Shortcut.h"

union _XEvent;

namespace orvane {

class X11Display;

class GlobalHotKey {
public:
    // `identifierID`: 1 main, 2 Reduce, 3 Incognito. Without a display every registration
    // fails. `clock` times double-taps; `haptics` (optional) gets the level change of a
    // double-tap.
    GlobalHotKey(uint32_t identifierID, std::function<void()> action, std::shared_ptr<X11Display> display,
                 Clock& clock = SystemClock::shared(), HapticFeedback* haptics = nullptr);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Fires for `shortcut` with the extra modifiers (shortcut_modifiers bits) added. True when
    // it is active afterwards. A Space combination another client holds is a conflict: false,
    // and what was registered before keeps working. A double-tap is true only while the
    // modifier-state listener runs.
    bool registerShortcut(Shortcut shortcut, uint32_t additionalModifiers);
    void unregister();

    uint32_t identifierID() const { return identifierID_; }
    std::optional<Shortcut> registeredShortcut() const { return registeredShortcut_; }
    uint32_t registeredAdditionalModifiers() const { return registeredAdditionalModifiers_; }
    bool isArmed() const { return isArmed_; }

private:
    void handleEvent(const _XEvent& event);
    void handlePressed();
    void handleReleased();
    void pollMissedRelease();
    bool grabSpace(unsigned serverModifiers);
    void ungrabSpace();
    unsigned serverModifiers(uint32_t mask) const;
    uint32_t modifierFlags(unsigned serverModifiers) const;
    void post(std::function<void()> work);

    uint32_t identifierID_;
    std::function<void()> action_;
    std::shared_ptr<X11Display> display_;
    Clock& clock_;
    HapticFeedback* haptics_;
    int listenerId_ = 0;

    unsigned spaceKeycode_ = 0;
    std::optional<unsigned> grabbedModifiers_;  // server modifier bits of the grab
    bool listening_ = false;
    bool isArmed_ = true;
    QTimer missedReleaseRecovery_;
    std::optional<Shortcut> registeredShortcut_;
    uint32_t registeredAdditionalModifiers_ = 0;
    DoubleTapDetector doubleTap_;
};

}  // namespace orvane
