// The routing-policy answer and cache reader: any body either reads or fails with a decoding
// error, a readable and storable answer survives a write-and-read round trip, and a new job's
// policy chosen from any cache file is valid.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"
#include <filesystem>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    try {
        auto response = PipelineRoutingPolicyResponse::fromJson(parseJson(body));
        if (PipelineRoutingPolicy::isStorable(response)) {
            auto again = PipelineRoutingPolicyResponse::fromJson(parseJson(toCompactJson(response.toJson())));
            if (!(again == response)) std::abort();
        }
    } catch (const JsonDecodeError&) {
    }
    static const std::filesystem::path directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    writeFileAtomically(PipelineRoutingPolicy::cacheURL(directory), body);
    if (!PipelineRoutingPolicy::isValid(PipelineRoutingPolicy::forNewJob(directory))) std::abort();
    return 0;
}
