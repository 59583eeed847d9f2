#pragma once
// Everything the Activity page derives from the controller's published lists and its own
// state: filtered lists, their orders, visible prefixes, hidden counts and the conditions that
// pick the loading, empty, no-match or list state. Computed afresh for each derivation; only
// what the search knows of each finished entry's texts may be kept between derivations, in a
// search index the page's owner holds. Generic over the Saved history record, which needs `id`, `createdAtMs`,
// `raw`, `cleaned`, `versions` (each with `text`) and `latestText(kind)`.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "activity/ActivityCalendar.h"
#include "activity/ActivityList.h"
#include "activity/ActivityPageTypes.h"
#include "activity/ActivitySearchIndex.h"
#include "activity/ActivitySearchText.h"
#include "common/Date.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/presentation/ActivitySearch.h"

namespace orvane {

// The controller's published values the page reads. The finished lists and their stamps may be
// looks at the controller's own lists rather than copies.
template <class SavedItem>
struct ActivitySources {
    std::vector<OutboxJob> waitingJobs;
    ActivityList<DeliveredResult> recentResults;
    ActivityList<SavedItem> historyItems;
    // One stamp per entry of recentResults and historyItems (common/ListStamps.h), for the
    // search index; empty when the owner keeps none.
    ActivityList<uint64_t> recentResultStamps;
    ActivityList<uint64_t> historyItemStamps;
    std::optional<std::string> historyError;
    bool historyNeedsAuthorizationRepair = false;
    bool hasLoadedHistory = false;
    bool hasRecoveredOutbox = false;
    int64_t pendingDeletionCount = 0;
    OutboxJob::Retention retention = OutboxJob::Retention::notSaved;
};

// Which dates a range admits, fixed for one derivation: the day around now, or the earliest
// date of the last 7 or 30 calendar days.
class ActivityDateFilter {
public:
    ActivityDateFilter(ActivityDateRange range, Date now, const ActivityCalendar& calendar);
    bool admits(Date date) const;
    bool admitsAll() const { return range_ == ActivityDateRange::all; }

private:
    ActivityDateRange range_;
    std::optional<Date> from_;
    std::optional<Date> until_;  // exclusive; only for today
};

// Whether an entry matches the search. A result's texts are its current text, cleaned, raw and
// every version's text; the current text is always cleaned or one of the versions, so it is
// not searched twice.
bool jobMatches(const OutboxJob& job, const ActivitySearchMatcher& matcher);
bool resultMatches(const DeliveredResult& result, const ActivitySearchMatcher& matcher);
template <class SavedItem>
bool savedItemMatches(const SavedItem& item, const ActivitySearchMatcher& matcher) {
    if (matcher.empty()) return true;
    std::vector<std::string_view> versions;
    versions.reserve(item.versions.size());
    for (const auto& version : item.versions) versions.push_back(version.text);
    return matcher.matchesAll({item.cleaned, item.raw}, versions);
}

// A local result's date: delivery, else its last update. A Saved item's: its creation.
Date resultSortDate(const DeliveredResult& result);
template <class SavedItem>
Date savedItemSortDate(const SavedItem& item) {
    return dateFromEpochMillisecondsClamped(item.createdAtMs);
}

// Newest first; equal dates by the upper-case id text ascending, then as given; jobs that
// need action or were stopped before all others.
std::vector<OutboxJob> orderWaitingJobs(std::vector<OutboxJob> jobs);

// One finished row: a local result or a Saved item, pointing into the sources it came from.
template <class SavedItem>
class ActivityFinishedItem {
public:
    explicit ActivityFinishedItem(const DeliveredResult& result) : item_(&result) {}
    explicit ActivityFinishedItem(const SavedItem& item) : item_(&item) {}

