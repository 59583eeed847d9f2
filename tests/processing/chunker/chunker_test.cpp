// The chunker's arithmetic and its folder handling, with a scripted exporter and scripted
// file sizes for the branches real recordings cannot reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_set>

#include "common/AtomicFile.h"
#include "processing/chunker/AudioChunker.h"
#include "support/audio/FakeAudioExporter.h"
#include "support/audio/FakeFileSizeSource.h"
#include "support/common/OddEntries.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Range = AudioChunker::ChunkRange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---- chunkDuration ----------------------------------------------------------------------

TEST(AudioChunkerChunkDuration, Table) {
    struct Case {
        int64_t size;
        double duration;
        double expected;
        const char* why;
    };
    // Expected values follow one rule. Up to 55 s and 8,500,000 bytes the duration is kept;
    // otherwise 45 s is the ceiling. Above 8,500,000 bytes the length is 8,500,000 divided by the
    // byte rate, held between 1.5 s and 45 s. So 200,000,000 bytes over 600 s is 333,333 B/s and
    // gives 25.5 s, while 90,000,000 bytes over 600 s would allow 56.7 s and is cut to 45.
    const Case cases[] = {
        {1'000'000, 55, 55, "exactly 55 s keeps its own length"},
        {1'000'000, 55.01, 45, "longer than 55 s: nominal 45 s"},
        {1'000'000, 100, 45, "small 100 s recording"},
        {0, 3600, 45, "absent size counts as 0 bytes"},
        {8'500'000, 30, 30, "8,500,000 bytes is not large"},
        {1'000'000, 0.5, 0.5, "small size: no lower bound"},
        {9'000'000, 30, 8'500'000.0 / 300'000, "300,000 B/s gives 28.333 s"},
        {8'500'001, 30, 8'500'000.0 / (8'500'001.0 / 30), "one byte over the bound"},
        {10'000'001, 1.2, 1.5, "never below 1.5 s"},
        {10'000'000, 1.2, 1.5, "never below 1.5 s"},
        {9'000'000, 0.0005, 1.5, "tiny duration divides by 0.001 s"},
        {9'000'000, 1e7, 45, "byte rate of at most 1 B/s: the base length"},
        {90'000'000, 600, 45, "large file whose byte rate allows more than 45 s"},
        {200'000'000, 600, 8'500'000.0 / (200'000'000.0 / 600), "large file whose byte rate decides"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The tolerance is needed because several expected lengths are quotients, such as
        // 8,500,000 / 300,000, that have no exact binary value.
        EXPECT_NEAR(AudioChunker::chunkDuration(c.size, c.duration), c.expected, 1e-9);
    }
}

// ---- chunkRanges ------------------------------------------------------------------------

TEST(AudioChunkerChunkRanges, Table) {
    struct Case {
        double duration;
        double length;
        std::vector<Range> expected;
        const char* why;
    };
    // Neighbouring chunks overlap by 0.75 s, or by a quarter of the length if that is less. A 45 s
    // chunk is thus followed 44.25 s later, a 2 s chunk 1.5 s later, and the last range is cut at
    // the end of the recording. For 100 s the starts are 0, 44.25 and 88.5, leaving 11.5 s. The
    // last two rows pin down inputs for which no step forward exists: they give an empty plan.
    const Case cases[] = {
        {55, 55, {{0, 55}}, "exactly 55 s: one range"},
        {55.01, 45, {{0, 45}, {44.25, 10.76}}, "55.01 s"},
        {100, 45, {{0, 45}, {44.25, 45}, {88.5, 11.5}}, "100 s"},
        {30, 8'500'000.0 / 300'000, {{0, 28.333333333}, {27.583333333, 2.416666667}}, "30 s at 28.333 s"},
        {1.2, 1.5, {{0, 1.2}}, "length above the duration"},
        {89.25, 45, {{0, 45}, {44.25, 45}}, "the second chunk ends exactly at the end"},
        {90, 45, {{0, 45}, {44.25, 45}, {88.5, 1.5}}, "a short last chunk"},
        {4, 2, {{0, 2}, {1.5, 2}, {3, 1}}, "overlap a quarter of a short length"},
        {0, 45, {{0, 0}}, "zero duration, length not below it"},
        {-1, -2, {}, "no positive duration"},
        {10, 0, {}, "a length that cannot advance has no plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<Range> plan = AudioChunker::chunkRanges(c.duration, c.length);
        // Fatal on purpose: the loop below indexes both vectors with the same counter, so unequal
        // sizes would read past the shorter one.
        ASSERT_EQ(plan.size(), c.expected.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_NEAR(plan[i].start, c.expected[i].start, 1e-6) << "chunk " << i;
            EXPECT_NEAR(plan[i].length, c.expected[i].length, 1e-6) << "chunk " << i;
        }
    }
}

TEST(AudioChunkerChunkRanges, NominalChunksStep44Point25SecondsAndCoverTheWholeHour) {
    const std::vector<Range> plan = AudioChunker::chunkRanges(3600, 45);
    // The 81 full chunks step to 81 × 44.25 = 3584.25 s, so the 82nd starts there and holds the
    // remaining 15.75 s.
    ASSERT_EQ(plan.size(), 82u);
    for (size_t i = 0; i + 1 < plan.size(); ++i) {
        // Multiplying the index instead of adding steps keeps the expected value free of
        // accumulated rounding, so drift in the plan would show over an hour.
        EXPECT_NEAR(plan[i].start, 44.25 * static_cast<double>(i), 1e-9);
        // Exact equality: a chunk before the last must carry the requested length itself, not a
        // difference that rounding could have altered.
        EXPECT_EQ(plan[i].length, 45);
    }
    // The final range has to end at the duration; falling short would lose the end of the
    // recording.
    EXPECT_NEAR(plan.back().start + plan.back().length, 3600, 1e-9);
}

TEST(AudioChunkerFileNames, ThreeDigitsAtLeast) {
    // Three is a minimum width, not a limit: index 7 is padded to 007, while 1000 simply takes a
    // fourth digit. Reuse of a chunk folder depends on these exact names.
    EXPECT_EQ(AudioChunker::chunkFileName(0), "chunk-000.m4a");
    EXPECT_EQ(AudioChunker::chunkFileName(7), "chunk-007.m4a");
    EXPECT_EQ(AudioChunker::chunkFileName(999), "chunk-999.m4a");
    EXPECT_EQ(AudioChunker::chunkFileName(1000), "chunk-1000.m4a");
    EXPECT_EQ(AudioChunker::partialChunkFileName(7), "chunk-007.partial.m4a");
}

// The processor tells the cases apart; callers may also keep them in sets.
TEST(AudioChunkerErrorCases, EqualAndHashableByCaseAlone) {
    using Case = AudioChunkerError::Case;
    // Four errors go in and two share a case, so a set size of 3 shows that equality and hash
    // agree.
    const std::unordered_set<AudioChunkerError> seen{
        AudioChunkerError(Case::exportUnavailable), AudioChunkerError(Case::exportedChunkTooLarge),
        AudioChunkerError(Case::invalidDuration), AudioChunkerError(Case::invalidDuration)};
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.count(AudioChunkerError(Case::exportedChunkTooLarge)), 1u);
    EXPECT_NE(AudioChunkerError(Case::exportUnavailable), AudioChunkerError(Case::invalidDuration));
}

// ---- chunks -----------------------------------------------------------------------------

struct FileIdentity {
    // Tells a file that was left alone from one made again under the same name. The inode alone is
    // not enough, since a file system may give a freed number to the next file, so the
    // modification time is compared as well.
    ino_t inode;
    timespec modified;
    bool operator==(const FileIdentity& o) const {
        // Nanoseconds matter because a test can remove and rebuild a file within one second.
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity identityOf(const fs::path& path) {
    struct stat status {};
    // Throwing keeps a missing file from yielding a zeroed identity that would compare equal to
    // that of another missing file.
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path.string());
    return FileIdentity{status.st_ino, status.st_mtim};
}

class AudioChunkerChunks : public ::testing::Test {
protected:
    // Runs after the member initialisers below, so the paths are already set. The chunk folder is
    // deliberately not created: tests that need one make it themselves, and others check that it
    // stays absent.
    AudioChunkerChunks() {
        fs::create_directory(job);
        std::ofstream(recording, std::ios::binary) << std::string(5000, 'r');
    }

    std::vector<fs::path> chunk(const CancellationToken& cancellation = {}) {
        // A new chunker for each call means that two calls can share finished work only through
        // the files on disk. The fakes are shared, though, so the export and session counts add up
        // over the calls of a test.
        return AudioChunker(exporter, sizes).chunks(recording, cancellation);
    }

    std::vector<fs::path> expectedFiles(size_t count) const {
        std::vector<fs::path> files;
        for (size_t i = 0; i < count; ++i) files.push_back(folder / AudioChunker::chunkFileName(i));
        return files;
    }

    // Sorted because directory iteration has no defined order. The iterator throws if the folder
    // does not exist, so a test that expects no folder checks for that directly.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes finished chunks without going through the exporter, so they look like the work of an
    // earlier pass and add nothing to the export count. Files already in the folder under other
    // names stay.
    void putChunks(size_t count, size_t bytes = 100) {
        fs::create_directories(folder);
        for (size_t i = 0; i < count; ++i)
            std::ofstream(folder / AudioChunker::chunkFileName(i), std::ios::binary) << std::string(bytes, 'c');
    }

    // The size source reports `size` for every chunk file and the truth for the rest.
    void reportChunkSize(std::optional<int64_t> size) {
        // The size is captured by value because the lambda outlives this call.
        sizes->answer = [size](const fs::path& path, const FileSizeSource& real) {
            // Matching on the parent folder's name covers partial files as well as finished ones,
            // and keeps the recording, which lies one level up, at its real size.
            if (path.parent_path().filename() == "upload-chunks") return size;
            return real.fileSize(path);
        };
    }

    // Members are initialised in the order they are declared, and each path below is built from an
    // earlier one, so this order must be kept.
    testing::TemporaryDirectory directory;
    fs::path job = directory / "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    fs::path recording = job / "audio.m4a";
    fs::path folder = job / "upload-chunks";
    // Held through shared pointers because the chunker gets the same objects: a test scripts them
    // before a call and reads what they recorded afterwards.
    std::shared_ptr<testing::FakeAudioExporter> exporter = std::make_shared<testing::FakeAudioExporter>();
    std::shared_ptr<testing::FakeFileSizeSource> sizes = std::make_shared<testing::FakeFileSizeSource>();
};

TEST_F(AudioChunkerChunks, SmallRecordingsAreUploadedWholeWithoutTouchingTheFolder) {
    struct Case {
        double duration;
        int64_t size;
    };
    // The pairs sit at or near the bounds. For 1.2 s and 10,000,000 bytes the byte rate allows
    // only 1.02 s, the 1.5 s floor lifts that above the duration, and the single range left means
    // the recording itself is returned.
    const Case cases[] = {{55, 1'000}, {55, 8'500'000}, {1.2, 10'000'000}, {1, 9'000'000}};
    fs::create_directory(folder);
    // A bait file: handling the folder in any way that clears or rebuilds it would remove this
    // entry, which the last check looks for.
    std::ofstream(folder / "chunk-000.m4a") << "left by someone";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.duration << " s, " << c.size << " bytes");
        exporter->duration = c.duration;
        sizes->answer = [&](const fs::path&, const FileSizeSource&) { return c.size; };
        EXPECT_THAT(chunk(), ElementsAre(recording));
    }
    EXPECT_EQ(exporter->sessionsMade, 0);
    EXPECT_THAT(folderEntries(), ElementsAre("chunk-000.m4a"));
}

TEST_F(AudioChunkerChunks, WholeFileOverTenMillionBytesIsTooLarge) {
    exporter->duration = 1.2;
    // One byte above the size accepted in the test before. At 1.2 s the 1.5 s floor leaves a
    // single range, so cutting cannot make the upload smaller and the call has to fail.
    sizes->answer = [](const fs::path&, const FileSizeSource&) { return int64_t{10'000'001}; };
    try {
        chunk();
        FAIL() << "no error";
    } catch (const AudioChunkerError& error) {
        EXPECT_EQ(error.errorCase(), AudioChunkerError::Case::exportedChunkTooLarge);
    }
    EXPECT_EQ(exporter->sessionsMade, 0);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerChunks, InvalidDurationsFailBeforeAnyFileIsRead) {
    // NaN compares false with everything and -0.0 equals 0.0, so a check for "less than zero"
    // alone would let both through.
    for (double duration : {kNaN, kInfinity, -kInfinity, 0.0, -1.0, -0.0}) {
        SCOPED_TRACE(duration);
        exporter->duration = duration;
        try {
            chunk();
            FAIL() << "no error";
        } catch (const AudioChunkerError& error) {
            EXPECT_EQ(error.errorCase(), AudioChunkerError::Case::invalidDuration);
        }
    }
    // An empty query list shows the order of steps: the duration is judged before the size of the
    // recording is asked for.
    EXPECT_THAT(sizes->queried, IsEmpty());
    EXPECT_EQ(exporter->sessionsMade, 0);
}

TEST_F(AudioChunkerChunks, FailuresToLoadTheDurationOrTheSizePassThroughUnchanged) {
    // A type local to the test cannot be known to the chunker, so catching it proves that the
    // exception was neither translated nor wrapped.
    struct LoadFailure : std::runtime_error {
        LoadFailure() : std::runtime_error("cannot load") {}
    };
    exporter->onLoadDuration = [] { throw LoadFailure(); };
    EXPECT_THROW(chunk(), LoadFailure);

    // The duration has to load again, or its failure would come first and the size would never be
    // asked for.
    exporter->onLoadDuration = nullptr;
    sizes->answer = [](const fs::path& path, const FileSizeSource&) -> std::optional<int64_t> {
        throw fs::filesystem_error("stat", path, std::make_error_code(std::errc::io_error));
    };
    EXPECT_THROW(chunk(), fs::filesystem_error);

    CancellationSource cancelled;
    cancelled.cancel();
    // The size source still throws from the step above, so getting CancellationError means that
    // cancellation surfaces before the size is read.
    EXPECT_THROW(chunk(cancelled.token()), CancellationError);
    EXPECT_EQ(exporter->sessionsMade, 0);
}

TEST_F(AudioChunkerChunks, AbsentRecordingSizeCountsAsZeroBytes) {
    exporter->duration = 30;
    // With 0 bytes the recording is not large, and 30 s is within 55 s, so it goes up whole.
    sizes->answer = [](const fs::path&, const FileSizeSource&) { return std::optional<int64_t>(); };
    EXPECT_THAT(chunk(), ElementsAre(recording));
    // The same 30 s at 9,000,000 bytes is cut by its byte rate.
    sizes->answer = [&](const fs::path& path, const FileSizeSource& real) {
        // Only the recording's size is scripted. Reporting 9,000,000 for the chunks too would put
        // them over the 8,500,000 bound and shrink the plan.
        return path == recording ? std::optional<int64_t>(9'000'000) : real.fileSize(path);
    };
    EXPECT_EQ(chunk(), expectedFiles(2));
    // The first call exported nothing, so index 1 is the second chunk of this plan, starting at
    // 28.333 - 0.75 s. Comparing media times at 1/600 s works with the shortened decimal as long
    // as both values fall on the same tick.
    EXPECT_EQ(exporter->exports.at(1).range.start, MediaTime::fromSeconds(27.583333, 600));
}

TEST_F(AudioChunkerChunks, ExportsEveryRangeOfThePlanInOrderAtTimescale600) {
    exporter->duration = 100;
    EXPECT_EQ(chunk(), expectedFiles(3));
    ASSERT_EQ(exporter->exports.size(), 3u);
    const std::vector<Range> plan = AudioChunker::chunkRanges(100, 45);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(exporter->exports[i].source, recording);
        // Exports go to the partial name, while the folder listing below shows only final names: a
        // chunk gets its final name by a move after its export, so an interrupted export cannot
        // pass for a finished chunk.
        EXPECT_EQ(exporter->exports[i].destination, folder / AudioChunker::partialChunkFileName(i));
        EXPECT_EQ(exporter->exports[i].range.start, MediaTime::fromSeconds(plan[i].start, 600));
        EXPECT_EQ(exporter->exports[i].range.duration, MediaTime::fromSeconds(plan[i].length, 600));
    }
    // One session (one open of the recording) serves all the chunks.
    EXPECT_EQ(exporter->sessionsMade, 1);
    EXPECT_THAT(folderEntries(), ElementsAre("chunk-000.m4a", "chunk-001.m4a", "chunk-002.m4a"));
    // Read, write and search for the owner and nothing for group or others, since the folder holds
    // copies of the recording's audio.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AudioChunkerChunks, ReusesAFinishedChunkSetWithoutRewritingIt) {
    exporter->duration = 100;
    const auto first = chunk();
    std::vector<FileIdentity> before;
    for (const auto& file : first) before.push_back(identityOf(file));

    const auto second = chunk();
    EXPECT_EQ(second, first);
    EXPECT_EQ(exporter->exports.size(), 3u);
    // The unchanged export count rules out new exports; the identities also rule out files being
    // copied or moved over the old ones.
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(identityOf(second[i]), before[i]) << i;

    // Files that another pass left, of any usable size, count as they are.
    fs::remove_all(folder);
    // The files really hold 8,500 bytes each; the next line reports them as 8,500,000, the largest
    // size still accepted, so the bound is inclusive.
    putChunks(3, 8'500'000 / 1000);
    reportChunkSize(8'500'000);
    EXPECT_EQ(chunk(), expectedFiles(3));
    EXPECT_EQ(exporter->exports.size(), 3u);
}

TEST_F(AudioChunkerChunks, RebuildsTheWholeFolderWhenAnyPlannedChunkIsUnusable) {
    struct Case {
        const char* why;
        std::function<void()> spoil;
    };
    // The middle chunk is spoiled so that the first stays usable. If the first is replaced too,
    // the whole set was rebuilt and not just the bad file.
    const fs::path middle = folder / "chunk-001.m4a";
    const Case cases[] = {
        {"missing", [&] { fs::remove(middle); }},
        {"empty", [&] { fs::resize_file(middle, 0); }},
        {"a folder", [&] { fs::remove(middle), fs::create_directory(middle); }},
        {"only its partial file",
         [&] {
             fs::rename(middle, folder / AudioChunker::partialChunkFileName(1));
         }},
        {"oversized",
         [&] {
             sizes->answer = [&](const fs::path& path, const FileSizeSource& real) {
                 return path == middle ? std::optional<int64_t>(8'500'001) : real.fileSize(path);
             };
         }},
        {"of unreadable size",
         [&] {
             sizes->answer = [&](const fs::path& path, const FileSizeSource& real) {
                 if (path == middle) throw fs::filesystem_error("stat", path, std::make_error_code(std::errc::io_error));
                 return real.fileSize(path);
             };
         }},
    };
    exporter->duration = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Undoes the scripted size that an earlier case may have left, before new files are put
        // down.
        sizes->answer = [](const fs::path& path, const FileSizeSource& real) { return real.fileSize(path); };
        fs::remove_all(folder);
        putChunks(3);
        std::ofstream(folder / "unrelated.txt") << "goes with the rebuild";
        c.spoil();
        const size_t exportsBefore = exporter->exports.size();
        // Taken after the spoiling and before the pass, so a difference later can only come from
        // the rebuild.
        const FileIdentity firstChunk = identityOf(folder / "chunk-000.m4a");

        if (std::string(c.why) == "oversized" || std::string(c.why) == "of unreadable size") {
            // The spoiled size sticks to the path, so the rebuilt chunk fails too: the plan
            // shrinks. A fresh export is what the rebuild is judged by.
            EXPECT_THROW(chunk(), AudioChunkerError);
            // An unreadable chunk size ends in the same AudioChunkerError as an oversized one: it
            // counts as a chunk that does not fit. A failure to read the recording's own size
            // passes through instead.
            EXPECT_GT(exporter->exports.size(), exportsBefore);
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_EQ(chunk(), expectedFiles(3));
        EXPECT_EQ(exporter->exports.size(), exportsBefore + 3);
        EXPECT_FALSE(identityOf(folder / "chunk-000.m4a") == firstChunk);
        EXPECT_THAT(folderEntries(), ElementsAre("chunk-000.m4a", "chunk-001.m4a", "chunk-002.m4a"));
    }
}

// Only a regular file of the job's own is a chunk: whatever else stands at a chunk's name, or in
// the chunk folder's place, is made again from the recording, and nothing outside is returned as
// a chunk or changed.
TEST_F(AudioChunkerChunks, AChunkThatIsNotARegularFileOfTheJobsOwnIsMadeAgain) {
    exporter->duration = 100;
    const fs::path outside = directory / "outside";
    const std::string outsideBytes(100, 'o');
    // The caller passes the export count from before the pass, because the count runs on over all
    // entries. Three more exports prove that nothing standing in the folder was reused.
    const auto expectMadeAgain = [&](size_t exportsBefore) {
        EXPECT_EQ(chunk(), expectedFiles(3));
        EXPECT_EQ(exporter->exports.size(), exportsBefore + 3) << "the chunks are not made again";
        struct stat info {};
        // lstat reports a link as a link. With stat, a folder or file reached through a link would
        // look like the real thing.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the chunk folder is no folder of the job's own";
        for (const fs::path& file : expectedFiles(3)) {
            ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
            // A hard link to an outside file is a regular file even to lstat; only its link count
            // gives it away, hence the demand for exactly one link.
            EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1) << file << " is not a file of the job's own";
        }
    };
    for (const testing::OddEntry entry : testing::kOddEntries) {
        SCOPED_TRACE(testing::describe(entry) + " as chunk-001.m4a");
        fs::remove_all(folder);
        fs::remove_all(outside);
        putChunks(3);
        const fs::path middle = folder / "chunk-001.m4a";
        fs::remove(middle);
        // Returns the path outside that the entry refers to, or an empty path when there is none,
        // which is why the checks below test for it.
        const fs::path target = testing::putOddEntry(entry, middle, outside, outsideBytes);
        expectMadeAgain(exporter->exports.size());
        if (entry == testing::OddEntry::fileLink || entry == testing::OddEntry::hardLink) {
            // For these two kinds, writing to the chunk's name in place would change the outside
            // file, so its bytes are compared.
            EXPECT_EQ(readFile(target), outsideBytes) << "the file outside changed";
        }
        if (!target.empty()) {
            // symlink_status does not follow a link, so this asks whether the target itself is
            // still there, whatever it is.
            EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "what was outside is gone";
        }
    }

    SCOPED_TRACE("the chunk folder a link to a folder outside that holds a whole chunk set");
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(outside);
    // Three non-empty files with the planned names would be a reusable set in a real folder, so
    // only the link can be the reason to rebuild.
    for (size_t i = 0; i < 3; ++i) writeFileAtomically(outside / AudioChunker::chunkFileName(i), outsideBytes);
    fs::create_directory_symlink(outside, folder);
    expectMadeAgain(exporter->exports.size());
    // Clearing the folder has to remove the link itself. Following it would delete or overwrite
    // these files.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(readFile(outside / AudioChunker::chunkFileName(i)), outsideBytes) << i;
}

TEST_F(AudioChunkerChunks, PartialFilesAloneNeverCount) {
    exporter->duration = 100;
    fs::create_directories(folder);
    for (size_t i = 0; i < 3; ++i)
        std::ofstream(folder / AudioChunker::partialChunkFileName(i)) << std::string(500, 'p');
    // The partial files are non-empty and carry the planned indexes, so only their names keep them
    // from being reused.
    EXPECT_EQ(chunk(), expectedFiles(3));
    EXPECT_EQ(exporter->exports.size(), 3u);
    EXPECT_THAT(folderEntries(), ElementsAre("chunk-000.m4a", "chunk-001.m4a", "chunk-002.m4a"));
}

// An earlier pass shrank its plan (more, shorter chunks); this pass plans fewer. Reusing the
// first files of the old set would drop the end of the recording, so the folder is rebuilt.
TEST_F(AudioChunkerChunks, ChunksLeftByALongerEarlierPlanAreRebuilt) {
    exporter->duration = 100;
    struct Case {
        const char* why;
        std::vector<std::string> extra;
    };
    // The 45 s plan for 100 s has indexes 0 to 2. A finished or partial name with a higher index
    // marks another plan, even with a gap before it, as with 1000.
    const Case cases[] = {
        {"finished chunks past the plan", {"chunk-003.m4a", "chunk-004.m4a"}},
        {"an interrupted export past the plan", {"chunk-003.partial.m4a"}},
        {"far past the plan", {"chunk-1000.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        putChunks(3);
        for (const auto& name : c.extra) std::ofstream(folder / name) << "old plan";
        const size_t exportsBefore = exporter->exports.size();
        EXPECT_EQ(chunk(), expectedFiles(3));
        EXPECT_EQ(exporter->exports.size(), exportsBefore + 3);
        EXPECT_THAT(folderEntries(), ElementsAre("chunk-000.m4a", "chunk-001.m4a", "chunk-002.m4a"));
    }
    // Names that no plan writes are no evidence of one.
    fs::remove_all(folder);
    putChunks(3);
    // None of these is a name the chunker would write: index 3 is written chunk-003, neither
    // shorter nor padded to four digits, and the ending must match exactly. The set is therefore
    // reused.
    for (const char* name : {"chunk-3.m4a", "chunk-0003.m4a", "chunk-003.m4a.tmp", "notes.txt"})
        std::ofstream(folder / name) << "not a chunk";
    const size_t exportsBefore = exporter->exports.size();
    EXPECT_EQ(chunk(), expectedFiles(3));
    EXPECT_EQ(exporter->exports.size(), exportsBefore);
}

TEST_F(AudioChunkerChunks, OversizedChunksShrinkTheLengthDownTo1Point5Seconds) {
    exporter->duration = 100;
    // Two chunks where the plan has three, so the pass cannot reuse them and goes on to export.
    putChunks(2);
    reportChunkSize(8'500'001);
    try {
        chunk();
        FAIL() << "no error";
    } catch (const AudioChunkerError& error) {
        EXPECT_EQ(error.errorCase(), AudioChunkerError::Case::exportedChunkTooLarge);
    }
    // Each attempt fails at its first chunk, so each export is the first range of a plan.
    std::vector<MediaTime> lengths;
    for (const auto& call : exporter->exports) lengths.push_back(call.range.duration);
    std::vector<MediaTime> expected;
    // Each retry takes 0.55 of the length before it: 45 becomes 24.75, then 13.6125, and so on.
    // After 2.2647796875 the product would be about 1.246, so the 1.5 s floor applies, and a
    // failure at that length is final.
    for (double length : {45.0, 24.75, 13.6125, 7.486875, 4.11778125, 2.2647796875, 1.5})
        expected.push_back(MediaTime::fromSeconds(length, 600));
    EXPECT_EQ(lengths, expected);
    // The shrunk plans go on with the session of the first.
    EXPECT_EQ(exporter->sessionsMade, 1);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerChunks, EmptyExportsCountAsTooLarge) {
    exporter->duration = 100;
    // Zero creates an empty file, unlike an empty optional, which leaves no file and makes the
    // move fail.
    exporter->onExport = [](const testing::FakeExportCall&) { return std::optional<size_t>(0); };
    EXPECT_THROW(chunk(), AudioChunkerError);
    // Seven exports are the seven lengths from 45 s down to 1.5 s, each attempt stopping at its
    // first chunk.
    EXPECT_EQ(exporter->exports.size(), 7u);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerChunks, AShrunkPlanThatFitsIsKeptAndReused) {
    exporter->duration = 100;
    // Chunks longer than 30 s come out over the bound.
    exporter->onExport = [](const testing::FakeExportCall& call) {
        // File sizes of 2000 and 1000 bytes act as markers: the size source below turns 2000 into
        // one byte over the bound. The recording has 5000 bytes and is not affected.
        return std::optional<size_t>(call.range.duration.seconds() > 30 ? 2000 : 1000);
    };
    sizes->answer = [](const fs::path& path, const FileSizeSource& real) {
        std::optional<int64_t> size = real.fileSize(path);
        return size == 2000 ? std::optional<int64_t>(8'500'001) : size;
    };
    // A length of 24.75 s steps by 24 s, so 100 s needs five chunks starting at 0, 24, 48, 72 and
    // 96.
    const std::vector<Range> plan = AudioChunker::chunkRanges(100, 24.75);
    const auto files = chunk();
    EXPECT_EQ(files, expectedFiles(plan.size()));
    // The extra export is the rejected 45 s chunk, which makes six in all.
    EXPECT_EQ(exporter->exports.size(), 1 + plan.size());

    // A later pass plans 45 s again, finds more chunks than that plan has, and rebuilds
    // rather than upload the first three of the shorter ones; it shrinks to the same set.
    const auto again = chunk();
    EXPECT_EQ(again, files);
    // The second pass repeats the rejected export and the five good ones, for a total of 12.
    EXPECT_EQ(exporter->exports.size(), 2 * (1 + plan.size()));
}

TEST_F(AudioChunkerChunks, NoExportSessionRemovesTheFolder) {
    exporter->duration = 100;
    // An unfinished set gives the pass a folder to remove; without it the last check would not
    // show that a leftover is cleared.
    putChunks(1);
    exporter->sessionAvailable = [] { return false; };
    try {
        chunk();
        FAIL() << "no error";
    } catch (const AudioChunkerError& error) {
        EXPECT_EQ(error.errorCase(), AudioChunkerError::Case::exportUnavailable);
    }
    EXPECT_TRUE(exporter->exports.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerChunks, ExportFailuresHalfWayPassThroughAndRemoveTheFolder) {
    struct ExportFailure : std::runtime_error {
        ExportFailure() : std::runtime_error("export failed") {}
    };
    exporter->duration = 100;
    exporter->onExport = [](const testing::FakeExportCall& call) -> std::optional<size_t> {
        // Failing at the second chunk leaves a finished first one behind, so the check below shows
        // that completed chunks are removed as well.
        if (call.destination.filename() == AudioChunker::partialChunkFileName(1)) throw ExportFailure();
        return 1000;
    };
    EXPECT_THROW(chunk(), ExportFailure);
    EXPECT_FALSE(fs::exists(folder));

    // An export that leaves no file fails the move; that error passes through as well.
    exporter->onExport = [](const testing::FakeExportCall&) { return std::optional<size_t>(); };
    EXPECT_THROW(chunk(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder));

    // Cancellation reaches the export and surfaces as its error.
    exporter->onExport = [](const testing::FakeExportCall&) { return std::optional<size_t>(1000); };
    CancellationSource source;
    exporter->onExport = [&](const testing::FakeExportCall& call) -> std::optional<size_t> {
        // Cancels during the second export, yet the hook returns normally. The error must
        // therefore come from a cancellation check made after it, not from the hook.
        if (call.destination.filename() == AudioChunker::partialChunkFileName(1)) source.cancel();
        return 1000;
    };
    EXPECT_THROW(chunk(source.token()), CancellationError);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerChunks, AFileInTheFoldersPlaceIsReplaced) {
    exporter->duration = 100;
    // Opening the folder's path for writing creates a regular file there, which has to be removed
    // before the folder can be made.
    std::ofstream(folder) << "not a folder";
    EXPECT_EQ(chunk(), expectedFiles(3));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(AudioChunkerChunks, FolderThatCannotBeCreatedIsAnErrorWithNothingElseTouched) {
    exporter->duration = 100;
    // The chunk folder is placed next to the recording, so a missing parent makes its creation
    // fail. The parent must not be created along the way, which the check on "gone" covers.
    recording = directory / "gone" / "audio.m4a";
    // The recording does not exist on disk, so its size is scripted to get the pass as far as
    // creating the folder.
    sizes->answer = [](const fs::path&, const FileSizeSource&) { return std::optional<int64_t>(5000); };
    EXPECT_THROW(chunk(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(directory / "gone"));
    // No session was asked for, which shows that the folder is created before the recording is
    // opened for export.
    EXPECT_EQ(exporter->sessionsMade, 0);
}

}  // namespace
}  // namespace orvane
