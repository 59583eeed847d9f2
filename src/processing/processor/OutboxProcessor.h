#pragma once
// The one object that moves recordings from audio to delivered clean text. A processing pass
// takes the due outbox jobs newest first and carries each, strictly one at a time, through
// routing, transcription (chunked cloud upload or on device), cleanup (segmented cloud cleanup
// or on device), an optional Reduce version and delivery; every failure is recorded on its job
// as a state that says what happens next, and the pass moves on.
//
// Threads: a pass runs on the caller's worker thread and calls the event handler on that
// thread, synchronously and in order (only speech-asset download progress comes from the
// speech adapter's main-thread runner, unawaited). A second pass while one runs answers at
// once. The mutex guards only the small state below and is never held across a store call,
// a request, an export or the handler, so cancelProcessing, prepareForLocalDeletion and
// finishLocalDeletion run at any time; a running job notices them at its next checkpoint
// (reloadJob). Inside one job up to three chunk uploads or three cleanup requests run at once
// on their own threads; their results are booked on the pass's thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Cancellation.h"
#include "common/Clock.h"
#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/OutboxStore.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/records/PipelineProcessingRecords.h"
#include "pipeline/routing/PipelineRoutingDecision.h"
#include "platform/language_model/LanguageModel.h"
#include "processing/chunker/AudioChunker.h"
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "processing/processor/CloudCleanup.h"
#include "processing/processor/OutboxProcessorEvent.h"
#include "processing/processor/PipelineWaitingFailure.h"

namespace orvane {

// A transformed text and where it came from.
struct VersionedTextTransformation {
    std::string text;
    PipelineVersionProvenance provenance;
};

class OutboxProcessor {
public:
    using Event = OutboxProcessorEvent;
    // Called for every event of a pass; the pass waits until it returns.
    using EventHandler = std::function<void(const Event&)>;

    // At most this many chunk uploads, or cleanup requests, of one job are in flight.
    static constexpr size_t kWindow = 3;

    // `languageModels` answers whether cleanup can run on this computer now (the platform's
    // model state, which the language-model adapter does not expose). The clock dates failures
    // and measures on-device stages; it must outlive the processor.
    OutboxProcessor(std::shared_ptr<OutboxStore> outbox, std::shared_ptr<PipelineClient> client,
                    std::shared_ptr<AudioChunker> audioChunker, std::shared_ptr<OnDeviceSpeechAdapter> localSpeech,
                    std::shared_ptr<OnDeviceLanguageModelAdapter> localText,
                    std::shared_ptr<LanguageModelProvider> languageModels, const Clock& clock = SystemClock::shared());

    OutboxProcessor(const OutboxProcessor&) = delete;
    OutboxProcessor& operator=(const OutboxProcessor&) = delete;

    // Cancellation and deletion of all data.

    // From now on no new pass does anything and every checkpoint throws; every job of the
    // outbox is marked cancelled (an outbox that cannot be listed is skipped) and every request
    // of the shared HTTP session is ended. Does not wait for a running pass. Never throws.
    void prepareForLocalDeletion() noexcept;
    // Clears the cancelled jobs and the deletion flag.
    void finishLocalDeletion();
    // The job stops at its next checkpoint. The caller then cancels it in the store.
    void cancelProcessing(const Uuid& jobID);
    // Withdraws that mark, so a job put back in the queue is processed again.
    void clearCanceled(const Uuid& jobID);
    // Drops Saved items from the service client's local history cache.
    void removeCachedHistoryItems(const std::set<Uuid>& ids);

    // Processing pass.

    // Processes the due jobs newest first, one at a time. Answers the next time a job comes
    // due, or nullopt: at once while a deletion runs; at once (with the next due time) while
    // another pass runs; nullopt also when the pass is cancelled between jobs or the outbox
    // fails it. A job whose record cannot be read again stays as it is, one on which a failure
    // cannot be written is a failed try that the store writes when it can
    // (OutboxStore::takeUpInterrupted), each with a changed event, and the pass goes on with the
    // others; a job given up (stopped, deleted, a deletion of all data) ends the pass, and is
    // taken up as interrupted work when this pass left it under way, with a changed event. `task` is the pass's own cancellation (a cancelled task ends at its
    // next checkpoint and ends the requests in flight). Never throws.
    std::optional<Date> processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                           const CancellationToken& task = {});

    // The checkpoint before every step of a job: throws CancellationError when `task` is
    // cancelled, a deletion runs, the job's processing was cancelled or its stored state is
    // canceled; passes the store's read and decoding errors on. Changes nothing.
    void reloadJob(const Uuid& jobID, const CancellationToken& task = {});

    // Stages (normally reached through a pass).

