#pragma once
// Keeps the three global shortcuts in step with the chosen shortcut and the Saved setting:
// the main key, the Reduce key (the shortcut plus Shift) and, while Saved is on, the Incognito
// key (the shortcut plus one more modifier). A shortcut that cannot be taken leaves the previous
// one working where that can be restored.

#include <cstdint>
#include <functional>
#include <optional>

#include "outbox/OutboxJob.h"
#include "platform/desktop/Shortcut.h"

namespace orvane::app {

// One global key as the registrar drives it (GlobalHotKey in the application).
class HotKeySlot {
public:
    virtual ~HotKeySlot() = default;
    virtual bool registerShortcut(Shortcut shortcut, uint32_t additionalModifiers) = 0;
    virtual void unregister() = 0;
};

class ShortcutRegistrar {
public:
    struct Hooks {
        std::function<OutboxJob::Retention()> retention;
        std::function<void(bool)> setIncognitoHotKeyAvailable;
    };

    // Any key may be absent (null): registration then fails as it would without that key.
    ShortcutRegistrar(HotKeySlot* hotKey, HotKeySlot* reduceHotKey, HotKeySlot* incognitoHotKey, Hooks hooks)
        : hotKey_(hotKey), reduceHotKey_(reduceHotKey), incognitoHotKey_(incognitoHotKey), hooks_(std::move(hooks)) {}

    // True when the main and Reduce keys now hold `shortcut`.
    bool registerShortcut(Shortcut shortcut);
    void updateIncognitoHotKey(OutboxJob::Retention retention);

    std::optional<Shortcut> registeredShortcut() const { return registeredShortcut_; }

private:
    HotKeySlot* hotKey_;
    HotKeySlot* reduceHotKey_;
    HotKeySlot* incognitoHotKey_;
    Hooks hooks_;
    std::optional<Shortcut> registeredShortcut_;
};

}  // namespace orvane::app
