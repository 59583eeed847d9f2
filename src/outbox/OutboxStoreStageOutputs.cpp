// Stage outputs: chunk checkpoints, the raw transcript, cleanup resumption and delivery.
#include <stdexcept>
#include <string>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using SyncState = OutboxTextVersion::SyncState;

namespace {

// Valid indexes run from 0 to count - 1, so a count of 0 or less refuses every index: index 0 of 0
// already fails on index >= count.
void requireChunk(int64_t index, int64_t count) {
    if (index < 0 || index >= count) throw std::invalid_argument("chunk index outside 0..<count");
}

}  // namespace

// The suffix puts the count before the index, so chunk 2 of 5 ends in "5-2". A job split into a
// different number of chunks therefore never picks up pieces of another split. The range is not
// checked here; both callers run requireChunk first.
fs::path OutboxStore::checkpointPath(const Uuid& id, int64_t index, int64_t count, bool json) const {
    std::string suffix = std::to_string(count) + "-" + std::to_string(index);
    return jobDirectory(id) / (json ? "chunk-checkpoint-metadata-v1-overlap-45s-v1-" + suffix + ".json"
                                    : "chunk-transcript-overlap-45s-v1-" + suffix + ".txt");
}

// An empty result means that neither form of checkpoint exists for this chunk. Unlike saving,
// loading is allowed in whatever state the job is in.
std::optional<OutboxChunkCheckpoint> OutboxStore::loadChunkCheckpoint(const Uuid& id, int64_t index, int64_t count) {
    Lock lock(mutex_);
    // The record itself is not used: the read makes a job whose record cannot be read fail here,
    // instead of looking like a chunk without a checkpoint.
    readJob(id);
    requireChunk(index, count);
    // The JSON form wins: once it exists, the plain text file is not looked at.
    if (auto bytes = outbox_files::readStoredFileIfExists(checkpointPath(id, index, count, true))) {
        OutboxChunkCheckpoint checkpoint = OutboxChunkCheckpoint::decodeJson(*bytes);
        checkpoint.raw = trimWhitespaceAndNewlines(checkpoint.raw);
        return checkpoint;
    }
    fs::path older = checkpointPath(id, index, count, false);
    if (!outbox_files::exists(older)) return std::nullopt;
    std::string raw = trimWhitespaceAndNewlines(outbox_files::readText(older));
    // A blank file is an error and not a missing checkpoint, which would be an empty result.
    if (raw.empty()) throw OutboxStoreError(OutboxStoreError::Code::emptyTextVersion);
    // The text form holds only the transcript, so there is no metadata to return.
    return OutboxChunkCheckpoint{std::move(raw), std::nullopt};
}

void OutboxStore::saveChunkCheckpoint(const OutboxChunkCheckpoint& checkpoint, const Uuid& id, int64_t index,
                                      int64_t count) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    // A chunk that finishes after its job was canceled or set aside is refused here. The state is
    // only checked, never changed, by this method.
    if (job.state != State::uploading && job.state != State::transcribing)
        throw OutboxStoreError::invalidTransition(job.state, State::transcribing);
    OutboxChunkCheckpoint stored{trimWhitespaceAndNewlines(checkpoint.raw), checkpoint.metadata};
    std::string bytes = stored.encodeJson();
    requireChunk(index, count);
    // Outlives the process at once; a power failure only costs this chunk's transcription again.
    writeFileAtomically(checkpointPath(id, index, count, true), bytes, RenameDurability::deferred);
}

void OutboxStore::saveRawTranscript(const std::string& raw, const OutboxStageMetadata& metadata, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::transcribing) throw OutboxStoreError::invalidTransition(job.state, State::cleaning);
    // The transcript goes to disk before the record says cleaning. If the record cannot be
    // written, the job is still transcribing and the same call can be made again, overwriting the
    // file.
    writeFileAtomically(outbox_files::fileIn(jobDirectory(id), job.rawTranscriptFilename), raw);
    job.state = State::cleaning;
    job.updatedAt = clock_->now();
    job.failureStage.reset();
    job.processingReason.reset();
    job.transcriptionMetadata = metadata;
    writeJob(job);
}

