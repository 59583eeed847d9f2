// Real FFmpeg on generated recordings: durations, and exports of time ranges checked from the
// outside (ffprobe, the file's boxes, and the decoded audio against the recording's).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <vector>

#include "common/AtomicFile.h"
#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/AudioMediaError.h"
#include "platform/audio/FragmentWriterThread.h"
#include "platform/audio/FfmpegAudioExporter.h"
#include "platform/audio/MediaInfo.h"
#include "support/audio/AudioFixture.h"
#include "support/audio/AudioInspection.h"
#include "support/audio/HeldPipe.h"
#include "support/common/OddEntries.h"
#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::AudioFixtureLayout;
using testing::AudioFixtureRecipe;

constexpr double kFrameSeconds = 1024.0 / 24000;

MediaTimeRange rangeOf(double start, double length) {
    return MediaTimeRange{MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(length, 600)};
}

// The recorder's writer thread against a disk that holds its writes up (a pipe nobody reads):
// the capture side's pushes never wait, a block that does not fit is refused whole, and once
// the writes flow the file holds exactly what was accepted, finished by either way of ending.
TEST(FragmentWriterThreadIntegration, AFullQueueRefusesABlockWholeAndTheFileKeepsAllItAccepted) {
    constexpr size_t kBlock = 960;         // a 40 ms turn
    constexpr size_t kCapacity = 2 * 24000;  // two seconds; the first fragment is cut after one
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);  // fills the bit budget: fragments of kilobytes
    std::vector<float> block(kBlock);
    for (const bool waitForTheEnd : {true, false}) {
        SCOPED_TRACE(waitForTheEnd ? "finish" : "finishLater");
        testing::TemporaryDirectory directory;
        const fs::path file = directory / "audio.m4a";
        testing::HeldPipe pipe(file);
        AacFragmentWriter writer(file, {});
        writer.begin();
        FragmentWriterThread thread(writer, kCapacity);
        size_t accepted = 0;
        for (;;) {
            for (float& sample : block) sample = noise(random);
            if (!thread.push(block.data(), kBlock)) break;
            accepted += kBlock;
            thread.wake();
            ASSERT_LT(accepted, 60u * 24000) << "the queue never filled";
        }
        EXPECT_GE(accepted, kCapacity - kBlock) << "the queue holds its capacity";
        EXPECT_FALSE(thread.push(block.data(), 1)) << "nothing fits once a block was refused";

        pipe.flow();
        if (waitForTheEnd) {
            EXPECT_TRUE(thread.finish());
        } else {
            std::promise<bool> finished;
            thread.finishLater([&](bool successfully) { finished.set_value(successfully); });
            EXPECT_TRUE(finished.get_future().get());
        }
        const fs::path received = directory / "received.m4a";
        std::ofstream(received, std::ios::binary) << pipe.received();
        // The fragmented file counts the encoder's priming frame; the last frame is padded.
        const double seconds = static_cast<double>(accepted) / 24000;
        EXPECT_GE(mediaDurationSeconds(received), seconds);
        EXPECT_LE(mediaDurationSeconds(received), seconds + 2 * kFrameSeconds + 1e-6);
    }
}

TEST(MediaInfoIntegration, DurationOfFinishedAndFragmentedRecordings) {
    struct Case {
        AudioFixtureRecipe recipe;
        double expected;
        double tolerance;
    };
    // A fragmented file has no edit list: its encoder priming frame counts as audio.
    const Case cases[] = {
        {testing::speechFixture(55, AudioFixtureLayout::indexAtEnd), 55, 1e-9},
        {testing::speechFixture(55.01, AudioFixtureLayout::indexAtEnd), 55.01, 1e-9},
        {testing::speechFixture(100, AudioFixtureLayout::fragmented), 100 + kFrameSeconds, kFrameSeconds},
    };
    testing::TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe.cacheName());
        const fs::path recording = testing::copyAudioFixture(c.recipe, directory / "audio.m4a");
        EXPECT_NEAR(mediaDurationSeconds(recording), c.expected, c.tolerance);
        EXPECT_NEAR(testing::probeWithFfprobe(recording).duration, c.expected, c.tolerance);
    }
}

