#pragma once
// Why a recorder could not be made.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane {

class AudioRecorderError : public std::runtime_error {
public:
    enum class Kind {
        unsupportedSettings,  // a format, rate, channel count or bit rate the recorder does not write
        fileCreation,         // the file could not be created (errno in `code`)
        encoder,              // the encoder or container could not be set up (the media library's code)
    };

    AudioRecorderError(Kind kind, std::filesystem::path path, int code = 0);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }

private:
    Kind kind_;
    std::filesystem::path path_;
    int code_;
};

}  // namespace orvane
