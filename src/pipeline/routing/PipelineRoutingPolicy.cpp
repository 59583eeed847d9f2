/*
 * Supplies the policy that new jobs are routed by, and keeps the last accepted one in a single
 * cache file. storeCache checks a response and writes it whole; forNewJob reads it back, applies
 * the same check again and otherwise returns the built-in policy. JSON reading tests the shape of
 * the data, not its values, so a parsed policy must pass isValid before use.
 */
#include "pipeline/routing/PipelineRoutingPolicy.h"

#include <algorithm>
#include <exception>

#include "common/ApiVersion.h"
#include "common/AtomicFile.h"
#include "common/Paths.h"

namespace orvane {

// Built on the first call and alive until the program ends, so the reference stays valid;
// forNewJob returns a copy.
const PipelineRoutingPolicy& PipelineRoutingPolicy::builtIn() {
    static const PipelineRoutingPolicy policy{"apple-local-v1", {"en", "pt"}, 3000};
    return policy;
}

bool PipelineRoutingPolicy::isValid(const PipelineRoutingPolicy& policy) {
    const std::string& v = policy.version;
    if (v.empty() || v.size() > 160) return false;
    // Spelled-out ASCII ranges do not depend on the C locale: "apple-local-v1" passes, while a
    // space or a non-ASCII byte fails.
    auto versionChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
               c == '_' || c == '/' || c == ':' || c == '+' || c == '-';
    };
    if (!std::all_of(v.begin(), v.end(), versionChar)) return false;
    if (policy.eligibleLanguageCodes.empty()) return false;
    for (const std::string& code : policy.eligibleLanguageCodes) {
        // Codes are matched exactly against ICU's lower-case language code, so a region or
        // capitals could never match: "en" passes, "EN" and "en-US" fail.
        if (code.size() < 2 || code.size() > 3) return false;
        if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    }
    // Both ends are allowed: 1 and 200000 pass, 0 and 200001 fail.
    return policy.maximumLocalCleanupTokens >= 1 && policy.maximumLocalCleanupTokens <= 200000;
}

OrderedJson PipelineRoutingPolicy::toJson() const {
    OrderedJson j;
    j["version"] = version;
    // Made an array before the loop, so an empty set is still written as a member that fromJson
    // can find.
    j["eligibleLanguageCodes"] = OrderedJson::array();
    for (const auto& code : eligibleLanguageCodes) j["eligibleLanguageCodes"].push_back(code);
    j["maximumLocalCleanupTokens"] = maximumLocalCleanupTokens;
    return j;
}

PipelineRoutingPolicy PipelineRoutingPolicy::fromJson(const Json& j) {
    requireObject(j, "PipelineRoutingPolicy");
    PipelineRoutingPolicy policy;
    policy.version = json::requireString(j, "version");
    for (auto& code : json::requireStringArray(j, "eligibleLanguageCodes"))
        policy.eligibleLanguageCodes.insert(std::move(code));
    policy.maximumLocalCleanupTokens = json::requireInt64(j, "maximumLocalCleanupTokens");
    return policy;
}

namespace {
// Writing and reading both reach this name through cacheURL. After a rename, an existing cache is
// no longer found and new jobs get the built-in policy until the next store.
constexpr const char* kCacheFileName = "routing-policy-cache-v1.json";
}  // namespace

std::filesystem::path PipelineRoutingPolicy::cacheURL(const std::filesystem::path& applicationSupportDirectory) {
    return applicationSupportDirectory / kCacheFileName;
}

std::filesystem::path PipelineRoutingPolicy::cacheURL() { return cacheURL(applicationSupportDirectory()); }

// The shared gate for writing and reading: a file stored under an API version no longer supported
// is ignored when read.
bool PipelineRoutingPolicy::isStorable(const PipelineRoutingPolicyResponse& response) {
    return isSupportedAPIVersion(response.apiVersion) && isValid(response.policy);
}

void PipelineRoutingPolicy::storeCache(const PipelineRoutingPolicyResponse& response,
                                       const std::filesystem::path& applicationSupportDirectory) {
    // Thrown before the disk is touched, so a refused response leaves the earlier cache in place.
    if (!isStorable(response)) throw InvalidRoutingPolicyResponse();
    const std::filesystem::path file = cacheURL(applicationSupportDirectory);
    createPrivateDirectories(file.parent_path());
    // The whole response is stored, not just the policy, because forNewJob checks its apiVersion
    // again.
    writeFileAtomically(file, toCompactJson(response.toJson()));
}

void PipelineRoutingPolicy::storeCache(const PipelineRoutingPolicyResponse& response) {
    storeCache(response, applicationSupportDirectory());
}

PipelineRoutingPolicy PipelineRoutingPolicy::forNewJob(const std::filesystem::path& applicationSupportDirectory) {
    // Any problem with the cache (missing, unreadable, malformed, another API version, an
    // invalid policy) quietly yields the built-in policy: a recording must never fail here.
    try {
        std::optional<std::string> contents =
            readFileIfExists(cacheURL(applicationSupportDirectory), kMaximumStoredFileBytes, FinalLink::refuse);
        if (!contents) return builtIn();
        PipelineRoutingPolicyResponse response = PipelineRoutingPolicyResponse::fromJson(parseJson(*contents));
        // A response that parses but fails the check raises nothing; it falls through to the
        // built-in policy below.
        if (isStorable(response)) return response.policy;
    } catch (const std::exception&) {
    }
    return builtIn();
}

PipelineRoutingPolicy PipelineRoutingPolicy::forNewJob() {
    // The directory is looked up before the other overload is entered, outside that overload's try
    // block, so a failure there has to be caught here.
    try {
        return forNewJob(applicationSupportDirectory());
    } catch (const std::exception&) {
        // No home directory to look in.
        return builtIn();
    }
}

OrderedJson PipelineRoutingPolicyResponse::toJson() const {
    OrderedJson j;
    j["apiVersion"] = apiVersion;
    j["policy"] = policy.toJson();
    return j;
}

// Throws on a wrong shape but accepts any version text; isStorable judges the values afterwards.
PipelineRoutingPolicyResponse PipelineRoutingPolicyResponse::fromJson(const Json& j) {
    requireObject(j, "PipelineRoutingPolicyResponse");
    PipelineRoutingPolicyResponse response;
    response.apiVersion = json::requireString(j, "apiVersion");
    response.policy = PipelineRoutingPolicy::fromJson(json::requireObjectMember(j, "policy"));
    return response;
}

}  // namespace orvane
