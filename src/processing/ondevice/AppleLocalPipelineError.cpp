#include "processing/ondevice/AppleLocalPipelineError.h"

#include <string>

namespace orvane {

// what() names the case, for diagnostics only.
AppleLocalPipelineError::AppleLocalPipelineError(Case errorCase)
    : std::runtime_error(std::string(kAppleLocalPipelineErrorCaseNames.raw(errorCase))), case_(errorCase) {}

}  // namespace orvane
