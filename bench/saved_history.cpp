// The Saved history of a heavy user: 10 000 items with three later versions each. Measured:
// a refresh that pages through the service's answers, merges them with the local copy (none,
// or a full one from an earlier refresh), decrypts every text and writes the new local copy;
// and an export that pages and decrypts the same history. The service's pages are prepared
// beforehand and answered in process, so the figures are the client's own work (JSON, merge,
// AES-GCM, the atomic write), without TLS. Beside them, in the same run, the baseline: parsing
// the same pages and decrypting every text of them, nothing else. Counters: items per second
// and the peak heap the operation added (every operator new and delete counted, so memory freed
// earlier and reused is counted too; OpenSSL's own small buffers are not). A summary at the end
// sets each figure beside the baseline and the plain text, and then the interleaved rounds: the
// baseline and both refreshes in turn, five times, each ratio taken within its own round, as
// the machine's load changes from one benchmark to the next.

#include <benchmark/benchmark.h>
#include <chrono>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "identity/ContentCipher.h"
#include "pipeline/PipelineClient.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/pipeline/NoSavedAccountIdentity.h"

// Live heap bytes and their high-water mark, kept by the replaced operators below.
namespace heap {
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void added(void* block) {
    const int64_t now = live += static_cast<int64_t>(malloc_usable_size(block));
    int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
}
// Starts a measurement: the mark drops to what is live now, which is returned.
int64_t resetPeak() {
    const int64_t now = live.load();
    peak = now;
    return now;
}
}  // namespace heap

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    heap::added(block);
    return block;
}
void operator delete(void* block) noexcept {
    if (!block) return;
    heap::live -= static_cast<int64_t>(malloc_usable_size(block));
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace orvane;
using namespace orvane::testing;

constexpr int kItems = 10'000;
constexpr int kVersionsPerItem = 3;
constexpr int kPageSize = 500;
constexpr const char* kBase = "https://bench.invalid/";

// A content key held in memory, as the cipher's test mode provides.
class BenchIdentity final : public NoSavedAccountIdentity {
public:
    explicit BenchIdentity(Uuid account) : account_(account) {}
    std::string inferenceServiceToken(const CancellationToken&) override { return "inference"; }
    std::string savedServiceToken(const CancellationToken&) override { return "saved"; }
    void invalidateServiceSessions() override {}
    void resetInstallationCredentials() override {}
    AccountDeletionReceipt deleteAccount() override { return {}; }
    void resetAfterAccountDeletion() override {}
    void deleteAllContentKeys() override {}
    std::optional<Uuid> savedAccountID() override { return account_; }
    ContentCipher::Sealed encrypt(std::string_view text, const Uuid& account) override { return cipher.encrypt(text, account); }
    std::string decrypt(std::string_view ciphertext, std::string_view keyId, const Uuid& account) override {
        return cipher.decrypt(ciphertext, keyId, account);
    }

    InMemoryKeychain keychain;
    ContentCipher cipher{keychain, Bytes(32, 7)};

private:
    Uuid account_;
};

std::string sentence(int n, const char* what) {
    std::string text = std::string(what) + " " + std::to_string(n) + ": ";
    while (text.size() < 280) text += "we went over the quarterly numbers and agreed to meet again next week, ";
    return text;
}

struct History {
    Uuid account = Uuid::random();
    std::shared_ptr<BenchIdentity> identity = std::make_shared<BenchIdentity>(account);
    std::vector<std::string> historyPages;
    std::vector<std::string> exportPages;

    History() {
        const std::string keyId = identity->cipher.encrypt("x", account).keyIdentifier;
        const OrderedJson provenance = PipelineVersionProvenance{"provider", "model", std::nullopt, "policy-1"}.toJson();
        OrderedJson historyItems = OrderedJson::array();
        OrderedJson exportItems = OrderedJson::array();
        auto seal = [&](const std::string& text) { return identity->cipher.encrypt(text, account).ciphertext; };
        for (int n = 0; n < kItems; ++n) {
            const std::string id = Uuid::random().lowerString();
            const int64_t created = 1'700'000'000'000 + n * 60'000;
            const std::string raw = seal(sentence(n, "raw")), clean = seal(sentence(n, "Clean"));
            OrderedJson versions = OrderedJson::array();
            OrderedJson exportVersions = OrderedJson::array();
            exportVersions.push_back({{"id", Uuid::random().lowerString()}, {"kind", "raw"}, {"createdAtMs", created}, {"ciphertext", raw}});
            exportVersions.push_back({{"id", Uuid::random().lowerString()}, {"kind", "clean"}, {"createdAtMs", created}, {"ciphertext", clean}});
            for (int v = 0; v < kVersionsPerItem; ++v) {
                const std::string versionId = Uuid::random().lowerString();
                const std::string sealed = seal(sentence(n * 10 + v, "Edit"));
                versions.push_back({{"id", versionId}, {"kind", "correction"}, {"createdAtMs", created + v + 1},
                                    {"ciphertext", sealed}, {"provenance", provenance}});
                exportVersions.push_back({{"id", versionId}, {"kind", "correction"}, {"createdAtMs", created + v + 1},
                                          {"ciphertext", sealed}, {"provider", "provider"}, {"model", "model"}});
            }
            historyItems.push_back({{"id", id}, {"createdAtMs", created}, {"deliveredAtMs", created + 5000},
                                    {"rawCiphertext", raw}, {"cleanedCiphertext", clean}, {"encryptionKeyId", keyId},
                                    {"cleanupFallback", "none"}, {"versions", versions}});
            exportItems.push_back({{"id", id}, {"createdAtMs", created}, {"deliveredAtMs", created + 5000},
                                   {"encryptionKeyId", keyId}, {"versions", exportVersions}});
        }
        for (int start = 0; start < kItems; start += kPageSize) {
            const bool last = start + kPageSize >= kItems;
            OrderedJson history{{"apiVersion", "v1"}, {"items", OrderedJson::array()}, {"tombstones", OrderedJson::array()}};
            OrderedJson page{{"apiVersion", "v1"}, {"items", OrderedJson::array()}};
            for (int i = start; i < std::min(kItems, start + kPageSize); ++i) {
                history["items"].push_back(historyItems[i]);
                page["items"].push_back(exportItems[i]);
            }
            if (!last) {
                history["nextCursor"] = "page " + std::to_string(start + kPageSize);
                page["nextCursor"] = "page " + std::to_string(start + kPageSize);
            }
            historyPages.push_back(history.dump());
            exportPages.push_back(page.dump());
        }
    }

    // A client whose session answers the prepared pages by their cursor.
    std::unique_ptr<PipelineClient> client(const std::filesystem::path& folder) {
        auto session = std::make_shared<FakeHttpSession>();
        session->setHandler([this](const HttpRequest& request) {
            const bool history = request.url.find("v1/history") != std::string::npos;
            size_t index = 0;
            if (auto at = request.url.find("cursor=page%20"); at != std::string::npos)
                index = std::stoul(request.url.substr(at + 14)) / kPageSize;
            return HttpResponse{200, {}, (history ? historyPages : exportPages).at(index)};
        });
        return std::make_unique<PipelineClient>(identity, PipelineClientSettings{*parseServiceURL(kBase), "1.0.0", folder},
                                                std::move(session));
    }
};

History& history() {
    static History instance;
    return instance;
}

// Wall time and peak added heap of one run of an operation.
struct Figure {
    double milliseconds = 0;
    int64_t peakBytes = 0;
};
// Per operation: the mean of its own benchmark, for the summary.
std::map<std::string, Figure> figures;
// Per operation: its figure in each interleaved round, where every operation runs once per
// round, so a change of the machine's load reaches all of them alike.
std::map<std::string, std::vector<Figure>> rounds;
int64_t plainTextBytes = 0;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr const char* kBaseline = "parse and decrypt (baseline)";

template <class Operation>
Figure timed(Operation operation) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t before = heap::resetPeak();
    operation();
    const int64_t peak = heap::peak.load() - before;
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), peak};
}

