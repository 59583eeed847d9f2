#pragma once
// A failure of the media library while reading or writing an audio file.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane {

class AudioMediaError : public std::runtime_error {
public:
    // `code` is the media library's error number (negative) or 0 when the failure is our own
    // finding (no audio in a range, an unusable stream).
    AudioMediaError(std::string operation, std::filesystem::path path, int code = 0);

    const std::string& operation() const noexcept { return operation_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }

private:
    std::string operation_;
    std::filesystem::path path_;
    int code_;
};

}  // namespace orvane
