/*
 * Moves the main and Reduce keys to a new shortcut as a pair, then brings the Incognito key into
 * line. registeredShortcut_ records what the pair holds; when the Reduce key refuses, the previous
 * shortcut is taken again, and if that fails too, the keys are released and the record is cleared.
 */
#include "app/ShortcutRegistrar.h"

namespace orvane::app {

bool ShortcutRegistrar::registerShortcut(Shortcut shortcut) {
    if (!hotKey_ || !reduceHotKey_) return false;
    const std::optional<Shortcut> previous = registeredShortcut_;
    if (!hotKey_->registerShortcut(shortcut, 0)) return false;
    if (reduceHotKey_->registerShortcut(shortcut, shortcut_modifiers::shift)) {
        registeredShortcut_ = shortcut;
        // Reads registeredShortcut_, so it must follow the assignment.
        updateIncognitoHotKey(hooks_.retention());
        return true;
    }
    if (!previous) {
        hotKey_->unregister();
        reduceHotKey_->unregister();
        return false;
    }
    // Both keys are taken again, since the main key already holds the new shortcut.
    if (hotKey_->registerShortcut(*previous, 0) && reduceHotKey_->registerShortcut(*previous, shortcut_modifiers::shift))
        return false;
    hotKey_->unregister();
    reduceHotKey_->unregister();
    if (incognitoHotKey_) incognitoHotKey_->unregister();
    hooks_.setIncognitoHotKeyAvailable(false);
    registeredShortcut_.reset();
    return false;
}

void ShortcutRegistrar::updateIncognitoHotKey(OutboxJob::Retention retention) {
    if (!incognitoHotKey_) return;
    if (retention == OutboxJob::Retention::saved && registeredShortcut_) {
        const bool ok =
            incognitoHotKey_->registerShortcut(*registeredShortcut_, incognitoExtraModifier(*registeredShortcut_));
        if (!ok) incognitoHotKey_->unregister();
        hooks_.setIncognitoHotKeyAvailable(ok);
        return;
    }
    incognitoHotKey_->unregister();
    hooks_.setIncognitoHotKeyAvailable(false);
}

}  // namespace orvane::app
