#pragma once
// File sizes from the file system unless a test answers for a path: a recording that claims
// to be huge, a chunk that claims to be oversized, a size that cannot be read.

#include <functional>
#include <vector>

#include "platform/audio/FileSizeSource.h"

namespace orvane::testing {

class FakeFileSizeSource final : public FileSizeSource {
public:
    // Answers every query; gets the real source to fall back on. May throw.
    using Answer = std::function<std::optional<int64_t>(const std::filesystem::path&, const FileSizeSource& real)>;
    Answer answer = [](const std::filesystem::path& path, const FileSizeSource& real) { return real.fileSize(path); };

    // Every path asked about, in order.
    mutable std::vector<std::filesystem::path> queried;

    std::optional<int64_t> fileSize(const std::filesystem::path& path) const override {
        queried.push_back(path);
        return answer(path, real_);
    }

private:
    FilesystemFileSizeSource real_;
};

}  // namespace orvane::testing
