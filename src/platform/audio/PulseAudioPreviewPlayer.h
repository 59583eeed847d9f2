#pragma once
// Plays a recording (any audio file FFmpeg reads, fragmented M4A included) on the sound
// server's default output. Decoding runs on the connection's event thread as the server asks
// for audio; the end of a playback reaches the main thread through the factory's
// MainThreadPost.

#include "platform/audio/AudioPreviewPlaying.h"
#include "platform/audio/MainThreadPost.h"

namespace orvane {

class PulseAudioPreviewPlayerFactory final : public AudioPreviewPlayerFactory {
public:
    explicit PulseAudioPreviewPlayerFactory(MainThreadPost postToMainThread);

    // Opens the file and its audio decoder; throws AudioMediaError when the file is not
    // readable audio. The server is first reached by play().
    std::unique_ptr<AudioPreviewPlaying> makePlayer(const std::filesystem::path& file) override;

private:
    MainThreadPost post_;
};

}  // namespace orvane
