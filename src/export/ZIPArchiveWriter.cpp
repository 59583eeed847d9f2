/*
 * Streams regular files into an uncompressed ZIP archive through POSIX descriptors. For each entry
 * a first pass computes the CRC, then the local header is written, then a second pass copies the
 * bytes and compares a fresh CRC with the first. A running offset ties each local header to the
 * central directory, which follows the last entry and is itself located by the end record. One
 * block buffer serves both passes of every entry. Failures leave as exceptions, and open
 * descriptors are closed on the way out.
 */
#include "export/ZIPArchiveWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "export/DataExportError.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The error number comes in as an argument, so errno is captured before building the exception can
// change it.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void tooLarge() { throw DataExportError(DataExportError::Case::archiveTooLarge); }

// A file descriptor closed on every path out; a close error is ignored.
class Handle {
public:
    // When the open fails, the constructor throws and the destructor never runs, so no invalid
    // descriptor is closed. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    Handle(const fs::path& path, int flags, mode_t mode = 0) : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd_ < 0) fail("open", path, errno);
    }
    ~Handle() { ::close(fd_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }

    // Up to `count` bytes; 0 at the end of the file.
    size_t read(unsigned char* buffer, size_t count) {
        // Retries only when a signal interrupted the call. A short count is a normal result, so
        // callers loop until they get 0 or have what they need.
        for (;;) {
            ssize_t n = ::read(fd_, buffer, count);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) fail("read", path_, errno);
        }
    }

    void writeAll(const void* data, size_t count) {
        auto* p = static_cast<const unsigned char*>(data);
        // One call may accept fewer bytes than asked; the loop moves on by what was taken until
        // nothing is left.
        while (count > 0) {
            ssize_t n = ::write(fd_, p, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("write", path_, errno);
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
    }

    void rewind() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) fail("seek", path_, errno);
    }

private:
    fs::path path_;
    int fd_;
};

[[noreturn]] void sourceChanged(const fs::path& path) {
    // The header already written names a size and CRC the data would no longer match.
    fail("source file changed while it was archived", path, EIO);
}

