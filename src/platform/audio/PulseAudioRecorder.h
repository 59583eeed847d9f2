#pragma once
// The microphone recorder: captures the default input of the sound server (PulseAudio, or
// PipeWire serving its protocol) as 24 000 Hz mono and writes it through AacFragmentWriter.
// Capture runs on the connection's event thread, which only copies the samples into a bounded
// queue; a writer thread of the recorder's own encodes them and puts each fragment on the disk.
// Finish reports reach the main thread through the MainThreadPost the factory was given.

#include "platform/audio/AudioRecorder.h"
#include "platform/audio/MainThreadPost.h"

namespace orvane {

class PulseAudioRecorderFactory final : public AudioRecorderFactory {
public:
    explicit PulseAudioRecorderFactory(MainThreadPost postToMainThread);

    // Creates the file and the encoder; the server is first reached by record().
    std::unique_ptr<AudioRecorder> makeRecorder(const std::filesystem::path& file, const AudioRecorderSettings& settings,
                                                AudioRecorderFinishHandler onFinish) override;

private:
    MainThreadPost post_;
};

// dBFS of a block of samples whose squares sum to `sumOfSquares`: the RMS level relative to a
// full-scale sine, so such a sine reads 0; -160 for silence, never above 0.
float averagePowerDecibels(double sumOfSquares, int64_t count);

}  // namespace orvane
