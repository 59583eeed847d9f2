/*
 * Stands in for a recorder without capturing sound: the object given to the code under test
 * forwards to a state shared with the test, which scripts the answers and reads the counters. A
 * recording finishes at most once, through stop or finishUnexpectedly, whichever comes first.
 */
#include "support/audio/FakeAudioRecorder.h"

#include <stdexcept>

namespace orvane::testing {

namespace {

AudioRecorderId nextFakeId() {
    // Far from the real recorders' ids, so a mix-up shows.
    static AudioRecorderId next = 1'000'000;
    // Incremented before use, so the first id is 1000001.
    return ++next;
}

class ScriptedRecorder final : public AudioRecorder {
public:
    ScriptedRecorder(std::shared_ptr<FakeAudioRecorder> state, bool reportSuccess)
        : state_(std::move(state)), reportSuccess_(reportSuccess) {}
    ~ScriptedRecorder() override { state_->destroyed = true; }

    AudioRecorderId id() const override { return state_->id; }

    bool record() override {
        ++state_->recordCalls;
        return state_->recordResult;
    }

    double currentTime() const override {
        return state_->currentTimeScript ? state_->currentTimeScript() : state_->currentTime;
    }

    // Every call is counted, but only the first finishes the recording. The flag is set before the
    // handler runs, so a handler that calls stop again does not cause a second report.
    void stop() override {
        ++state_->stopCalls;
        if (state_->finished) return;
        state_->finished = true;
        if (reportSuccess_ && state_->onFinish) state_->onFinish({state_->id, true});
    }

    void updateMeters() override {
        ++state_->updateMetersCalls;
        // Each update takes the next scripted level, and the last one stays once the list is
        // empty: -30 then -10 reads as -30, -10, -10.
        if (!state_->powers.empty()) {
            state_->power = state_->powers.front();
            state_->powers.pop_front();
        }
    }

    float averagePower(int channel) const override {
        state_->powerChannels.push_back(channel);
        return state_->power;
    }

private:
    std::shared_ptr<FakeAudioRecorder> state_;
    bool reportSuccess_;
};

}  // namespace

// Reports false even when successful finishes are not reported; a later stop is counted but stays
// silent.
void FakeAudioRecorder::finishUnexpectedly() {
    if (finished) return;
    finished = true;
    if (onFinish) onFinish({id, false});
}

std::unique_ptr<AudioRecorder> FakeAudioRecorderFactory::makeRecorder(const std::filesystem::path& file,
                                                                      const AudioRecorderSettings& settings,
                                                                      AudioRecorderFinishHandler onFinish) {
    auto state = std::make_shared<FakeAudioRecorder>();
    state->id = nextFakeId();
    state->file = file;
    state->settings = settings;
    state->onFinish = std::move(onFinish);
    made.push_back(state);
    if (onMake) onMake(*state);
    // The reporting choice is copied here, so changing it later affects only recorders made
    // afterwards.
    return std::make_unique<ScriptedRecorder>(state, reportSuccessfulFinish);
}

FakeAudioRecorder& FakeAudioRecorderFactory::last() {
    if (made.empty()) throw std::logic_error("no recorder was made");
    return *made.back();
}

}  // namespace orvane::testing
