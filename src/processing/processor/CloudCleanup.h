#pragma once
// What the cloud cleanup stage delivers, and how the answers of its segments become it.

#include <string>
#include <vector>

#include "outbox/OutboxJob.h"
#include "pipeline/records/PipelineProcessingRecords.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

// The text to deliver (the joined clean text, or the raw transcript after a fallback to it),
// the stage's provenance and the fallback taken.
struct CloudCleanupOutcome {
    std::string cleaned;
    OutboxStageMetadata metadata;
    PipelineCleanupFallback fallback = PipelineCleanupFallback::none;

    friend bool operator==(const CloudCleanupOutcome&, const CloudCleanupOutcome&) = default;
};

// Segment size, in characters, of the cloud cleanup.
inline constexpr size_t kCloudCleanupSegmentCharacters = 24000;

// The answers in segment order (at least one) against the transcript they came from: any
// segment answered raw makes the whole outcome the raw transcript; otherwise the answers are
// joined with single spaces and trimmed, and a join that fails the faithfulness check falls
// back to the raw transcript too. The metadata lists the distinct snapshots and sums the
// timings, whichever text is chosen.
CloudCleanupOutcome joinCleanedSegments(const std::string& source, const std::vector<PipelineCleanResult>& results);

}  // namespace orvane
