#pragma once
// What a folder holds, to show that an operation left it exactly as it was.

#include <filesystem>
#include <map>
#include <string>

#include "common/AtomicFile.h"

namespace orvane::testing {

// Every entry below `directory` with the bytes of each file ("(folder)" for a folder).
inline std::map<std::filesystem::path, std::string> contentsBelow(const std::filesystem::path& directory) {
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        files[entry.path()] = entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
    return files;
}

}  // namespace orvane::testing
