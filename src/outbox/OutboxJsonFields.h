#pragma once
// Readers of the value kinds the outbox's stored records share (dates, UUIDs). Internal to
// the outbox.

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

}  // namespace orvane::outbox_json
