#include "processing/processor/OutboxProcessor.h"

#include <algorithm>
#include <stdexcept>

#include "common/UnicodeText.h"
#include "platform/audio/MediaInfo.h"
#include "platform/http/HttpSession.h"
#include "processing/ondevice/OnDevicePipelineError.h"
#include "processing/processor/ChunkTranscripts.h"
#include "processing/processor/RecordedAudioUnavailable.h"

namespace orvane {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;

namespace {

// The snapshot policy version of on-device stages and the prompt versions of the two local
// transforms.
constexpr const char* kSpeechProvider = "apple-speech";
constexpr const char* kLanguageModelProvider = "apple-foundation-model";
constexpr const char* kLocalCleanPrompt = "apple-clean-v1";
constexpr const char* kLocalReducePrompt = "apple-reduce-v1";

OutboxStageMetadata onDeviceMetadata(PipelineModelSnapshot snapshot, int64_t elapsedMs) {
    OutboxStageMetadata metadata;
    metadata.executionLocation = PipelineExecutionLocation::onDevice;
    metadata.modelSnapshots = {std::move(snapshot)};
    metadata.timing = {elapsedMs, elapsedMs};
    return metadata;
}

}  // namespace

OutboxProcessor::OutboxProcessor(std::shared_ptr<OutboxStore> outbox, std::shared_ptr<PipelineClient> client,
                                 std::shared_ptr<AudioChunker> audioChunker,
                                 std::shared_ptr<OnDeviceSpeechAdapter> localSpeech,
                                 std::shared_ptr<OnDeviceLanguageModelAdapter> localText,
                                 std::shared_ptr<LanguageModelProvider> languageModels, const Clock& clock)
    : outbox_(std::move(outbox)),
      client_(std::move(client)),
      audioChunker_(std::move(audioChunker)),
      localSpeech_(std::move(localSpeech)),
      localText_(std::move(localText)),
      languageModels_(std::move(languageModels)),
      clock_(clock) {
    if (!outbox_ || !client_ || !audioChunker_ || !localSpeech_ || !localText_ || !languageModels_) {
        throw std::invalid_argument("OutboxProcessor needs every service");
    }
}

// Cancellation and deletion of all data.

void OutboxProcessor::prepareForLocalDeletion() noexcept {
    {
        std::lock_guard lock(mutex_);
        localDeletionInProgress_ = true;
    }
    try {
        std::vector<OutboxJob> jobs = outbox_->allJobs();
        std::lock_guard lock(mutex_);
        for (const auto& job : jobs) canceledJobIDs_.insert(job.id);
    } catch (...) {
        // An outbox that cannot be listed still gets the flag and the cancelled requests.
    }
    client_->cancelAllRequests();
}

void OutboxProcessor::finishLocalDeletion() {
    std::lock_guard lock(mutex_);
    canceledJobIDs_.clear();
    localDeletionInProgress_ = false;
}

void OutboxProcessor::cancelProcessing(const Uuid& jobID) {
    std::lock_guard lock(mutex_);
    canceledJobIDs_.insert(jobID);
}

void OutboxProcessor::clearCanceled(const Uuid& jobID) {
    std::lock_guard lock(mutex_);
    canceledJobIDs_.erase(jobID);
}

void OutboxProcessor::removeCachedHistoryItems(const std::set<Uuid>& ids) { client_->removeCachedHistoryItems(ids); }

void OutboxProcessor::reloadJob(const Uuid& jobID, const CancellationToken& task) {
    task.throwIfCancelled();
    {
        std::lock_guard lock(mutex_);
        if (localDeletionInProgress_ || canceledJobIDs_.count(jobID) > 0) throw CancellationError();
    }
    if (outbox_->loadJob(jobID).state == State::canceled) throw CancellationError();
}

bool OutboxProcessor::isCancellation(const std::exception_ptr& error, const Uuid& jobID,
                                     const CancellationToken& task) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    // A step that failed because its job was being stopped (requests ended by cancel-all, a
    // store refusing a job the user cancelled) is a cancellation, never a failure to record.
    if (task.isCancelled()) return true;
    std::lock_guard lock(mutex_);
    return localDeletionInProgress_ || canceledJobIDs_.count(jobID) > 0;
}

// Processing pass.

