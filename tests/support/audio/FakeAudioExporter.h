#pragma once
// A scripted exporter: reports any duration, writes chunk files of any size, fails on demand,
// and records every call, for the branches that real recordings cannot reach.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/audio/AudioExporter.h"

namespace orvane::testing {

struct FakeExportCall {
    std::filesystem::path source;
    MediaTimeRange range;
    std::filesystem::path destination;
};

class FakeAudioExporter final : public AudioExporter {
public:
    // What loadDuration reports, unless `onLoadDuration` throws first.
    double duration = 100;
    std::function<void()> onLoadDuration;
    // Whether a session can be made; false gives nullptr.
    std::function<bool()> sessionAvailable = [] { return true; };
    // Decides each export after it is recorded in `exports`: the bytes to write to the
    // destination, nullopt for no file at all; may throw. By default 1000 bytes.
    std::function<std::optional<size_t>(const FakeExportCall&)> onExport = [](const FakeExportCall&) {
        return std::optional<size_t>(1000);
    };

    std::vector<FakeExportCall> exports;
    int durationLoads = 0;
    int sessionsMade = 0;

    double loadDuration(const std::filesystem::path& source, const CancellationToken& cancellation) override;
    std::unique_ptr<AudioExportSession> makeExportSession(const std::filesystem::path& source) override;
};

}  // namespace orvane::testing
