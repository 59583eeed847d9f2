/*
 * Supplies the built-in policy, converts policies to and from JSON, and tests their limits.
 * fromJson does not call isValid, so a caller that needs a usable policy has to run that test on
 * the decoded value.
 */
#include "processing/routing/PipelineRoutingPolicy.h"

#include <algorithm>

namespace orvane {

const PipelineRoutingPolicy& PipelineRoutingPolicy::builtIn() {
    // Built once, on the first call, even if threads race; callers share this one object.
    static const PipelineRoutingPolicy policy{"apple-local-v1", {"en", "pt"}, 3000};
    return policy;
}

bool PipelineRoutingPolicy::isValid(const PipelineRoutingPolicy& policy) {
    const std::string& v = policy.version;
    if (v.empty() || v.size() > 160) return false;
    // Explicit ASCII ranges keep the test independent of the locale, and a byte of a non-ASCII
    // character fails it.
    auto versionChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
               c == '_' || c == '/' || c == ':' || c == '+' || c == '-';
    };
    if (!std::all_of(v.begin(), v.end(), versionChar)) return false;
    // Needs its own test, because the loop below would pass an empty set.
    if (policy.eligibleLanguageCodes.empty()) return false;
    for (const std::string& code : policy.eligibleLanguageCodes) {
        // "en" goes on to the letter test, while "e" and "en-US" fail here on length.
        if (code.size() < 2 || code.size() > 3) return false;
        if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    }
    return policy.maximumLocalCleanupTokens >= 1 && policy.maximumLocalCleanupTokens <= 200000;
}

OrderedJson PipelineRoutingPolicy::toJson() const {
    OrderedJson j;
    j["version"] = version;
    // Created before the loop so that an empty set is written as an empty array instead of leaving
    // the key out.
    j["eligibleLanguageCodes"] = OrderedJson::array();
    for (const auto& code : eligibleLanguageCodes) j["eligibleLanguageCodes"].push_back(code);
    j["maximumLocalCleanupTokens"] = maximumLocalCleanupTokens;
    return j;
}

PipelineRoutingPolicy PipelineRoutingPolicy::fromJson(const Json& j) {
    requireObject(j, "PipelineRoutingPolicy");
    PipelineRoutingPolicy policy;
    policy.version = json::requireString(j, "version");
    // The set drops duplicates and sorts: "pt", "en", "pt" becomes "en", "pt".
    for (auto& code : json::requireStringArray(j, "eligibleLanguageCodes"))
        policy.eligibleLanguageCodes.insert(std::move(code));
    policy.maximumLocalCleanupTokens = json::requireInt64(j, "maximumLocalCleanupTokens");
    return policy;
}

}  // namespace orvane
