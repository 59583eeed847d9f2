// The Saved history of a heavy user: 10 000 items with three later versions each. Measured:
// a refresh that pages through the service's answers, merges them with the local copy (none,
// or a full one from an earlier refresh), decrypts every text and writes the new local copy;
// and an export that pages and decrypts the same history. The service's pages are prepared
// beforehand and answered in process, so the figures are the client's own work (JSON, merge,
// AES-GCM, the atomic write), without TLS. Counters: items per second and the peak resident
// memory the operation added (the kernel's high-water mark, reset before each run).

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/Json.h"
#include "identity/ContentCipher.h"
#include "pipeline/PipelineClient.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/pipeline/NoSavedAccountIdentity.h"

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

int64_t residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoll(line.substr(std::string(field).size()));
    return 0;
}

// Resets the kernel's peak-RSS mark of this process to its current RSS.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

void report(benchmark::State& state, int64_t peakKiB) {
    state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(kItems) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_added_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// Argument 0: no local copy yet; 1: a full local copy from an earlier refresh to merge with.
void BM_RefreshHistory(benchmark::State& state) {
    History& h = history();
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TemporaryDirectory folder;
        auto client = h.client(folder.path());
        if (state.range(0) == 1) client->refreshHistory();
        const int64_t before = residentKiB("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        DecryptedHistory result = client->refreshHistory();
        state.PauseTiming();
        peak = std::max(peak, residentKiB("VmHWM:") - before);
        if (result.items.size() != static_cast<size_t>(kItems)) state.SkipWithError("items missing");
        state.ResumeTiming();
    }
    report(state, peak);
}
BENCHMARK(BM_RefreshHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportSaved(benchmark::State& state) {
    History& h = history();
    TemporaryDirectory folder;
    auto client = h.client(folder.path());
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = residentKiB("VmRSS:");
        resetPeakResident();
        auto items = client->exportSaved();
        peak = std::max(peak, residentKiB("VmHWM:") - before);
        if (items.size() != static_cast<size_t>(kItems)) state.SkipWithError("items missing");
    }
    report(state, peak);
}
BENCHMARK(BM_ExportSaved)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
