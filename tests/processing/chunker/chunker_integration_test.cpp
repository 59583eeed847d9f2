// The chunker on real recordings with FFmpeg: the files it returns checked from the outside
// with ffprobe and against the recording's decoded audio, and its reuse of files on disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "platform/audio/MediaInfo.h"
#include "processing/chunker/AudioChunker.h"
#include "support/audio/AudioFixture.h"
#include "support/audio/AudioInspection.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::AudioFixtureLayout;
using testing::AudioFixtureRecipe;
using ::testing::ElementsAre;

// An AAC frame holds 1024 samples, about 0.043 s at 24 000 Hz. A chunk is made of whole frames, so
// its length can miss the planned one by up to that much.
constexpr double kFrameSeconds = 1024.0 / 24000;

// Tells whether a file was touched: writing in place changes the modification time, and replacing
// it by a rename brings another inode. Equal identities mean that neither happened.
struct FileIdentity {
    ino_t inode;
    int64_t seconds, nanoseconds;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const fs::path& path) {
    struct stat status {};
    // Throws instead of returning zeros, because two failed calls would otherwise compare as equal
    // and pass for an untouched file.
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path.string());
    return FileIdentity{status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

class AudioChunkerIntegration : public ::testing::Test {
protected:
    fs::path recordingOf(const AudioFixtureRecipe& recipe) {
        fs::create_directories(job);
        return testing::copyAudioFixture(recipe, job / "audio.m4a");
    }

    // Every chunk is AAC-LC at 24 000 Hz mono, as long as its planned range to within one
    // codec frame, and decodes to the recording's own samples from the range's start.
    void expectChunksMatchPlan(const fs::path& recording, const std::vector<fs::path>& files, double duration) {
        const std::vector<AudioChunker::ChunkRange> plan = AudioChunker::chunkRanges(duration, 45);
        // Has to stop the check on a mismatch, since the loop below uses the same index for files
        // and plan.
        ASSERT_EQ(files.size(), plan.size());
        const std::vector<float> whole = testing::decodeAudioSamples(recording);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            EXPECT_EQ(files[i], job / "upload-chunks" / AudioChunker::chunkFileName(i));
            const testing::ProbedAudio probed = testing::probeWithFfprobe(files[i]);
            EXPECT_EQ(probed.codecName, "aac");
            EXPECT_EQ(probed.profile, "LC");
            EXPECT_EQ(probed.sampleRate, 24000);
            EXPECT_EQ(probed.channels, 1);
            EXPECT_NEAR(probed.duration, plan[i].length, kFrameSeconds);
            EXPECT_LE(fs::file_size(files[i]), 8'500'000u);

            const std::vector<float> part = testing::decodeAudioSamples(files[i]);
            // Rounded, because the product may land just below a whole number and cutting it off
            // would shift the comparison by one sample. A start at 44.25 s is sample 1 062 000.
            const auto offset = static_cast<size_t>(std::llround(plan[i].start * 24000));
            const auto planned = static_cast<size_t>(plan[i].length * 24000);
            // Written as sums because the sizes are unsigned and a difference below zero would
            // wrap. One frame may be missing at the end; the next check keeps the loop from
            // passing after comparing almost nothing because the range lies past the recording.
            ASSERT_GE(part.size() + 1024, planned);
            ASSERT_LE(offset + std::min(part.size(), planned), whole.size() + 1024);
            double worst = 0;
            for (size_t k = 0; k < std::min(part.size(), planned) && offset + k < whole.size(); ++k)
                worst = std::max(worst, std::fabs(double(part[k]) - whole[offset + k]));
            // Such a small difference fits packets copied as they are; encoding the audio a second
            // time would be expected to change the samples by more.
            EXPECT_LT(worst, 1e-4);
        }
        // Neighbours share exactly the plan's overlap, so together they cover the recording.
        for (size_t i = 1; i < plan.size(); ++i)
            EXPECT_NEAR(plan[i - 1].start + plan[i - 1].length - plan[i].start, 0.75, 1e-9);
        EXPECT_NEAR(plan.back().start + plan.back().length, duration, 1e-9);
    }

    // The order of these members matters: job is built from directory, and folder from job.
    testing::TemporaryDirectory directory;
    fs::path job = directory / "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    fs::path folder = job / "upload-chunks";
    AudioChunker chunker;
};

