/*
 * Reads a file's size from the attributes of the directory entry itself, without opening it; a
 * link gives nullopt even when its target is a regular file.
 */
#include "platform/audio/FileSizeSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace orvane {

std::optional<int64_t> FilesystemFileSizeSource::fileSize(const std::filesystem::path& path) const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<int64_t>(status.st_size);
}

}  // namespace orvane
