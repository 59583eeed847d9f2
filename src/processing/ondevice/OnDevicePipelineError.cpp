#include "processing/ondevice/OnDevicePipelineError.h"

#include <string>

namespace orvane {

// what() names the case, for diagnostics only.
OnDevicePipelineError::OnDevicePipelineError(Case errorCase)
    : std::runtime_error(std::string(kOnDevicePipelineErrorCaseNames.raw(errorCase))), case_(errorCase) {}

}  // namespace orvane