// Hands back the stored transcript, so that cleanup can run again without a new transcription.
std::string OutboxStore::resumeCleanup(const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    bool waiting = job.state == State::waitingForNetwork || job.state == State::waitingForModel ||
                   job.state == State::retryScheduled;
    // The cleanup stage is what settleLocked records for a job interrupted while cleaning. A
    // waiting job with another stage, or with none, is refused, as is one in actionRequired.
    if (!waiting || job.failureStage != OutboxJob::FailureStage::cleanup)
        throw OutboxStoreError::invalidTransition(job.state, State::cleaning);
    std::string raw = outbox_files::readText(outbox_files::fileIn(jobDirectory(id), job.rawTranscriptFilename));
    // Checked before the record changes, so a job with a blank transcript keeps its waiting state.
    if (isBlank(raw)) throw OutboxStoreError(OutboxStoreError::Code::emptyTextVersion);
    // The failure stage stays at cleanup while the job is cleaning; markDelivered clears it.
    job.state = State::cleaning;
    job.updatedAt = clock_->now();
    job.nextAttemptAt.reset();
    job.processingReason.reset();
    writeJob(job);
    return raw;
}

DeliveredResult OutboxStore::markDelivered(const std::string& cleaned, const std::optional<std::string>& versionText,
                                           std::optional<OutboxTextVersion::Kind> versionKind,
                                           const std::optional<PipelineVersionProvenance>& versionProvenance,
                                           SyncState baseSyncState,
                                           const std::optional<OutboxStageMetadata>& cleanupMetadata,
                                           std::optional<PipelineCleanupFallback> cleanupFallback, const Uuid& id) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::cleaning) throw OutboxStoreError::invalidTransition(job.state, State::delivered);
    // Each has_value counts as 0 or 1. The three describe one version, so a text with a kind but
    // no provenance gives 2 and is refused.
    int given = versionText.has_value() + versionKind.has_value() + versionProvenance.has_value();
    if (given != 0 && given != 3) throw OutboxStoreError(OutboxStoreError::Code::incompleteTextVersion);

    // The result is made of what is written here: once the record says delivered, its folder
    // may already be unusable (moved, made unreadable), and the delivery must still be told.
    fs::path directory = jobDirectory(id);
    DeliveredTexts texts;
    // A missing transcript becomes an empty text and does not stop the delivery.
    texts.raw = outbox_files::readTextIfExists(outbox_files::fileIn(directory, job.rawTranscriptFilename)).value_or("");
    // Texts are collected in the order of job.textVersions, and a new version is appended to both
    // lists below, so equal positions belong together.
    for (const OutboxTextVersion& version : job.textVersions)
        texts.versions.push_back(outbox_files::readText(outbox_files::fileIn(directory, version.filename)));
    writeFileAtomically(outbox_files::fileIn(directory, job.cleanedTextFilename), cleaned);
    texts.cleaned = cleaned;

    bool saved = job.retention == OutboxJob::Retention::saved;
    if (given == 3) {
        std::string text = trimWhitespaceAndNewlines(*versionText);
        if (text.empty()) throw OutboxStoreError(OutboxStoreError::Code::emptyTextVersion);
        OutboxTextVersion version;
        // The random id also names the file, so a new version does not overwrite an earlier one.
        version.id = Uuid::random();
        version.kind = *versionKind;
        version.provenance = versionProvenance;
        version.createdAt = clock_->now();
        version.filename = "version-" + version.id.lowerString() + ".txt";
        version.syncState = saved ? SyncState::pending : SyncState::notApplicable;
        writeFileAtomically(directory / version.filename, text);
        job.textVersions.push_back(std::move(version));
        texts.versions.push_back(std::move(text));
    }

    Date now = clock_->now();
    job.state = State::delivered;
    job.updatedAt = now;
    job.deliveredAt = now;
    job.nextAttemptAt.reset();
    job.failureStage.reset();
    job.processingReason.reset();
    // The caller's sync state counts only for a saved job; with any other retention it is replaced
    // by notApplicable, as for the version above.
    job.baseSyncState = saved ? baseSyncState : SyncState::notApplicable;
    job.cleanupMetadata = cleanupMetadata;
    job.cleanupFallback = cleanupFallback;
    // This write makes the delivery count. If anything before it throws, the record on disk still
    // says cleaning, whatever text files were already written.
    writeJob(job);
    wroteDelivered(id);
    return withTexts(std::move(job), std::move(texts));
}

}  // namespace orvane
