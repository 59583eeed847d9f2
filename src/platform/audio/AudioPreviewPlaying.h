#pragma once
// Playback of a recording from the Activity page: one player per preview, made by a factory
// the controller holds.

#include <filesystem>
#include <functional>
#include <memory>

namespace orvane {

class AudioPreviewPlaying {
public:
    virtual ~AudioPreviewPlaying() = default;

    // Called on the main thread once per playback that reaches the end. The value is read when
    // the end is reported, so replacing it afterwards still calls the one that was set then.
    // Empty at first. Set and read on the main thread.
    virtual void setOnFinish(std::function<void()> onFinish) = 0;
    virtual std::function<void()> onFinish() const = 0;

    // Starts playback from the beginning; false when it does not start.
    virtual bool play() = 0;

    // Stops playback; no onFinish follows for it.
    virtual void stop() = 0;
};

class AudioPreviewPlayerFactory {
public:
    virtual ~AudioPreviewPlayerFactory() = default;

    // A player for the audio file at `file`. Throws when the file cannot be opened for
    // playback (the real player throws AudioMediaError).
    virtual std::unique_ptr<AudioPreviewPlaying> makePlayer(const std::filesystem::path& file) = 0;
};

}  // namespace orvane
