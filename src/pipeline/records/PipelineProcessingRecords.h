#pragma once
// The bodies that the processing service answers to transcription, cleanup and transform,
// and the request bodies sent to it. Answers are read strictly: a required member missing,
// null or of the wrong type, or an unknown enumeration string, fails the whole document
// with a JsonDecodeError. Members the records do not name are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

// The answer to a POST to v1/transcriptions for one audio chunk.
struct PipelineTranscription {
    std::string raw;
    std::optional<double> durationSeconds;
    std::optional<std::string> language;
    PipelineModelSnapshot modelSnapshot;
    PipelineTimingMetadata timing;

    friend bool operator==(const PipelineTranscription&, const PipelineTranscription&);

    static PipelineTranscription fromJson(const Json& json);
};

// The answer to a POST to v1/clean.
struct PipelineCleanResult {
    std::string cleaned;
    PipelineModelSnapshot modelSnapshot;
    PipelineCleanupFallback fallback = PipelineCleanupFallback::none;
    PipelineTimingMetadata timing;

    friend bool operator==(const PipelineCleanResult&, const PipelineCleanResult&);

    static PipelineCleanResult fromJson(const Json& json);
};

// The answer to a POST to v1/transform.
struct PipelineTransformResult {
    PipelineTransformMode mode = PipelineTransformMode::moreLiteral;
    std::string text;
    PipelineModelSnapshot modelSnapshot;
    PipelineTimingMetadata timing;

    friend bool operator==(const PipelineTransformResult&, const PipelineTransformResult&);

    static PipelineTransformResult fromJson(const Json& json);
};

// The body of a POST to v1/clean.
struct CleanPayload {
    std::string raw;

    OrderedJson toJson() const;
};

// The body of a POST to v1/transform.
struct TransformPayload {
    PipelineTransformMode mode = PipelineTransformMode::moreLiteral;
    std::string text;

    OrderedJson toJson() const;
};

// Reads a whole answer body; malformed text or a broken record is a JsonDecodeError.
template <class Record>
Record decodeRecord(std::string_view body) {
    return Record::fromJson(parseJson(body));
}

}  // namespace orvane