    bool isLocal() const { return std::holds_alternative<const DeliveredResult*>(item_); }
    const DeliveredResult& local() const { return *std::get<const DeliveredResult*>(item_); }
    const SavedItem& remote() const { return *std::get<const SavedItem*>(item_); }
    Uuid id() const { return isLocal() ? local().job.id : remote().id; }
    Date sortDate() const { return isLocal() ? resultSortDate(local()) : savedItemSortDate(remote()); }

private:
    std::variant<const DeliveredResult*, const SavedItem*> item_;
};

// One derivation over the sources and the page state at `now`. References into `sources`;
// it must not outlive them. With an index, finished entries are searched through it (brought
// further in line with `sources` first; entries it has not reached are matched directly) with
// the same outcome as without; jobs, whose texts are a few
// short words, are always searched directly.
template <class SavedItem>
class ActivityPage {
public:
    using FinishedItem = ActivityFinishedItem<SavedItem>;

    ActivityPage(const ActivitySources<SavedItem>& sources, const ActivityPageState& state, Date now,
                 const ActivityCalendar& calendar, ActivitySearchIndex* index = nullptr)
        : sources_(sources), state_(state) {
        std::vector<std::string> terms = searchTokens(state.searchText);
        std::optional<ActivitySearchIndex::Search> indexed;
        if (index && !terms.empty())
            indexed.emplace(index->search(sources.recentResults.items(), sources.historyItems.items(), terms,
                                          {sources.recentResultStamps.items(), sources.historyItemStamps.items()}));
        const ActivitySearchMatcher matcher(std::move(terms));
        const ActivityDateFilter dates(state.dateRange, now, calendar);

        std::unordered_set<Uuid> localIDs;
        if (!sources.historyItems.empty()) {
            localIDs.reserve(sources.recentResults.size());
            for (const auto& result : sources.recentResults) localIDs.insert(result.job.id);
        }
        remoteOnly_.reserve(sources.historyItems.size());
        for (const auto& item : sources.historyItems)
            if (localIDs.empty() || !localIDs.contains(item.id)) remoteOnly_.push_back(&item);

        for (const auto& job : sources.waitingJobs)
            if ((dates.admitsAll() || dates.admits(job.createdAt)) && jobMatches(job, matcher))
                filteredJobs_.push_back(job);
        using Dated = std::pair<Date, FinishedItem>;
        std::vector<Dated> dated;
        // A record is read for its date only when the filter or the order needs it.
        for (size_t i = 0; i < sources.recentResults.size(); ++i) {
            const DeliveredResult& result = sources.recentResults[i];
            if (!dates.admitsAll() && !dates.admits(resultSortDate(result))) continue;
            const std::optional<bool> known = indexed ? indexed->local(i) : std::nullopt;
            if (known ? *known : resultMatches(result, matcher)) dated.emplace_back(resultSortDate(result), FinishedItem(result));
        }
        const size_t localCount = dated.size();
        for (const SavedItem* item : remoteOnly_) {
            if (!dates.admitsAll() && !dates.admits(savedItemSortDate(*item))) continue;
            const std::optional<bool> known =
                indexed ? indexed->saved(static_cast<size_t>(item - sources.historyItems.data())) : std::nullopt;
            if (known ? *known : savedItemMatches(*item, matcher)) dated.emplace_back(savedItemSortDate(*item), FinishedItem(*item));
        }
        // Newest first, stably. Both lists mostly come newest first already: then merging them,
        // local results first on equal dates, is that sort.
        const auto newer = [](const Dated& a, const Dated& b) { return a.first > b.first; };
        const auto split = dated.begin() + static_cast<ptrdiff_t>(localCount);
        if (std::is_sorted(dated.begin(), split, newer) && std::is_sorted(split, dated.end(), newer))
            std::inplace_merge(dated.begin(), split, dated.end(), newer);
        else
            std::stable_sort(dated.begin(), dated.end(), newer);
        finished_.reserve(dated.size());
        for (auto& [date, item] : dated) finished_.push_back(item);

        orderedWaitingJobs_ = orderWaitingJobs(filteredJobs_);
    }

    std::vector<SavedItem> remoteOnlyHistoryItems() const {
        std::vector<SavedItem> items;
        for (const SavedItem* item : remoteOnly_) items.push_back(*item);
        return items;
    }
    size_t remoteOnlyHistoryCount() const { return remoteOnly_.size(); }

