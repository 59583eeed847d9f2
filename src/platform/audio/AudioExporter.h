#pragma once
// What the chunker needs of a recording: its duration and exports of time ranges as new M4A
// files. An interface so tests can script the branches that real recordings cannot reach.

#include <filesystem>
#include <memory>

#include "common/Cancellation.h"
#include "platform/audio/MediaTime.h"

namespace orvane {

class AudioExportSession {
public:
    virtual ~AudioExportSession() = default;

    // Writes `range` of the source as a new M4A file at `destination`, which must not exist
    // yet. When this returns the file is complete and on disk. Throws on failure (the media
    // library's AudioMediaError, a filesystem_error, CancellationError once `cancellation` is
    // cancelled) and then leaves nothing at `destination`.
    virtual void exportRange(const MediaTimeRange& range, const std::filesystem::path& destination,
                             const CancellationToken& cancellation) = 0;
};

class AudioExporter {
public:
    virtual ~AudioExporter() = default;

    // The source's duration in seconds as its container reports it. Throws when the source
    // cannot be read as media (or CancellationError).
    virtual double loadDuration(const std::filesystem::path& source, const CancellationToken& cancellation) = 0;

    // A session exporting from `source`, or nullptr when the source holds no audio that an M4A
    // file can carry. Throws when the source cannot be opened.
    virtual std::unique_ptr<AudioExportSession> makeExportSession(const std::filesystem::path& source) = 0;
};

}  // namespace orvane
