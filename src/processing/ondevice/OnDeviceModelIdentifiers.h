#pragma once
// The model identifiers that on-device stages record: each names the operating system version
// it ran on, read afresh every time.

#include <string>
#include <string_view>

namespace orvane {

// The running kernel's version as "major.minor.patch" (missing parts are 0), e.g. "6.1.0".
std::string operatingSystemVersionString();
// The same from a release text such as "6.1.0-18-amd64" or "6.5".
std::string versionTripleFromRelease(std::string_view release);

// "apple-speech-transcription-<locale>-<version>".
std::string speechModelIdentifier(std::string_view localeIdentifier);
// "apple-foundation-model-<version>".
std::string foundationModelIdentifier();

}  // namespace orvane
