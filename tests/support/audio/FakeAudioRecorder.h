#pragma once
// A scripted recorder and its factory for controller tests: the test decides what record()
// answers, what currentTime and the meter read, whether creation fails, and when a recording
// ends by itself; every call is counted. No sound, no file.
//
// The factory hands out recorders whose state lives in a FakeAudioRecorder the test keeps
// (factory.made), so the test can script and inspect a recorder the controller owns, and
// still read it after the controller dropped it.

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/AudioRecorder.h"

namespace orvane::testing {

struct FakeAudioRecorder {
    // Made by the factory.
    AudioRecorderId id = 0;
    std::filesystem::path file;
    AudioRecorderSettings settings;
    AudioRecorderFinishHandler onFinish;

    // Scripted.
    bool recordResult = true;
    double currentTime = 0;                    // what currentTime() answers...
    std::function<double()> currentTimeScript;  // ...unless this is set
    float power = -160;                        // what averagePower() answers after an update...
    std::deque<float> powers;                  // ...unless a reading is queued: each update takes one

    // Observed.
    int recordCalls = 0;
    int stopCalls = 0;
    int updateMetersCalls = 0;
    std::vector<int> powerChannels;  // channel of each averagePower() call
    bool destroyed = false;
    bool finished = false;  // a finish was reported (by stop() or finishUnexpectedly())

    // Reports an unsuccessful end, as a lost device would, straight to onFinish: call it on the
    // test's main thread. Later stop() calls report nothing.
    void finishUnexpectedly();
};

class FakeAudioRecorderFactory final : public AudioRecorderFactory {
public:
    // Decides each creation after it is recorded in `made`; may throw (AudioRecorderError...).
    std::function<void(FakeAudioRecorder&)> onMake;
    // Whether stop() reports a successful finish straight away (as on the main thread).
    bool reportSuccessfulFinish = true;

    std::vector<std::shared_ptr<FakeAudioRecorder>> made;  // every attempt, in order

    std::unique_ptr<AudioRecorder> makeRecorder(const std::filesystem::path& file, const AudioRecorderSettings& settings,
                                                AudioRecorderFinishHandler onFinish) override;

    // The most recent recorder; throws std::logic_error when none was made.
    FakeAudioRecorder& last();
};

}  // namespace orvane::testing
