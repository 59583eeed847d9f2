#pragma once
// Recordings for tests in the recorder's format: AAC-LC, 24 000 Hz, one channel, 64 000 bit/s,
// in an M4A file, encoded with FFmpeg's own AAC encoder (noise substitution off, so decoding
// is deterministic and exported ranges can be compared sample for sample).

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::testing {

enum class AudioFixtureSignal {
    tone,     // a steady sine tone
    silence,  // digital silence
    speech,   // a sentence spoken by espeak-ng, repeated with short pauses to fill the length
};

enum class AudioFixtureLayout {
    indexAtEnd,  // one media data block, the index written last (a finished recording)
    fragmented,  // an empty index first, then one-second fragments (readable after a crash)
};

struct AudioFixtureRecipe {
    double durationSeconds = 10;
    AudioFixtureSignal signal = AudioFixtureSignal::tone;
    AudioFixtureLayout layout = AudioFixtureLayout::indexAtEnd;
    double toneFrequency = 440;
    std::string speechText = "Nothing is lost on the way. The audio goes to a durable outbox first.";

    // A file name that differs whenever the generated audio would.
    std::string cacheName() const;
};

inline constexpr int kFixtureSampleRate = 24000;
inline constexpr int kFixtureBitRate = 64000;

// Writes a new recording at `destination`. Throws std::runtime_error on failure.
void writeAudioFixture(const std::filesystem::path& destination, const AudioFixtureRecipe& recipe);

// The same recording generated once per build tree and shared by every test process (long
// fixtures take seconds to encode). Treat the returned file as read-only.
std::filesystem::path cachedAudioFixture(const AudioFixtureRecipe& recipe);

// Speech of `seconds` in the given layout.
AudioFixtureRecipe speechFixture(double seconds, AudioFixtureLayout layout = AudioFixtureLayout::indexAtEnd);

// A 16-bit mono PCM WAV file of silence: media, but audio that an M4A file cannot carry by
// copying packets.
void writeSilentWave(const std::filesystem::path& path, int seconds, uint32_t sampleRate);

// A private copy of the cached recording at `destination`.
std::filesystem::path copyAudioFixture(const AudioFixtureRecipe& recipe, const std::filesystem::path& destination);

}  // namespace orvane::testing
