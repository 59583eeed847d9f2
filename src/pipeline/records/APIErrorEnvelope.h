#pragma once
// The error body that the processing service returns with a failed call. Internal to the
// service client's response check.

#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"

namespace orvane {

struct APIErrorEnvelope {
    struct Detail {
        std::string code;
        bool retryable = false;
        std::optional<std::string> stage;
    };
    Detail error;

    static APIErrorEnvelope fromJson(const Json& json);
    // A body that does not read as an envelope counts as carrying none.
    static std::optional<APIErrorEnvelope> decode(std::string_view body);
};

}  // namespace orvane
