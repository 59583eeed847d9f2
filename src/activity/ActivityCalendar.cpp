/*
 * Answers local-day questions by letting ICU do the calendar arithmetic. Each query builds a fresh
 * Gregorian calendar in the held zone, sets it to the date in whole milliseconds, changes its
 * fields and reads the time back. An ICU failure on the way comes out as an empty optional, and
 * isSameDay, built on the two day starts, turns that into false.
 */
#include "activity/ActivityCalendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <string>

namespace orvane {

struct ActivityCalendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;
};

namespace {

// Null means the calendar could not be made; a failing setTime shows in status alone, so callers
// test both.
std::unique_ptr<icu::GregorianCalendar> calendarAt(const icu::TimeZone& zone, Date date, UErrorCode& status) {
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, status);
    if (U_FAILURE(status)) return nullptr;
    // Floor keeps times before 1970 on the right day: half a millisecond before the epoch becomes
    // -1, still 31 December in UTC, where truncation would give 0, 1 January.
    const double ms = std::floor(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count());
    calendar->setTime(ms, status);
    return calendar;
}

// ICU works in whole milliseconds; keep whatever finer part `from` had.
Date shifted(Date from, double fromMs, double toMs) {
    return from + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double, std::milli>(toMs - fromMs));
}

double flooredMs(Date date) {
    return std::floor(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count());
}

std::optional<Date> midnightAfterAddingDays(const icu::TimeZone& zone, Date date, int days) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = calendarAt(zone, date, status);
    if (!calendar || U_FAILURE(status)) return std::nullopt;
    if (days != 0) calendar->add(UCAL_DATE, days, status);
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const double ms = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

ActivityCalendar::ActivityCalendar(std::unique_ptr<Zone> zone) : zone_(std::move(zone)) {}
// Clones the ICU zone, since each object owns its own. No move is declared, so a move copies too
// and leaves zone_ set in the source.
ActivityCalendar::ActivityCalendar(const ActivityCalendar& other)
    : zone_(std::make_unique<Zone>(Zone{std::unique_ptr<icu::TimeZone>(other.zone_->timeZone->clone())})) {}
ActivityCalendar& ActivityCalendar::operator=(const ActivityCalendar& other) {
    if (this != &other) zone_ = std::make_unique<Zone>(Zone{std::unique_ptr<icu::TimeZone>(other.zone_->timeZone->clone())});
    return *this;
}
// Defaulted here because Zone is incomplete in the header and unique_ptr needs the full type to
// delete it.
ActivityCalendar::~ActivityCalendar() = default;

ActivityCalendar ActivityCalendar::current() {
    return ActivityCalendar(std::make_unique<Zone>(Zone{std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())}));
}

ActivityCalendar ActivityCalendar::inZone(std::string_view zoneId) {
    const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size())));
    return ActivityCalendar(std::make_unique<Zone>(Zone{std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id))}));
}

std::optional<Date> ActivityCalendar::startOfDay(Date date) const { return midnightAfterAddingDays(*zone_->timeZone, date, 0); }

std::optional<Date> ActivityCalendar::startOfNextDay(Date date) const {
    return midnightAfterAddingDays(*zone_->timeZone, date, 1);
}

std::optional<Date> ActivityCalendar::addingDays(Date date, int days) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = calendarAt(*zone_->timeZone, date, status);
    if (!calendar || U_FAILURE(status)) return std::nullopt;
    // A calendar day can last 23 or 25 hours across a clock change; a negative count goes back.
    calendar->add(UCAL_DATE, days, status);
    const double ms = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return shifted(date, flooredMs(date), ms);
}

bool ActivityCalendar::isSameDay(Date a, Date b) const {
    // The range is half-open: midnight belongs to the day it starts.
    const auto start = startOfDay(b);
    const auto end = startOfNextDay(b);
    return start && end && a >= *start && a < *end;
}

}  // namespace orvane
