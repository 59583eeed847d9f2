/*
 * Writes small archives with ZIPArchiveWriter and checks them at three levels: raw bytes against
 * hand-built records, entries read back through testing::readArchive, and acceptance by
 * testing::passesStandardTools. The fixture gives each test its own temporary folder, source files
 * with a fixed modification time and a default destination. The writer goes over a source twice,
 * first for its checksum and then to copy it, and calls an optional callback in between; tests use
 * that moment to change the file. The remaining tests cover the limits of the 16-bit and 32-bit
 * fields, refused paths, unusual sources and what is left at the destination after a failure.
 */
#include "export/ZIPArchiveWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "export/ArchiveCheck.h"
#include "export/DataExportError.h"
#include "support/common/CaughtError.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::caught;
using Entry = ZIPArchiveWriter::Entry;

// 2024-03-05 13:07:09 UTC: MS-DOS time 0x68E4, date 0x5865.
constexpr time_t kStamp = 1709644029;

// Holds the temporary folder that sources and archives live in, so tests share no files with one
// another.
class ZIPArchiveWriterTest : public ::testing::Test {
protected:
    // The stream is a temporary that is flushed and closed at the end of its statement. The time
    // has to be set after that, since a later write would move it, and the expected header bytes
    // depend on it. Calling this again with the same name replaces the contents.
    fs::path source(const std::string& name, const std::string& contents, time_t modified = kStamp) {
        fs::path path = directory / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    std::string bytes(const fs::path& path) { return readFile(path); }

    // This has to be declared before archive, whose initializer uses it: members are initialized
    // in the order of their declaration.
    testing::TemporaryDirectory directory;
    fs::path archive = directory / "out.zip";
};

// ZIP stores its numbers with the low byte first, so 0x5865 becomes the bytes 65 58. Building them
// by shifting keeps the expected bytes the same on any host. le32 follows the same rule by putting
// the low half first.
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

TEST_F(ZIPArchiveWriterTest, AnArchiveWithoutEntriesIsTheBareEndRecord) {
    ZIPArchiveWriter::write({}, archive);

    // The end record is 22 bytes long: the 4-byte signature and 18 bytes of counts, sizes and
    // offsets, which are all zero when there is nothing to list.
    EXPECT_EQ(bytes(archive), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

TEST_F(ZIPArchiveWriterTest, OneFileIsLaidOutByteForByte) {
    ZIPArchiveWriter::write({{"a.txt", source("abc.txt", "abc")}}, archive);

    // In order after the signature: version needed, flags with the UTF-8 name bit 0x0800, method 0
    // for stored data, time, date, checksum, both sizes, name length and extra length. Both sizes
    // are 3 because stored data is not compressed. The date 0x5865 is (2024 - 1980) * 512 + 3 * 32
    // + 5, and the time 0x68E4 is 13 * 2048 + 7 * 32 + 4.
    const std::string local = std::string("PK\x03\x04", 4) + le16(20) + le16(0x0800) + le16(0) + le16(0x68E4) +
                              le16(0x5865) + le32(0x352441C2) + le32(3) + le32(3) + le16(5) + le16(0) + "a.txt";
    // The central record repeats the local fields behind an additional "made by" version. Its last
    // number is the offset of the local header, 0 for the first entry.
    const std::string central = std::string("PK\x01\x02", 4) + le16(20) + le16(20) + le16(0x0800) + le16(0) +
                                le16(0x68E4) + le16(0x5865) + le32(0x352441C2) + le32(3) + le32(3) + le16(5) +
                                le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + "a.txt";
    // The directory is 46 + 5 = 51 bytes long and starts at offset 30 + 5 + 3 = 38, right after
    // the file data. Readers find the directory through these two values.
    const std::string end = std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1) +
                            le32(46 + 5) + le32(30 + 5 + 3) + le16(0);
    EXPECT_EQ(bytes(archive), local + "abc" + central + end);
    EXPECT_EQ(fs::file_size(archive), 30u + 5 + 3 + 46 + 5 + 22);
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

TEST_F(ZIPArchiveWriterTest, AnEmptyFileHasAZeroChecksumAndNoData) {
    ZIPArchiveWriter::write({{"empty", source("empty", "")}, {"next", source("next", "x")}}, archive);

    const auto files = testing::readArchive(archive);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].crc32, 0u);
    EXPECT_EQ(files[0].data, "");
    EXPECT_EQ(files[1].offset, 30u + 5);  // directly after the empty entry's header
    EXPECT_EQ(files[1].data, "x");
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

TEST_F(ZIPArchiveWriterTest, ChecksumsAreTheStandardCrc32) {
    EXPECT_EQ(ZIPArchiveWriter::crc32(source("abc", "abc")), 0x352441C2u);
    EXPECT_EQ(ZIPArchiveWriter::crc32(source("empty", "")), 0u);
    // Longer than one block, so the running value carries across reads.
    std::string large(ZIPArchiveWriter::kBlockSize + 17, '\0');
    // The product is cut to its low byte. Since 7 is odd, the pattern runs through all 256 byte
    // values before it repeats, zero bytes and bytes above 127 included.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    const fs::path path = source("large", large);
    ZIPArchiveWriter::write({{"large", path}}, archive);
    const auto files = testing::readArchive(archive);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data, large);
    // The checksum in the archive has to match the one computed separately. The fixed value for
    // "abc" above ties both to the standard CRC-32.
    EXPECT_EQ(files[0].crc32, ZIPArchiveWriter::crc32(path));
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

TEST_F(ZIPArchiveWriterTest, EntriesKeepTheirOrderAndUtf8Names) {
    // The paths are not in alphabetical order, so sorting them would be noticed. The last one has
    // letters that take two bytes each in UTF-8, and it must come back with the same bytes.
    const std::vector<Entry> entries{{"dictations/b.json", source("1", "one")},
                                     {"manifest.json", source("2", "two")},
                                     {"audio/é ü.m4a", source("3", "three")}};
    ZIPArchiveWriter::write(entries, archive);

    const auto files = testing::readArchive(archive);
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].name, entries[i].path);
    EXPECT_EQ(files[2].data, "three");
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

// The format packs hours, minutes and half seconds into one 16-bit value, and years since 1980,
// month and day into another. A year outside 1980 to 2107 is moved to the nearer end while the
// other parts stay, so 2200-07-04 becomes 2107-07-04 with the year field at 127.
TEST_F(ZIPArchiveWriterTest, MsDosTimesAreUtcWithEachComponentClamped) {
    struct Case {
        const char* what;
        int64_t seconds;
        uint16_t time, date;
    };
    // Time is hour * 2048 + minute * 32 + second / 2, so 23:59:59 ends in 29. Date is (year -
    // 1980) * 512 + month * 32 + day, so 1980-01-01 is 0x0021. The -1 case needs rounding toward
    // the earlier day: one second before 1970 belongs to December 31 and not to January 1.
    const Case cases[] = {
        {"2024-03-05 13:07:09, odd second rounds down", kStamp, 0x68E4, 0x5865},
        {"1970-01-01 00:00:00 becomes 1980-01-01", 0, 0, 0x0021},
        {"1975-06-15 10:20:30 keeps all but the year", 172059630, 10 * 2048 + 20 * 32 + 15, 6 * 32 + 15},
        {"2200-07-04 23:59:59 keeps all but the year", 7274102399, 23 * 2048 + 59 * 32 + 29, 127 * 512 + 7 * 32 + 4},
        {"1979-12-31 23:59:59, before the epoch of the format", 315532799, 23 * 2048 + 59 * 32 + 29, 12 * 32 + 31},
        {"1969-12-31 23:59:59, before 1970", -1, 23 * 2048 + 59 * 32 + 29, 12 * 32 + 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZIPArchiveWriter::dosDateTime(c.seconds), (ZIPArchiveWriter::DosDateTime{c.time, c.date}));
        // The Date overload must give the same result as the plain seconds, including for times
        // before 1970.
        EXPECT_EQ(ZIPArchiveWriter::dosDateTime(Date{std::chrono::seconds{c.seconds}}),
                  (ZIPArchiveWriter::DosDateTime{c.time, c.date}));
    }
}

// In this zone 13:07 UTC is already 03:07 on the next day, so any use of local time would change
// both the time and the date field.
TEST_F(ZIPArchiveWriterTest, TheUsersTimeZoneDoesNotMoveTheEncodedTime) {
    const char* before = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer hold after setenv changes
    // the variable.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: another calendar day
    ::tzset();
    const auto inKiritimati = ZIPArchiveWriter::dosDateTime(int64_t{kStamp});
    ZIPArchiveWriter::write({{"a", source("a", "a")}}, archive);
    // The zone is restored before the first check, since a failed ASSERT leaves the test at once
    // and later tests in the process would run in the wrong zone. A variable that was not set is
    // removed again, as an empty TZ is not the same as none.
    before ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    EXPECT_EQ(inKiritimati, (ZIPArchiveWriter::DosDateTime{0x68E4, 0x5865}));
    const auto files = testing::readArchive(archive);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].dosTime, 0x68E4);
    EXPECT_EQ(files[0].dosDate, 0x5865);
}

