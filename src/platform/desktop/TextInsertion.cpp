/*
 * Chooses between an application's name and a fixed phrase; trimming serves only the blank test,
 * so a name that is kept stays untrimmed.
 */
#include "platform/desktop/TextInsertion.h"

#include "common/UnicodeText.h"

namespace orvane {

std::string deliveryTargetDisplayName(const std::optional<std::string>& applicationName) {
    static const std::string kFallback = "the app you were typing in";
    if (!applicationName) return kFallback;
    if (trimWhitespaceAndNewlines(*applicationName).empty()) return kFallback;
    if (*applicationName == "orvane") return kFallback;
    return *applicationName;
}

}  // namespace orvane
