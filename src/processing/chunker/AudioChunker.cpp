#include "processing/chunker/AudioChunker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/audio/FfmpegAudioExporter.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A finished chunk: a regular file of the job's own (no link, no second name elsewhere, made by
// this user), with a readable size from 1 byte to the chunk bound. Anything else at its name is
// made again from the recording, so nothing outside the job is ever uploaded as a chunk.
bool isUsableChunk(const FileSizeSource& sizes, const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) return false;
    try {
        std::optional<int64_t> size = sizes.fileSize(path);
        return size && *size >= 1 && *size <= AudioChunker::kChunkByteBound;
    } catch (const std::exception&) {
        return false;
    }
}

// The chunk folder itself, not a link to a folder elsewhere.
bool isFolderOfItsOwn(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The index named by a chunk file or a partial chunk file; nullopt for any other name.
std::optional<size_t> chunkIndexOf(const std::string& name) {
    constexpr std::string_view prefix = "chunk-";
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    size_t index = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [next, error] = std::from_chars(first, last, index);
    if (error != std::errc() || next == first) return std::nullopt;
    if (name == AudioChunker::chunkFileName(index) || name == AudioChunker::partialChunkFileName(index)) return index;
    return std::nullopt;
}

// True when the folder holds a chunk file, finished or partial, past the plan's last index:
// the files then come from an earlier plan with more, shorter chunks, and reusing the first
// of them would drop the end of the recording.
bool holdsChunksBeyond(const fs::path& folder, size_t count) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::optional<size_t> index = chunkIndexOf(it->path().filename().string());
        if (index && *index >= count) return true;
    }
    // A folder that cannot be listed cannot be vouched for.
    return static_cast<bool>(error);
}

bool canReuse(const FileSizeSource& sizes, const fs::path& folder, const std::vector<fs::path>& finals) {
    if (!isFolderOfItsOwn(folder)) return false;
    for (const fs::path& path : finals)
        if (!isUsableChunk(sizes, path)) return false;
    return !holdsChunksBeyond(folder, finals.size());
}

void makeFreshFolder(const fs::path& folder) {
    // Whatever is in the folder's place goes; a link goes itself, never what it points at.
    if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    // Private like the rest of the job's folder; missing parents are not created.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw fs::filesystem_error("create directory", folder, std::error_code(errno, std::generic_category()));
}

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

AudioChunker::AudioChunker()
    : AudioChunker(std::make_shared<FfmpegAudioExporter>(), std::make_shared<FilesystemFileSizeSource>()) {}

AudioChunker::AudioChunker(std::shared_ptr<AudioExporter> exporter, std::shared_ptr<const FileSizeSource> sizes)
    : exporter_(std::move(exporter)), sizes_(std::move(sizes)) {}

std::string AudioChunker::chunkFileName(size_t index) {
    char name[48];
    std::snprintf(name, sizeof name, "chunk-%03zu.m4a", index);
    return name;
}

std::string AudioChunker::partialChunkFileName(size_t index) {
    char name[48];
    std::snprintf(name, sizeof name, "chunk-%03zu.partial.m4a", index);
    return name;
}

double AudioChunker::chunkDuration(int64_t fileSize, double duration) {
    const double base = duration > kShortRecordingLimit ? kNominalChunkLength : duration;
    if (fileSize <= kChunkByteBound) return base;
    const double divisor = duration <= kSmallestDivisor ? kSmallestDivisor : duration;
    const double byteRate = static_cast<double>(fileSize) / divisor;
    const double bound = static_cast<double>(kChunkByteBound);
    const double candidate = byteRate <= 1 ? std::min(base, bound) : std::min(bound / byteRate, base);
    return std::max(candidate, kShortestChunkLength);
}

std::vector<AudioChunker::ChunkRange> AudioChunker::chunkRanges(double duration, double chunkLength) {
    if (!(chunkLength < duration)) return {ChunkRange{0, duration}};
    // A length that cannot advance would never finish; no plan exists for it.
    if (!(duration > 0) || !(chunkLength > 0)) return {};
    std::vector<ChunkRange> plan;
    double start = 0;
    for (;;) {
        const double length = std::min(duration - start, chunkLength);
        plan.push_back(ChunkRange{start, length});
        const double end = start + length;
        if (duration <= end) break;
        const double overlap = length * 0.25 < kMaximumOverlap ? length * 0.25 : kMaximumOverlap;
        const double next = end - overlap > start ? end - overlap : end;
        if (!(next < duration)) break;
        start = next;
    }
    return plan;
}

std::vector<fs::path> AudioChunker::chunks(const fs::path& recording, const CancellationToken& cancellation) const {
    const double duration = exporter_->loadDuration(recording, cancellation);
    if (!std::isfinite(duration) || duration <= 0) throw AudioChunkerError(AudioChunkerError::Case::invalidDuration);

    const int64_t fileSize = sizes_->fileSize(recording).value_or(0);
    double length = chunkDuration(fileSize, duration);
    if (!(length < duration)) {
        if (fileSize > kWholeFileByteBound) throw AudioChunkerError(AudioChunkerError::Case::exportedChunkTooLarge);
        return {recording};
    }

    const fs::path folder = recording.parent_path() / kFolderName;
    // One export session, made at the first export, serves every chunk of this call, shrunk
    // plans included: the recording is opened and its index parsed once, not once per chunk.
    std::unique_ptr<AudioExportSession> session;
    for (;;) {
        const std::vector<ChunkRange> plan = chunkRanges(duration, length);
        std::vector<fs::path> finals;
        finals.reserve(plan.size());
        for (size_t index = 0; index < plan.size(); ++index) finals.push_back(folder / chunkFileName(index));
        if (canReuse(*sizes_, folder, finals)) return finals;

        makeFreshFolder(folder);
        try {
            for (size_t index = 0; index < plan.size(); ++index) {
                if (!session) session = exporter_->makeExportSession(recording);
                if (!session) throw AudioChunkerError(AudioChunkerError::Case::exportUnavailable);
                const MediaTimeRange range{MediaTime::fromSeconds(plan[index].start, kExportTimescale),
                                           MediaTime::fromSeconds(plan[index].length, kExportTimescale)};
                const fs::path partial = folder / partialChunkFileName(index);
                session->exportRange(range, partial, cancellation);
                fs::rename(partial, finals[index]);
                if (!isUsableChunk(*sizes_, finals[index]))
                    throw AudioChunkerError(AudioChunkerError::Case::exportedChunkTooLarge);
            }
            return finals;
        } catch (const AudioChunkerError& error) {
            removeQuietly(folder);
            if (error.errorCase() == AudioChunkerError::Case::exportedChunkTooLarge && length > kShortestChunkLength) {
                length = std::max(length * kShrinkFactor, kShortestChunkLength);
                continue;
            }
            throw;
        } catch (...) {
            removeQuietly(folder);
            throw;
        }
    }
}

}  // namespace orvane
