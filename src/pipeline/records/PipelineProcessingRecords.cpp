/*
 * Turns the answers of the processing service into records and the two request payloads into JSON.
 * Each answer's fromJson checks that it has an object, then hands the nested provenance members to
 * their own fromJson, so an error in one of those fails the whole answer. Equality compares texts
 * by canonical equivalence, not byte by byte, and everything else by value.
 */
#include "pipeline/records/PipelineProcessingRecords.h"

#include "common/UnicodeText.h"

namespace orvane {

// Two absent durations or languages are equal, an absent and a present one are not. Durations are
// compared exactly, with no tolerance for rounding.
bool operator==(const PipelineTranscription& a, const PipelineTranscription& b) {
    return canonicallyEqual(a.raw, b.raw) && a.durationSeconds == b.durationSeconds &&
           canonicallyEqualOptional(a.language, b.language) && a.modelSnapshot == b.modelSnapshot &&
           a.timing == b.timing;
}

PipelineTranscription PipelineTranscription::fromJson(const Json& j) {
    requireObject(j, "PipelineTranscription");
    // The values fill the record by position, so their order must follow the declaration. Braces
    // also evaluate from left to right: with several broken members, the first one listed here
    // decides the error.
    return {json::requireString(j, "raw"), json::optionalDouble(j, "durationSeconds"),
            json::optionalString(j, "language"),
            PipelineModelSnapshot::fromJson(json::requireObjectMember(j, "modelSnapshot")),
            PipelineTimingMetadata::fromJson(json::requireObjectMember(j, "timing"))};
}

bool operator==(const PipelineCleanResult& a, const PipelineCleanResult& b) {
    return canonicallyEqual(a.cleaned, b.cleaned) && a.modelSnapshot == b.modelSnapshot && a.fallback == b.fallback &&
           a.timing == b.timing;
}

PipelineCleanResult PipelineCleanResult::fromJson(const Json& j) {
    requireObject(j, "PipelineCleanResult");
    return {json::requireString(j, "cleaned"),
            PipelineModelSnapshot::fromJson(json::requireObjectMember(j, "modelSnapshot")),
            json::requireEnum<PipelineCleanupFallback>(
                j, "fallback", [](std::string_view raw) { return kPipelineCleanupFallbackRawValues.parse(raw); }),
            PipelineTimingMetadata::fromJson(json::requireObjectMember(j, "timing"))};
}

bool operator==(const PipelineTransformResult& a, const PipelineTransformResult& b) {
    return a.mode == b.mode && canonicallyEqual(a.text, b.text) && a.modelSnapshot == b.modelSnapshot &&
           a.timing == b.timing;
}

PipelineTransformResult PipelineTransformResult::fromJson(const Json& j) {
    requireObject(j, "PipelineTransformResult");
    return {json::requireEnum<PipelineTransformMode>(
                j, "mode", [](std::string_view raw) { return kPipelineTransformModeRawValues.parse(raw); }),
            json::requireString(j, "text"),
            PipelineModelSnapshot::fromJson(json::requireObjectMember(j, "modelSnapshot")),
            PipelineTimingMetadata::fromJson(json::requireObjectMember(j, "timing"))};
}

OrderedJson CleanPayload::toJson() const {
    OrderedJson j;
    j["raw"] = raw;
    return j;
}

OrderedJson TransformPayload::toJson() const {
    OrderedJson j;
    j["mode"] = std::string(kPipelineTransformModeRawValues.raw(mode));
    j["text"] = text;
    return j;
}

}  // namespace orvane
