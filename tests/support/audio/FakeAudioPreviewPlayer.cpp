/*
 * Splits each fake player into a thin object handed to the code under test and a shared state that
 * the test inspects and steers. The factory's list holds the state too, so counters and flags
 * remain readable after the player is destroyed.
 */
#include "support/audio/FakeAudioPreviewPlayer.h"

#include <stdexcept>

namespace orvane::testing {

namespace {

class ScriptedPlayer final : public AudioPreviewPlaying {
public:
    explicit ScriptedPlayer(std::shared_ptr<FakeAudioPreviewPlayer> state) : state_(std::move(state)) {}
    ~ScriptedPlayer() override { state_->destroyed = true; }

    void setOnFinish(std::function<void()> onFinish) override { state_->onFinish = std::move(onFinish); }
    std::function<void()> onFinish() const override { return state_->onFinish; }

    // A refused play is counted but leaves the playing flag as it was.
    bool play() override {
        ++state_->playCalls;
        if (state_->playResult) state_->playing = true;
        return state_->playResult;
    }

    // Does not call onFinish; only finishPlayback does.
    void stop() override {
        ++state_->stopCalls;
        state_->playing = false;
    }

private:
    std::shared_ptr<FakeAudioPreviewPlayer> state_;
};

}  // namespace

bool FakeAudioPreviewPlayer::finishPlayback() {
    if (!playing) return false;
    playing = false;
    // The flag is cleared first, so the callback may start playback again. Calling a copy lets it
    // replace onFinish while it runs.
    if (auto callback = onFinish) callback();
    return true;
}

std::unique_ptr<AudioPreviewPlaying> FakeAudioPreviewPlayerFactory::makePlayer(const std::filesystem::path& file) {
    auto state = std::make_shared<FakeAudioPreviewPlayer>();
    state->file = file;
    made.push_back(state);
    // The state is already in the list, so a creation that throws here can still be examined.
    if (onMake) onMake(*state);
    return std::make_unique<ScriptedPlayer>(state);
}

FakeAudioPreviewPlayer& FakeAudioPreviewPlayerFactory::last() {
    if (made.empty()) throw std::logic_error("no player was made");
    return *made.back();
}

}  // namespace orvane::testing
