// The Activity page over a large history of 10 000, 50 000 and 100 000 entries with about 2 KB
// of text each: one full derivation (filters, orders, limits) and one search keystroke. Every
// keystroke rebuilds the page; the finished entries are searched through the page's search
// index, which the page's backend builds ahead while idle. Beside it: typing on, typing back, a search
// with nothing to start from (pasted, or the first after a list change once the idle build
// ran), the page rebuilt after a publish that left the lists alone, a keystroke right after a
// delivery published the lists anew (with their stamps) before any idle moment, the index
// alone brought in line after such a publish, the first keystroke on an index given no idle
// moment at all (the worst case), the first keystroke on the first opening after launch (the
// backend given the idle moments since its lists came), the first keystroke after the page was
// opened again over the index its backend kept, one idle slice of the build, the baseline
// without an index (every text matched directly), and what a publish of the lists costs the
// backend with and without stamps.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "activity/ActivityListStamps.h"
#include "activity/ActivityPage.h"
#include "activity/ActivityTestSupport.h"
#include "activity/FakeActivityBackend.h"
#include "activity/views/ActivityPageModel.h"

namespace orvane {
namespace {

using namespace activity_test;

const char* const kWords[] = {"meeting", "project", "tomorrow", "budget", "review", "the", "and", "with",
                              "customer", "deadline", "draft", "notes", "call", "schedule", "team", "update"};

std::string paragraph(std::mt19937& rng, size_t bytes, bool accented) {
    std::string text;
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    while (text.size() < bytes) {
        if (!text.empty()) text += ' ';
        text += kWords[pick(rng)];
    }
    if (accented) text += " café Zürich";
    return text;
}

// Ids beyond the 16 bits the test helper's ids hold.
Uuid entryID(size_t n) {
    std::array<uint8_t, 16> bytes{};
    for (size_t b = 0; b < 4; ++b) bytes[15 - b] = static_cast<uint8_t>(n >> (8 * b));
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Uuid(bytes);
}

// Half local results, half Saved-only items; one entry in ten carries non-ASCII letters.
ActivitySources<SavedItem> sources(size_t count) {
    std::mt19937 rng(42);
    ActivitySources<SavedItem> s;
    s.hasRecoveredOutbox = true;
    const Date base = at("2026-05-01T10:00:00Z");
    for (size_t i = 0; i < count; ++i) {
        const bool accented = i % 10 == 0;
        const Date date = base - std::chrono::minutes(static_cast<int>(i));
        if (i % 2 == 0) {
            auto r = result(1, date, paragraph(rng, 1024, accented), paragraph(rng, 1024, false));
            r.job.id = entryID(i + 1);
            s.recentResults.push_back(std::move(r));
        } else {
            auto item = saved(1, date, paragraph(rng, 1024, accented), paragraph(rng, 1024, false));
            item.id = entryID(i + 1);
            s.historyItems.push_back(std::move(item));
        }
    }
    return s;
}

// The histories, built once per size.
const ActivitySources<SavedItem>& history(size_t count) {
    static std::map<size_t, ActivitySources<SavedItem>> built;
    auto it = built.find(count);
    if (it == built.end()) it = built.emplace(count, sources(count)).first;
    return it->second;
}

const Date kNow = at("2026-05-02T00:00:00Z");

void report(benchmark::State& bench, const ActivitySearchIndex& index) {
    bench.counters["index_MB"] = static_cast<double>(index.memoryBytes()) / 1e6;
    bench.counters["index_entries"] = static_cast<double>(index.entryCount());
}

size_t entries(const benchmark::State& bench) { return static_cast<size_t>(bench.range(0)); }

// The index built ahead, as the page does while idle, then a keystroke with `search`.
void warm(ActivitySearchIndex& index, const ActivitySources<SavedItem>& s, const std::string& search) {
    index.prepare(s.recentResults, s.historyItems, SIZE_MAX, {s.recentResultStamps, s.historyItemStamps});
    ActivityPageState state;
    state.searchText = search;
    const ActivityPage<SavedItem> page(s, state, kNow, ActivityCalendar::current(), &index);
}

// One derivation per iteration; `before` runs untimed ahead of each.
template <class Before>
void derive(benchmark::State& bench, const char* search, ActivitySearchIndex* index, Before before) {
    const auto& s = history(entries(bench));
    ActivityPageState state;
    state.searchText = search;
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        bench.PauseTiming();
        before();
        bench.ResumeTiming();
        ActivityPage<SavedItem> page(s, state, kNow, calendar, index);
        benchmark::DoNotOptimize(page.visibleFinishedItems());
        benchmark::DoNotOptimize(page.hiddenFinishedCount());
        benchmark::DoNotOptimize(page.filterKey());
    }
    bench.SetLabel(std::to_string(entries(bench)) + " entries, 2 KB each");
}
void derive(benchmark::State& bench, const char* search, ActivitySearchIndex* index) {
    derive(bench, search, index, [] {});
}

// One derivation with `search`, untimed.
void searched(ActivitySearchIndex& index, const ActivitySources<SavedItem>& s, const std::string& search) {
    ActivityPageState state;
    state.searchText = search;
    const ActivityPage<SavedItem> page(s, state, kNow, ActivityCalendar::current(), &index);
}

// The keystroke that completes `search` after the one before it (`before`: the search without
// its last letter, typing on; or another search, as when a whole search is pasted).
void keystroke(benchmark::State& bench, std::string search, std::string before = {}) {
    if (before.empty()) before = search.substr(0, search.size() - 1);
    ActivitySearchIndex index;
    const auto& s = history(entries(bench));
    warm(index, s, before);
    derive(bench, search.c_str(), &index, [&] { searched(index, s, before); });
    report(bench, index);
}

void BM_FullDerivationNoSearch(benchmark::State& bench) { derive(bench, "", nullptr); }
void BM_SearchKeystroke(benchmark::State& bench) { keystroke(bench, "meeting budg"); }
void BM_SearchKeystrokeAccented(benchmark::State& bench) { keystroke(bench, "CAFE zur"); }
// A search with no earlier answers to start from (pasted whole, or the first after the lists
// changed), the index built ahead.
void fresh(benchmark::State& bench, const char* search) {
    ActivitySearchIndex index;
    const auto& s = history(entries(bench));
    warm(index, s, search);
    derive(bench, search, &index, [&] {
        index.sourcesChanged();
        index.prepare(s.recentResults, s.historyItems, SIZE_MAX);
    });
    report(bench, index);
}
void BM_SearchFresh(benchmark::State& bench) { fresh(bench, "meeting budg"); }
void BM_SearchFreshAccented(benchmark::State& bench) { fresh(bench, "CAFE zur"); }
// Backspace: the letter before was typed on from this search.
void BM_SearchBackspace(benchmark::State& bench) { keystroke(bench, "meeting bud", "meeting budg"); }

// The baseline: every text folded and scanned, no index.
void BM_SearchKeystrokeAccentedNoIndex(benchmark::State& bench) { derive(bench, "CAFE zur", nullptr); }

// The first keystroke on an index that has seen nothing yet: the program was given no idle
// moment since the lists came, and the whole index is built within the keystroke. The worst case.
void BM_SearchKeystrokeAccentedColdIndex(benchmark::State& bench) {
    std::optional<ActivitySearchIndex> index;
    index.emplace();
    derive(bench, "CAFE zur", &*index, [&] { index.emplace(); });
}

// The first keystroke on the first opening of the page after launch: the backend published its
// lists as they came and had the idle moments since (the event loop run until it has nothing
// left to do), then the page is made, shown and typed into at once. Timed: the keystroke through
// the page's model (the page derived and its visible rows built). Counters: the turns of the
// event loop the backend used, and the longest of them (what input may wait for at most), in
// the last run.
// The history as the application's backend publishes it, with Saved history records.
const ActivitySources<activity::SavedItem>& publishedHistory(size_t count) {
    static std::map<size_t, ActivitySources<activity::SavedItem>> built;
    auto it = built.find(count);
    if (it != built.end()) return it->second;
    const auto& h = history(count);
    ActivitySources<activity::SavedItem> s;
    s.hasRecoveredOutbox = true;
    s.recentResults = h.recentResults;
    for (const SavedItem& item : h.historyItems) {
        activity::SavedItem record;
        record.id = item.id;
        record.createdAtMs = item.createdAtMs;
        record.raw = item.raw;
        record.cleaned = item.cleaned;
        s.historyItems.push_back(std::move(record));
    }
    return built.emplace(count, std::move(s)).first->second;
}

void BM_SearchKeystrokeAccentedFirstOpeningAfterLaunch(benchmark::State& bench) {
    const auto& h = publishedHistory(entries(bench));
    testing::FakeClock clock;
    clock.set(kNow);
    size_t turns = 0;
    std::chrono::steady_clock::duration longest{};
    for (auto _ : bench) {
        bench.PauseTiming();
        std::optional<FakeActivityBackend> backend;
        backend.emplace(clock);
        backend->values.sources = h;
        backend->publish();
        turns = 0;
        longest = {};
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) break;
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            ++turns;
        }
        std::optional<activity::ActivityPageModel> page;
        page.emplace();
        page->setBackend(&*backend, ActivityCalendar::current(), ActivityFormat::current());
        page->setShown(true);
        bench.ResumeTiming();
        page->setSearchText(QStringLiteral("CAFE zur"));
        bench.PauseTiming();
        page.reset();
        backend.reset();
        bench.ResumeTiming();
    }
    bench.counters["idle_turns"] = static_cast<double>(turns);
    bench.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    bench.SetLabel(std::to_string(entries(bench)) + " entries, 2 KB each");
}

