#pragma once
// The two settings places the controller can open for the user: the microphone (the desktop's
// sound settings) and accessibility. The raw values are kept as the controller publishes them.

#include <optional>
#include <string_view>

#include "common/RawValues.h"

namespace orvane {

enum class PrivacySettingsDestination { microphone, accessibility };

inline constexpr RawValues<PrivacySettingsDestination, 2> kPrivacySettingsDestinationRawValues{{{
    {PrivacySettingsDestination::microphone, "Privacy_Microphone"},
    {PrivacySettingsDestination::accessibility, "Privacy_Accessibility"},
}}};

inline std::optional<PrivacySettingsDestination> privacySettingsDestinationFromRawValue(std::string_view text) {
    return kPrivacySettingsDestinationRawValues.parse(text);
}

}  // namespace orvane
