/*
 * Turns dates, durations and byte counts into display text. Date and relative texts come from ICU
 * formatters built on first use for the object's locale and zone, then kept in kept_ by const
 * methods without a lock, so one object must not be used from two threads at once. Where ICU can't
 * supply a formatter, the text falls back to ISO 8601. relativeTextLifetime walks the same step
 * table as relative, so a caller can tell when that text needs renewing.
 */
#include "activity/ActivityFormat.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <iterator>
#include <map>
#include <memory>

#include "common/UnicodeText.h"

namespace orvane {

namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Trims a fixed number of decimals: "1.50" → "1.5", "2.00" → "2".
std::string decimals(double value, int places) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    std::string text(buffer);
    // Without a point the zeros are significant: 100 with no decimals must not become 1.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

ActivityFormat ActivityFormat::current() {
    std::string zone;
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    tz->getID(id);
    return {currentLocaleIdentifier(), utf8(id)};
}

ActivityFormat ActivityFormat::with(std::string_view locale, std::string_view zoneId) {
    return {std::string(locale), std::string(zoneId)};
}

// Null where ICU could not make one; that is not tried again.
struct ActivityFormat::Formatters {
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> dates;  // by skeleton
    // Two levels: an empty optional means not tried yet, a null pointer inside means ICU failed.
    std::optional<std::unique_ptr<icu::RelativeDateTimeFormatter>> relative;
};

ActivityFormat::Kept::Kept() = default;
// A copy starts empty and builds its own formatters when needed; a move takes them along.
ActivityFormat::Kept::Kept(const Kept&) {}
ActivityFormat::Kept::Kept(Kept&&) noexcept = default;
ActivityFormat::Kept& ActivityFormat::Kept::operator=(const Kept& other) {
    // Drops the old formatters, which were made for the locale and zone being replaced.
    if (this != &other) formatters.reset();
    return *this;
}
ActivityFormat::Kept& ActivityFormat::Kept::operator=(Kept&&) noexcept = default;
ActivityFormat::Kept::~Kept() = default;

ActivityFormat::Formatters& ActivityFormat::formatters() const {
    if (!kept_.formatters) kept_.formatters = std::make_unique<Formatters>();
    return *kept_.formatters;
}

std::string ActivityFormat::pattern(Date date, std::string_view skeleton) const {
    auto& dates = formatters().dates;
    auto found = dates.find(skeleton);
    if (found == dates.end()) {
        std::unique_ptr<icu::SimpleDateFormat> made;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(locale_.c_str());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status)) {
            const icu::UnicodeString best = generator->getBestPattern(utf16(skeleton), status);
            // ICU calls do nothing once status holds a failure, so the one test below covers both
            // steps.
            made = std::make_unique<icu::SimpleDateFormat>(best, locale, status);
            if (U_SUCCESS(status))
                made->adoptTimeZone(icu::TimeZone::createTimeZone(utf16(zoneId_)));
            else
                made.reset();
        }
        found = dates.emplace(std::string(skeleton), std::move(made)).first;
    }
    if (!found->second) return formatIso8601(date);
    icu::UnicodeString out;
    found->second->format(std::floor(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count()), out);
    return utf8(out);
}

// In these skeletons j stands for the locale's usual hour style, so 15:05 may read 3:05 PM; ICU
// also chooses the order of the fields.
std::string ActivityFormat::shortTime(Date date) const { return pattern(date, "jmm"); }
std::string ActivityFormat::abbreviatedDateTime(Date date) const { return pattern(date, "yMMMdjmm"); }
std::string ActivityFormat::monthDayTime(Date date) const { return pattern(date, "MMMdjmm"); }

