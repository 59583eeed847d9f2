#include "support/ondevice/RecorderAudioFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace orvane::testing {

void encodeRecorderM4a(const std::vector<std::string>& inputArguments, const std::filesystem::path& output) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
    arguments.insert(arguments.end(), inputArguments.begin(), inputArguments.end());
    for (const char* option : {"-vn", "-c:a", "aac", "-ar", "24000", "-ac", "1", "-b:a", "64k", "-movflags",
                               "+frag_keyframe+empty_moov+default_base_moof"})
        arguments.emplace_back(option);
    arguments.push_back(output.string());

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start ffmpeg");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpeg failed to encode " + output.string());
}

void encodeRawPcmAsRecorderM4a(const std::filesystem::path& raw, int sampleRate, const std::filesystem::path& output) {
    encodeRecorderM4a({"-f", "s16le", "-ar", std::to_string(sampleRate), "-ac", "1", "-i", raw.string()}, output);
}

void encodeFileAsRecorderM4a(const std::filesystem::path& input, const std::filesystem::path& output) {
    encodeRecorderM4a({"-i", input.string()}, output);
}

void encodeSilenceAsRecorderM4a(double seconds, const std::filesystem::path& output) {
    encodeRecorderM4a({"-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono", "-t", std::to_string(seconds)}, output);
}

}  // namespace orvane::testing