std::optional<Date> OutboxProcessor::nextWakeUp() noexcept {
    // Only jobs that come due by themselves count: a canceled job keeps a next attempt that
    // no pass will ever take, and a wake-up for it would repeat back to back.
    try {
        std::optional<Date> earliest;
        for (const auto& job : outbox_->unfinishedJobs()) {
            if (job.state != State::waitingForModel && job.state != State::retryScheduled) continue;
            if (!job.nextAttemptAt) continue;
            if (!earliest || *job.nextAttemptAt < *earliest) earliest = job.nextAttemptAt;
        }
        return earliest;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Date> OutboxProcessor::processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                                        const CancellationToken& task) {
    {
        std::unique_lock lock(mutex_);
        if (localDeletionInProgress_) return std::nullopt;
        if (isProcessing_) {
            lock.unlock();
            return nextWakeUp();
        }
        isProcessing_ = true;
    }
    struct EndOfPass {
        OutboxProcessor* processor;
        ~EndOfPass() {
            std::lock_guard lock(processor->mutex_);
            processor->isProcessing_ = false;
        }
    } endOfPass{this};

    std::vector<OutboxJob> jobs;
    try {
        jobs = outbox_->runnableJobs(clock_.now());
    } catch (...) {
        return std::nullopt;
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const OutboxJob& a, const OutboxJob& b) { return a.createdAt > b.createdAt; });

    for (const auto& job : jobs) {
        if (task.isCancelled()) return std::nullopt;
        try {
            reloadJob(job.id, task);
        } catch (...) {
            if (isCancellation(std::current_exception(), job.id, task)) return std::nullopt;
            // Its record can no longer be read: the job waits where it is (the listing names
            // its folder) and the jobs behind it go on.
            onEvent(Event::changed(job.id));
            continue;
        }
        try {
            processJob(job, isConnected, onEvent, task);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (isCancellation(error, job.id, task)) {
                {
                    std::lock_guard lock(mutex_);
                    canceledJobIDs_.erase(job.id);
                }
                // Given up, it is no longer worked on: a record this pass left under way (a stop
                // or a deletion that could not be written, every job ended by a deletion of all
                // data that then did not happen) is interrupted work. Whatever the store could do
                // with it (its folder may be away), the job is told let go, so nothing shows it
                // under way, and shown as what it is now.
                outbox_->takeUpInterrupted(job.id, OutboxStore::Interruption::givenUp);
                onEvent(Event::changed(job.id));
                return nextWakeUp();
            }
            try {
                recordFailure(error, job);
            } catch (...) {
                // Nothing could be written on the job (its folder made unusable meanwhile, its
                // record gone bad): its record may still say it is under way, which no pass
                // takes. It is a failed try, which the store writes now or once it can be
                // written, naming its folder meanwhile; no other job is held up by it.
                outbox_->takeUpInterrupted(job.id, OutboxStore::Interruption::failedTry);
            }
            onEvent(Event::changed(job.id));
        }
    }
    return nextWakeUp();
}

// Routing.

PipelineRoutingDecision OutboxProcessor::route(const OutboxJob& job, bool isConnected,
                                               std::optional<int64_t> estimatedCleanupTokens) noexcept {
    if (!job.routingPolicy) {
        PipelineRoutingDecision decision;
        decision.transcription = PipelineStageRoute::wait(PipelineWaitingReason::clientUpdateRequired);
        decision.cleanup = PipelineStageRoute::wait(PipelineWaitingReason::clientUpdateRequired);
        decision.policyVersion = job.routingPolicyVersion;
        decision.cleanupRequiresSegmentation = false;
        return decision;
    }
    PipelineRoutingInput input;
    input.privacy = job.processingPrivacy;
    input.isConnected = isConnected;
    input.localeIdentifier = job.localeIdentifier;
    input.durationSeconds = job.durationSeconds;
    input.estimatedCleanupTokens = estimatedCleanupTokens;
    input.localTranscription = localSpeech_->availability(job.localeIdentifier);
    input.localCleanup = localCleanupAvailability(*languageModels_, job.localeIdentifier);
    return job.routingPolicy->route(input);
}

// The road of one job.

int64_t OutboxProcessor::elapsedMilliseconds(Clock::MonotonicTime start) const {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - start).count();
    return std::max<int64_t>(elapsed, 0);
}

