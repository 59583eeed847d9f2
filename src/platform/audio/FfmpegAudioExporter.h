#pragma once
// Exports time ranges of a recording as M4A files by copying its compressed audio packets
// (no re-encoding), with the index at the front of each file.

#include "platform/audio/AudioExporter.h"

namespace orvane {

class FfmpegAudioExporter final : public AudioExporter {
public:
    double loadDuration(const std::filesystem::path& source, const CancellationToken& cancellation) override;

    // nullptr when the source has no audio stream whose codec an M4A file can carry.
    std::unique_ptr<AudioExportSession> makeExportSession(const std::filesystem::path& source) override;
};

}  // namespace orvane
