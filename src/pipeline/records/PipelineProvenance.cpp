/*
 * Converts the shared provenance records to and from JSON and compares their texts by canonical
 * equivalence. The order of the assignments in each toJson is the order of the members in the
 * output, because OrderedJson keeps insertion order.
 */
#include "pipeline/records/PipelineProvenance.h"

#include "common/UnicodeText.h"

namespace orvane {

namespace {

// Gives an explicit null for an absent text, so the member is present in the output either way.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// For example, an é stored as one code point equals an e followed by a combining acute accent,
// though their bytes differ.
bool operator==(const PipelineModelSnapshot& a, const PipelineModelSnapshot& b) {
    return canonicallyEqual(a.provider, b.provider) && canonicallyEqual(a.model, b.model) &&
           canonicallyEqual(a.policyVersion, b.policyVersion) && canonicallyEqualOptional(a.promptVersion, b.promptVersion);
}

OrderedJson PipelineModelSnapshot::toJson() const {
    OrderedJson j;
    j["provider"] = provider;
    j["model"] = model;
    j["policyVersion"] = policyVersion;
    j["promptVersion"] = optionalText(promptVersion);
    return j;
}

PipelineModelSnapshot PipelineModelSnapshot::fromJson(const Json& j) {
    requireObject(j, "PipelineModelSnapshot");
    return {json::requireString(j, "provider"), json::requireString(j, "model"), json::requireString(j, "policyVersion"),
            json::optionalString(j, "promptVersion")};
}

bool operator==(const PipelineVersionProvenance& a, const PipelineVersionProvenance& b) {
    return canonicallyEqual(a.provider, b.provider) && canonicallyEqual(a.model, b.model) &&
           canonicallyEqualOptional(a.promptVersion, b.promptVersion) && canonicallyEqual(a.policyVersion, b.policyVersion);
}

OrderedJson PipelineVersionProvenance::toJson() const {
    OrderedJson j;
    j["provider"] = provider;
    j["model"] = model;
    j["promptVersion"] = optionalText(promptVersion);
    j["policyVersion"] = policyVersion;
    return j;
}

PipelineVersionProvenance PipelineVersionProvenance::fromJson(const Json& j) {
    requireObject(j, "PipelineVersionProvenance");
    // Here promptVersion comes before policyVersion, the reverse of PipelineModelSnapshot, and the
    // values are placed by position. Swapping provider and model, both plain strings, would still
    // compile.
    return {json::requireString(j, "provider"), json::requireString(j, "model"), json::optionalString(j, "promptVersion"),
            json::requireString(j, "policyVersion")};
}

OrderedJson PipelineTimingMetadata::toJson() const {
    OrderedJson j;
    j["providerMs"] = providerMs;
    j["totalMs"] = totalMs;
    return j;
}

PipelineTimingMetadata PipelineTimingMetadata::fromJson(const Json& j) {
    requireObject(j, "PipelineTimingMetadata");
    // Both values are int64_t, so only their order here keeps them apart.
    return {json::requireInt64(j, "providerMs"), json::requireInt64(j, "totalMs")};
}

}  // namespace orvane
