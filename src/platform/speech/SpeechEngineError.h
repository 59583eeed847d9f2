#pragma once
#include <stdexcept>
#include <string>

namespace orvane {

// A failure of the speech engine itself: an audio file it cannot read, a recogniser that
// cannot start.
class SpeechEngineError : public std::runtime_error {
public:
    explicit SpeechEngineError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orvane
