#pragma once
// Writes a list of existing files as one ZIP archive: stored entries (no compression), UTF-8
// names, 32-bit sizes and offsets only; no ZIP64, data descriptors, extra fields, comments,
// encryption or folder entries. Files are streamed in 256 KiB blocks, never loaded whole.
//
// Each source is read twice: once for its CRC-32, once to copy it. The copy takes exactly the
// size measured at the start and checks the CRC of the bytes it copied; a source that grew,
// shrank or changed in between fails the write with a file error instead of producing an
// entry whose header does not match its data.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace orvane {

class ZIPArchiveWriter {
public:
    ZIPArchiveWriter() = delete;

    struct Entry {
        std::string path;                  // the name inside the archive, e.g. "audio/<id>.m4a"
        std::filesystem::path sourceURL;   // the file whose bytes are stored under that name
    };

    // What the central directory records of one written entry.
    struct CentralEntry {
        std::string name;  // the UTF-8 bytes of the path
        uint32_t crc32 = 0;
        uint32_t size = 0;  // stored: compressed and uncompressed sizes are equal
        uint32_t offset = 0;  // of the entry's local header
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
    };

    struct DosDateTime {
        uint16_t time = 0;
        uint16_t date = 0;
        friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
    };

    static constexpr size_t kBlockSize = 262'144;
    static constexpr size_t kMaximumEntries = 65'535;
    static constexpr size_t kMaximumNameBytes = 65'535;
    static constexpr uint64_t kMaximumSize = 0xFFFF'FFFFull;  // sizes and offsets

    // Called after an entry's checksum pass and before its copy (tests change a source there).
    using BetweenPasses = std::function<void(const Entry&)>;

    // Writes the entries in the given order to `destination` (replaced when it exists, created
    // 0600) and flushes it to storage. Throws DataExportError::archiveTooLarge for 65,536
    // entries or more (before anything is created) and for a size, offset or central
    // directory beyond 32 bits; invalidArchivePath for an empty name, one of 65,536 bytes or
    // more, one beginning with "/" or one holding ".." anywhere; std::filesystem::filesystem_error
    // for every file failure. A failed write leaves a partial file for the caller to remove.
    static void write(const std::vector<Entry>& entries, const std::filesystem::path& destination,
                      const BetweenPasses& betweenPasses = {});

    // The standard CRC-32 (ZIP, gzip, PNG) of the whole file; 0 for an empty file.
    static uint32_t crc32(const std::filesystem::path& file);

    // The MS-DOS time and date of `date` in UTC. Each component is clamped on its own, so a
    // date before 1980 or after 2107 only has its year moved; odd seconds round down.
    static DosDateTime dosDateTime(Date date);
    // The same for a count of seconds since 1970 (file times outside a Date's range).
    static DosDateTime dosDateTime(int64_t secondsSinceEpoch);
};

}  // namespace orvane
