#pragma once
// Audio fixtures in the recorder's format: AAC, 24 000 Hz, one channel, 64 000 bit/s, in a
// fragmented M4A, made with the ffmpeg command-line tool.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

// Encodes what `inputArguments` (ffmpeg input options and "-i" source) describe into `output`.
// Throws std::runtime_error when ffmpeg fails.
void encodeRecorderM4a(const std::vector<std::string>& inputArguments, const std::filesystem::path& output);

// Raw 16-bit little-endian mono PCM at `sampleRate`.
void encodeRawPcmAsRecorderM4a(const std::filesystem::path& raw, int sampleRate, const std::filesystem::path& output);
// Any file ffmpeg reads (WAV...).
void encodeFileAsRecorderM4a(const std::filesystem::path& input, const std::filesystem::path& output);
// Digital silence of the given length; 0 seconds gives a file whose audio track has no samples.
void encodeSilenceAsRecorderM4a(double seconds, const std::filesystem::path& output);

}  // namespace orvane::testing
