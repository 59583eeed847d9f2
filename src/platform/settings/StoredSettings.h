#pragma once
// The settings readers the controller calls while it is created.

#include <string>

#include "platform/settings/UserDefaults.h"

namespace orvane {

namespace settings_keys {
inline constexpr const char* saveHistory = "save-history";
inline constexpr const char* processingPrivacy = "processing-privacy";
inline constexpr const char* globalShortcut = "global-shortcut";
inline constexpr const char* pasteAtCursor = "paste-at-cursor";
inline constexpr const char* launchAtLoginChoice = "launch-at-login-choice-v1";
inline constexpr const char* processingDisclosure = "processing-disclosure-v1";
inline constexpr const char* preferWifiLargeUploads = "prefer-wifi-large-uploads";
// Where a settings file that could not be read was set aside, until the person has seen so.
inline constexpr const char* unreadableSettingsKeptAs = "unreadable-settings-kept-as";
}  // namespace settings_keys

// "processing-privacy" as a raw value of ProcessingPrivacy: "automatic" or "onDeviceOnly".
// Absent gives "automatic"; any other text is removed from the settings and gives
// "automatic". (The enumeration lives with the routing policy, above this layer; the caller
// parses the answer with its raw-value table, which always succeeds.)
std::string storedProcessingPrivacy(UserDefaults& defaults);

// "paste-at-cursor": its Boolean value when the key exists, true when it is absent.
bool storedPasteAtCursorEnabled(const UserDefaults& defaults);

}  // namespace orvane
