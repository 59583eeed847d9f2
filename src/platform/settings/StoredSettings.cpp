#include "platform/settings/StoredSettings.h"

namespace orvane {

std::string storedProcessingPrivacy(UserDefaults& defaults) {
    if (!defaults.hasValue(settings_keys::processingPrivacy)) return "automatic";
    const auto text = defaults.stringValue(settings_keys::processingPrivacy);
    if (text && (*text == "automatic" || *text == "onDeviceOnly")) return *text;
    // Unrecognised: removed, so the next start reads the default as well.
    defaults.remove(settings_keys::processingPrivacy);
    return "automatic";
}

bool storedPasteAtCursorEnabled(const UserDefaults& defaults) {
    return defaults.boolValue(settings_keys::pasteAtCursor).value_or(true);
}

}  // namespace orvane
