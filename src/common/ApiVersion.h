#pragma once
#include <string_view>

namespace orvane {

// The service API version this client speaks; sent in every request header.
inline constexpr std::string_view kServiceApiVersion = "v1";

// Every success body of the service must carry this apiVersion.
inline bool isSupportedAPIVersion(std::string_view version) { return version == kServiceApiVersion; }

}  // namespace orvane
