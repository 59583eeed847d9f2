/*
 * Builds the exception text from a fixed prefix and the case's raw value, and keeps the case
 * itself for callers to branch on.
 */
#include "processing/chunker/AudioChunkerError.h"

#include <string>

namespace orvane {

AudioChunkerError::AudioChunkerError(Case errorCase)
    : std::runtime_error("AudioChunkerError." + std::string(kAudioChunkerErrorRawValues.raw(errorCase))),
      case_(errorCase) {}

}  // namespace orvane
