#pragma once
// Reading back the archives the export writes: the entries as recorded in the central
// directory (checked against the local headers), and the verdict of two independent readers,
// Info-ZIP's `unzip -t` and Python's zipfile, which also check flags, method and versions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::testing {

struct ArchivedFile {
    std::string name;
    std::string data;
    uint32_t crc32 = 0;
    uint32_t offset = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
};

// The entries in central-directory order. Throws std::runtime_error on any inconsistency
// between the end record, the central records and the local headers.
std::vector<ArchivedFile> readArchive(const std::filesystem::path& archive);

// Both standard readers accept the archive and every entry is stored, UTF-8 flagged, version
// 20 made on MS-DOS, without extra fields or comments.
::testing::AssertionResult passesStandardTools(const std::filesystem::path& archive);

}  // namespace orvane::testing