// The baseline: the same pages parsed and every text decrypted, and nothing else.
Figure parseAndDecrypt() {
    History& h = history();
    return timed([&] {
        std::vector<PipelineHistoryItem> items;
        int64_t plain = 0;
        for (const std::string& text : h.historyPages) {
            PipelineHistoryResponse page = PipelineHistoryResponse::decode(text);
            for (auto& item : page.items) {
                auto open = [&](const std::string& sealed) {
                    std::string opened = h.identity->decrypt(sealed, item.encryptionKeyId, h.account);
                    plain += static_cast<int64_t>(opened.size());
                    return opened;
                };
                PipelineHistoryItem decrypted{item.id, item.createdAtMs, item.deliveredAtMs, item.encryptionKeyId,
                                              open(item.rawCiphertext), open(item.cleanedCiphertext),
                                              std::move(item.transcriptionProvenance), std::move(item.cleanupProvenance),
                                              item.cleanupFallback, {}, {}};
                for (auto& version : item.versions)
                    decrypted.versions.push_back({version.id, version.kind, version.createdAtMs, open(version.ciphertext),
                                                  std::move(version.provenance)});
                items.push_back(std::move(decrypted));
            }
        }
        plainTextBytes = plain;
        benchmark::DoNotOptimize(items);
    });
}

// A refresh into a fresh folder: with a full local copy from an earlier refresh to merge with,
// or none yet. Only the refresh itself is measured. Empty when an item is missing.
std::optional<Figure> refresh(bool withCopy) {
    History& h = history();
    TemporaryDirectory folder;
    auto client = h.client(folder.path());
    if (withCopy) client->refreshHistory();
    DecryptedHistory result;
    const Figure figure = timed([&] { result = client->refreshHistory(); });
    if (result.items.size() != static_cast<size_t>(kItems)) return std::nullopt;
    return figure;
}

