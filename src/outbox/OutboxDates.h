#pragma once
// Date arithmetic on stored dates. A record may hold a date so late that adding a period
// leaves the range of a Date; the result then stays at the latest Date instead of wrapping
// into the past (which would make a far-future job due at once).

#include <chrono>

#include "common/Date.h"

namespace orvane {

// `date` + `period` (period not negative), at most Date::max().
inline Date addingClamped(Date date, std::chrono::seconds period) {
    const auto step = std::chrono::duration_cast<Date::duration>(period);
    if (date > Date::max() - step) return Date::max();
    return date + step;
}

}  // namespace orvane
