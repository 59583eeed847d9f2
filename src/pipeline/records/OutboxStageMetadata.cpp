/*
 * Writes a stage's provenance as ordered JSON and reads it back strictly, leaving the model
 * snapshots and the timing to their own records' converters.
 */
#include "pipeline/records/OutboxStageMetadata.h"

namespace orvane {

OrderedJson OutboxStageMetadata::toJson() const {
    OrderedJson j;
    j["executionLocation"] = kPipelineExecutionLocationRawValues.raw(executionLocation);
    // Set before the loop so that an empty list is written as []; otherwise the member would be
    // missing and fromJson, which requires the array, would refuse the result.
    j["modelSnapshots"] = OrderedJson::array();
    for (const auto& snapshot : modelSnapshots) j["modelSnapshots"].push_back(snapshot.toJson());
    j["timing"] = timing.toJson();
    return j;
}

OutboxStageMetadata OutboxStageMetadata::fromJson(const Json& j) {
    requireObject(j, "OutboxStageMetadata");
    OutboxStageMetadata metadata;
    metadata.executionLocation = json::requireEnum<PipelineExecutionLocation>(
        j, "executionLocation", [](std::string_view raw) { return kPipelineExecutionLocationRawValues.parse(raw); });
    for (const Json& snapshot : json::requireArray(j, "modelSnapshots"))
        metadata.modelSnapshots.push_back(PipelineModelSnapshot::fromJson(snapshot));
    metadata.timing = PipelineTimingMetadata::fromJson(json::requireObjectMember(j, "timing"));
    return metadata;
}

}  // namespace orvane
