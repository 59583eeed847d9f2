#pragma once
// Dates, durations and byte counts as the Activity rows write them, in the user's locale and
// time zone (or given ones, for tests).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"

namespace orvane {

class ActivityFormat {
public:
    // The user's locale and time zone.
    static ActivityFormat current();
    // A locale such as "en_US" and an IANA time zone.
    static ActivityFormat with(std::string_view locale, std::string_view zoneId);

    // The time alone, shortened: "3:41 PM".
    std::string shortTime(Date date) const;
    // Abbreviated date and shortened time: "Dec 13, 2026, 3:41 PM".
    std::string abbreviatedDateTime(Date date) const;
    // Month abbreviated, day, hour and minute: "Dec 13, 3:41 PM".
    std::string monthDayTime(Date date) const;
    // How long ago (or ahead) `date` is from `now`, in the largest whole unit: "5 min. ago",
    // "in 2 hr.", "now".
    std::string relative(Date date, Date now) const;
    // How long `relative(date, now)` keeps reading as it does: until its count or its unit
    // changes (a second while it counts seconds, up to a minute while it counts minutes, ...).
    static std::chrono::milliseconds relativeTextLifetime(Date date, Date now);

private:
    // ICU's formatters take long to make (the locale's data is read each time) and the rows of
    // every page rebuild use a few of them: each is made once per ActivityFormat and kept. A
    // copy starts without them, so copies never share one (they are not safe to share).
    struct Formatters;
    struct Kept {
        Kept();
        Kept(const Kept&);
        Kept(Kept&&) noexcept;
        Kept& operator=(const Kept&);
        Kept& operator=(Kept&&) noexcept;
        ~Kept();
        std::unique_ptr<Formatters> formatters;
    };

    ActivityFormat(std::string locale, std::string zoneId) : locale_(std::move(locale)), zoneId_(std::move(zoneId)) {}
    std::string pattern(Date date, std::string_view skeleton) const;
    Formatters& formatters() const;
    std::string locale_;
    std::string zoneId_;
    mutable Kept kept_;
};

// Minutes and seconds of a duration: rounded to whole seconds (halves away from zero), negative
// as 0: 59.5 → "1:00", 3605 → "60:05".
std::string durationText(double seconds);

// A byte count in decimal units as a file size reads: "Zero KB", "1 byte", "532 bytes",
// "12 KB", "1.5 MB", "2.35 GB".
std::string formatByteCount(int64_t bytes);

}  // namespace orvane