TEST(MediaInfoIntegration, FragmentedRecordingCutShortByACrashStillHasADuration) {
    testing::TemporaryDirectory directory;
    const fs::path recording =
        testing::copyAudioFixture(testing::speechFixture(100, AudioFixtureLayout::fragmented), directory / "audio.m4a");
    // Cut inside a packet of a fragment: its index lists a second of samples that are gone.
    fs::resize_file(recording, fs::file_size(recording) / 2 + 101);
    const double duration = mediaDurationSeconds(recording);
    const double decoded = static_cast<double>(testing::decodeAudioSamples(recording).size()) / 24000;
    EXPECT_GT(duration, 40);
    EXPECT_NEAR(duration, decoded, kFrameSeconds);
    EXPECT_LT(duration, testing::probeWithFfprobe(recording).duration);
}

TEST(MediaInfoIntegration, UnreadableFilesAreErrors) {
    testing::TemporaryDirectory directory;
    { std::ofstream(directory / "notes.m4a") << "plain text, not a recording"; }
    EXPECT_THROW(mediaDurationSeconds(directory / "notes.m4a"), AudioMediaError);
    EXPECT_THROW(mediaDurationSeconds(directory / "missing.m4a"), AudioMediaError);
    // A path that looks like another FFmpeg protocol is still a local file name.
    EXPECT_THROW(mediaDurationSeconds("pipe:0"), AudioMediaError);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(mediaDurationSeconds(directory / "notes.m4a", cancelled.token()), CancellationError);
}

// A recording's place is where other hands can put a link, a FIFO or a socket: FFmpeg reads
// only a regular file that is there itself, and never waits for a FIFO's writer.
TEST(MediaInfoIntegration, OnlyARegularFileIsReadAsARecording) {
    testing::TemporaryDirectory directory;
    const fs::path recording = directory / "audio.m4a";
    const fs::path outside = directory / "outside";
    const std::string outsideRecording = readFile(testing::cachedAudioFixture(testing::speechFixture(3)));
    FfmpegAudioExporter exporter;
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"its duration", [&] { (void)mediaDurationSeconds(recording); }},
        {"an export session", [&] { (void)exporter.makeExportSession(recording); }},
    };
    for (const testing::OddEntry entry : testing::kOddEntries) {
        if (entry == testing::OddEntry::hardLink) continue;  // a regular file of its own to the media layer
        for (const auto& [what, read] : reads) {
            SCOPED_TRACE(testing::describe(entry) + " read for " + what);
            fs::remove_all(recording);
            fs::remove_all(outside);
            testing::putOddEntry(entry, recording, outside, outsideRecording);
            bool refused = false;
            const bool returned = testing::returnsOnItsOwn(
                [&] {
                    try {
                        read();
                    } catch (const AudioMediaError&) {
                        refused = true;
                    }
                },
                {testing::fifoOf(entry, recording, outside)}, testing::kWaitBudget);
            EXPECT_TRUE(returned) << "the read waits for a writer of the FIFO";
            EXPECT_TRUE(refused) << "it was read as a recording";
        }
    }
}

TEST(FfmpegAudioExporterIntegration, NoSessionForAudioThatM4aCannotCarry) {
    testing::TemporaryDirectory directory;
    testing::writeSilentWave(directory / "audio.wav", 2, 24000);
    FfmpegAudioExporter exporter;
    EXPECT_NEAR(exporter.loadDuration(directory / "audio.wav", {}), 2, 1e-3);
    EXPECT_EQ(exporter.makeExportSession(directory / "audio.wav"), nullptr);
    EXPECT_THROW(exporter.makeExportSession(directory / "missing.m4a"), AudioMediaError);
}

class ExportedRange : public ::testing::TestWithParam<AudioFixtureLayout> {};

