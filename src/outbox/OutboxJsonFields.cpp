/*
 * Reads dates and UUIDs in two steps, first the string under the key and then its parse, and
 * reports text that does not parse as corrupted data under that key.
 */
#include "outbox/OutboxJsonFields.h"

#include <string>

namespace orvane::outbox_json {

namespace {

// Being noreturn, it lets both date readers end in this call without a return value.
[[noreturn]] void badDate(std::string_view key) {
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                          "Expected date string to be ISO8601-formatted.");
}

}  // namespace

Date requireDate(const Json& object, std::string_view key) {
    if (auto date = parseIso8601(json::requireString(object, key))) return *date;
    badDate(key);
}

std::optional<Date> optionalDate(const Json& object, std::string_view key) {
    auto text = json::optionalString(object, key);
    // Only absence gives nullopt; text such as "soon" throws, so a damaged date is not mistaken
    // for none.
    if (!text) return std::nullopt;
    if (auto date = parseIso8601(*text)) return *date;
    badDate(key);
}

Uuid requireUuid(const Json& object, std::string_view key) {
    if (auto id = Uuid::parse(json::requireString(object, key))) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                          "Attempted to decode UUID from invalid UUID string.");
}

}  // namespace orvane::outbox_json
