/*
 * Pins down what the activity page lists, in what order and how much of it, and how its search
 * folds and finds text. The page tests put jobs, local results and saved items into a Sources, set
 * search, date range or limits in an ActivityPageState, and build a Page from both with a fixed
 * "now" and time zone. They then compare ids, counts or states with written-out values. Where
 * sources or state change midway, a new Page is built to see the effect. The last two tests use no
 * page: they hold the search's own folding and finding routines against simpler ones.
 */
#include "activity/ActivityPage.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "activity/ActivityTestSupport.h"
#include "common/UnicodeText.h"

namespace orvane {
namespace {

using namespace activity_test;
using State = OutboxJob::State;
using Page = ActivityPage<SavedItem>;
using Sources = ActivitySources<SavedItem>;

// Keeps order and duplicates, so a comparison of ids fails on a wrong order or a repeated entry as
// well as on a missing one.
std::vector<Uuid> ids(const std::vector<OutboxJob>& jobs) {
    std::vector<Uuid> out;
    for (const auto& j : jobs) out.push_back(j.id);
    return out;
}

// A finished item stands for either a local result or a saved item, so the id is asked for through
// id() in both cases.
std::vector<Uuid> ids(const std::vector<Page::FinishedItem>& items) {
    std::vector<Uuid> out;
    for (const auto& i : items) out.push_back(i.id());
    return out;
}

// New York, where 8 March 2026 has 23 hours and 1 November 2026 has 25.
struct DateCase {
    // Becomes the last part of the test's name, so within one table it must be unique and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    ActivityDateRange range;
    // Both instants are written in UTC, while the day they belong to is decided in New York:
    // 03:30Z on 9 March is still 23:30 on 8 March there.
    const char* now;
    const char* entry;
    bool passes;
};

class ActivityDateFilterTest : public testing::TestWithParam<DateCase> {};

TEST_P(ActivityDateFilterTest, CountsCalendarDaysInTheUsersZone) {
    const auto& c = GetParam();
    // The zone is passed in, so the result does not depend on the machine's own. A plain 24-hour
    // window would fail this table: on the 25-hour day the entry is 24 hours 20 minutes older than
    // "now" and still belongs to today.
    const ActivityDateFilter filter(c.range, at(c.now), ActivityCalendar::inZone("America/New_York"));
    EXPECT_EQ(filter.admits(at(c.entry)), c.passes);
}

// The threshold itself is admitted and one second earlier is not. "Today" also ends at the next
// midnight, while the 7-day range has no upper end and lets a future entry through.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityDateFilterTest,
    testing::Values(
        // Spring forward: the day runs from 00:00 EST (05:00Z) to 00:00 EDT (04:00Z next day).
        DateCase{"TodayFiveMinutesPastMidnight", ActivityDateRange::today, "2026-03-09T03:30:00Z", "2026-03-08T05:05:00Z", true},
        DateCase{"TodayYesterdayAt2355", ActivityDateRange::today, "2026-03-09T03:30:00Z", "2026-03-08T04:55:00Z", false},
        DateCase{"TodayLastSecondOfShortDay", ActivityDateRange::today, "2026-03-09T03:30:00Z", "2026-03-09T03:59:59Z", true},
        DateCase{"TodayNextDayWithinTwentyFourHours", ActivityDateRange::today, "2026-03-09T03:30:00Z", "2026-03-09T04:30:00Z", false},
        // Fall back: 00:10 EDT on a 25-hour day is still today at 23:30 EST.
        DateCase{"TodayLongDayEarlyEntry", ActivityDateRange::today, "2026-11-02T04:30:00Z", "2026-11-01T04:10:00Z", true},
        // Seven calendar days before 12:00 EDT on 10 March is 12:00 EST on 3 March (17:00Z).
        DateCase{"Last7DaysAtThreshold", ActivityDateRange::last7Days, "2026-03-10T16:00:00Z", "2026-03-03T17:00:00Z", true},
        DateCase{"Last7DaysSecondBefore", ActivityDateRange::last7Days, "2026-03-10T16:00:00Z", "2026-03-03T16:59:59Z", false},
        DateCase{"Last7DaysFuture", ActivityDateRange::last7Days, "2026-03-10T16:00:00Z", "2027-01-01T00:00:00Z", true},
        DateCase{"Last30DaysInside", ActivityDateRange::last30Days, "2026-03-10T16:00:00Z", "2026-02-08T17:00:00Z", true},
        DateCase{"Last30DaysOutside", ActivityDateRange::last30Days, "2026-03-10T16:00:00Z", "2026-02-08T16:59:59Z", false},
        DateCase{"AllAdmitsAncient", ActivityDateRange::all, "2026-03-10T16:00:00Z", "1990-01-01T00:00:00Z", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case is one search run against the same single entry, so the outcome is simply found or not
// found.
struct SearchCase {
    const char* name;
    const char* search;
    bool finds;
};

class ActivityResultSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(ActivityResultSearchTest, MatchesEveryTermAnywhereInTheEntry) {
    Sources sources;
    // The words sit in two separate texts on purpose: "hello world" needs one term from each,
    // while "caféthe" would match only if the texts were glued together without a break.
    sources.recentResults.push_back(result(1, at("2026-05-01T10:00:00Z"), "hello Café", "the world"));
    ActivityPageState state;
    state.searchText = GetParam().search;
    const Page page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC"));
    // A search of spaces alone gives no terms, so nothing can fail to match and the entry stays
    // listed.
    EXPECT_EQ(page.finishedItems().size(), GetParam().finds ? 1u : 0u);
}

// Folding works on both sides: capitals, accents and full-width letters in the search match plain
// ones in the text, and a plain "cafe" matches the accented word. Terms split at spaces and match
// as substrings, so "wor" finds "world", but one missing term rejects the entry.
INSTANTIATE_TEST_SUITE_P(Table, ActivityResultSearchTest,
                         testing::Values(SearchCase{"UpperCaseWithAccent", "CAFÉ", true},
                                         SearchCase{"PlainFindsAccented", "cafe", true},
                                         SearchCase{"FullWidth", "ｈｅｌｌｏ", true},
                                         SearchCase{"TermsFromDifferentTexts", "hello world", true},
                                         SearchCase{"Substring", "hello wor", true},
                                         SearchCase{"OneTermMissing", "hello moon", false},
                                         SearchCase{"NoTermSpansTwoTexts", "caféthe", false},
                                         SearchCase{"OnlySpaces", "   ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both entries share the main text "clean", so a hit can come only from a version's text. Each
// search must find its own entry and leave the other out.
TEST(ActivityPageTest, SearchReadsLaterVersionsAndTheCorrectionFirst) {
    Sources sources;
    auto r = result(1, at("2026-05-01T10:00:00Z"), "clean");
    r.versions.push_back({OutboxTextVersion{}, "a shorter zebra"});
    sources.recentResults.push_back(r);
    SavedItem item = saved(2, at("2026-05-01T09:00:00Z"), "clean");
    // Saved items carry their versions in the same shape as local results, here with another kind,
    // and are searched in the same way.
    item.versions.push_back({OutboxTextVersion::Kind::reduced, "giraffe"});
    sources.historyItems.push_back(item);
    ActivityPageState state;
    state.searchText = "zebra";
    EXPECT_EQ(ids(Page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC")).finishedItems()),
              std::vector<Uuid>{uuid(1)});
    state.searchText = "GIRAFFE";
    EXPECT_EQ(ids(Page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC")).finishedItems()),
              std::vector<Uuid>{uuid(2)});
}

// Jobs have no transcript in this test, so they are found by words for their state, retention and
// requested output.
TEST(ActivityPageTest, JobsAreFoundByStatusTextAndRawNames) {
    Sources sources;
    auto savedJob = job(1, State::waitingForNetwork, at("2026-05-01T10:00:00Z"));
    savedJob.retention = OutboxJob::Retention::saved;
    // Retention stays as the helper sets it. The search for "saved" below must find this job too.
    auto notSavedJob = job(2, State::waitingForModel, at("2026-05-01T10:00:00Z"));
    auto reduceJob = job(3, State::uploading, at("2026-05-01T10:00:00Z"));
    reduceJob.retention = OutboxJob::Retention::incognito;
    reduceJob.requestedOutput = OutboxJob::RequestedOutput::reduce;
    sources.waitingJobs = {savedJob, notSavedJob, reduceJob};
    // Builds a new page for each search. Only the search text is set, so the date range and the
    // limits keep their defaults.
    const auto found = [&](const char* search) {
        ActivityPageState state;
        state.searchText = search;
        auto list = ids(Page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC")).filteredJobs());
        // Takes the list order out of the comparison, since the order of jobs has a test of its
        // own.
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(found("saved"), (std::vector<Uuid>{uuid(1), uuid(2)}));
    // Matches inside waitingForNetwork and waitingForModel whatever the case, while the uploading
    // job stays out.
    EXPECT_EQ(found("WAITING"), (std::vector<Uuid>{uuid(1), uuid(2)}));
    EXPECT_EQ(found("reduce"), std::vector<Uuid>{uuid(3)});
    // The two terms come from different properties of the job, its retention and its state. Both
    // have to match.
    EXPECT_EQ(found("incognito uploading"), std::vector<Uuid>{uuid(3)});
}

// A local result and a saved item with the same id are one entry. The local one is shown while it
// exists, and the saved one must take its place afterwards so that the entry does not vanish.
TEST(ActivityPageTest, SavedItemOfALocalResultIsListedOnceAndReturnsWhenTheLocalCopyGoes) {
    Sources sources;
    sources.recentResults.push_back(result(1, at("2026-05-01T10:00:00Z"), "local"));
    // Item 1 is saved at 09:00, between the local copy's 10:00 and item 2's 08:00, so it stays
    // ahead of item 2 whichever copy is shown.
    sources.historyItems = {saved(1, at("2026-05-01T09:00:00Z"), "remote"), saved(2, at("2026-05-01T08:00:00Z"), "other")};
    const ActivityPageState state;
    const auto now = at("2026-05-02T00:00:00Z");
    const Page page(sources, state, now, ActivityCalendar::inZone("UTC"));
    EXPECT_EQ(ids(page.finishedItems()), (std::vector<Uuid>{uuid(1), uuid(2)}));
    EXPECT_TRUE(page.finishedItems()[0].isLocal());
    // The saved twin of the local result is left out, not only hidden from the merged list.
    EXPECT_EQ(page.remoteOnlyHistoryItems(), std::vector<SavedItem>{sources.historyItems[1]});

    sources.recentResults.clear();
    EXPECT_EQ(ids(Page(sources, state, now, ActivityCalendar::inZone("UTC")).finishedItems()),
              (std::vector<Uuid>{uuid(1), uuid(2)}));
    // The ids are the same as before the removal, so only isLocal() shows that the entry now comes
    // from the saved copy.
    EXPECT_FALSE(Page(sources, state, now, ActivityCalendar::inZone("UTC")).finishedItems()[0].isLocal());
}

TEST(ActivityPageTest, FinishedItemsNewestFirstWithLocalBeforeSavedOnEqualDates) {
    Sources sources;
    auto undelivered = result(3, at("2026-05-01T12:00:00Z"), "x");
    // Without a delivery date the 12:00 given above no longer counts, and the result moves from
    // the top of the list to the bottom.
    undelivered.job.deliveredAt.reset();
    undelivered.job.updatedAt = at("2026-05-01T07:00:00Z");  // dated by its last update
    sources.recentResults = {result(1, at("2026-05-01T10:00:00Z"), "a"), undelivered,
                             result(2, at("2026-05-01T11:00:00Z"), "b")};
    // Both have the same date as local result 1, and 5 stands before 4 on purpose. On a tie local
    // results come first and saved items keep their given order, so sorting by id would fail here.
    sources.historyItems = {saved(5, at("2026-05-01T10:00:00Z"), "c"), saved(4, at("2026-05-01T10:00:00Z"), "d")};
    const ActivityPageState state;
    const Page page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC"));
    EXPECT_EQ(ids(page.finishedItems()), (std::vector<Uuid>{uuid(2), uuid(1), uuid(5), uuid(4), uuid(3)}));
}

// Saved times come from the service; one beyond a Date's range sorts at that end of the list
// (read as the export reads it) instead of overflowing.
TEST(ActivityPageTest, SavedTimesBeyondTheDateRangeSortAtTheirEnd) {
    using std::chrono::milliseconds;
    // The largest whole number of milliseconds that a Date can hold. Date's ticks must be finer
    // than a millisecond, or limit + 1 below would itself overflow.
    const int64_t limit = std::chrono::duration_cast<milliseconds>(Date::duration::max()).count();
    // Times outside the range are pulled to plus or minus limit, so both -limit - 1 and the
    // smallest int64_t become -limit. A time exactly at the limit is unchanged.
    const struct {
        int id;
        int64_t createdAtMs;
        Date sortDate;
    } cases[] = {
        {1, std::numeric_limits<int64_t>::min(), Date{-milliseconds{limit}}},
        {2, -limit - 1, Date{-milliseconds{limit}}},
        {3, epochMilliseconds(at("2026-05-01T10:00:00Z")), at("2026-05-01T10:00:00Z")},
        {4, limit + 1, Date{milliseconds{limit}}},
        {5, std::numeric_limits<int64_t>::max(), Date{milliseconds{limit}}},
        {6, limit, Date{milliseconds{limit}}},
    };
    Sources sources;
    for (const auto& c : cases) {
        // The helper takes a Date, which cannot express the values under test, so the raw
        // milliseconds are written over it afterwards.
        SavedItem item = saved(c.id, Date{}, "text");
        item.createdAtMs = c.createdAtMs;
        EXPECT_EQ(savedItemSortDate(item), c.sortDate) << c.id;
        sources.historyItems.push_back(item);
    }
    // The second range shows that clamped times also pass through the date filter correctly: the
    // far past drops out, and the far future stays because this range has no upper end.
    for (const ActivityDateRange range : {ActivityDateRange::all, ActivityDateRange::last7Days}) {
        ActivityPageState state;
        state.dateRange = range;
        const Page page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC"));
        // Items 4, 5 and 6 share the top date and items 1 and 2 the bottom one, so within each
        // group the given order remains.
        const std::vector<Uuid> expected = range == ActivityDateRange::all
                                               ? std::vector<Uuid>{uuid(4), uuid(5), uuid(6), uuid(3), uuid(1), uuid(2)}
                                               : std::vector<Uuid>{uuid(4), uuid(5), uuid(6), uuid(3)};
        EXPECT_EQ(ids(page.finishedItems()), expected);
    }
}

TEST(ActivityPageTest, WaitingJobsStoppedFirstThenNewestThenByIdText) {
    Sources sources;
    // The two 11:00 jobs are given with 0x30 before 0x2f, so keeping the input order on a tie
    // would not pass. The stopped jobs 9 and 8 are the oldest and come last in the input.
    sources.waitingJobs = {job(1, State::uploading, at("2026-05-01T10:00:00Z")),
                           job(0x30, State::waitingForNetwork, at("2026-05-01T11:00:00Z")),
                           job(0x2f, State::waitingForNetwork, at("2026-05-01T11:00:00Z")),
                           job(9, State::canceled, at("2026-04-24T10:00:00Z")),
                           job(8, State::actionRequired, at("2026-04-25T10:00:00Z"))};
    const ActivityPageState state;
    const Page page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC"));
    // Jobs 8 and 9 lead although they are a week old, because canceled and actionRequired count as
    // stopped; between them the newer comes first. The tie at 11:00 then goes to 0x2f.
    EXPECT_EQ(ids(page.orderedWaitingJobs()), (std::vector<Uuid>{uuid(8), uuid(9), uuid(0x2f), uuid(0x30), uuid(1)}));
    EXPECT_EQ(ids(page.filteredJobs()), ids(sources.waitingJobs));  // the controller's order
}

// Follows the limit for waiting jobs through growth, a longer list and a negative value. The page
// only proposes the next limit; the caller has to store it in the state.
TEST(ActivityPageTest, VisiblePrefixesGrowByTwentyAndCapAtTheList) {
    Sources sources;
    for (int i = 0; i < 25; ++i) sources.waitingJobs.push_back(job(i + 1, State::uploading, at("2026-05-01T10:00:00Z")));
    ActivityPageState state;
    const auto now = at("2026-05-02T00:00:00Z");
    const auto calendar = ActivityCalendar::inZone("UTC");
    {
        const Page page(sources, state, now, calendar);
        EXPECT_EQ(page.visibleWaitingJobs().size(), 8u);
        EXPECT_EQ(page.hiddenWaitingCount(), 17);
        // 8 + 20 would be 28, but the list has 25 jobs, so 25 is stored.
        state.waitingVisibleLimit = page.limitAfterShowMoreWaiting();
    }
    EXPECT_EQ(state.waitingVisibleLimit, 25);
    EXPECT_EQ(Page(sources, state, now, calendar).hiddenWaitingCount(), 0);
    sources.waitingJobs.push_back(job(40, State::uploading, at("2026-05-01T10:00:00Z")));
    sources.waitingJobs.push_back(job(41, State::uploading, at("2026-05-01T10:00:00Z")));
    // The stored limit is a plain number and does not stretch with the list: with 27 jobs and a
    // limit of 25, two are hidden again.
    EXPECT_EQ(Page(sources, state, now, calendar).hiddenWaitingCount(), 2);

    state.waitingVisibleLimit = -3;  // a negative limit shows nothing
    EXPECT_TRUE(Page(sources, state, now, calendar).visibleWaitingJobs().empty());
    EXPECT_EQ(Page(sources, state, now, calendar).hiddenWaitingCount(), 27);
    // The step is added to the negative limit as it is: -3 + 20 = 17. Raising it to zero first
    // would give 20.
    EXPECT_EQ(Page(sources, state, now, calendar).limitAfterShowMoreWaiting(), 17);
}

TEST(ActivityPageTest, FinishedLimitStartsAtTwenty) {
    Sources sources;
    for (int i = 0; i < 30; ++i) sources.recentResults.push_back(result(i + 1, at("2026-05-01T10:00:00Z"), "t"));
    ActivityPageState state;
    const Page page(sources, state, at("2026-05-02T00:00:00Z"), ActivityCalendar::inZone("UTC"));
    EXPECT_EQ(page.visibleFinishedItems().size(), 20u);
    EXPECT_EQ(page.hiddenFinishedCount(), 10);
    // 20 + 20 is cut to the 30 results there are.
    EXPECT_EQ(page.limitAfterShowMoreFinished(), 30);
}

struct KeyCase {
    const char* search;
    ActivityDateRange range;
    // The folded terms joined by the byte 0x1f, then a bar and the name of the range. Searches
    // that mean the same get the same key.
    const char* key;
    bool active;
};

// A key that differs only by case, accents or extra spaces would count as a new filter. "hello"
// and "  HELLO " must therefore both give "hello|all", and spaces alone must not count as a
// filter.
TEST(ActivityPageTest, FilterKeyFollowsTheFoldedTermsAndTheRange) {
    // In "hello\x1fworld" the escape ends at the w only because w is no hex digit. A second word
    // starting with a to f or a digit would be swallowed by it.
    const KeyCase cases[] = {
        {"", ActivityDateRange::all, "|all", false},
        {"   ", ActivityDateRange::all, "|all", false},
        {"hello", ActivityDateRange::all, "hello|all", true},
        {"  HELLO ", ActivityDateRange::all, "hello|all", true},
        {"Héllo   Wörld", ActivityDateRange::today, "hello\x1fworld|today", true},
        {"", ActivityDateRange::last7Days, "|last7Days", true},
        {"", ActivityDateRange::last30Days, "|last30Days", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filterKey(c.search, c.range), c.key) << c.search;
        EXPECT_EQ(filtersActive(c.search, c.range), c.active) << c.search;
    }
}

TEST(ActivityPageTest, ResettingLimitsLeavesSelection) {
    ActivityPageState state;
    state.waitingVisibleLimit = 28;
    state.finishedVisibleLimit = 40;
    state.isSelectingActivity = true;
    state.selectedActivityIDs = {uuid(1)};
    // Besides setting the limits back to 8 and 20, this ends selection mode and empties the
    // selected ids.
    state.resetVisibleLimits();
    EXPECT_EQ(state.waitingVisibleLimit, 8);
    EXPECT_EQ(state.finishedVisibleLimit, 20);
    EXPECT_FALSE(state.isSelectingActivity);
    EXPECT_TRUE(state.selectedActivityIDs.empty());
    state.searchText = "x";
    state.dateRange = ActivityDateRange::today;
    // Both filters go back to their start values together, the search to empty and the range to
    // all.
    state.clearFilters();
    EXPECT_EQ(state.searchText, "");
    EXPECT_EQ(state.dateRange, ActivityDateRange::all);
}

// The table fixes which condition wins. Pending deletions together with a needed repair give
// syncWaiting; either pending deletions or a running delete give cleanup; then comes repairAccess,
// and clear is what remains.
TEST(ActivityPageTest, EmptyModeTable) {
    struct Case {
        int64_t pending;
        bool repair;
        std::optional<ActivityMutation> mutation;
        ActivityEmptyMode mode;
    };
    // A running delete counts even with zero recordings, a retry changes nothing, and a negative
    // pending count is treated as none.
    const Case cases[] = {
        {2, true, std::nullopt, ActivityEmptyMode::syncWaiting},
        {1, true, ActivityMutation::deleting(3), ActivityEmptyMode::syncWaiting},
        {2, false, std::nullopt, ActivityEmptyMode::cleanup},
        {0, false, ActivityMutation::deleting(0), ActivityEmptyMode::cleanup},
        {0, true, ActivityMutation::deleting(2), ActivityEmptyMode::cleanup},
        {0, true, ActivityMutation::retrying(2), ActivityEmptyMode::repairAccess},
        {0, false, ActivityMutation::retrying(2), ActivityEmptyMode::clear},
        {-1, true, std::nullopt, ActivityEmptyMode::repairAccess},
        {0, false, std::nullopt, ActivityEmptyMode::clear},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emptyMode({c.pending, c.repair, c.mutation}), c.mode) << c.pending << " " << c.repair;
}

// Only a count of 1 takes the singular, so zero reads "0 recordings". The ellipsis is one
// character, not three dots.
TEST(ActivityPageTest, MutationTitles) {
    EXPECT_EQ(ActivityMutation::retrying(1).title(), "Retrying 1 recording\u2026");
    EXPECT_EQ(ActivityMutation::deleting(3).title(), "Deleting 3 recordings\u2026");
    EXPECT_EQ(ActivityMutation::deleting(0).title(), "Deleting 0 recordings\u2026");
    // Equality looks at the kind of mutation as well as the count.
    EXPECT_NE(ActivityMutation::deleting(1), ActivityMutation::retrying(1));
}

// Option is shown as Alt and command as Super. The order of the keys in the text need not follow
// the enumerator: commandControlDoubleTap reads "Ctrl+Super".
TEST(ActivityPageTest, CompactShortcutTitlesNameTheKeys) {
    const std::pair<Shortcut, const char*> cases[] = {
        {Shortcut::optionSpace, "Alt+Space"},
        {Shortcut::controlSpace, "Ctrl+Space"},
        {Shortcut::controlOptionSpace, "Ctrl+Alt+Space"},
        {Shortcut::optionDoubleTap, "Double-tap Alt"},
        {Shortcut::controlDoubleTap, "Double-tap Ctrl"},
        {Shortcut::commandDoubleTap, "Double-tap Super"},
        {Shortcut::commandOptionDoubleTap, "Double-tap Super+Alt"},
        {Shortcut::controlOptionDoubleTap, "Double-tap Ctrl+Alt"},
        {Shortcut::commandControlDoubleTap, "Double-tap Ctrl+Super"},
    };
    for (const auto& [shortcut, text] : cases) EXPECT_EQ(compactTitle(shortcut), text);
    EXPECT_EQ(dateRangeOptionText(ActivityDateRange::last7Days), "Last 7 days");
}

TEST(ActivityPageTest, LoadedAndEmptyConditions) {
    struct Case {
        bool recovered;
        OutboxJob::Retention retention;
        bool historyLoaded;
        bool loaded;
    };
    // The recovered outbox is needed in each case. The history has to be loaded as well only when
    // retention is saved; with notSaved or incognito the page does not wait for it.
    const Case loadCases[] = {
        {false, OutboxJob::Retention::notSaved, true, false},
        {true, OutboxJob::Retention::saved, false, false},
        {true, OutboxJob::Retention::saved, true, true},
        {true, OutboxJob::Retention::notSaved, false, true},
        {true, OutboxJob::Retention::incognito, false, true},
    };
    for (const auto& c : loadCases) {
        Sources sources;
        sources.hasRecoveredOutbox = c.recovered;
        sources.retention = c.retention;
        sources.hasLoadedHistory = c.historyLoaded;
        const ActivityPageState state;
        EXPECT_EQ(Page(sources, state, Date{}, ActivityCalendar::inZone("UTC")).hasLoadedActivity(), c.loaded);
    }

    Sources sources;
    sources.hasRecoveredOutbox = true;
    sources.historyError = "Saved history could not finish refreshing. It will try again automatically.";
    const ActivityPageState state;
    // Builds a new page at each call, so every check sees the sources as they are at that moment.
    const auto page = [&] { return Page(sources, state, Date{}, ActivityCalendar::inZone("UTC")); };
    // With no entries at all, an error still keeps the page from counting as empty, so that the
    // error has a place to appear.
    EXPECT_FALSE(page().isActivityEmpty());
    EXPECT_EQ(pageContent(page()), ActivityPageContent::list);  // the sections carry the error
    sources.pendingDeletionCount = 1;
    // A pending deletion outweighs the error and makes the page empty again. It is set back to
    // zero below so that the authorization repair is tested alone.
    EXPECT_TRUE(page().isActivityEmpty());
    sources.pendingDeletionCount = 0;
    sources.historyNeedsAuthorizationRepair = true;
    EXPECT_TRUE(page().isActivityEmpty());
}

// Walks one page through its content states in order. The search text set on the way stays in
// place to the end, and the later checks depend on that.
TEST(ActivityPageTest, ContentStateAndDatePicker) {
    Sources sources;
    ActivityPageState state;
    const auto now = at("2026-05-02T00:00:00Z");
    const auto content = [&] { return pageContent(Page(sources, state, now, ActivityCalendar::inZone("UTC"))); };
    EXPECT_EQ(content(), ActivityPageContent::loading);
    sources.waitingJobs.push_back(job(1, State::uploading, at("2026-05-01T10:00:00Z")));
    EXPECT_EQ(content(), ActivityPageContent::list);  // a job replaces the loading card early
    state.searchText = "nothing-like-this";
    EXPECT_EQ(content(), ActivityPageContent::noMatches);
    sources.historyError = "failure";
    // Nothing matches the search still, but an error takes precedence over noMatches.
    EXPECT_EQ(content(), ActivityPageContent::list);
    sources.historyError.reset();
    sources.waitingJobs.clear();
    sources.hasRecoveredOutbox = true;
    // With no entries left the page is empty, not noMatches, even though the search is still
    // active.
    EXPECT_EQ(content(), ActivityPageContent::empty);

    for (int i = 0; i < 3; ++i) sources.waitingJobs.push_back(job(i + 1, State::uploading, now));
    sources.recentResults.push_back(result(10, now, "a"));
    sources.historyItems.push_back(saved(11, now, "b"));
    sources.historyItems.push_back(saved(10, now, "duplicate of the local result"));
    // Three jobs, one result and two saved items make five entries, since saved item 10 is the
    // twin of the local result. Five are too few for the picker.
    EXPECT_FALSE(Page(sources, state, now, ActivityCalendar::inZone("UTC")).showsDatePicker());
    sources.historyItems.push_back(saved(12, now, "c"));
    // The sixth distinct entry brings the picker. The search still matches none of them, so the
    // count is taken before filtering.
    EXPECT_TRUE(Page(sources, state, now, ActivityCalendar::inZone("UTC")).showsDatePicker());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Folding in pieces goes wrong if a cut separates a letter from a mark that combines with it.
// Equality with folding the whole text shows that no cut changes the result.
TEST(ActivitySearchTextTest, PieceByPieceFoldingEqualsFoldingTheWholeText) {
    // Many of these hold characters that join with their neighbour, such as e with U+0301,
    // half-width kana with its voiced mark, or two jamo. Others become longer when folded, such as
    // ß and the fi ligature.
    const char* texts[] = {
        "Caf\u00e9 au lait",           "Cafe\u0301 decomposed",       "\uff28\uff45\uff4c\uff4c\uff4f fullwidth",
        "Stra\u00dfe STRASSE",         "\u03a3\u039f\u03a6\u039f\u03a3 \u03c3\u03bf\u03c6\u03bf\u03c2",
        "\ufb01le ligature",           "\u0130stanbul",               "\uff76\uff9e halfwidth kana",
        "\u1100\u1161 jamo \uac00",    "\u0b47\u0b3e Oriya",          "mixed\u00c5ngstr\u00f6m\u212b",
        "emoji \U0001F600 ok",         "A\u030aB",
    };
    for (const char* text : texts) EXPECT_EQ(foldForActivitySearch(text), foldForSearch(text)) << text;
}

// The fast finders find what a plain find in the lower-cased or folded text finds: terms at the
// start, the end and across the sixteen-byte steps, letters in either case, bytes above ASCII,
// letters next to the bytes one bit away from them ('@' and '`', '[' and '{').
TEST(ActivitySearchTextTest, FastFindersFindWhatAPlainFindFinds) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 rng(5);
    // The bytes are drawn one at a time, so é is often split and the text is not valid UTF-8. The
    // finders are held to plain byte comparison even then.
    const std::string alphabet = "aAbBzZ@`[{_ \xc3\xa9\x80";
    // Both ends of this distribution are included, hence the - 1.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    const auto random = [&](size_t length) {
        std::string t;
        for (size_t i = 0; i < length; ++i) t += alphabet[pick(rng)];
        return t;
    };
    // Lowers only A to Z and leaves bytes above ASCII alone, whatever the locale.
    const auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        // Lengths from 0 to 70 cover texts shorter than one sixteen-byte step, and several full
        // steps with a rest.
        const std::string text = random(std::uniform_int_distribution<size_t>(0, 70)(rng));
        // The term has at least one byte and is lower-cased before it reaches either finder.
        std::string term = lower(random(std::uniform_int_distribution<size_t>(1, 4)(rng)));
        if (round % 2 && !text.empty()) {  // a term that occurs
            const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
            // substr stops at the end of the text, so terms that finish exactly there turn up too.
            // Up to 20 bytes is enough to cross a sixteen-byte step.
            term = lower(text.substr(at, std::uniform_int_distribution<size_t>(1, 20)(rng)));
        }
        // Goes one past the end of the text, where a plain find reports npos and the fast ones
        // must do the same.
        const size_t from = std::uniform_int_distribution<size_t>(0, text.size() + 1)(rng);
        // The view refers to a temporary string that lives until the full expression ends. Only
        // the position found is kept.
        EXPECT_EQ(findIgnoringAsciiCase(text, term, from), std::string_view(lower(text)).find(term, from))
            << text << " / " << term << " from " << from;
        // Here the text is taken as already folded and compared byte for byte, so a capital in it
        // does not match a lower-case term.
        EXPECT_EQ(findInFolded(text, term, from), std::string_view(text).find(term, from))
            << text << " / " << term << " from " << from;
    }
}

}  // namespace
}  // namespace orvane
