/*
 * Reads an in-memory map of typed values back, turning numbers and text into a bool where one is
 * asked for, but giving text only where text was stored.
 */
#include "support/platform_fakes/FakeSystemServices.h"

namespace orvane::testing {

std::optional<bool> InMemoryUserDefaults::boolValue(std::string_view key) const {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    if (auto* d = std::get_if<double>(&it->second)) return *d != 0;
    // Only the first character decides: "yes", "True" and "10" are true, "no", "01" and empty text
    // false.
    const auto& text = std::get<std::string>(it->second);
    const char first = text.empty() ? '\0' : text.front();
    return first == 'y' || first == 'Y' || first == 't' || first == 'T' || (first >= '1' && first <= '9');
}

std::optional<std::string> InMemoryUserDefaults::stringValue(std::string_view key) const {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

}  // namespace orvane::testing
