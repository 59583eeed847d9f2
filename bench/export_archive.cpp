// Writing stored ZIP archives with the ZIP writer beside Info-ZIP's `zip -0` on the same files
// in the same run: 100 files of 10 MB, and one file of 1 GiB (benchmark argument: 0 or 1).
// The writer flushes its archive to storage before it returns; `zip -0` does not, so a second
// baseline flushes zip's archive with `sync FILE` as well.
//
//   bench_export_archive [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/ZIPArchiveWriter.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/TemporaryDirectory.h"

namespace fs = std::filesystem;
using orvane::ZIPArchiveWriter;
namespace testing = orvane::testing;

namespace {

struct FileSet {
    std::string label;
    fs::path folder;
    std::vector<std::string> names;
};

struct Fixtures {
    testing::TemporaryDirectory directory;
    std::vector<FileSet> sets;
};

// Incompressible bytes, as recorded audio is; the writer stores them either way.
void writeFile(const fs::path& path, uint64_t size, uint64_t seed) {
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::ofstream out(path, std::ios::binary);
    for (uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const uint64_t n = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Made on first use and removed with everything written beside it at the end of the run.
std::unique_ptr<Fixtures> shared;

Fixtures& fixtures() {
    if (!shared) {
        auto f = std::make_unique<Fixtures>();
        FileSet many{"100 x 10 MB", f->directory / "many", {}};
        fs::create_directory(many.folder);
        for (int i = 0; i < 100; ++i) {
            many.names.push_back("audio-" + std::to_string(i) + ".m4a");
            writeFile(many.folder / many.names.back(), 10'000'000, static_cast<uint64_t>(i));
        }
        FileSet one{"1 x 1 GiB", f->directory / "one", {"audio.m4a"}};
        fs::create_directory(one.folder);
        writeFile(one.folder / one.names.back(), uint64_t{1} << 30, 1000);
        f->sets = {std::move(many), std::move(one)};
        // Flushed now, so writing the fixtures back does not run into the measurements.
        std::vector<std::string> sync{"sync"};
        for (const auto& set : f->sets)
            for (const auto& name : set.names) sync.push_back((set.folder / name).string());
        testing::runProgram(sync);
        shared = std::move(f);
    }
    return *shared;
}

void report(benchmark::State& state, const FileSet& set, const fs::path& archive) {
    state.SetLabel(set.label);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(archive)));
}

void BM_ZIPArchiveWriter(benchmark::State& state) {
    const FileSet& set = fixtures().sets.at(static_cast<size_t>(state.range(0)));
    std::vector<ZIPArchiveWriter::Entry> entries;
    for (const auto& name : set.names) entries.push_back({"audio/" + name, set.folder / name});
    const fs::path archive = fixtures().directory / "writer.zip";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        state.ResumeTiming();
        ZIPArchiveWriter::write(entries, archive);
    }
    report(state, set, archive);
}

void runZip(benchmark::State& state, bool flush) {
    const FileSet& set = fixtures().sets.at(static_cast<size_t>(state.range(0)));
    const fs::path archive = fixtures().directory / "info-zip.zip";
    std::vector<std::string> command{"zip", "-0", "-q", "-X", "-j", archive.string()};
    for (const auto& name : set.names) command.push_back((set.folder / name).string());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        state.ResumeTiming();
        auto result = testing::runProgram(command);
        if (result.exitCode == 0 && flush) result = testing::runProgram({"sync", archive.string()});
        if (result.exitCode != 0) {
            state.SkipWithError(("zip failed: " + result.standardError).c_str());
            return;
        }
    }
    report(state, set, archive);
}

void BM_InfoZipStore(benchmark::State& state) { runZip(state, false); }
void BM_InfoZipStoreAndSync(benchmark::State& state) { runZip(state, true); }

BENCHMARK(BM_ZIPArchiveWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZipStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZipStoreAndSync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixtures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
