/*
 * Words the reasons why a recorder could not be made, reading the code according to the kind of
 * failure.
 */
#include "platform/audio/AudioRecorderError.h"

#include <cstring>

namespace orvane {

namespace {

std::string describe(AudioRecorderError::Kind kind, const std::filesystem::path& path, int code) {
    switch (kind) {
        case AudioRecorderError::Kind::unsupportedSettings:
            return "unsupported recorder settings for " + path.string();
        case AudioRecorderError::Kind::fileCreation:
            // Here the code is a positive errno value, and 0 leaves the reason out.
            return "cannot create " + path.string() + (code ? std::string(": ") + std::strerror(code) : "");
        case AudioRecorderError::Kind::encoder:
            // This code is a media library number, for which strerror has no text, so it is
            // printed as it is.
            return "cannot set up the encoder for " + path.string() + " (" + std::to_string(code) + ")";
    }
    return "recorder error";
}

}  // namespace

AudioRecorderError::AudioRecorderError(Kind kind, std::filesystem::path path, int code)
    : std::runtime_error(describe(kind, path, code)), kind_(kind), path_(std::move(path)), code_(code) {}

}  // namespace orvane
