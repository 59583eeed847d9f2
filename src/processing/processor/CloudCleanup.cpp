/*
 * Combines the per-segment cleanup answers into one outcome. Provenance is gathered before any
 * text is chosen, so each return carries it. The text is then either the joined answers or the
 * source exactly as given, untrimmed.
 */
#include "processing/processor/CloudCleanup.h"

#include <algorithm>

#include "common/UnicodeText.h"
#include "processing/processor/ChunkTranscripts.h"
#include "text/FaithfulnessCheck.h"

namespace orvane {

CloudCleanupOutcome joinCleanedSegments(const std::string& source, const std::vector<PipelineCleanResult>& results) {
    OutboxStageMetadata metadata;
    metadata.executionLocation = PipelineExecutionLocation::cloud;
    for (const auto& result : results) {
        appendDistinctSnapshots(metadata.modelSnapshots, {result.modelSnapshot});
        addTiming(metadata.timing, result.timing);
    }

    auto anyFallback = [&](PipelineCleanupFallback fallback) {
        return std::any_of(results.begin(), results.end(),
                           [&](const PipelineCleanResult& result) { return result.fallback == fallback; });
    };
    if (anyFallback(PipelineCleanupFallback::raw)) return {source, metadata, PipelineCleanupFallback::raw};

    std::string joined;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += results[i].cleaned;
    }
    std::string candidate = trimWhitespaceAndNewlines(joined);
    // Checks the joined text as a whole against the full source, so segments that were each
    // accepted can still end in the raw transcript.
    if (!isFaithfulTransformation(source, candidate)) return {source, metadata, PipelineCleanupFallback::raw};
    // One more-literal segment marks the whole outcome: answers of none, moreLiteral, none give
    // moreLiteral.
    PipelineCleanupFallback fallback =
        anyFallback(PipelineCleanupFallback::moreLiteral) ? PipelineCleanupFallback::moreLiteral : PipelineCleanupFallback::none;
    return {candidate, metadata, fallback};
}

}  // namespace orvane