    bool hasAnyActivity() const {
        return !sources_.waitingJobs.empty() || !sources_.recentResults.empty() || !remoteOnly_.empty();
    }
    bool hasLoadedActivity() const {
        return sources_.hasRecoveredOutbox &&
               (sources_.retention != OutboxJob::Retention::saved || sources_.hasLoadedHistory);
    }
    bool isActivityEmpty() const {
        return !hasAnyActivity() && (!sources_.historyError || sources_.pendingDeletionCount > 0 ||
                                     sources_.historyNeedsAuthorizationRepair);
    }
    ActivityEmptyMode emptyMode() const {
        return orvane::emptyMode({sources_.pendingDeletionCount, sources_.historyNeedsAuthorizationRepair,
                                  state_.activityMutation});
    }
    bool filtersActive() const { return orvane::filtersActive(state_.searchText, state_.dateRange); }
    std::string filterKey() const { return orvane::filterKey(state_.searchText, state_.dateRange); }

    const std::vector<OutboxJob>& filteredJobs() const { return filteredJobs_; }
    const std::vector<FinishedItem>& finishedItems() const { return finished_; }
    const std::vector<OutboxJob>& orderedWaitingJobs() const { return orderedWaitingJobs_; }

    std::vector<OutboxJob> visibleWaitingJobs() const {
        return {orderedWaitingJobs_.begin(), orderedWaitingJobs_.begin() + visibleCount(orderedWaitingJobs_.size(),
                                                                                     state_.waitingVisibleLimit)};
    }
    std::vector<FinishedItem> visibleFinishedItems() const {
        return {finished_.begin(), finished_.begin() + visibleCount(finished_.size(), state_.finishedVisibleLimit)};
    }
    int64_t hiddenWaitingCount() const {
        return static_cast<int64_t>(orderedWaitingJobs_.size()) -
               visibleCount(orderedWaitingJobs_.size(), state_.waitingVisibleLimit);
    }
    int64_t hiddenFinishedCount() const {
        return static_cast<int64_t>(finished_.size()) - visibleCount(finished_.size(), state_.finishedVisibleLimit);
    }

    // The limits a show-more leaves: 20 more, capped at the list's current length.
    int64_t limitAfterShowMoreWaiting() const {
        return showMore(orderedWaitingJobs_.size(), state_.waitingVisibleLimit);
    }
    int64_t limitAfterShowMoreFinished() const { return showMore(finished_.size(), state_.finishedVisibleLimit); }

    // Whether the loading card stands in for everything: nothing loaded and nothing local.
    bool showsLoading() const {
        return !hasLoadedActivity() && sources_.waitingJobs.empty() && sources_.recentResults.empty();
    }
    // Nothing matches the filters while there is activity and no Saved history failure.
    bool showsNoMatches() const {
        return finished_.empty() && filteredJobs_.empty() && !sources_.historyError && hasAnyActivity();
    }
    // The date picker appears from six entries on (unfiltered).
    bool showsDatePicker() const {
        return sources_.waitingJobs.size() + sources_.recentResults.size() + remoteOnly_.size() >= 6;
    }

private:
    static int64_t visibleCount(size_t count, int64_t limit) {
        return std::min(static_cast<int64_t>(count), std::max<int64_t>(0, limit));
    }
    static int64_t showMore(size_t count, int64_t limit) {
        return std::min(static_cast<int64_t>(count), std::max<int64_t>(0, limit + kShowMoreStep));
    }

    const ActivitySources<SavedItem>& sources_;
    const ActivityPageState& state_;
    std::vector<const SavedItem*> remoteOnly_;
    std::vector<OutboxJob> filteredJobs_;
    std::vector<FinishedItem> finished_;
    std::vector<OutboxJob> orderedWaitingJobs_;
};

// Which of the page's four states shows.
enum class ActivityPageContent { loading, empty, noMatches, list };

template <class SavedItem>
ActivityPageContent pageContent(const ActivityPage<SavedItem>& page) {
    if (page.showsLoading()) return ActivityPageContent::loading;
    if (page.isActivityEmpty()) return ActivityPageContent::empty;
    if (page.showsNoMatches()) return ActivityPageContent::noMatches;
    return ActivityPageContent::list;
}

}  // namespace orvane
