#pragma once
// The calendar the Activity date filter counts days in: Gregorian, in the user's time zone
// (or a named one, for tests), so "today" and "7 days ago" follow local midnights and
// daylight-saving changes rather than 24-hour steps.

#include <memory>
#include <optional>
#include <string_view>

#include "common/Date.h"

namespace orvane {

class ActivityCalendar {
public:
    // The user's current time zone.
    static ActivityCalendar current();
    // An IANA zone such as "Europe/Berlin"; an unknown name gives GMT, as ICU does.
    static ActivityCalendar inZone(std::string_view zoneId);

    ActivityCalendar(const ActivityCalendar&);
    ActivityCalendar& operator=(const ActivityCalendar&);
    ~ActivityCalendar();

    // The first instant of the calendar day that holds `date`, and of the day after it.
    std::optional<Date> startOfDay(Date date) const;
    std::optional<Date> startOfNextDay(Date date) const;
    // `date` moved by whole calendar days (same local time of day where it exists).
    std::optional<Date> addingDays(Date date, int days) const;
    bool isSameDay(Date a, Date b) const;

private:
    struct Zone;
    explicit ActivityCalendar(std::unique_ptr<Zone> zone);
    std::unique_ptr<Zone> zone_;
};

}  // namespace orvane
