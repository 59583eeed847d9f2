// Cost of the faithfulness check and of segmentation on dictation-sized texts. Items are
// characters, so items_per_second shows the cost per character at each size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/UnicodeText.h"
#include "text/FaithfulnessCheck.h"
#include "text/TextSegmentation.h"

namespace {

// A deterministic dictation-like text of about `characters` characters: sentences of mixed
// words, numbers, negations and accented letters.
std::string dictation(size_t characters) {
    static const std::vector<std::string> words{
        "meeting", "budget",  "tomorrow", "the",     "report",  "not",   "never",  "we",      "should",
        "review",  "numbers", "$1,500",   "10:30",   "5%",      "caf\xC3\xA9", "n\xC3\xA3o", "project",
        "um",      "like",    "deadline", "client",  "without", "email", "team",   "schedule", "3",
        "quarter", "there",   "agenda",   "follow",  "up",      "and",   "launch", "design",  "2026"};
    std::string text;
    uint32_t state = 12345;
    size_t inSentence = 0;
    while (text.size() < characters) {
        state = state * 1664525u + 1013904223u;
        text += words[(state >> 8) % words.size()];
        if (++inSentence == 12) {
            text += ". ";
            inSentence = 0;
        } else {
            text += ' ';
        }
    }
    while (orvane::graphemeCount(text) > characters) text.pop_back();
    return text;
}

// The cleaned version: fillers dropped, the rest kept, so every test of the check runs.
std::string cleaned(const std::string& source) {
    std::string out;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find(' ', start);
        if (end == std::string::npos) end = source.size();
        std::string word = source.substr(start, end - start);
        if (word != "um" && word != "like") out += word + ' ';
        start = end + 1;
    }
    return out;
}

void BM_FaithfulnessCheck(benchmark::State& state) {
    const std::string source = dictation(static_cast<size_t>(state.range(0)));
    const std::string candidate = cleaned(source);
    bool faithful = orvane::isFaithfulTransformation(source, candidate);
    if (!faithful) state.SkipWithError("the benchmark candidate should be faithful");
    for (auto _ : state) {
        faithful = orvane::isFaithfulTransformation(source, candidate);
        benchmark::DoNotOptimize(faithful);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SplitIntoSegments(benchmark::State& state) {
    const std::string text = dictation(static_cast<size_t>(state.range(0)));
    const size_t limit = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        auto segments = orvane::splitIntoSegments(text, limit);
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_FaithfulnessCheck)->Arg(3000)->Arg(24000)->Arg(240000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitIntoSegments)
    ->ArgsProduct({{3000, 24000, 240000}, {3000, 24000}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
