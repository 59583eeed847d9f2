#pragma once
// Decodes the audio stream of a file with FFmpeg and resamples it to signed 16-bit mono at
// the rate a recogniser wants.

#include <filesystem>
#include <memory>

#include "platform/speech/SpeechEngine.h"

namespace orvane {

class FfmpegSpeechAudioReader final : public SpeechAudioInput {
public:
    // Throws SpeechEngineError when the file cannot be opened or holds no decodable audio stream.
    FfmpegSpeechAudioReader(const std::filesystem::path& path, int sampleRate);
    ~FfmpegSpeechAudioReader() override;

    FfmpegSpeechAudioReader(const FfmpegSpeechAudioReader&) = delete;
    FfmpegSpeechAudioReader& operator=(const FfmpegSpeechAudioReader&) = delete;

    int sampleRate() const override;
    // Throws SpeechEngineError when reading fails part-way.
    size_t read(std::span<int16_t> buffer) override;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace orvane