namespace {

// The units of the relative text, largest first, with the seconds each one counts.
struct RelativeStep {
    double seconds;
    URelativeDateTimeUnit unit;
};
// Both users take the first step that fits, so the order must stay largest first. Years count 365
// days and months 30: 364 days gives 12 months.
constexpr RelativeStep kRelativeSteps[] = {{86400 * 365.0, UDAT_REL_UNIT_YEAR}, {86400 * 30.0, UDAT_REL_UNIT_MONTH},
                                           {86400 * 7.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                           {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
                                           {1.0, UDAT_REL_UNIT_SECOND}};

}  // namespace

std::chrono::milliseconds ActivityFormat::relativeTextLifetime(Date date, Date now) {
    const double seconds = std::chrono::duration<double>(date - now).count();
    const double magnitude = std::fabs(seconds);
    double left = 1 - magnitude;  // "now" lasts until a whole second lies between them
    // A date just ahead passes through now and out the other side: 0.25 s ahead stays "now" for
    // 0.25 + 1 = 1.25 s.
    if (seconds > 0 && magnitude < 1) left = magnitude + 1;
    if (magnitude >= 1) {
        for (size_t i = 0; i < std::size(kRelativeSteps); ++i) {
            const double step = kRelativeSteps[i].seconds;
            if (magnitude < step) continue;
            const double count = std::trunc(magnitude / step);
            if (seconds < 0) {
                // Going away: the next whole count, or the next larger unit when that comes first.
                double next = (count + 1) * step;
                // 360 days ago counts 12 months; the next count would come at 390 days, but the
                // year starts at 365, so 5 days are left.
                if (i > 0) next = std::min(next, kRelativeSteps[i - 1].seconds);
                left = next - magnitude;
            } else {
                left = magnitude - count * step;  // coming closer: until the count drops
            }
            break;
        }
    }
    // Rounding up avoids waking before the text changes; the 1 ms minimum covers a date exactly 60
    // s ahead, where nothing is left.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::min(left, 86400.0 * 365) * 1000))));
}

std::string ActivityFormat::relative(Date date, Date now) const {
    const double seconds = std::chrono::duration<double>(date - now).count();
    const double magnitude = std::fabs(seconds);
    auto& kept = formatters().relative;
    if (!kept) {
        UErrorCode made = U_ZERO_ERROR;
        kept = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(locale_.c_str()), nullptr, UDAT_STYLE_SHORT,
                                                                UDISPCTX_CAPITALIZATION_NONE, made);
        // Clears the inner pointer, not the optional; emptying the optional would make the next
        // call try again.
        if (U_FAILURE(made)) kept->reset();
    }
    if (!*kept) return formatIso8601(date);
    const icu::RelativeDateTimeFormatter& formatter = **kept;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    if (magnitude < 1) {
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, out, status);
    } else {
        for (const RelativeStep& step : kRelativeSteps) {
            if (magnitude < step.seconds) continue;
            // Truncates toward zero and keeps the sign, which tells ICU past from future: -90 s
            // gives -1 minute, where floor would give -2.
            const double count = std::trunc(seconds / step.seconds);
            formatter.formatNumeric(count, step.unit, out, status);
            break;
        }
    }
    return U_FAILURE(status) ? formatIso8601(date) : utf8(out);
}

// Minutes run on past an hour: 3661 s gives 61:01. Negative values and NaN give 0:00; 59.6 rounds
// up to 1:00.
std::string durationText(double seconds) {
    int64_t whole = 0;
    if (std::isfinite(seconds)) {
        const double rounded = std::round(seconds);
        // The limits are tested before the cast, since converting an out-of-range double is
        // undefined. As a double the int64_t maximum rounds up to 2^63, so equality must saturate
        // too.
        whole = rounded <= 0 ? 0
                : rounded >= static_cast<double>(std::numeric_limits<int64_t>::max())
                    ? std::numeric_limits<int64_t>::max()
                    : static_cast<int64_t>(rounded);
    } else if (seconds > 0) {
        whole = std::numeric_limits<int64_t>::max();
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return buffer;
}

std::string formatByteCount(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    // Taken as a double so that the lowest int64_t doesn't overflow; the integer negation below
    // runs just for values under 1000.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    std::string text;
    if (magnitude < 1000) {
        text = std::to_string(negative ? -bytes : bytes) + (magnitude == 1 ? " byte" : " bytes");
    } else if (magnitude < 1e6 - 500) {
        // From 999500 rounding would show 1000 KB, so that value goes on to the next unit and
        // reads 1 MB.
        text = decimals(std::round(magnitude / 1e3), 0) + " KB";
    } else if (magnitude < 1e9 - 5e7) {
        text = decimals(magnitude / 1e6, 1) + " MB";
    } else if (magnitude < 1e12) {
        text = decimals(magnitude / 1e9, 2) + " GB";
    } else {
        text = decimals(magnitude / 1e12, 2) + " TB";
    }
    return negative ? "-" + text : text;
}

}  // namespace orvane
