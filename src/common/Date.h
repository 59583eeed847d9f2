#pragma once
// Dates are points on the system clock. Stored files and the wire carry ISO-8601 text in UTC
// with whole seconds and the suffix "Z"; epoch milliseconds are whole milliseconds truncated
// toward zero.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

using Date = std::chrono::system_clock::time_point;

// "2026-12-14T05:21:39Z"; fractions of a second are dropped (floor).
std::string formatIso8601(Date date);
// Accepts "YYYY-MM-DDTHH:MM:SSZ" and numeric offsets ("+02:00", "-0130"); no fractions.
std::optional<Date> parseIso8601(std::string_view text);

// The date floored to whole seconds, as a written and re-read date would be.
Date wholeSeconds(Date date);

int64_t epochMilliseconds(Date date);
Date dateFromEpochMilliseconds(int64_t milliseconds);
// For times read from elsewhere (the service's Saved times): one beyond a Date's range (about the
// years 1678 to 2262) stays at the range's end instead of overflowing.
Date dateFromEpochMillisecondsClamped(int64_t milliseconds);
Date dateFromEpochSeconds(double seconds);
double epochSeconds(Date date);

}  // namespace orvane
