/*
 * Converts dates to and from ISO-8601 text, epoch milliseconds and epoch seconds. Parsing checks
 * the fixed positions, then the field ranges, the zone and last the range of Date, and gives
 * nullopt at the first failure. Text and wholeSeconds floor while epochMilliseconds truncates, so
 * before 1970 they round in opposite directions.
 */
#include "common/Date.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

using namespace std::chrono;

std::string formatIso8601(Date date) {
    // Floor keeps the time of day non-negative before 1970: half a second before the epoch becomes
    // second -1 of day -1, written 1969-12-31T23:59:59Z.
    auto seconds = floor<std::chrono::seconds>(date);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day ymd{days};
    hh_mm_ss<std::chrono::seconds> time{seconds - days};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

namespace {

// Takes exactly `count` digits, so signs and spaces fail; `out` changes only on success.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::optional<Date> parseIso8601(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The length test must stay ahead of the direct text[...] reads, which have no bounds check;
    // digits() checks its own.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses a day the month lacks, such as 30 February. A leap second written as :60 is
    // refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::string_view zone = text.substr(19);
    int offsetMinutes = 0;
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
        int oh, om;
        bool colon = zone.size() == 6;
        if (!digits(zone, 1, 2, oh) || (colon && zone[3] != ':') || !digits(zone, colon ? 4 : 3, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        // Minutes ahead of UTC, subtracted below: "+02:00" gives 120, so 10:00 there becomes 08:00
        // UTC; "-0130" gives -90.
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    auto point = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
    // Date counts nanoseconds in 64 bits (about the years 1678 to 2262); a date outside
    // that range cannot be represented and is no valid date here.
    auto since = point.time_since_epoch();
    // Compared in seconds, with both bounds rounded inward, because the conversion to Date's finer
    // unit would overflow before a later check could see it.
    if (since < ceil<seconds>(Date::min().time_since_epoch()) || since > floor<seconds>(Date::max().time_since_epoch()))
        return std::nullopt;
    return time_point_cast<Date::duration>(point);
}

Date wholeSeconds(Date date) { return time_point_cast<Date::duration>(floor<seconds>(date)); }

int64_t epochMilliseconds(Date date) {
    return duration_cast<milliseconds>(date.time_since_epoch()).count();  // truncates toward zero
}

Date dateFromEpochMilliseconds(int64_t ms) { return Date{duration_cast<Date::duration>(milliseconds{ms})}; }

Date dateFromEpochMillisecondsClamped(int64_t ms) {
    // Division rounds the limit down, so multiplying it back cannot overflow; its negative fits as
    // well.
    constexpr int64_t limit = duration_cast<milliseconds>(Date::duration::max()).count();
    return dateFromEpochMilliseconds(std::clamp(ms, -limit, limit));
}

Date dateFromEpochSeconds(double s) { return Date{duration_cast<Date::duration>(duration<double>{s})}; }

double epochSeconds(Date date) { return duration<double>(date.time_since_epoch()).count(); }

}  // namespace orvane
