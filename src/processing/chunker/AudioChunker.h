#pragma once
// Turns one recording into the files the cloud transcription uploads: the recording itself
// when it is short and small, otherwise overlapping M4A chunks in `upload-chunks/` beside it.
// Chunks left there by an earlier call are reused as they are, so an interrupted job resumes
// with the same files and the same count.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Cancellation.h"
#include "platform/audio/AudioExporter.h"
#include "platform/audio/FileSizeSource.h"
#include "processing/chunker/AudioChunkerError.h"

namespace orvane {

class AudioChunker {
public:
    // Seconds into the recording and the chunk's length (not its end).
    struct ChunkRange {
        double start = 0;
        double length = 0;
        friend bool operator==(const ChunkRange&, const ChunkRange&) = default;
    };

    static constexpr double kShortRecordingLimit = 55;
    static constexpr double kNominalChunkLength = 45;
    static constexpr int64_t kChunkByteBound = 8'500'000;
    static constexpr int64_t kWholeFileByteBound = 10'000'000;
    static constexpr double kShortestChunkLength = 1.5;
    static constexpr double kShrinkFactor = 0.55;
    static constexpr double kMaximumOverlap = 0.75;
    static constexpr int32_t kExportTimescale = 600;
    static constexpr double kSmallestDivisor = 0.001;
    static constexpr const char* kFolderName = "upload-chunks";

    // Exports with FFmpeg and reads sizes from the file system.
    AudioChunker();
    AudioChunker(std::shared_ptr<AudioExporter> exporter, std::shared_ptr<const FileSizeSource> sizes);

    // The files to upload, in order: the recording alone, or its chunk files by index. The
    // cancellation reaches the duration load and the exports, which throw CancellationError.
    // All chunks of one call are exported through one export session (one open of the input).
    // Throws AudioChunkerError, and rethrows the exporter's and the file system's errors.
    // Stateless: calls for different recordings may run at once; one recording's calls must
    // not overlap.
    std::vector<std::filesystem::path> chunks(const std::filesystem::path& recording,
                                              const CancellationToken& cancellation = {}) const;

    // The chunk length in seconds for a recording of `fileSize` bytes and `duration` seconds.
    static double chunkDuration(int64_t fileSize, double duration);
    // The plan: overlapping ranges covering `duration` with chunks of at most `chunkLength`.
    static std::vector<ChunkRange> chunkRanges(double duration, double chunkLength);

    // "chunk-007.m4a", "chunk-007.partial.m4a"; indexes past 999 take four digits.
    static std::string chunkFileName(size_t index);
    static std::string partialChunkFileName(size_t index);

private:
    std::shared_ptr<AudioExporter> exporter_;
    std::shared_ptr<const FileSizeSource> sizes_;
};

}  // namespace orvane
