// The Activity page over a large history: one full derivation (filters, orders, limits) and
// one search keystroke, over 10 000 entries with about 2 KB of text each. Every keystroke
// rebuilds the page from scratch, so a keystroke costs one derivation with the search on.

#include <benchmark/benchmark.h>

#include <random>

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

void derive(benchmark::State& bench, const char* search) {
    const auto s = sources(10'000);
    ActivityPageState state;
    state.searchText = search;
    const auto calendar = ActivityCalendar::current();
    const Date now = at("2026-05-02T00:00:00Z");
    for (auto _ : bench) {
        ActivityPage<SavedItem> page(s, state, now, calendar);
        benchmark::DoNotOptimize(page.visibleFinishedItems());
        benchmark::DoNotOptimize(page.hiddenFinishedCount());
        benchmark::DoNotOptimize(page.filterKey());
    }
    bench.SetLabel("10000 entries, 2 KB each");
}

void BM_FullDerivationNoSearch(benchmark::State& bench) { derive(bench, ""); }
void BM_SearchKeystroke(benchmark::State& bench) { derive(bench, "meeting budg"); }
void BM_SearchKeystrokeAccented(benchmark::State& bench) { derive(bench, "CAFE zur"); }

void BM_Last7DaysFilter(benchmark::State& bench) {
    const auto s = sources(10'000);
    ActivityPageState state;
    state.dateRange = ActivityDateRange::last7Days;
    const auto calendar = ActivityCalendar::current();
    for (auto _ : bench) {
        ActivityPage<SavedItem> page(s, state, at("2026-05-02T00:00:00Z"), calendar);
        benchmark::DoNotOptimize(page.finishedItems().size());
    }
}

BENCHMARK(BM_FullDerivationNoSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeAccented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Last7DaysFilter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
