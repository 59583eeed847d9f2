/*
 * Builds one ffmpeg command line with fixed output settings and runs it; the other functions only
 * supply the input options for their kind of source.
 */
#include "support/ondevice/RecorderAudioFixtures.h"

#include <stdexcept>

#include "support/audio/ProgramRunner.h"

namespace orvane::testing {

void encodeRecorderM4a(const std::vector<std::string>& inputArguments, const std::filesystem::path& output) {
    // -nostdin and -y keep ffmpeg from waiting for an answer, and an existing output is
    // overwritten.
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
    // Order matters: ffmpeg applies options to the next file named, so input options precede their
    // -i and encoding options stand between input and output.
    arguments.insert(arguments.end(), inputArguments.begin(), inputArguments.end());
    for (const char* option : {"-vn", "-c:a", "aac", "-ar", "24000", "-ac", "1", "-b:a", "64k", "-movflags",
                               "+frag_keyframe+empty_moov+default_base_moof"})
        arguments.emplace_back(option);
    arguments.push_back(output.string());

    if (runProgram(arguments).exitCode != 0) throw std::runtime_error("ffmpeg failed to encode " + output.string());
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
