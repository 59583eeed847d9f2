/*
 * Holds the parts of the page's derivation that do not depend on the Saved item type: the date
 * window, the search on jobs and results, and the order of waiting jobs. ActivityPage builds one
 * filter, tests entries against it and the matcher, then hands the jobs that passed to
 * orderWaitingJobs.
 */
#include "activity/ActivityPage.h"

#include "outbox/presentation/OutboxActivityPresentation.h"

namespace orvane {

// The bounds are worked out once from `now`, so entries tested later in the same derivation meet
// the same window.
ActivityDateFilter::ActivityDateFilter(ActivityDateRange range, Date now, const ActivityCalendar& calendar)
    : range_(range) {
    switch (range) {
        case ActivityDateRange::all: break;
        case ActivityDateRange::today:
            from_ = calendar.startOfDay(now);
            until_ = calendar.startOfNextDay(now);
            break;
        // No upper bound is set here, so a date later than `now` still passes.
        case ActivityDateRange::last7Days: from_ = calendar.addingDays(now, -7); break;
        case ActivityDateRange::last30Days: from_ = calendar.addingDays(now, -30); break;
    }
}

bool ActivityDateFilter::admits(Date date) const {
    switch (range_) {
        case ActivityDateRange::all: return true;
        // Half-open: an entry dated exactly at the next day's start is not today's. A missing
        // bound admits nothing.
        case ActivityDateRange::today: return from_ && until_ && date >= *from_ && date < *until_;
        case ActivityDateRange::last7Days:
        case ActivityDateRange::last30Days: return from_ && date >= *from_;
    }
    return false;
}

bool jobMatches(const OutboxJob& job, const ActivitySearchMatcher& matcher) {
    if (matcher.empty()) return true;
    // Built only after the empty check, so an unfiltered page makes no card per job here.
    const OutboxActivityPresentation card = detailPresentation(job, kActivityAudioPlace);
    return matcher.matches({card.title, card.supportingCopy, kOutboxJobStateRawValues.raw(job.state),
                            kOutboxJobRetentionRawValues.raw(job.retention),
                            job.requestedOutput == OutboxJob::RequestedOutput::reduce ? "reduce" : "clean"});
}

bool resultMatches(const DeliveredResult& result, const ActivitySearchMatcher& matcher) {
    if (matcher.empty()) return true;
    // Views into the result's own strings, used only during this call.
    std::vector<std::string_view> versions;
    versions.reserve(result.versions.size());
    for (const auto& version : result.versions) versions.push_back(version.text);
    return matcher.matchesAll({result.cleaned, result.raw}, versions);
}

Date resultSortDate(const DeliveredResult& result) { return result.job.deliveredAt.value_or(result.job.updatedAt); }

std::vector<OutboxJob> orderWaitingJobs(std::vector<OutboxJob> jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const OutboxJob& a, const OutboxJob& b) {
        if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
        // Upper-case hexadecimal text sorts as the bytes do.
        return a.id < b.id;
    });
    // Must follow the sort and be stable, so both groups stay newest first: queued 9:00, canceled
    // 8:00, actionRequired 7:00 becomes 8:00, 7:00, 9:00.
    std::stable_partition(jobs.begin(), jobs.end(), [](const OutboxJob& job) {
        return job.state == OutboxJob::State::actionRequired || job.state == OutboxJob::State::canceled;
    });
    return jobs;
}

}  // namespace orvane