TEST_P(ExportedRange, IsTheRecordingsAudioOfThatRangeInAFastStartM4a) {
    testing::TemporaryDirectory directory;
    const fs::path recording =
        testing::copyAudioFixture(testing::speechFixture(100, GetParam()), directory / "audio.m4a");
    const std::vector<float> whole = testing::decodeAudioSamples(recording);
    FfmpegAudioExporter exporter;

    struct Case {
        double start, length;
    };
    // The chunk plans of a 100 s recording at 45 s and at a byte-rate length, and a range
    // that ends past the audio.
    const Case cases[] = {{0, 45}, {44.25, 45}, {88.5, 11.5}, {27.583333, 2.416667}, {0.01, 1.5}, {99, 5}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.start << " + " << c.length);
        const fs::path chunk = directory / ("chunk-" + std::to_string(index++) + ".m4a");
        auto session = exporter.makeExportSession(recording);
        ASSERT_NE(session, nullptr);
        const MediaTimeRange range = rangeOf(c.start, c.length);
        session->exportRange(range, chunk, {});

        const testing::ProbedAudio probed = testing::probeWithFfprobe(chunk);
        EXPECT_EQ(probed.codecName, "aac");
        EXPECT_EQ(probed.profile, "LC");
        EXPECT_EQ(probed.sampleRate, 24000);
        EXPECT_EQ(probed.channels, 1);
        const double available = std::min(range.duration.seconds(), whole.size() / 24000.0 - range.start.seconds());
        EXPECT_NEAR(probed.duration, available, kFrameSeconds);

        const auto boxes = testing::topLevelBoxes(chunk);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        EXPECT_EQ(boxes.front(), "ftyp");
        EXPECT_LT(moov - boxes.begin(), std::find(boxes.begin(), boxes.end(), "mdat") - boxes.begin());

        // Copied packets with a hidden pre-roll frame decode to exactly the recording's
        // samples from the range's start on.
        const std::vector<float> part = testing::decodeAudioSamples(chunk);
        const auto offset = static_cast<size_t>(std::llround(range.start.seconds() * 24000));
        const size_t compared = std::min(part.size(), static_cast<size_t>(available * 24000));
        ASSERT_GE(part.size() + 1024, static_cast<size_t>(available * 24000));
        double worst = 0;
        for (size_t i = 0; i < compared; ++i) worst = std::max(worst, std::fabs(double(part[i]) - whole[offset + i]));
        EXPECT_LT(worst, 1e-4);

        struct stat status {};
        ASSERT_EQ(::stat(chunk.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExportedRange,
                         ::testing::Values(AudioFixtureLayout::indexAtEnd, AudioFixtureLayout::fragmented),
                         [](const auto& info) {
                             return info.param == AudioFixtureLayout::fragmented ? "Fragmented" : "IndexAtEnd";
                         });

TEST(FfmpegAudioExporterIntegration, FailedExportsLeaveNoFileAndNeverOverwrite) {
    testing::TemporaryDirectory directory;
    AudioFixtureRecipe tone;
    tone.durationSeconds = 10;
    const fs::path recording = testing::copyAudioFixture(tone, directory / "audio.m4a");
    FfmpegAudioExporter exporter;
    auto session = exporter.makeExportSession(recording);
    ASSERT_NE(session, nullptr);

    EXPECT_THROW(session->exportRange(rangeOf(20, 5), directory / "past-the-end.m4a", {}), AudioMediaError);
    EXPECT_FALSE(fs::exists(directory / "past-the-end.m4a"));
    EXPECT_THROW(session->exportRange(rangeOf(2, 0), directory / "empty.m4a", {}), AudioMediaError);
    EXPECT_FALSE(fs::exists(directory / "empty.m4a"));

    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(session->exportRange(rangeOf(0, 5), directory / "cancelled.m4a", cancelled.token()), CancellationError);
    EXPECT_FALSE(fs::exists(directory / "cancelled.m4a"));

    { std::ofstream(directory / "taken.m4a") << "keep me"; }
    EXPECT_THROW(session->exportRange(rangeOf(0, 5), directory / "taken.m4a", {}), fs::filesystem_error);
    std::ifstream taken(directory / "taken.m4a");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "keep me");

    // The same session still exports after its failures.
    session->exportRange(rangeOf(3, 4), directory / "after.m4a", {});
    EXPECT_NEAR(testing::probeWithFfprobe(directory / "after.m4a").duration, 4, kFrameSeconds);
}

}  // namespace
}  // namespace orvane
