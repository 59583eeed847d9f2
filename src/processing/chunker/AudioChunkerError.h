#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "common/RawValues.h"

namespace orvane {

class AudioChunkerError : public std::runtime_error {
public:
    enum class Case {
        // No export session could be made for the recording.
        exportUnavailable,
        // The recording, uploaded whole, is over 10,000,000 bytes; or an exported chunk is
        // missing, of unreadable size, empty or over 8,500,000 bytes at the shortest length.
        exportedChunkTooLarge,
        // The recording's duration is not a finite number above zero.
        invalidDuration,
    };

    explicit AudioChunkerError(Case errorCase);

    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const AudioChunkerError& a, const AudioChunkerError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

inline constexpr RawValues<AudioChunkerError::Case, 3> kAudioChunkerErrorRawValues{{{
    {AudioChunkerError::Case::exportUnavailable, "exportUnavailable"},
    {AudioChunkerError::Case::exportedChunkTooLarge, "exportedChunkTooLarge"},
    {AudioChunkerError::Case::invalidDuration, "invalidDuration"},
}}};

}  // namespace orvane

template <>
struct std::hash<orvane::AudioChunkerError> {
    size_t operator()(const orvane::AudioChunkerError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