// The lists as the page's backend publishes them, with stamps, after a delivery: the history
// with one new result at the top, or without it again.
struct Published {
    ActivitySources<SavedItem> sources;
    ActivitySources<SavedItem> delivered;  // the controller's lists after the delivery
    bool withNew = false;

    explicit Published(const ActivitySources<SavedItem>& history) : delivered(history) {
        auto fresh = history.recentResults.front();
        fresh.job.id = entryID(0);
        fresh.cleaned = "a new result, caf\u00e9 zur";
        delivered.recentResults.insert(delivered.recentResults.begin(), std::move(fresh));
        publish(history);
    }
    void publish(const ActivitySources<SavedItem>& lists) {
        publishStamped(sources.recentResults, sources.recentResultStamps, lists.recentResults);
        publishStamped(sources.historyItems, sources.historyItemStamps, lists.historyItems);
    }
    // One delivery, or the new result gone again.
    void toggle(const ActivitySources<SavedItem>& history) {
        withNew = !withNew;
        publish(withNew ? delivered : history);
    }
};

// A keystroke right after the controller published its lists again (a result came), the index
// warm before the publish and given no idle moment since: only the new entry is read.
void BM_SearchAfterListChangeAccented(benchmark::State& bench) {
    const auto& h = history(entries(bench));
    Published lists(h);
    ActivitySearchIndex index;
    warm(index, lists.sources, "CAFE zur");
    ActivityPageState state;
    state.searchText = "CAFE zur";
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        bench.PauseTiming();
        lists.toggle(h);
        index.sourcesChanged();
        bench.ResumeTiming();
        ActivityPage<SavedItem> page(lists.sources, state, kNow, calendar, &index);
        benchmark::DoNotOptimize(page.visibleFinishedItems());
    }
    if (!index.isInLine()) bench.SkipWithError("the keystroke left the index behind");
    report(bench, index);
}