    // Uploads the chunks without a usable checkpoint, at most three at a time as a sliding
    // window, checkpointing each answer before its progress event and before another chunk
    // starts. The first chunk failure is thrown once the requests in flight have ended.
    // Returns one checkpoint per chunk, in chunk order.
    std::vector<OutboxChunkCheckpoint> transcribeChunksInCloud(const std::vector<std::filesystem::path>& chunkURLs,
                                                               const OutboxJob& job, bool requiresMetadata,
                                                               const EventHandler& onEvent,
                                                               const CancellationToken& task = {});
    // Cleans a transcript in the cloud: one request when it fits in one segment of 24000
    // characters (sent unchanged), otherwise segment by segment, three at a time.
    CloudCleanupOutcome cleanTranscriptInCloud(const std::string& raw, const CancellationToken& task = {});
    // One answer per segment in segment order; the first failure ends it and cancels the rest.
    std::vector<PipelineCleanResult> cleanSegmentsInCloud(const std::vector<std::string>& segments,
                                                          const CancellationToken& task = {});

    // Where each stage of the job runs now. A job without a usable policy waits for a client
    // update on both stages without asking the adapters. Never throws.
    PipelineRoutingDecision route(const OutboxJob& job, bool isConnected,
                                  std::optional<int64_t> estimatedCleanupTokens) noexcept;

    // Saved sync of delivered results.

    // Repairs Saved access: with a stored Saved account, enrols it again (no passkey dialog
    // when it can be avoided) and makes sure its content key is here; without one, drops the
    // cached service sessions. Errors pass unchanged.
    void activateSavedEnrollment();
    // Brings a delivered Saved result up to date with the service: the base first, then each
    // pending version in list order, each sending the body stored with the job (built and
    // stored first when there is none) and then marked synced. The first error is thrown
    // unchanged and stops the rest; a deletion of all data ends it with CancellationError, also
    // right after an accepted upload (that part then stays pending). Returns the result as the
    // store last returned it, or `result` when nothing was pending.
    DeliveredResult syncSavedResult(const DeliveredResult& result);

    // Text versions asked for from a result page.

    // The service's shorter or more literal text, with the provenance of its model snapshot
    // (the timing is dropped). The client's errors pass unchanged.
    VersionedTextTransformation transformText(PipelineTransformMode mode, const std::string& text,
                                              const CancellationToken& cancellation = {});
    // Adds a version to a Saved item through the service client: CancellationError while a
    // deletion of all data runs, itemQueuedForDeletion when the item's deletion is queued on this
    // computer, CancellationError when `cancellation` came first; the store's and the client's
    // errors pass unchanged.
    PipelineHistoryItem saveHistoryTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                               OutboxTextVersion::Kind kind,
                                               const PipelineVersionProvenance& provenance,
                                               const CancellationToken& cancellation = {});

    // Failure recording, the one place where errors become job states.

    // Records `error` of a job's step on the job, as the pass picked the job up. A
    // cancellation records nothing. Throws only the store's errors.
    void recordFailure(const std::exception_ptr& error, const OutboxJob& job);
    void markWaiting(PipelineWaitingReason reason, OutboxJob::FailureStage stage, const OutboxJob& job,
                     ProcessingPrivacy privacy);
    void handlePipelineClientError(const PipelineClientError& error, const OutboxJob& job);
    // One automatic renewal of the installation's credentials, then a retry due at once; a job
    // already picked up for such a retry needs the user instead.
    void refreshAuthorization(const OutboxJob& job);

private:
    // The road of one job; throws what a step throws.
    void processJob(const OutboxJob& job, bool isConnected, const EventHandler& onEvent,
                    const CancellationToken& task);
    // The on-device transcription of a job's recording; a recording that cannot be read as media
    // fails with the media library's error.
    LocalSpeechTranscription transcribeRecordingOnDevice(const std::filesystem::path& audio, const std::string& locale,
                                                         const CancellationToken& task);
    // Whether an error of this job is the end of a cancelled job (not a failure to record).
    bool isCancellation(const std::exception_ptr& error, const Uuid& jobID, const CancellationToken& task);
    // The next time a job can come due by itself, for the caller's wake-up.
    std::optional<Date> nextWakeUp() noexcept;
    // The current stage of the job as stored: cleanup while it is cleaning.
    OutboxJob::FailureStage currentStage(const Uuid& jobID);
    int64_t elapsedMilliseconds(Clock::MonotonicTime start) const;
    // CancellationError while a deletion of all data runs.
    void throwIfDeletingLocalData();

    const std::shared_ptr<OutboxStore> outbox_;
    const std::shared_ptr<PipelineClient> client_;
    const std::shared_ptr<AudioChunker> audioChunker_;
    const std::shared_ptr<OnDeviceSpeechAdapter> localSpeech_;
    const std::shared_ptr<OnDeviceLanguageModelAdapter> localText_;
    const std::shared_ptr<LanguageModelProvider> languageModels_;
    const Clock& clock_;

    std::mutex mutex_;
    bool isProcessing_ = false;
    std::set<Uuid> canceledJobIDs_;
    bool localDeletionInProgress_ = false;
};

}  // namespace orvane
