#pragma once
// A scripted preview player and its factory: creation can fail, play() answers as told, and
// the test ends a playback when it wants to. Calls are counted; the state outlives the player.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/AudioPreviewPlaying.h"

namespace orvane::testing {

struct FakeAudioPreviewPlayer {
    std::filesystem::path file;

    // Scripted.
    bool playResult = true;

    // Observed.
    std::function<void()> onFinish;  // the value the controller set (read/written through the player)
    int playCalls = 0;
    int stopCalls = 0;
    bool playing = false;  // between a successful play() and stop() or the end
    bool destroyed = false;

    // Ends a playback that is playing as the real player does when it reaches the end: the
    // current onFinish is called (on the test's thread, standing for the main thread).
    // Returns false, calling nothing, when nothing plays.
    bool finishPlayback();
};

class FakeAudioPreviewPlayerFactory final : public AudioPreviewPlayerFactory {
public:
    // Decides each creation after it is recorded in `made`; throw to fail it.
    std::function<void(FakeAudioPreviewPlayer&)> onMake;

    std::vector<std::shared_ptr<FakeAudioPreviewPlayer>> made;

    std::unique_ptr<AudioPreviewPlaying> makePlayer(const std::filesystem::path& file) override;

    FakeAudioPreviewPlayer& last();
};

}  // namespace orvane::testing