TEST_F(AudioChunkerIntegration, FiftyFiveSecondsIsUploadedWhole) {
    const fs::path recording = recordingOf(testing::speechFixture(55));
    // 55 s is the longest recording returned as it is, without even a chunk folder; the next test
    // starts just above it, at 55.01 s.
    EXPECT_THAT(chunker.chunks(recording), ElementsAre(recording));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AudioChunkerIntegration, LongerRecordingsAreCutIntoOverlappingChunks) {
    struct Case {
        double seconds;
        size_t count;
    };
    // With chunks of up to 45 s that overlap by 0.75 s, each further one adds 44.25 s. Two reach
    // 89.25 s, so 100 s needs three; thirteen reach 576 s, so 600 s needs fourteen.
    for (const Case c : {Case{55.01, 2}, Case{100, 3}, Case{600, 14}}) {
        SCOPED_TRACE(c.seconds);
        // Clears the chunks of the previous case, which chunks() would otherwise find in the same
        // folder.
        fs::remove_all(job);
        const fs::path recording = recordingOf(testing::speechFixture(c.seconds));
        const auto files = chunker.chunks(recording);
        EXPECT_EQ(files.size(), c.count);
        expectChunksMatchPlan(recording, files, c.seconds);
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().string().find(".partial."), std::string::npos) << entry.path();
    }
}

TEST_F(AudioChunkerIntegration, TheRecordersCrashSafeFragmentedFileIsCutEvenWhenCutShort) {
    for (bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "cut short in the middle of a packet" : "finished");
        fs::remove_all(job);
        const fs::path recording = recordingOf(testing::speechFixture(100, AudioFixtureLayout::fragmented));
        // A fragmented file describes its audio piece by piece, so the part before the cut stays
        // readable.
        if (cutShort) fs::resize_file(recording, fs::file_size(recording) * 2 / 3 + 101);
        const auto files = chunker.chunks(recording);
        // The length is measured from the file, since after the cut it is no longer 100 s and the
        // plan has to follow what is left.
        expectChunksMatchPlan(recording, files, mediaDurationSeconds(recording));
    }
}

TEST_F(AudioChunkerIntegration, ASecondCallReusesTheFilesWithoutRewritingThem) {
    const fs::path recording = recordingOf(testing::speechFixture(100));
    const auto first = chunker.chunks(recording);
    std::vector<FileIdentity> before;
    for (const auto& file : first) before.push_back(identityOf(file));
    // A folder's modification time changes when an entry is added, renamed or removed. It would
    // show a temporary file made and deleted again, which the identities of the chunks cannot.
    const FileIdentity folderBefore = identityOf(folder);

    const auto second = chunker.chunks(recording);
    EXPECT_EQ(second, first);
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(identityOf(second[i]), before[i]) << i;
    EXPECT_EQ(identityOf(folder), folderBefore);
}

TEST_F(AudioChunkerIntegration, AMissingEmptyOrStaleChunkSetIsRebuilt) {
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> spoil;
    };
    // 100 s gives chunks 000 to 002, and each case breaks that set in another way. The last one
    // leaves all three intact and adds a fourth.
    const Case cases[] = {
        {"a chunk is missing", [](const fs::path& f) { fs::remove(f / "chunk-001.m4a"); }},
        {"a chunk is empty", [](const fs::path& f) { fs::resize_file(f / "chunk-002.m4a", 0); }},
        {"only a partial file is left",
         [](const fs::path& f) { fs::rename(f / "chunk-002.m4a", f / "chunk-002.partial.m4a"); }},
        {"a chunk of a longer, earlier plan lies past the end",
         [](const fs::path& f) { fs::copy_file(f / "chunk-002.m4a", f / "chunk-003.m4a"); }},
    };
    const fs::path recording = recordingOf(testing::speechFixture(100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts each round from a complete set, the one rebuilt in the round before.
        const auto files = chunker.chunks(recording);
        const FileIdentity firstChunk = identityOf(files[0]);
        c.spoil(folder);
        const auto rebuilt = chunker.chunks(recording);
        EXPECT_EQ(rebuilt, files);
        // None of the cases touches the first chunk, so its new identity shows that the whole set
        // is made again and not just the spoiled file.
        EXPECT_FALSE(identityOf(rebuilt[0]) == firstChunk);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_THAT(names, ElementsAre("chunk-000.m4a", "chunk-001.m4a", "chunk-002.m4a"));
    }
    expectChunksMatchPlan(recording, chunker.chunks(recording), 100);
}

TEST_F(AudioChunkerIntegration, AudioThatM4aCannotCarryHasNoExport) {
    fs::create_directories(job);
    const fs::path recording = job / "audio.wav";
    // At 60 s the file is over the 55 s limit and would have to be cut, so returning it whole is
    // no way out.
    testing::writeSilentWave(recording, 60, 8000);
    try {
        chunker.chunks(recording);
        FAIL() << "no error";
    } catch (const AudioChunkerError& error) {
        EXPECT_EQ(error.errorCase(), AudioChunkerError::Case::exportUnavailable);
    }
    // The refusal must not leave a chunk folder behind, not even an empty one.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane
