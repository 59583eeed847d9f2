#pragma once
// Where processing may run, and the routing policy that the service publishes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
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

struct PipelineRoutingInput;
struct PipelineRoutingDecision;
struct PipelineRoutingPolicyResponse;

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

    // Where each stage runs for this input under this policy (PipelineRoutingDecision.h).
    // Pure; never fails.
    PipelineRoutingDecision route(const PipelineRoutingInput& input) const;

    // The cache file of the last published policy: `routing-policy-cache-v1.json` in the
    // given application-support folder (by default the user's). Creates nothing.
    static std::filesystem::path cacheURL(const std::filesystem::path& applicationSupportDirectory);
    static std::filesystem::path cacheURL();

    // True when the cache may hold this response: apiVersion exactly "v1" and a valid policy.
    static bool isStorable(const PipelineRoutingPolicyResponse& response);

    // Validates and writes the whole response to the cache file atomically, replacing any
    // previous file whole. An unstorable response throws InvalidRoutingPolicyResponse and
    // writes nothing; folder creation and write failures throw std::filesystem::filesystem_error.
    static void storeCache(const PipelineRoutingPolicyResponse& response,
                           const std::filesystem::path& applicationSupportDirectory);
    static void storeCache(const PipelineRoutingPolicyResponse& response);

    // The policy a new job gets: the cached one when the file decodes, says "v1" and holds a
    // valid policy; the built-in policy in every other case. Never fails, reports nothing and
    // leaves the file as it is. The job's routingPolicyVersion is the returned policy's version.
    static PipelineRoutingPolicy forNewJob(const std::filesystem::path& applicationSupportDirectory);
    static PipelineRoutingPolicy forNewJob();
};

// The body of the service's policy endpoint and the content of the cache file.
struct PipelineRoutingPolicyResponse {
    std::string apiVersion;
    PipelineRoutingPolicy policy;

    friend bool operator==(const PipelineRoutingPolicyResponse&, const PipelineRoutingPolicyResponse&) = default;

    OrderedJson toJson() const;
    static PipelineRoutingPolicyResponse fromJson(const Json& json);
};

// A policy response that the cache must not hold (another API version or an invalid policy).
// The service client reports it as its own invalid-response error.
class InvalidRoutingPolicyResponse : public std::runtime_error {
public:
    InvalidRoutingPolicyResponse() : std::runtime_error("The routing policy response is not valid") {}
};

}  // namespace orvane
