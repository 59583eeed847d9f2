#pragma once
// Where the chunker learns file sizes; an interface so tests can report sizes and failures
// that real files cannot show.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane {

class FileSizeSource {
public:
    virtual ~FileSizeSource() = default;

    // The size in bytes of the file at `path`; nullopt when the entry has no size of its own
    // (a link, a directory or other non-regular file). Throws std::filesystem::filesystem_error when
    // the entry's attributes cannot be read, a missing entry included.
    virtual std::optional<int64_t> fileSize(const std::filesystem::path& path) const = 0;
};

// Sizes from lstat(2): of the entry itself, never of what a link points at.
class FilesystemFileSizeSource final : public FileSizeSource {
public:
    std::optional<int64_t> fileSize(const std::filesystem::path& path) const override;
};

}  // namespace orvane
