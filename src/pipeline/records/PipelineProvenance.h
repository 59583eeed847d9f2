#pragma once
// The provenance records that processing answers share with the job record and Saved:
// which model produced a stage's output, what produced a text version, how long a stage
// took, which fallback a cleanup delivered, and which transform was asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/RawValues.h"

namespace orvane {

enum class PipelineCleanupFallback { none, moreLiteral, raw };

inline constexpr RawValues<PipelineCleanupFallback, 3> kPipelineCleanupFallbackRawValues{{{
    {PipelineCleanupFallback::none, "none"},
    {PipelineCleanupFallback::moreLiteral, "moreLiteral"},
    {PipelineCleanupFallback::raw, "raw"},
}}};

// The transform asked of the service: a more literal version of a text, or a shorter one.
enum class PipelineTransformMode { moreLiteral, reduce };

inline constexpr RawValues<PipelineTransformMode, 2> kPipelineTransformModeRawValues{{{
    {PipelineTransformMode::moreLiteral, "moreLiteral"},
    {PipelineTransformMode::reduce, "reduce"},
}}};

struct PipelineModelSnapshot {
    std::string provider;
    std::string model;
    std::string policyVersion;
    std::optional<std::string> promptVersion;

    // Canonically equivalent strings compare equal.
    friend bool operator==(const PipelineModelSnapshot&, const PipelineModelSnapshot&);

    // Members in declaration order; an absent promptVersion is written as null.
    OrderedJson toJson() const;
    static PipelineModelSnapshot fromJson(const Json& json);
};

struct PipelineVersionProvenance {
    std::string provider;
    std::string model;
    std::optional<std::string> promptVersion;
    std::string policyVersion;

    friend bool operator==(const PipelineVersionProvenance&, const PipelineVersionProvenance&);

    OrderedJson toJson() const;
    static PipelineVersionProvenance fromJson(const Json& json);
};

struct PipelineTimingMetadata {
    int64_t providerMs = 0;
    int64_t totalMs = 0;

    friend bool operator==(const PipelineTimingMetadata&, const PipelineTimingMetadata&) = default;

    OrderedJson toJson() const;
    static PipelineTimingMetadata fromJson(const Json& json);
};

}  // namespace orvane
