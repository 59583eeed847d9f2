/*
 * Checks copyExportFile against real files in a temporary directory. A successful copy must
 * replace the destination with identical bytes, keep the source, restrict access to the owner and
 * leave no extra file behind. A failed copy must throw filesystem_error and leave the destination
 * folder as it was.
 */
#include "panel/pages/ExportCopy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/AtomicFile.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane::panel::pages {
namespace {

namespace fs = std::filesystem;

// Lists the direct entries of a folder, subfolders included. Sorting is needed because
// directory_iterator gives no fixed order.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ExportCopyTest, TheDestinationHoldsTheWholeArchivePrivately) {
    testing::TemporaryDirectory folder;
    // 307207 bytes, deliberately not a whole number of kilobytes, so a short last block is covered
    // too. The pattern repeats every 251 bytes (index 1 gives 31, index 9 gives 279 % 251 = 28),
    // so lost or shifted blocks show up as a difference.
    std::string archive(300 * 1024 + 7, '\0');
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = char(i * 31 % 251);
    writeFileAtomically(folder / "export.zip", archive);
    fs::create_directory(folder / "chosen");
    writeFileAtomically(folder / "chosen" / "copy.zip", "an older file the user chose to replace");

    copyExportFile(folder / "export.zip", folder / "chosen" / "copy.zip");

    EXPECT_EQ(readFile(folder / "chosen" / "copy.zip"), archive);
    EXPECT_EQ(readFile(folder / "export.zip"), archive);
    // A temporary file left next to the copy would appear here as a second name.
    EXPECT_EQ(names(folder / "chosen"), std::vector<std::string>{"copy.zip"});
    struct stat info {};
    ASSERT_EQ(::stat((folder / "chosen" / "copy.zip").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ExportCopyTest, AFailedCopyLeavesTheDestinationAsItWasAndNoPartialFile) {
    testing::TemporaryDirectory folder;
    fs::create_directory(folder / "chosen");
    writeFileAtomically(folder / "chosen" / "copy.zip", "kept");
    // The archive is gone.
    EXPECT_THROW(copyExportFile(folder / "missing.zip", folder / "chosen" / "copy.zip"), fs::filesystem_error);
    EXPECT_EQ(readFile(folder / "chosen" / "copy.zip"), "kept");
    // The destination folder does not exist.
    writeFileAtomically(folder / "export.zip", "zip");
    // The source exists this time, so the exception can only come from the destination side.
    EXPECT_THROW(copyExportFile(folder / "export.zip", folder / "nowhere" / "copy.zip"), fs::filesystem_error);
    // The destination cannot take a file (a folder stands there): nothing is left beside it.
    fs::create_directory(folder / "chosen" / "taken.zip");
    EXPECT_THROW(copyExportFile(folder / "export.zip", folder / "chosen" / "taken.zip"), fs::filesystem_error);
    // Looks at the folder once after all three failures, so a leftover from an earlier attempt is
    // caught as well. The outer parentheses keep the macro from splitting its arguments at the
    // comma inside the braces.
    EXPECT_EQ(names(folder / "chosen"), (std::vector<std::string>{"copy.zip", "taken.zip"}));
}

}  // namespace
}  // namespace orvane::panel::pages
