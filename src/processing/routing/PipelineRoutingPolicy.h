#pragma once
// Where processing may run, and the routing policy that the service publishes.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "common/Json.h"
#include "common/RawValues.h"

namespace orvane {

enum class ProcessingPrivacy { automatic, onDeviceOnly };

inline constexpr RawValues<ProcessingPrivacy, 2> kProcessingPrivacyRawValues{{{
    {ProcessingPrivacy::automatic, "automatic"},
    {ProcessingPrivacy::onDeviceOnly, "onDeviceOnly"},
}}};

enum class PipelineExecutionLocation { cloud, onDevice };

inline constexpr RawValues<PipelineExecutionLocation, 2> kPipelineExecutionLocationRawValues{{{
    {PipelineExecutionLocation::cloud, "cloud"},
    {PipelineExecutionLocation::onDevice, "onDevice"},
}}};

struct PipelineRoutingPolicy {
    std::string version;
    std::set<std::string> eligibleLanguageCodes;
    int64_t maximumLocalCleanupTokens = 0;

    friend bool operator==(const PipelineRoutingPolicy&, const PipelineRoutingPolicy&) = default;

    // The built-in policy: "apple-local-v1", languages "en" and "pt", 3000 tokens.
    static const PipelineRoutingPolicy& builtIn();

    // A non-empty version of at most 160 characters from [A-Za-z0-9@._/:+-], at least one
    // language code and every code two or three lower-case ASCII letters, a token limit
    // between 1 and 200000 inclusive.
    static bool isValid(const PipelineRoutingPolicy& policy);

    // Decoding checks only the JSON types; validity is a separate test.
    OrderedJson toJson() const;
    static PipelineRoutingPolicy fromJson(const Json& json);
};

}  // namespace orvane