TEST_F(ZIPArchiveWriterTest, PathsThatWouldEscapeOrNameNothingAreRefused) {
    const fs::path file = source("f", "f");
    struct Case {
        std::string path;
        bool accepted;
    };
    // Two dots in a row are refused wherever they stand, even in a harmless name such as
    // notes..txt, while single dots pass. A leading slash and an empty path are refused as well.
    const Case cases[] = {
        {"manifest.json", true},  {"dictations/a.json", true}, {"a.b/c.d", true}, {"", false},
        {"/etc/passwd", false},   {"..", false},               {"../up", false},  {"a/../b", false},
        {"notes..txt", false},    {"a/..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto error = caught<DataExportError>([&] { ZIPArchiveWriter::write({{c.path, file}}, archive); });
        if (c.accepted) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(testing::passesStandardTools(archive));
        } else {
            EXPECT_EQ(error, DataExportError(DataExportError::Case::invalidArchivePath));
        }
    }
}

TEST_F(ZIPArchiveWriterTest, ARefusedPathStopsAfterTheEntriesBeforeIt) {
    const fs::path file = source("f", "f");
    auto error = caught<DataExportError>([&] { ZIPArchiveWriter::write({{"good", file}, {"/bad", file}}, archive); });

    EXPECT_EQ(error, DataExportError(DataExportError::Case::invalidArchivePath));
    // The first entry is in the partial file, which stays for the caller to remove.
    EXPECT_EQ(fs::file_size(archive), 30u + 4 + 1);
}

