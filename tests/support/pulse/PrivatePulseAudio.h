#pragma once
// A PulseAudio server of the test's own, so recording and playback run for real on a machine
// with no sound: its own runtime folder and HOME, no user configuration, a null sink
// "speakers" for playback, and a virtual microphone: a null sink "feed" whose monitor is
// remapped into the default source "microphone". Whatever plays into "feed" is what the
// microphone hears; silence flows when nothing plays. An idle null sink renders in blocks of
// about two seconds: a 20 ms keep-alive stream plays silence into "feed", which is suspended
// and resumed once the stream is on it so that it renders at that pace from then on (the block
// under way when the stream came would otherwise keep the microphone silent for its first two
// seconds). The server is handed out once a recording from the microphone has had audio, so
// the microphone delivers in small blocks, as a real one does, from the first moment.
//
// While it lives, this process's PULSE_SERVER and PULSE_CLIENTCONFIG point at it (client
// autospawn off), so every PulseAudio client of the process, and every program it starts,
// talks to this server. One per process: use PrivatePulseAudioEnvironment, which any number
// of the program's test files may register.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class PrivatePulseAudio {
public:
    static constexpr const char* kPlaybackSink = "speakers";
    static constexpr const char* kPlaybackMonitor = "speakers.monitor";
    static constexpr const char* kMicrophoneFeed = "feed";
    static constexpr const char* kMicrophone = "microphone";

    // Throws std::runtime_error, with the server's log, when the server does not come up.
    PrivatePulseAudio();
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    const std::string& serverAddress() const { return address_; }
    const std::filesystem::path& folder() const { return root_; }

    // Plays an audio file into the microphone ("feed") and returns when it has been played.
    void playIntoMicrophone(const std::filesystem::path& file);
    // Plays a file to a sink without waiting: the player runs until finishPlaying() waits for
    // its end (or the server goes away).
    void startPlaying(const std::filesystem::path& file, const std::string& sink = kMicrophoneFeed);
    void finishPlaying();

    // Kills the server outright (SIGKILL), as a crash would; every client loses its connection.
    void killServer();
    // Starts the server again after killServer(), at the same address, its microphone
    // delivering as after the constructor.
    void restartServer();
    bool serverRunning() const { return serverPid_ > 0; }

    // Speech spoken by espeak-ng in American English at a steady pace (what the on-device
    // recogniser's US English model hears best), written as a WAV file.
    static void writeSpeech(const std::string& text, const std::filesystem::path& wav);
    // A sine tone written as a 24 000 Hz mono 16-bit WAV file; `amplitude` 1 is full scale.
    static void writeTone(double frequency, double seconds, double amplitude, const std::filesystem::path& wav);

private:
    void startServer();
    void startMicrophone();
    void stopServer();
    std::string log() const;

    std::filesystem::path root_;
    std::string address_;
    std::optional<std::string> previousServer_, previousClientConfig_;
    pid_t serverPid_ = -1;
    pid_t keepAlivePid_ = -1;
    pid_t playerPid_ = -1;
};

class PrivatePulseAudioEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // The running server; valid between SetUp and TearDown.
    static PrivatePulseAudio& server();

private:
    static std::unique_ptr<PrivatePulseAudio>& instance();
    bool owner_ = false;  // the registration that started the shared server stops it
};

}  // namespace orvane::testing
