// One export of a large history: 10,000 Saved dictations with three versions each, plus 100
// local jobs with texts and 480 KB of audio (a minute at 64 kbit/s) each. The time of a whole
// export beside Info-ZIP's `zip -0` storing the same files (the archive's own entries, unpacked
// beforehand), with and without `sync` of its archive, since the export flushes its own. Then
// the peak resident memory of a fresh process that exports once, beside one that only builds
// the same items (the difference is what the export itself holds), for a quarter of the
// history and the whole: the difference should not grow with the items.
//
//   bench_export_service [benchmark flags]
//   bench_export_service --export-once|--build-only <folder> <saved items>   (the measured child)

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/DataExportService.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kSavedItems = 10'000;  // the child's own count may differ
constexpr int kLocalJobs = 100;

class CountingSink final : public DataExportProgressSink {
public:
    void setExportProgress(const DataExportProgress&) override { ++count; }
    long count = 0;
};

Uuid numbered(uint32_t kind, uint32_t n) {
    std::array<uint8_t, 16> bytes{};
    bytes[0] = static_cast<uint8_t>(kind);
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Uuid(bytes);
}

std::string sentence(int n) {
    std::string text;
    while (text.size() < 600) text += "This is sentence " + std::to_string(n++) + " of a dictated note, more or less. ";
    return text;
}

struct History {
    std::vector<LocalExportItem> local;
    std::vector<DecryptedExportItem> saved;
};