// The first keystroke after the page was closed and opened again: the backend kept the index
// the openings before built in idle slices, and told it of every publish since. Either nothing
// was published while the page was closed (the keystroke finds no earlier answer to start
// from, as with a new search), or a delivery was (the index reads the new entry first).
void BM_SearchKeystrokeAccentedAfterReopening(benchmark::State& bench) {
    const auto& h = history(entries(bench));
    const bool delivered = bench.range(1) != 0;
    Published lists(h);
    ActivitySearchIndex kept;
    const auto& s = lists.sources;
    while (!kept.prepare(s.recentResults, s.historyItems, 1'000'000, {s.recentResultStamps, s.historyItemStamps})) {
    }
    ActivityPageState state;
    state.searchText = "CAFE zur";
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        bench.PauseTiming();
        if (delivered) lists.toggle(h);
        kept.sourcesChanged();
        if (!delivered)
            kept.prepare(s.recentResults, s.historyItems, SIZE_MAX, {s.recentResultStamps, s.historyItemStamps});
        bench.ResumeTiming();
        ActivityPage<SavedItem> page(s, state, kNow, calendar, &kept);
        benchmark::DoNotOptimize(page.visibleFinishedItems());
    }
    if (!kept.isInLine()) bench.SkipWithError("the keystroke left the index behind");
    bench.SetLabel(std::to_string(entries(bench)) + (delivered ? " entries, a delivery while closed" : " entries, unchanged, no earlier answer"));
    report(bench, kept);
}

