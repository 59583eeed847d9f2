// The Activity page over a large history: one full derivation (filters, orders, limits) and
// one search keystroke, over 10 000 entries with about 2 KB of text each. Every keystroke
// rebuilds the page; the finished entries are searched through the page's search index, which
// the previous keystroke left warm. For honest figures also: a keystroke with a cold index
// (the index built from nothing), one right after the controller published new lists (every
// text read again to find changes), and one without an index (every text folded and scanned).

#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>

#include "activity/ActivityPage.h"
#include "activity/ActivityTestSupport.h"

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

// Half local results, half Saved-only items; one entry in ten carries non-ASCII letters.
ActivitySources<SavedItem> sources(size_t count) {
    std::mt19937 rng(42);
    ActivitySources<SavedItem> s;
    s.hasRecoveredOutbox = true;
    const Date base = at("2026-05-01T10:00:00Z");
    for (size_t i = 0; i < count; ++i) {
        const bool accented = i % 10 == 0;
        const Date date = base - std::chrono::minutes(static_cast<int>(i));
        const int id = static_cast<int>(i + 1);
        if (i % 2 == 0) {
            auto r = result(id, date, paragraph(rng, 1024, accented), paragraph(rng, 1024, false));
            r.job.id = uuid(id);
            s.recentResults.push_back(std::move(r));
        } else {
            s.historyItems.push_back(saved(id + 40000, date, paragraph(rng, 1024, accented), paragraph(rng, 1024, false)));
        }
    }
    return s;
}

const ActivitySources<SavedItem>& history() {
    static const auto s = sources(10'000);
    return s;
}

const Date kNow = at("2026-05-02T00:00:00Z");

void report(benchmark::State& bench, const ActivitySearchIndex& index) {
    bench.counters["index_MB"] = static_cast<double>(index.memoryBytes()) / 1e6;
    bench.counters["index_entries"] = static_cast<double>(index.entryCount());
}

void derive(benchmark::State& bench, const char* search, ActivitySearchIndex* index) {
    const auto& s = history();
    ActivityPageState state;
    state.searchText = search;
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        ActivityPage<SavedItem> page(s, state, kNow, calendar, index);
        benchmark::DoNotOptimize(page.visibleFinishedItems());
        benchmark::DoNotOptimize(page.hiddenFinishedCount());
        benchmark::DoNotOptimize(page.filterKey());
    }
    bench.SetLabel("10000 entries, 2 KB each");
}

// The keystroke that completes `search`, the index warm from the keystrokes before it (each
// folds a share of the history until all of it is).
void keystroke(benchmark::State& bench, std::string search) {
    ActivitySearchIndex index;
    ActivityPageState before;
    before.searchText = search.substr(0, search.size() - 1);
    const auto calendar = ActivityCalendar::current();
    int keystrokes = 0;
    do {
        const ActivityPage<SavedItem> previous(history(), before, kNow, calendar, &index);
        ++keystrokes;
    } while (index.foldedCount() < index.entryCount());
    derive(bench, search.c_str(), &index);
    report(bench, index);
    bench.counters["keystrokes_to_warm"] = keystrokes;
}

void BM_FullDerivationNoSearch(benchmark::State& bench) { derive(bench, "", nullptr); }
void BM_SearchKeystroke(benchmark::State& bench) { keystroke(bench, "meeting budg"); }
void BM_SearchKeystrokeAccented(benchmark::State& bench) { keystroke(bench, "CAFE zur"); }
void BM_SearchKeystrokeAccentedNoIndex(benchmark::State& bench) { derive(bench, "CAFE zur", nullptr); }

// The first keystroke: the index is built from nothing within it.
void BM_SearchKeystrokeAccentedColdIndex(benchmark::State& bench) {
    const auto& s = history();
    ActivityPageState state;
    state.searchText = "CAFE zur";
    const auto calendar = ActivityCalendar::current();
    std::optional<ActivitySearchIndex> index;
    for (auto _ : bench) {
        bench.PauseTiming();
        index.emplace();
        bench.ResumeTiming();
        ActivityPage<SavedItem> page(s, state, kNow, calendar, &*index);
        benchmark::DoNotOptimize(page.hiddenFinishedCount());
    }
    report(bench, *index);
    bench.counters["folded_entries"] = static_cast<double>(index->foldedCount());
}

// A derivation right after the controller published its lists again, the search unchanged.
void BM_SearchAfterPublishAccented(benchmark::State& bench) {
    const auto& s = history();
    ActivityPageState state;
    state.searchText = "CAFE zur";
    const auto calendar = ActivityCalendar::current();
    ActivitySearchIndex index;
    const ActivityPage<SavedItem> first(s, state, kNow, calendar, &index);
    for (auto _ : bench) {
        index.sourcesChanged();
        ActivityPage<SavedItem> page(s, state, kNow, calendar, &index);
        benchmark::DoNotOptimize(page.hiddenFinishedCount());
    }
    report(bench, index);
}

void BM_Last7DaysFilter(benchmark::State& bench) {
    const auto& s = history();
    ActivityPageState state;
    state.dateRange = ActivityDateRange::last7Days;
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        ActivityPage<SavedItem> page(s, state, kNow, calendar);
        benchmark::DoNotOptimize(page.finishedItems().size());
    }
}

BENCHMARK(BM_FullDerivationNoSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeAccented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeAccentedNoIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeAccentedColdIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAfterPublishAccented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Last7DaysFilter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