// Audio files go into `folder`/outbox; the items are built in memory as the callers hand them over.
History makeHistory(const fs::path& folder, int savedItems = kSavedItems) {
    History history;
    const PipelineModelSnapshot snapshot{"cloud", "model-1", "policy-1", std::nullopt};
    for (int i = 0; i < savedItems; ++i) {
        DecryptedExportItem item;
        item.id = numbered(1, static_cast<uint32_t>(i));
        item.createdAtMs = 1'772'355'600'000 + i * 60'000LL;
        item.deliveredAtMs = item.createdAtMs + 20'000;
        item.transcriptionProvenance = OutboxStageMetadata{PipelineExecutionLocation::cloud, {snapshot}, {800, 1200}};
        item.cleanupProvenance = OutboxStageMetadata{PipelineExecutionLocation::cloud, {snapshot}, {500, 900}};
        item.cleanupFallback = PipelineCleanupFallback::none;
        const char* kinds[] = {"raw", "cleaned", "correction"};
        for (uint32_t v = 0; v < 3; ++v)
            item.versions.push_back({numbered(2, static_cast<uint32_t>(i) * 3 + v), kinds[v], item.createdAtMs + v * 1000,
                                     sentence(i + static_cast<int>(v)), "cloud", "model-1", std::nullopt, "policy-1",
                                     std::nullopt});
        history.saved.push_back(std::move(item));
    }
    const std::string audio(480'000, 'a');
    for (int i = 0; i < kLocalJobs; ++i) {
        LocalExportItem item;
        item.job.id = numbered(3, static_cast<uint32_t>(i));
        item.job.createdAt = Date{std::chrono::seconds{1'772'355'600 + i * 60}};
        item.job.updatedAt = item.job.createdAt + std::chrono::seconds{30};
        item.job.deliveredAt = item.job.updatedAt;
        item.job.state = OutboxJob::State::delivered;
        item.job.durationSeconds = 60;
        item.raw = sentence(i);
        item.cleaned = sentence(i + 1);
        item.versions.push_back({numbered(4, static_cast<uint32_t>(i)), OutboxTextVersion::Kind::correction,
                                 item.job.updatedAt, sentence(i + 2), std::nullopt});
        const fs::path file = folder / "outbox" / item.job.id.upperString() / "audio.m4a";
        if (!fs::exists(file)) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << audio;
        }
        item.audioURL = file;
        history.local.push_back(std::move(item));
    }
    return history;
}

fs::path exportOnce(const History& history, const fs::path& folder, long& progressValues) {
    DataExportService service(std::make_shared<ExportFileManager>(folder / "tmp"));
    CountingSink sink;
    fs::path archive = service.exportArchive(history.local, history.saved, sink);
    progressValues = sink.count;
    return archive;
}

// The history, and the same bytes the archive stores as loose files for the baseline; removed
// at the end of the run.
struct Fixtures {
    testing::TemporaryDirectory folder;
    History history;
    fs::path sameBytes = folder / "same-bytes";
};
std::unique_ptr<Fixtures> shared;

Fixtures& fixtures() {
    if (shared) return *shared;
    shared = std::make_unique<Fixtures>();
    fs::create_directory(shared->folder / "tmp");
    shared->history = makeHistory(shared->folder.path());
    long progressValues = 0;
    const fs::path archive = exportOnce(shared->history, shared->folder.path(), progressValues);
    const auto unpacked = testing::runProgram({"unzip", "-q", archive.string(), "-d", shared->sameBytes.string()});
    if (unpacked.exitCode != 0) throw std::runtime_error("unzip failed: " + unpacked.standardError);
    fs::remove(archive);
    testing::runProgram({"sync"});
    return *shared;
}

void BM_ExportHistory(benchmark::State& state) {
    Fixtures& f = fixtures();
    long progressValues = 0;
    for (auto _ : state) {
        const fs::path archive = exportOnce(f.history, f.folder.path(), progressValues);
        state.PauseTiming();
        fs::remove(archive);
        state.ResumeTiming();
    }
    state.counters["documents"] = kSavedItems + kLocalJobs;
    state.counters["progress_values"] = static_cast<double>(progressValues);
}

// Argument 0: `zip -0` alone; 1: followed by `sync` of its archive.
void BM_InfoZipSameBytes(benchmark::State& state) {
    Fixtures& f = fixtures();
    const fs::path archive = f.folder / "info-zip.zip";
    const std::string command = "cd '" + f.sameBytes.string() + "' && zip -0 -q -X -r '" + archive.string() + "' ." +
                                (state.range(0) == 1 ? " && sync '" + archive.string() + "'" : "");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        state.ResumeTiming();
        const auto result = testing::runProgram({"sh", "-c", command});
        if (result.exitCode != 0) {
            state.SkipWithError(("zip failed: " + result.standardError).c_str());
            return;
        }
    }
    state.SetLabel(state.range(0) == 1 ? "zip -0, then sync" : "zip -0");
    fs::remove(archive);
}

BENCHMARK(BM_ExportHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZipSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The child's own high-water mark: its rusage figure would include the pages it shared with
// this process before exec.
std::string peakResident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return "peak " + line.substr(line.find_first_not_of(" \t", 6));
    return "peak unknown";
}

void reportPeakMemory(const char* self) {
    testing::TemporaryDirectory folder;
    fs::create_directory(folder / "tmp");
    std::cout << "\nPeak resident memory of a fresh process:\n";
    for (const int items : {kSavedItems / 4, kSavedItems})
        for (const char* mode : {"--build-only", "--export-once"}) {
            const auto result = testing::runProgram({self, mode, folder.path().string(), std::to_string(items)});
            std::cout << "  " << items << " Saved items " << mode << ": " << result.wallSeconds * 1000 << " ms wall, "
                      << result.standardOutput << (result.exitCode == 0 ? "" : " FAILED ") << result.standardError
                      << "\n";
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--export-once") == 0 || std::strcmp(argv[1], "--build-only") == 0)) {
        const History history = makeHistory(argv[2], std::stoi(argv[3]));
        if (std::strcmp(argv[1], "--export-once") == 0) {
            long progressValues = 0;
            const fs::path archive = exportOnce(history, argv[2], progressValues);
            std::cout << fs::file_size(archive) << " bytes archived, ";
            fs::remove(archive);
        }
        std::cout << peakResident();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    reportPeakMemory("/proc/self/exe");
    return 0;
}
