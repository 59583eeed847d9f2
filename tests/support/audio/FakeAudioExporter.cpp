/*
 * Plays an exporter whose results come from the test's callbacks, writing filler bytes instead of
 * audio. Sessions keep a reference to the exporter that made them and record into its list, so the
 * exporter must outlive them.
 */
#include "support/audio/FakeAudioExporter.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace orvane::testing {

namespace {

class FakeExportSession final : public AudioExportSession {
public:
    FakeExportSession(FakeAudioExporter& exporter, std::filesystem::path source)
        : exporter_(exporter), source_(std::move(source)) {}

    // A cancelled export or one whose destination exists throws before it is recorded. The call is
    // recorded before onExport runs, so an export that the callback fails still appears in the
    // list.
    void exportRange(const MediaTimeRange& range, const std::filesystem::path& destination,
                     const CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        if (std::filesystem::exists(destination))
            throw std::runtime_error("fake export: destination exists: " + destination.string());
        exporter_.exports.push_back(FakeExportCall{source_, range, destination});
        std::optional<size_t> bytes = exporter_.onExport(exporter_.exports.back());
        // Without a size the export returns normally but leaves no file.
        if (!bytes) return;
        std::ofstream file(destination, std::ios::binary);
        const std::string block(4096, 'a');
        // Writes in blocks of at most 4096 bytes: 10000 becomes 4096, 4096 and 1808. Zero leaves
        // an empty file.
        for (size_t left = *bytes; left > 0;) {
            const size_t n = std::min(left, block.size());
            file.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!file) throw std::runtime_error("fake export: cannot write " + destination.string());
    }

private:
    FakeAudioExporter& exporter_;
    std::filesystem::path source_;
};

}  // namespace

double FakeAudioExporter::loadDuration(const std::filesystem::path&, const CancellationToken& cancellation) {
    // Counted first, so cancelled and failing loads are included.
    ++durationLoads;
    cancellation.throwIfCancelled();
    if (onLoadDuration) onLoadDuration();
    return duration;
}

std::unique_ptr<AudioExportSession> FakeAudioExporter::makeExportSession(const std::filesystem::path& source) {
    // A refused session is not counted in sessionsMade.
    if (!sessionAvailable()) return nullptr;
    ++sessionsMade;
    return std::make_unique<FakeExportSession>(*this, source);
}

}  // namespace orvane::testing