// Little-endian fields of one header, written with one call.
class Record {
public:
    // Low byte first: 0x0800 is stored as the bytes 00 08.
    void u16(uint16_t v) {
        bytes_.push_back(static_cast<char>(v & 0xFF));
        bytes_.push_back(static_cast<char>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void bytes(const std::string& text) { bytes_ += text; }
    const std::string& data() const { return bytes_; }

private:
    std::string bytes_;
};

constexpr uint16_t kVersion = 20;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kStored = 0;

// The length limit is what a 16-bit name length field can hold. The ".." test looks at the raw
// text and not at path components, so "a..b.json" is refused as well.
bool validName(const std::string& name) {
    return !name.empty() && name.size() <= ZIPArchiveWriter::kMaximumNameBytes && name.front() != '/' &&
           name.find("..") == std::string::npos;
}

// The CRC-32 of everything the handle reads from its current position, and the byte count.
uint32_t checksumToEnd(Handle& file, unsigned char* buffer, uint64_t& count) {
    // This call yields the starting value 0, which is also the result for an empty file, as the
    // loop then never runs.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    count = 0;
    while (size_t n = file.read(buffer, ZIPArchiveWriter::kBlockSize)) {
        crc = ::crc32(crc, buffer, static_cast<uInt>(n));
        count += n;
    }
    // uLong may be 64 bits wide, but the CRC fits in the low 32, so the cast loses nothing.
    return static_cast<uint32_t>(crc);
}

// Days since 1970-01-01 to a proleptic Gregorian date, for any 64-bit day count.
void civilFromDays(int64_t z, int64_t& year, int64_t& month, int64_t& day) {
    // Shifts the origin to 0000-03-01. With years starting in March the leap day comes last, so
    // month lengths need no leap-year case. Day 0 becomes 719468: era 4, day 135080 of the era,
    // year 369 of the era, day 306 of that year, month index 10, which gives 1970-01-01.
    z += 719468;
    // Division truncates toward zero, so negative values are moved down first: -1 gives -146097 /
    // 146097 = -1 and not 0, which keeps the day within the era non-negative.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March = 0. Five months from March on have 153 days, hence the 153 / 5
    // arithmetic here and in the day.
    const int64_t mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

// Runs the same pass as the first one in write, so an unchanged file gives the value its archive
// entry carries.
uint32_t ZIPArchiveWriter::crc32(const fs::path& file) {
    Handle handle(file, O_RDONLY);
    auto buffer = std::make_unique<unsigned char[]>(kBlockSize);
    uint64_t count = 0;
    return checksumToEnd(handle, buffer.get(), count);
}

ZIPArchiveWriter::DosDateTime ZIPArchiveWriter::dosDateTime(Date date) {
    return dosDateTime(static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count()));
}

ZIPArchiveWriter::DosDateTime ZIPArchiveWriter::dosDateTime(int64_t secondsSinceEpoch) {
    int64_t days = secondsSinceEpoch / 86400;
    int64_t secondOfDay = secondsSinceEpoch % 86400;
    // For times before 1970 the remainder is negative: -1 s gives day 0 and second -1, corrected
    // here to day -1 and second 86,399.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    int64_t year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // DOS dates hold seven bits of years from 1980. Only the year moves: 1970-01-01 becomes
    // 1980-01-01.
    year = std::clamp<int64_t>(year, 1980, 2107);
    month = std::clamp<int64_t>(month, 1, 12);
    day = std::clamp<int64_t>(day, 1, 31);
    const int64_t hour = std::clamp<int64_t>(secondOfDay / 3600, 0, 23);
    const int64_t minute = std::clamp<int64_t>(secondOfDay / 60 % 60, 0, 59);
    const int64_t second = std::clamp<int64_t>(secondOfDay % 60, 0, 59);
    // Packs the fields by multiplication instead of shifts. 09:30:05 gives 9 * 2048 + 30 * 32 + 2
    // = 19394, and 2026-03-01 gives 46 * 512 + 3 * 32 + 1 = 23649.
    return {static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2),
            static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day)};
}