// The name length is a 16-bit field, so 65535 bytes is the most it can state. One byte more is
// reported as an invalid path, with the same error as a path that would escape.
TEST_F(ZIPArchiveWriterTest, NamesUpTo65535BytesAreAccepted) {
    const fs::path file = source("f", "f");
    const std::string longest(65535, 'n');
    ZIPArchiveWriter::write({{longest, file}}, archive);
    const auto files = testing::readArchive(archive);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, longest);
    EXPECT_TRUE(testing::passesStandardTools(archive));

    auto error = caught<DataExportError>([&] { ZIPArchiveWriter::write({{std::string(65536, 'n'), file}}, archive); });
    EXPECT_EQ(error, DataExportError(DataExportError::Case::invalidArchivePath));
}

TEST_F(ZIPArchiveWriterTest, At65535EntriesTheArchiveIsFull) {
    const fs::path file = source("f", "f");
    std::vector<Entry> entries;
    // The limit comes from the 16-bit entry count in the end record. All entries share one source
    // file, which keeps the test small, but each needs a path of its own.
    for (size_t i = 0; i < ZIPArchiveWriter::kMaximumEntries; ++i) entries.push_back({"e/" + std::to_string(i), file});
    ZIPArchiveWriter::write(entries, archive);
    EXPECT_EQ(testing::readArchive(archive).size(), 65535u);
    EXPECT_TRUE(testing::passesStandardTools(archive));

    // One more is refused before the destination exists; the sources are not even looked at.
    entries.push_back({"e/last", directory / "missing"});
    const fs::path refused = directory / "refused.zip";
    // The added entry's source does not exist. Getting archiveTooLarge and no file error therefore
    // shows that the count is checked before any source is opened.
    auto error = caught<DataExportError>([&] { ZIPArchiveWriter::write(entries, refused); });
    EXPECT_EQ(error, DataExportError(DataExportError::Case::archiveTooLarge));
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(ZIPArchiveWriterTest, ASourceOf4GiBIsRefusedBeforeItIsRead) {
    const fs::path sparse = directory / "sparse";
    {
        int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The size 1 << 32 is 4294967296, one more than a 32-bit size field can hold. ftruncate
        // makes the file sparse, so it takes next to no disk space.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
        ::close(fd);
    }
    auto error = caught<DataExportError>([&] { ZIPArchiveWriter::write({{"big", sparse}}, archive); });
    EXPECT_EQ(error, DataExportError(DataExportError::Case::archiveTooLarge));
    EXPECT_EQ(fs::file_size(archive), 0u);  // refused before its header
}

TEST_F(ZIPArchiveWriterTest, AMissingSourceIsAFileError) {
    // Trouble with a source surfaces as filesystem_error with the system's code, while
    // DataExportError is kept for what the archive format or the path rules refuse.
    auto error = caught<fs::filesystem_error>([&] { ZIPArchiveWriter::write({{"gone", directory / "gone"}}, archive); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::no_such_file_or_directory);
}

// The callback runs after the checksum pass and before the copy, the one moment at which a test
// can make the two passes disagree. The header already rests on the first pass by then, so copying
// different data would give a damaged archive.
TEST_F(ZIPArchiveWriterTest, ASourceThatChangesBetweenThePassesFailsTheWrite) {
    struct Case {
        const char* what;
        void (*change)(const fs::path&);
    };
    const Case cases[] = {
        {"grew", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
        {"shrank", [](const fs::path& p) { fs::resize_file(p, 3); }},
        {"changed in place", [](const fs::path& p) {
             // Opening for both input and output keeps the existing contents, so the size stays
             // the same. Neither the length nor a short read gives this change away; the checksum
             // has to.
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(2);
             f << 'X';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source is written afresh for each case, undoing the change made by the one before.
        // It is longer than a block, so the copy takes more than one read.
        const fs::path file = source("changing", std::string(ZIPArchiveWriter::kBlockSize + 10, 'a'));
        auto error = caught<fs::filesystem_error>([&] {
            ZIPArchiveWriter::write({{"changing", file}}, archive, [&](const Entry&) { c.change(file); });
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), std::errc::io_error);
        EXPECT_EQ(error->path1(), file);
    }
}

TEST_F(ZIPArchiveWriterTest, ASourceLongerThanItsMeasuredSizeFailsTheWrite) {
    // The kernel reports 0 bytes for this file and then reads more.
    auto error = caught<fs::filesystem_error>([&] { ZIPArchiveWriter::write({{"status", "/proc/self/status"}}, archive); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::io_error);
}

// A recording's file sits where other hands can put anything: what is not a regular file of its
// own fails the write at once. Nothing waits for a FIFO's writer, nothing is read through a link.
TEST_F(ZIPArchiveWriterTest, ASourceThatIsNoRegularFileOfItsOwnFailsAtOnce) {
    const fs::path outside = source("outside", "not the recording");
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = directory / "audio.m4a";
        // remove_all deletes a link itself and not its target, so the outside file survives for
        // the next cases.
        fs::remove_all(path);
        c.make(path);
        // The write runs on a thread of its own because opening a FIFO for reading can block until
        // a writer appears. On the test's thread, a regression would hang the whole run instead of
        // failing.
        auto written = std::async(std::launch::async, [&] {
            return caught<fs::filesystem_error>([&] { ZIPArchiveWriter::write({{"audio.m4a", path}}, archive); });
        });
        if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the write waits";
            // A writer lets an open held in the FIFO go.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Closing the descriptor ends the data for the reader, so the blocked write can
            // finish. Without that, get() below would wait forever.
            if (fd >= 0) ::close(fd);
        }
        // An empty result means that no file error was thrown, so the writer accepted the source.
        // Calling get() also joins the write before the next case removes the path.
        EXPECT_TRUE(written.get()) << "archived";
    }
}

TEST_F(ZIPArchiveWriterTest, TheArchiveReplacesAnyFileAndIsPrivate) {
    // The old file is longer than the new archive and open to everyone. The checks below would
    // notice both leftover bytes after the 22 of the end record and permissions taken over from
    // the old file.
    std::ofstream(archive) << std::string(1000, 'o');
    fs::permissions(archive, fs::perms::all);
    const fs::path elsewhere = directory / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    const fs::path link = directory / "link.zip";
    fs::create_symlink(elsewhere, link);

    ZIPArchiveWriter::write({}, archive);
    ZIPArchiveWriter::write({}, link);

    EXPECT_EQ(fs::file_size(archive), 22u);
    EXPECT_EQ(fs::status(archive).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(bytes(elsewhere), "keep");  // a link in the way is replaced, not written through
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(testing::passesStandardTools(archive));
    EXPECT_TRUE(testing::passesStandardTools(link));
}

}  // namespace
}  // namespace orvane