// The index alone brought in line with the lists after such a publish.
void BM_IndexSyncAfterListChange(benchmark::State& bench) {
    const auto& h = history(entries(bench));
    Published lists(h);
    ActivitySearchIndex index;
    warm(index, lists.sources, "CAFE zur");
    for (auto _ : bench) {
        bench.PauseTiming();
        lists.toggle(h);
        index.sourcesChanged();
        bench.ResumeTiming();
        const auto& s = lists.sources;
        benchmark::DoNotOptimize(index.prepare(s.recentResults, s.historyItems, ActivitySearchIndex::kSearchBudget,
                                               {s.recentResultStamps, s.historyItemStamps}));
    }
    report(bench, index);
}

// What a publish of the finished lists costs the backend: copying them (the baseline), and
// copying them with their stamps.
void BM_PublishListsCopy(benchmark::State& bench) {
    const auto& h = history(entries(bench));
    Published lists(h);
    for (auto _ : bench) {
        lists.withNew = !lists.withNew;
        const auto& from = lists.withNew ? lists.delivered : h;
        lists.sources.recentResults = from.recentResults;
        lists.sources.historyItems = from.historyItems;
    }
}
void BM_PublishListsStamped(benchmark::State& bench) {
    const auto& h = history(entries(bench));
    Published lists(h);
    for (auto _ : bench) lists.toggle(h);
}

// The page rebuilt right after a publish that left the lists alone (a progress tick, a copy
// receipt), the search unchanged: the page no longer tells the index of it.
void BM_SearchAfterProgressTickAccented(benchmark::State& bench) {
    ActivitySearchIndex index;
    warm(index, history(entries(bench)), "CAFE zur");
    derive(bench, "CAFE zur", &index);
    report(bench, index);
}

// One slice of the index build the backend runs while idle (its own slice size), from
// nothing; counters: the slices a whole build takes.
void BM_IdleBuildSlice(benchmark::State& bench) {
    const auto& s = history(entries(bench));
    constexpr size_t kSlice = 1'000'000;
    std::optional<ActivitySearchIndex> index;
    index.emplace();
    size_t slices = 0, builds = 0;
    for (auto _ : bench) {
        ++slices;
        if (index->prepare(s.recentResults, s.historyItems, kSlice)) {
            bench.PauseTiming();
            index.emplace();
            ++builds;
            bench.ResumeTiming();
        }
    }
    if (builds > 0) bench.counters["slices_per_build"] = static_cast<double>(slices) / static_cast<double>(builds);
}

void BM_Last7DaysFilter(benchmark::State& bench) {
    const auto& s = history(entries(bench));
    ActivityPageState state;
    state.dateRange = ActivityDateRange::last7Days;
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        ActivityPage<SavedItem> page(s, state, kNow, calendar);
        benchmark::DoNotOptimize(page.finishedItems().size());
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FullDerivationNoSearch)->Apply(sizes);
BENCHMARK(BM_SearchKeystroke)->Apply(sizes);
BENCHMARK(BM_SearchKeystrokeAccented)->Apply(sizes);
BENCHMARK(BM_SearchFresh)->Apply(sizes);
BENCHMARK(BM_SearchFreshAccented)->Apply(sizes);
BENCHMARK(BM_SearchBackspace)->Apply(sizes);
BENCHMARK(BM_SearchKeystrokeAccentedNoIndex)->Apply(sizes);
BENCHMARK(BM_SearchKeystrokeAccentedColdIndex)->Apply(sizes);
BENCHMARK(BM_SearchKeystrokeAccentedFirstOpeningAfterLaunch)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_SearchKeystrokeAccentedAfterReopening)
    ->ArgsProduct({{10'000, 50'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_SearchAfterListChangeAccented)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_IndexSyncAfterListChange)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_SearchAfterProgressTickAccented)->Apply(sizes);
BENCHMARK(BM_IdleBuildSlice)->Apply(sizes);
BENCHMARK(BM_Last7DaysFilter)->Apply(sizes);
BENCHMARK(BM_PublishListsCopy)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_PublishListsStamped)->Apply(sizes)->Iterations(10);

}  // namespace
}  // namespace orvane

// The backend and the page's model run on an event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
