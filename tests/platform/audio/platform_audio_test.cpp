/*
 * Checks two helpers, a file size lookup run on real entries in a temporary directory and a
 * conversion of seconds to whole ticks. The lookup's outcomes are kept apart: a byte count for a
 * regular file, no value for an entry of another kind, and an exception when there is no entry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio/FileSizeSource.h"
#include "platform/audio/MediaTime.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The entry itself: a link in a chunk's place has no size of its own, whatever it points at.
TEST(FilesystemFileSizeSource, ReportsRegularFilesAndHasNoSizeForLinksOrFolders) {
    testing::TemporaryDirectory directory;
    { std::ofstream(directory / "five.bin", std::ios::binary) << "12345"; }
    { std::ofstream(directory / "empty.bin", std::ios::binary); }
    fs::create_symlink(directory / "five.bin", directory / "link.bin");
    fs::create_symlink(directory / "missing.m4a", directory / "dangling.m4a");
    fs::create_directory(directory / "folder");

    FilesystemFileSizeSource sizes;
    EXPECT_EQ(sizes.fileSize(directory / "five.bin"), 5);
    EXPECT_EQ(sizes.fileSize(directory / "empty.bin"), 0);
    EXPECT_EQ(sizes.fileSize(directory / "link.bin"), std::nullopt);
    // The link itself exists, so its missing target gives no size rather than the exception a
    // missing entry throws.
    EXPECT_EQ(sizes.fileSize(directory / "dangling.m4a"), std::nullopt);
    EXPECT_EQ(sizes.fileSize(directory / "folder"), std::nullopt);
}

TEST(FilesystemFileSizeSource, MissingEntryIsAnErrorNotAnAbsentSize) {
    testing::TemporaryDirectory directory;
    FilesystemFileSizeSource sizes;
    EXPECT_THROW(sizes.fileSize(directory / "missing.m4a"), fs::filesystem_error);
}

TEST(MediaTime, RoundsSecondsToTheNearestTickHalvesAwayFromZero) {
    struct Case {
        double seconds;
        int64_t value;
    };
    // At 600 ticks a second, 28.333333333 s is just under 17000 ticks, so cutting off the fraction
    // would give 16999. The difference 55.01 - 44.25 carries floating point error and must still
    // reach the same 6456 as 10.76.
    const Case cases[] = {
        {0, 0},          {44.25, 26550},       {10.76, 6456},         {28.333333333, 17000},
        {13.6125, 8168},  // 8167.5 ticks
        {7.486875, 4492}, {2.2647796875, 1359}, {55.01 - 44.25, 6456}, {-0.0025, -2},  // -1.5 ticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const MediaTime time = MediaTime::fromSeconds(c.seconds, 600);
        EXPECT_EQ(time.value, c.value);
        EXPECT_EQ(time.timescale, 600);
    }
    EXPECT_DOUBLE_EQ((MediaTime{26550, 600}).seconds(), 44.25);
}

}  // namespace
}  // namespace orvane
