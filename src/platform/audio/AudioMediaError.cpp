/*
 * Builds the message of a media library failure from the operation, the path and, for a negative
 * code, the library's own error text.
 */
#include "platform/audio/AudioMediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace orvane {

namespace {

std::string describe(const std::string& operation, const std::filesystem::path& path, int code) {
    std::string text = operation + " failed for " + path.string();
    if (code < 0) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return text;
}

}  // namespace

// The base class is initialised before the members, so describe() reads the operation and path
// before they are moved from.
AudioMediaError::AudioMediaError(std::string operation, std::filesystem::path path, int code)
    : std::runtime_error(describe(operation, path, code)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      code_(code) {}

}  // namespace orvane
