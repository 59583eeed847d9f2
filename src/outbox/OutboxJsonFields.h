#pragma once
// Readers of the value kinds the outbox's stored records share (dates, UUIDs), and the
// parser every stored record goes through. Internal to the outbox.

#include <optional>
#include <string_view>

#include "common/Date.h"
#include "common/Json.h"
#include "common/Uuid.h"

namespace orvane::outbox_json {

// ISO-8601 text; anything else is a dataCorrupted JsonDecodeError for the key.
Date requireDate(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);
// UUID text in either case.
Uuid requireUuid(const Json& object, std::string_view key);

// parseJson, with a number beyond the double range (which the parser reports apart from
// malformed text) failing as corrupted data too.
Json parseStored(std::string_view text);

}  // namespace orvane::outbox_json
