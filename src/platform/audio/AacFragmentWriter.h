#pragma once
// Encodes mono float samples to AAC-LC and writes them as a fragmented M4A file: the index
// comes first, then a self-contained fragment about every second, each flushed to the disk.
// A process killed mid-recording therefore leaves a file that players read up to its last
// whole fragment.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/AudioRecorder.h"

namespace orvane {

class AacFragmentWriter {
public:
    static constexpr double kFragmentSeconds = 1.0;

    // Creates the file (0600, replacing an earlier file of the name; a symbolic link is
    // refused) and sets up the encoder. Throws AudioRecorderError.
    AacFragmentWriter(const std::filesystem::path& path, const AudioRecorderSettings& settings);
    ~AacFragmentWriter();
    AacFragmentWriter(const AacFragmentWriter&) = delete;
    AacFragmentWriter& operator=(const AacFragmentWriter&) = delete;

    // Writes the file's header and makes the file durable in its folder. Throws AudioMediaError.
    void begin();
    // Appends samples (mono, -1...1 at the settings' rate). Throws AudioMediaError when the
    // file cannot be written; the file then holds what was written before.
    void write(const float* samples, size_t count);
    // Encodes what is buffered, writes the last fragment and the trailer, flushes the file to
    // the disk and closes it. Does nothing the second time. Throws AudioMediaError.
    void finish();

    int64_t samplesWritten() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
