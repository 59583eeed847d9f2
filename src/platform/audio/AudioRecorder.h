#pragma once
// The microphone recorder the controller drives: one recorder per recording, writing one
// M4A file in the job's folder, with a level meter and a report when the recording ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/audio/MainThreadPost.h"

namespace orvane {

// What the recorder writes. The defaults are the only format the application records:
// AAC in an MPEG-4 audio file, 24 000 Hz, one channel, 64 000 bit/s, high quality.
struct AudioRecorderSettings {
    static constexpr uint32_t kFormatMpeg4Aac = 1633772320;  // the four-character code 'aac '
    static constexpr int kQualityHigh = 96;

    uint32_t formatId = kFormatMpeg4Aac;
    int sampleRate = 24000;
    int channels = 1;
    int bitRate = 64000;
    int quality = kQualityHigh;

    friend bool operator==(const AudioRecorderSettings&, const AudioRecorderSettings&) = default;
};

// Each recorder made in this process has its own id, never reused, so a report that arrives
// late can be matched against the recorder it came from even after that recorder is gone.
using AudioRecorderId = uint64_t;

// The end of a recording. `successfully` is true for the end that stop() causes and false
// when the recorder ended by itself (the device or the sound server went away, the file
// could not be written). At most one report per recorder.
struct AudioRecorderFinishReport {
    AudioRecorderId recorder = 0;
    bool successfully = true;

    friend bool operator==(const AudioRecorderFinishReport&, const AudioRecorderFinishReport&) = default;
};

// Receives finish reports, always on the main thread (through the factory's MainThreadPost),
// possibly after the recorder was destroyed.
using AudioRecorderFinishHandler = std::function<void(const AudioRecorderFinishReport&)>;

// One recording. Every member is called on the main thread; the capture itself runs on the
// recorder's own thread. Destroying a recorder that still records ends the file as stop()
// does, without a report.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    virtual AudioRecorderId id() const = 0;

    // Starts capturing into the file. False when recording did not begin (no sound server,
    // no input device, the file could not be started); a recorder is started at most once.
    virtual bool record() = 0;

    // Seconds of audio captured so far; after stop(), the length of the recording.
    virtual double currentTime() const = 0;

    // Ends the recording: stops capturing, flushes the encoder and finishes the file before it
    // returns, then reports a successful finish. Does nothing more after the first call or
    // after the recorder ended by itself.
    virtual void stop() = 0;

    // Takes a new meter reading from the audio captured since the previous call.
    virtual void updateMeters() = 0;

    // The average power of `channel` at the last updateMeters(), in dBFS: 0 for a full-scale
    // sine, -20 for a sine of a tenth of full scale, -160 for silence (the floor).
    virtual float averagePower(int channel) const = 0;
};

// Makes recorders; the controller's way to reach the microphone.
class AudioRecorderFactory {
public:
    virtual ~AudioRecorderFactory() = default;

    // A recorder for a new file at `file` (created 0600, replacing nothing but an earlier
    // file of the same name). `onFinish` receives this recorder's finish report. Throws
    // AudioRecorderError when the recorder cannot be made (settings other than the ones above,
    // the file cannot be created).
    virtual std::unique_ptr<AudioRecorder> makeRecorder(const std::filesystem::path& file,
                                                        const AudioRecorderSettings& settings,
                                                        AudioRecorderFinishHandler onFinish) = 0;
};

}  // namespace orvane
