// The cloud roads: chunked transcription with durable checkpoints and segmented cleanup, each
// a sliding window of at most three requests whose results are booked on the pass's thread.

#include <exception>
#include <optional>

#include "common/UnicodeText.h"
#include "processing/processor/ChunkTranscripts.h"
#include "processing/processor/OutboxProcessor.h"
#include "processing/processor/TaskWindow.h"
#include "text/TextSegmentation.h"

namespace orvane {

namespace {

// What the task of one chunk hands back; a chunk task never throws.
struct ChunkTranscriptionOutcome {
    // Position in the chunk list. Uploads finish in any order, so this index, not arrival order,
    // decides which result slot an outcome fills.
    size_t index = 0;
    // The task sets either this or `failure`, so the pass may dereference it once `failure` is
    // found empty.
    std::optional<OutboxChunkCheckpoint> checkpoint;
    std::exception_ptr failure;
};

// Outcome of one cleanup request, holding either an answer or a failure. The index restores
// segment order when a later segment is answered first.
struct SegmentOutcome {
    size_t index = 0;
    std::optional<PipelineCleanResult> answer;
    std::exception_ptr failure;
};

}  // namespace

std::vector<OutboxChunkCheckpoint> OutboxProcessor::transcribeChunksInCloud(
    const std::vector<std::filesystem::path>& chunkURLs, const OutboxJob& job, bool requiresMetadata,
    const EventHandler& onEvent, const CancellationToken& task) {
    const Uuid& id = job.id;
    const auto n = static_cast<int64_t>(chunkURLs.size());
    std::vector<std::optional<OutboxChunkCheckpoint>> results(chunkURLs.size());

    for (int64_t i = 0; i < n; ++i) {
        // A stored checkpoint counts only if it passes the usability test for this metadata
        // requirement; otherwise the slot stays empty and the chunk is uploaded again. With n = 5
        // and usable checkpoints for 0 and 2, completed becomes 2 and pending {1, 3, 4}.
        std::optional<OutboxChunkCheckpoint> loaded = outbox_->loadChunkCheckpoint(id, i, n);
        if (isUsableCheckpoint(loaded, requiresMetadata)) results[static_cast<size_t>(i)] = std::move(loaded);
    }
    std::vector<size_t> pending;
    int64_t completed = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            ++completed;
        } else {
            pending.push_back(i);
        }
    }

    // Sent even when nothing is left to upload, so progress starts from the restored count instead
    // of zero.
    onEvent(Event::transcriptionProgress(id, completed, n));
    reloadJob(id, task);

    // Moves the texts out of `results`, so it may run only once per call; each path returns right
    // after it. An empty slot becomes an error rather than a silent gap in the transcript.
    auto collect = [&] {
        std::vector<OutboxChunkCheckpoint> checkpoints;
        checkpoints.reserve(results.size());
        for (auto& slot : results) {
            if (!slot) throw PipelineClientError::invalidResponse();
            checkpoints.push_back(std::move(*slot));
        }
        return checkpoints;
    };
    if (pending.empty()) return collect();

    // Declared outside the window's scope because it is rethrown only after that scope has closed.
    std::exception_ptr firstFailure;
    {
        // Leaving this scope with an error cancels the uploads still running and waits for them.
        TaskWindow<ChunkTranscriptionOutcome> window(task);
        // The task runs on another thread after this lambda has returned, so path and key are
        // moved into it instead of being captured by reference.
        auto startChunk = [&](size_t index) {
            std::filesystem::path file = chunkURLs[index];
            std::string key = chunkIdempotencyKey(id, n, static_cast<int64_t>(index));
            PipelineClient* client = client_.get();
            window.start([client, index, file = std::move(file), key = std::move(key),
                          requiresMetadata](const CancellationToken& cancellation) {
                ChunkTranscriptionOutcome outcome;
                outcome.index = index;
                try {
                    PipelineTranscription answer = client->transcribe(file, key, cancellation);
                    OutboxStageMetadata metadata;
                    metadata.executionLocation = PipelineExecutionLocation::cloud;
                    metadata.modelSnapshots = {answer.modelSnapshot};
                    metadata.timing = answer.timing;
                    outcome.checkpoint = OutboxChunkCheckpoint{trimWhitespaceAndNewlines(answer.raw), metadata};
                } catch (const PipelineClientError& error) {
                    // A silent chunk carries no metadata, so when the job requires metadata the
                    // same answer is a failure instead of an empty text.
                    if (error.errorCase() == PipelineClientError::Case::noSpeechDetected && !requiresMetadata) {
                        // A chunk without speech is done and heard nothing.
                        outcome.checkpoint = OutboxChunkCheckpoint{"", std::nullopt};
                    } else {
                        outcome.failure = std::current_exception();
                    }
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                return outcome;
            });
        };

        // With five pending chunks, positions 0 to 2 start here and nextPosition is 3; each
        // success then starts one more, so the number in flight never exceeds the window.
        const size_t initial = std::min(pending.size(), kWindow);
        size_t nextPosition = initial;
        for (size_t p = 0; p < initial; ++p) startChunk(pending[p]);

        while (window.outstanding() > 0) {
            ChunkTranscriptionOutcome outcome = window.next();
            if (outcome.failure) {
                // Keeps the failure that arrived first, which need not be the lowest chunk. The
                // loop goes on draining, so uploads that still succeed are checkpointed and need
                // not be repeated on a retry.
                if (!firstFailure) firstFailure = outcome.failure;
                continue;
            }
            const auto index = static_cast<int64_t>(outcome.index);
            // Checked before the write, so a job cancelled during the upload gets no new
            // checkpoint.
            reloadJob(id, task);
            // Must come before the next line, which moves the checkpoint away.
            outbox_->saveChunkCheckpoint(*outcome.checkpoint, id, index, n);
            results[outcome.index] = std::move(outcome.checkpoint);
            ++completed;
            onEvent(Event::transcriptionProgress(id, completed, n));
            // The handler ran synchronously and the job may have been cancelled meanwhile, so it
            // is checked again before another upload starts.
            reloadJob(id, task);
            if (!firstFailure && nextPosition < pending.size()) startChunk(pending[nextPosition++]);
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    return collect();
}

CloudCleanupOutcome OutboxProcessor::cleanTranscriptInCloud(const std::string& raw, const CancellationToken& task) {
    std::vector<std::string> segments = splitIntoSegments(raw, kCloudCleanupSegmentCharacters);
    if (segments.empty()) throw PipelineClientError::invalidResponse();
    if (segments.size() == 1) {
        // One segment: the transcript goes out exactly as it is, line breaks and all.
        return joinCleanedSegments(raw, {client_->clean(raw, task)});
    }
    return joinCleanedSegments(raw, cleanSegmentsInCloud(segments, task));
}

std::vector<PipelineCleanResult> OutboxProcessor::cleanSegmentsInCloud(const std::vector<std::string>& segments,
                                                                       const CancellationToken& task) {
    std::vector<std::optional<PipelineCleanResult>> answers(segments.size());
    {
        TaskWindow<SegmentOutcome> window(task);
        PipelineClient* client = client_.get();
        auto startSegment = [&](size_t index) {
            // Each task owns a copy of its segment text and does not depend on the caller's
            // vector.
            window.start([client, index, text = segments[index]](const CancellationToken& cancellation) {
                SegmentOutcome outcome;
                outcome.index = index;
                try {
                    outcome.answer = client->clean(text, cancellation);
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                return outcome;
            });
        };
        // Counts the segments started so far and is also the index of the next one. Two segments
        // give 2, so the loop below starts no more; five give 3, leaving 3 and 4 to follow as
        // answers arrive.
        size_t next = std::min(segments.size(), kWindow);
        for (size_t i = 0; i < next; ++i) startSegment(i);
        while (window.outstanding() > 0) {
            SegmentOutcome outcome = window.next();
            // The first failure ends the cleanup at once; the window cancels the rest.
            if (outcome.failure) std::rethrow_exception(outcome.failure);
            // Answers are held only in memory, so a failure in a later segment discards them,
            // unlike chunk transcripts.
            answers[outcome.index] = std::move(outcome.answer);
            if (next < segments.size()) startSegment(next++);
        }
    }
    std::vector<PipelineCleanResult> results;
    results.reserve(answers.size());
    for (auto& answer : answers) {
        if (!answer) throw PipelineClientError::invalidResponse();
        results.push_back(std::move(*answer));
    }
    return results;
}

}  // namespace orvane
