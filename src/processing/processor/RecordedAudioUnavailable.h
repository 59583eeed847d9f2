#pragma once
// The recording of a job is missing, or is not a regular file inside its job folder (a link
// could point anywhere on this computer). No retry can mend that: the job needs the person, at
// the capture stage.

#include <stdexcept>
#include <filesystem>

namespace orvane {

class RecordedAudioUnavailable : public std::runtime_error {
public:
    explicit RecordedAudioUnavailable(const std::filesystem::path& audio)
        : std::runtime_error("the recording is not a regular file in its job folder: " + audio.string()) {}
};

// Throws RecordedAudioUnavailable unless `audio` itself (not what a link points at) is a
// regular file. Other failures of the check pass through as filesystem_error.
void requireRecordedAudio(const std::filesystem::path& audio);

}  // namespace orvane
