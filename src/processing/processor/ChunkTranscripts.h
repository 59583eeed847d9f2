#pragma once
// What a chunked cloud transcription makes of its chunk answers: the idempotency key of each
// chunk request, whether a stored checkpoint may stand for its chunk, one raw transcript
// stitched from overlapping chunk transcripts, and the stage's merged provenance.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "outbox/OutboxJob.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

// The scheme word shared by chunk keys and checkpoint file names.
inline constexpr const char* kChunkScheme = "overlap-45s-v1";

// "<job uuid in lower case>-overlap-45s-v1-<count>-<index>": the same chunk of the same job
// under the same chunk count gets the same key, also after a restart.
std::string chunkIdempotencyKey(const Uuid& jobID, int64_t chunkCount, int64_t chunkIndex);

// A stored checkpoint serves when its transcript is empty, when provenance is not required,
// or when it carries provenance.
bool isUsableCheckpoint(const std::optional<OutboxChunkCheckpoint>& checkpoint, bool requiresMetadata);

// Joins chunk transcripts in chunk order, dropping the longest run of 2 to 12 words that ends
// one chunk and begins the next (compared lower-cased, with punctuation trimmed from both ends
// of each word, canonically). The earlier chunk's copy survives; words are joined with single
// spaces.
std::string stitchChunkTranscripts(const std::vector<std::string>& texts);

// The normalised form of a word for the overlap comparison.
std::string normalizedOverlapWord(const std::string& word);

// Cloud metadata of the non-empty chunks: their distinct snapshots in order of first
// appearance and their summed timing. Absent when no chunk has text or one with text has no
// metadata.
std::optional<OutboxStageMetadata> mergeChunkMetadata(const std::vector<OutboxChunkCheckpoint>& checkpoints);

// Adds `from` to `into`, each sum held at the ends of the 64-bit range: the values come from
// the service and from files, and a sum must not wrap round.
void addTiming(PipelineTimingMetadata& into, const PipelineTimingMetadata& from);

// Appends the snapshots not equal to one already in `into`.
void appendDistinctSnapshots(std::vector<PipelineModelSnapshot>& into, const std::vector<PipelineModelSnapshot>& from);

}  // namespace orvane
