#pragma once
// The job record's stage provenance and text-version kinds. Saved wire records carry them
// too (a commit names how both stages ran; a version names its kind), so they live with the
// wire records and the job record uses them from here.

#include <vector>

#include "common/Json.h"
#include "common/RawValues.h"
#include "pipeline/records/PipelineProvenance.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane {

// How one processing stage ran: where, with which models, and how long it took.
struct OutboxStageMetadata {
    PipelineExecutionLocation executionLocation = PipelineExecutionLocation::cloud;
    std::vector<PipelineModelSnapshot> modelSnapshots;
    PipelineTimingMetadata timing;

    friend bool operator==(const OutboxStageMetadata&, const OutboxStageMetadata&) = default;

    // Members in declaration order (the wire form); stored files sort them.
    OrderedJson toJson() const;
    static OutboxStageMetadata fromJson(const Json& json);
};

// What a later text of a delivered job is (OutboxTextVersion::Kind).
enum class OutboxTextVersionKind { correction, moreLiteral, reduced };

inline constexpr RawValues<OutboxTextVersionKind, 3> kOutboxTextVersionKindRawValues{{{
    {OutboxTextVersionKind::correction, "correction"},
    {OutboxTextVersionKind::moreLiteral, "moreLiteral"},
    {OutboxTextVersionKind::reduced, "reduced"},
}}};

}  // namespace orvane