void ZIPArchiveWriter::write(const std::vector<Entry>& entries, const fs::path& destination,
                             const BetweenPasses& betweenPasses) {
    // The end record counts entries in 16 bits. Checking before the unlink leaves an existing
    // archive untouched when the list is too long.
    if (entries.size() > kMaximumEntries) tooLarge();

    // A new file in place of any old one: never write through someone else's link.
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT) fail("remove", destination, errno);
    // O_EXCL makes the open fail if something reappears under this name after the unlink.
    Handle archive(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);

    auto buffer = std::make_unique<unsigned char[]>(kBlockSize);
    std::vector<CentralEntry> central;
    central.reserve(entries.size());
    // Kept in 64 bits so that passing the 32-bit limit can be detected before the value is
    // narrowed.
    uint64_t offset = 0;

    for (const Entry& entry : entries) {
        // Names are checked as their turn comes, so a bad one may fail the write after earlier
        // entries are already in the file.
        if (!validName(entry.path)) throw DataExportError(DataExportError::Case::invalidArchivePath);

        // A recording's file sits where other hands can put a FIFO, a device or a link: only the
        // regular file itself is read, and nothing waits for a writer.
        Handle source(entry.sourceURL, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        // Asks the open descriptor, not the path, so the file checked is the very file read below.
        struct stat info {};
        if (::fstat(source.fd(), &info) != 0) fail("stat", entry.sourceURL, errno);
        if (!S_ISREG(info.st_mode)) fail("open (not a regular file)", entry.sourceURL, EINVAL);
        if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaximumSize) tooLarge();
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        // Checks only where this entry starts. Data of a last entry that runs past the limit is
        // caught by the check of centralStart after the loop.
        if (offset > kMaximumSize) tooLarge();
        ::posix_fadvise(source.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

        uint64_t counted = 0;
        const uint32_t crc = checksumToEnd(source, buffer.get(), counted);
        if (counted != size) sourceChanged(entry.sourceURL);
        if (betweenPasses) betweenPasses(entry);

        const DosDateTime stamp = dosDateTime(static_cast<int64_t>(info.st_mtim.tv_sec));
        // Both casts are covered by the checks above. The local header and the central directory
        // are filled from this one record, so they agree.
        CentralEntry record{entry.path, crc, static_cast<uint32_t>(size), static_cast<uint32_t>(offset), stamp.time,
                            stamp.date};

        Record header;
        // Local header: 30 fixed bytes, then the name. The size appears twice because stored data
        // has equal compressed and uncompressed sizes.
        header.u32(0x04034B50);
        header.u16(kVersion);
        header.u16(kUtf8Flag);
        header.u16(kStored);
        header.u16(record.dosTime);
        header.u16(record.dosDate);
        header.u32(record.crc32);
        header.u32(record.size);
        header.u32(record.size);
        header.u16(static_cast<uint16_t>(record.name.size()));
        header.u16(0);
        header.bytes(record.name);
        archive.writeAll(header.data().data(), header.data().size());

        // Exactly the measured size, checked against the first pass.
        source.rewind();
        uLong copiedCrc = ::crc32(0L, Z_NULL, 0);
        uint64_t left = size;
        // Requests no more than what is left, so bytes appended to the source cannot reach the
        // archive. A size of 300,000 is read as at most 262,144 and then the rest.
        while (left > 0) {
            size_t n = source.read(buffer.get(), static_cast<size_t>(std::min<uint64_t>(left, kBlockSize)));
            if (n == 0) sourceChanged(entry.sourceURL);  // shrank
            copiedCrc = ::crc32(copiedCrc, buffer.get(), static_cast<uInt>(n));
            archive.writeAll(buffer.get(), n);
            left -= n;
        }
        if (source.read(buffer.get(), 1) != 0 || static_cast<uint32_t>(copiedCrc) != crc)
            sourceChanged(entry.sourceURL);  // grew, or other bytes than the checksum pass saw

        // Moves to the next local header: with a 10-byte name and 100 bytes of data, 30 + 10 + 100
        // = 140 further.
        offset += header.data().size() + size;
        central.push_back(std::move(record));
    }

    const uint64_t centralStart = offset;
    for (const CentralEntry& record : central) {
        Record header;
        // Central directory entry: 46 fixed bytes, then the name. Entries keep the order in which
        // the files were written.
        header.u32(0x02014B50);
        header.u16(kVersion);  // made by: high byte 0, MS-DOS attribute conventions
        header.u16(kVersion);
        header.u16(kUtf8Flag);
        header.u16(kStored);
        header.u16(record.dosTime);
        header.u16(record.dosDate);
        header.u32(record.crc32);
        header.u32(record.size);
        header.u32(record.size);
        header.u16(static_cast<uint16_t>(record.name.size()));
        header.u16(0);  // extra field
        header.u16(0);  // comment
        header.u16(0);  // disk number
        header.u16(0);  // internal attributes
        header.u32(0);  // external attributes
        header.u32(record.offset);
        header.bytes(record.name);
        archive.writeAll(header.data().data(), header.data().size());
        offset += header.data().size();
    }
    const uint64_t centralSize = offset - centralStart;
    // Guards the two casts in the end record. The central directory is already in the file by now,
    // so a failure here also leaves a partial archive.
    if (centralStart > kMaximumSize || centralSize > kMaximumSize) tooLarge();

    // End record of 22 bytes. The entry count is written twice, for this disk and in total, and
    // both are equal in a single-file archive. An empty list produces this record alone.
    Record end;
    end.u32(0x06054B50);
    end.u16(0);
    end.u16(0);
    end.u16(static_cast<uint16_t>(central.size()));
    end.u16(static_cast<uint16_t>(central.size()));
    end.u32(static_cast<uint32_t>(centralSize));
    end.u32(static_cast<uint32_t>(centralStart));
    end.u16(0);
    archive.writeAll(end.data().data(), end.data().size());

    // The handle ignores close errors, so a delayed write error has to surface here, before the
    // descriptor goes away.
    if (::fsync(archive.fd()) != 0) fail("fsync", destination, errno);
}

}  // namespace orvane
