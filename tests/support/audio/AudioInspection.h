#pragma once
// Looks inside audio files the way an outside reader would.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

// Every sample of the file's audio stream decoded as mono float at `sampleRate` (0: the
// file's own rate), with the encoder's priming already dropped as the file's edit list says.
// An incomplete packet at the end of a file cut short is skipped.
std::vector<float> decodeAudioSamples(const std::filesystem::path& path, int sampleRate = 0);

// What the `ffprobe` command-line tool reports of the first audio stream and the container.
struct ProbedAudio {
    std::string formatName;
    std::string codecName;
    std::string profile;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;  // the container's, in seconds; 0 when not stated
    long bitRate = 0;     // the container's overall bits per second; 0 when not reported
};
ProbedAudio probeWithFfprobe(const std::filesystem::path& path);

// The four-letter types of the file's top-level boxes in order ("ftyp", "moov", "mdat"...).
std::vector<std::string> topLevelBoxes(const std::filesystem::path& path);

// The bit rates the file's first track states in its decoder configuration (the "esds" box
// of its "mp4a" entry), in bits per second. A file whose index comes before its media, as a
// fragmented one's does, can only state the rate its encoder was set to.
struct DeclaredBitRates {
    uint32_t maximum = 0;
    uint32_t average = 0;
};
DeclaredBitRates declaredBitRates(const std::filesystem::path& path);

}  // namespace orvane::testing
