// The largest source the 32-bit fields can describe; reading 4 GiB makes this slow.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "export/ZIPArchiveWriter.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ZIPArchiveWriterLimits, ASourceOf4GiBLessOneBytePassesTheSizeCheck) {
    testing::TemporaryDirectory directory;
    const fs::path sparse = directory / "sparse";
    int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) - 1), 0);
    ::close(fd);

    // It is read for its checksum; the test stops it before 4 GiB are copied.
    struct Stop {};
    bool checksummed = false;
    EXPECT_THROW(ZIPArchiveWriter::write({{"largest", sparse}}, directory / "out.zip",
                                         [&](const ZIPArchiveWriter::Entry&) {
                                             checksummed = true;
                                             throw Stop{};
                                         }),
                 Stop);
    EXPECT_TRUE(checksummed);
}

}  // namespace
}  // namespace orvane