void OutboxProcessor::processJob(const OutboxJob& job, bool isConnected, const EventHandler& onEvent,
                                 const CancellationToken& task) {
    const Uuid& id = job.id;
    const std::string& locale = job.localeIdentifier;
    auto checkpoint = [&] { reloadJob(id, task); };

    // A. Start of the job.
    const std::filesystem::path audioFile = outbox_->audioURL(id);

    std::string raw;
    if (job.failureStage == Stage::cleanup) {
        // B. Resuming a cleanup from the raw transcript saved by an earlier pass.
        raw = outbox_->resumeCleanup(id);
        checkpoint();
    } else {
        // C. Transcription.
        requireRecordedAudio(audioFile);
        PipelineRoutingDecision decision = route(job, isConnected, std::nullopt);
        const PipelineStageRoute& transcription = decision.transcription;
        std::optional<OutboxStageMetadata> metadata;

        auto transcribeOnDevice = [&](bool reportProgress) {
            if (reportProgress) onEvent(Event::transcriptionProgress(id, 0, 1));
            Clock::MonotonicTime start = clock_.monotonicNow();
            LocalSpeechTranscription result = transcribeRecordingOnDevice(audioFile, locale, task);
            if (isBlank(result.text)) throw PipelineClientError::noSpeechDetected();
            int64_t elapsed = elapsedMilliseconds(start);
            checkpoint();
            if (reportProgress) onEvent(Event::transcriptionProgress(id, 1, 1));
            raw = result.text;
            metadata = onDeviceMetadata({kSpeechProvider, result.modelIdentifier, job.routingPolicyVersion, std::nullopt},
                                        elapsed);
        };

        if (transcription.isExecute() && transcription.location == PipelineExecutionLocation::cloud) {
            client_->ensureInferenceSession(task);
            outbox_->markUploading(id);
            onEvent(Event::processing(id, State::uploading));
            std::vector<std::filesystem::path> chunks = audioChunker_->chunks(audioFile, task);
            std::vector<OutboxChunkCheckpoint> checkpoints =
                transcribeChunksInCloud(chunks, job, job.retention == OutboxJob::Retention::saved, onEvent, task);
            checkpoint();
            std::vector<std::string> texts;
            texts.reserve(checkpoints.size());
            for (const auto& chunk : checkpoints) texts.push_back(chunk.raw);
            raw = stitchChunkTranscripts(texts);
            if (isBlank(raw)) throw PipelineClientError::noSpeechDetected();
            metadata = mergeChunkMetadata(checkpoints);
            outbox_->markTranscribing(id);
        } else if (transcription.isExecute()) {
            outbox_->markTranscribingOnDevice(id);
            onEvent(Event::processing(id, State::transcribing));
            transcribeOnDevice(true);
        } else if (transcription.reason == PipelineWaitingReason::modelDownload &&
                   job.processingPrivacy == ProcessingPrivacy::onDeviceOnly && isConnected) {
            outbox_->markWaitingForModel(id, Stage::transcription, Reason::modelDownload, clock_.now());
            onEvent(Event::modelPreparationProgress(id, 0));
            // The adapter hands each report to its main-thread runner; nothing here waits for them.
            EventHandler handler = onEvent;
            localSpeech_->prepareAssets(
                locale, [handler, id](double fraction) { handler(Event::modelPreparationProgress(id, fraction)); },
                task);
            outbox_->markTranscribingOnDevice(id);
            onEvent(Event::processing(id, State::transcribing));
            transcribeOnDevice(false);
        } else {
            throw PipelineWaitingFailure(transcription.reason, Stage::transcription);
        }

        // The store keeps stage metadata whole; a cloud transcript stitched from checkpoints
        // that predate provenance has none to give, which an empty record says.
        OutboxStageMetadata stored = metadata.value_or(OutboxStageMetadata{PipelineExecutionLocation::cloud, {}, {}});
        outbox_->saveRawTranscript(raw, stored, id);
        checkpoint();
    }

    // D. Cleanup.
    onEvent(Event::processing(id, State::cleaning));
    PipelineRoutingDecision first = route(job, isConnected, std::nullopt);
    PipelineRoutingDecision decision;
    if (first.cleanup.isExecute() && first.cleanup.location == PipelineExecutionLocation::onDevice) {
        decision = route(job, isConnected, localText_->tokenCount(raw, locale));
    } else {
        decision = route(job, isConnected, std::nullopt);
    }
    const PipelineStageRoute& cleanup = decision.cleanup;
    if (cleanup.isWait()) throw PipelineWaitingFailure(cleanup.reason, Stage::cleanup);

    std::string cleaned;
    OutboxStageMetadata cleanupMetadata;
    PipelineCleanupFallback fallback = PipelineCleanupFallback::none;
    std::optional<std::string> versionText;
    std::optional<PipelineVersionProvenance> versionProvenance;
    const bool wantsReduce = job.requestedOutput == OutboxJob::RequestedOutput::reduce;

    if (cleanup.location == PipelineExecutionLocation::onDevice) {
        Clock::MonotonicTime start = clock_.monotonicNow();
        LocalTransformResult result =
            localText_->transform(raw, LocalTransformMode::clean, locale, decision.cleanupRequiresSegmentation, task);
        checkpoint();
        int64_t elapsed = elapsedMilliseconds(start);
        cleaned = result.text;
        fallback = result.fallback;
        cleanupMetadata = onDeviceMetadata(
            {kLanguageModelProvider, result.modelIdentifier, job.routingPolicyVersion, std::string(kLocalCleanPrompt)},
            elapsed);
        if (wantsReduce) {
            try {
                LocalTransformResult reduced = localText_->transform(cleaned, LocalTransformMode::reduce, locale,
                                                                     decision.cleanupRequiresSegmentation, task);
                versionText = reduced.text;
                versionProvenance = PipelineVersionProvenance{kLanguageModelProvider, reduced.modelIdentifier,
                                                              std::string(kLocalReducePrompt), job.routingPolicyVersion};
            } catch (const OnDevicePipelineError& error) {
                // A text the model cannot shorten is delivered clean, as if no Reduce was asked.
                if (error.errorCase() != OnDevicePipelineError::Case::contextTooLarge &&
                    error.errorCase() != OnDevicePipelineError::Case::emptyResult) {
                    throw;
                }
            }
        }
        checkpoint();
    } else {
        client_->ensureInferenceSession(task);
        CloudCleanupOutcome outcome = cleanTranscriptInCloud(raw, task);
        checkpoint();
        cleaned = outcome.cleaned;
        cleanupMetadata = outcome.metadata;
        fallback = outcome.fallback;
        if (wantsReduce) {
            PipelineTransformResult reduced = client_->transform(cleaned, PipelineTransformMode::reduce, task);
            versionText = reduced.text;
            const PipelineModelSnapshot& snapshot = reduced.modelSnapshot;
            versionProvenance =
                PipelineVersionProvenance{snapshot.provider, snapshot.model, snapshot.promptVersion, snapshot.policyVersion};
        }
        checkpoint();
    }

    // E. Delivery.
    std::optional<OutboxTextVersion::Kind> versionKind;
    if (versionText) versionKind = OutboxTextVersion::Kind::reduced;
    OutboxTextVersion::SyncState baseSyncState = job.retention == OutboxJob::Retention::saved
                                                     ? OutboxTextVersion::SyncState::pending
                                                     : OutboxTextVersion::SyncState::notApplicable;
    // Told from what was written: the folder may be unusable by the time anything reads it back.
    onEvent(Event::delivered(outbox_->markDelivered(cleaned, versionText, versionKind, versionProvenance, baseSyncState,
                                                    cleanupMetadata, fallback, id)));
}

LocalSpeechTranscription OutboxProcessor::transcribeRecordingOnDevice(const std::filesystem::path& audio,
                                                                     const std::string& locale,
                                                                     const CancellationToken& task) {
    try {
        return localSpeech_->transcribe(audio, locale, task);
    } catch (const OnDevicePipelineError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The engine only says that it failed. A recording the media library cannot read
        // either fails with the library's own error, which names it; otherwise the engine's.
        (void)mediaDurationSeconds(audio, task);
        throw;
    }
}

void requireRecordedAudio(const std::filesystem::path& audio) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(audio, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("status", audio, error);
    if (!std::filesystem::is_regular_file(status)) throw RecordedAudioUnavailable(audio);
}

}  // namespace orvane