const char* refreshName(bool withCopy) { return withCopy ? "refresh, full local copy" : "refresh, no local copy"; }

void record(benchmark::State& state, const std::string& name, const std::vector<Figure>& runs) {
    Figure mean;
    for (const Figure& run : runs) {
        mean.milliseconds += run.milliseconds / static_cast<double>(runs.size());
        mean.peakBytes = std::max(mean.peakBytes, run.peakBytes);
    }
    state.counters["items_per_s"] = static_cast<double>(kItems) * 1000 / mean.milliseconds;
    state.counters["peak_added_MiB"] = static_cast<double>(mean.peakBytes) / kMiB;
    figures[name] = mean;
}

void BM_ParseAndDecrypt(benchmark::State& state) {
    std::vector<Figure> runs;
    for (auto _ : state) {
        runs.push_back(parseAndDecrypt());
        state.SetIterationTime(runs.back().milliseconds / 1000);
    }
    record(state, kBaseline, runs);
}
BENCHMARK(BM_ParseAndDecrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Argument 0: no local copy yet; 1: a full local copy from an earlier refresh to merge with.
void BM_RefreshHistory(benchmark::State& state) {
    const bool withCopy = state.range(0) == 1;
    std::vector<Figure> runs;
    for (auto _ : state) {
        const auto figure = refresh(withCopy);  // the fresh folder and the earlier refresh are not timed
        if (!figure) {
            state.SkipWithError("items missing");
            return;
        }
        runs.push_back(*figure);
        state.SetIterationTime(figure->milliseconds / 1000);
    }
    record(state, refreshName(withCopy), runs);
}
BENCHMARK(BM_RefreshHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ExportSaved(benchmark::State& state) {
    History& h = history();
    TemporaryDirectory folder;
    auto client = h.client(folder.path());
    std::vector<Figure> runs;
    for (auto _ : state) {
        std::vector<DecryptedExportItem> items;
        runs.push_back(timed([&] { items = client->exportSaved(); }));
        state.SetIterationTime(runs.back().milliseconds / 1000);
        if (items.size() != static_cast<size_t>(kItems)) state.SkipWithError("items missing");
    }
    record(state, "export", runs);
}
BENCHMARK(BM_ExportSaved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The baseline and both refreshes, one after the other, five times over.
void BM_Interleaved(benchmark::State& state) {
    for (auto _ : state) {
        double milliseconds = 0;
        for (int round = 0; round < 5; ++round) {
            rounds[kBaseline].push_back(parseAndDecrypt());
            milliseconds += rounds[kBaseline].back().milliseconds;
            for (const bool withCopy : {false, true}) {
                if (const auto figure = refresh(withCopy)) {
                    rounds[refreshName(withCopy)].push_back(*figure);
                    milliseconds += figure->milliseconds;
                }
            }
        }
        state.SetIterationTime(milliseconds / 1000);
    }
}
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printSummary() {
    if (plainTextBytes == 0) return;
    std::printf("\nPlain text of the history: %.1f MiB\n", static_cast<double>(plainTextBytes) / kMiB);
    const auto peakShare = [](int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(plainTextBytes); };
    if (const auto baseline = figures.find(kBaseline); baseline != figures.end()) {
        std::printf("%-30s %10s %8s %14s %10s\n", "operation", "ms", "x time", "peak added MiB", "x plain");
        for (const auto& [name, figure] : figures)
            std::printf("%-30s %10.1f %8.2f %14.1f %10.2f\n", name.c_str(), figure.milliseconds,
                        figure.milliseconds / baseline->second.milliseconds, static_cast<double>(figure.peakBytes) / kMiB,
                        peakShare(figure.peakBytes));
    }
    const auto& baselineRounds = rounds[kBaseline];
    if (baselineRounds.empty()) return;
    std::printf("\nInterleaved, %zu rounds: each refresh against the baseline of its own round\n", baselineRounds.size());
    std::printf("%-30s %12s %18s %14s\n", "operation", "median ms", "x time (min-max)", "x plain, peak");
    for (const auto& [name, runs] : rounds) {
        std::vector<double> times, ratios;
        int64_t peak = 0;
        for (size_t i = 0; i < runs.size() && i < baselineRounds.size(); ++i) {
            times.push_back(runs[i].milliseconds);
            ratios.push_back(runs[i].milliseconds / baselineRounds[i].milliseconds);
            peak = std::max(peak, runs[i].peakBytes);
        }
        std::printf("%-30s %12.1f %6.2f (%.2f-%.2f) %14.2f\n", name.c_str(), median(times), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    peakShare(peak));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    history();  // the pages are built before any measurement
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
