/*
 * Runs the FFmpeg audio reader on files made on the spot and the PocketSphinx engine on its model
 * folder. For the reader, the tests encode tones or silence into a temporary folder, open the
 * result at 16 000 Hz and pull samples until read() returns 0. What cannot be decoded or is no
 * regular file must already fail in the constructor, with SpeechEngineError. For the engine, they
 * check which locales lead to the English model and how the asset status depends on both the
 * locale and the files present.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/AtomicFile.h"
#include "platform/speech/FfmpegSpeechAudioReader.h"
#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "platform/speech/SpeechEngineError.h"
#include "support/audio/ProgramRunner.h"
#include "support/common/OddEntries.h"
#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"
#include "support/ondevice/RecorderAudioFixtures.h"

using namespace orvane;
using orvane::testing::TemporaryDirectory;

namespace {

// With -nostdin and -y ffmpeg neither reads the terminal nor asks before overwriting, so it cannot
// stop at a prompt. A failed ASSERT_EQ leaves this helper but not the test that called it.
void runFfmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"});
    ASSERT_EQ(orvane::testing::runProgram(arguments).exitCode, 0);
}

// Reads until a count of 0, which means the end. A block may be filled in part, so just its first
// count samples are added; the rest is left over from an earlier read.
size_t readAll(SpeechAudioInput& input, std::vector<int16_t>* samples = nullptr) {
    std::vector<int16_t> block(1234);
    size_t total = 0;
    while (size_t count = input.read(block)) {
        total += count;
        if (samples) samples->insert(samples->end(), block.begin(), block.begin() + static_cast<long>(count));
    }
    return total;
}

}  // namespace

TEST(FfmpegSpeechAudioReader, DecodesRecorderAudioTo16kHzMono) {
    TemporaryDirectory directory;
    // A colon in the name must not make the path look like a network protocol.
    const auto tone = directory / "http:tone.m4a";
    orvane::testing::encodeRecorderM4a({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"}, tone);
    FfmpegSpeechAudioReader reader(tone, 16000);
    EXPECT_EQ(reader.sampleRate(), 16000);
    std::vector<int16_t> samples;
    // 2 s at 16 000 Hz make 32 000 samples, and the margin of 1600 is 0.1 s.
    const size_t count = readAll(reader, &samples);
    // Two seconds, give or take the codec's priming and padding.
    EXPECT_NEAR(static_cast<double>(count), 32000.0, 1600.0);
    int16_t peak = 0;
    for (int16_t s : samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
    // The count alone would also be right for silence, so the loudest sample is checked too.
    EXPECT_GT(peak, 3000) << "the tone did not survive decoding";
    EXPECT_EQ(reader.read(samples), 0u);  // stays at the end
}

TEST(FfmpegSpeechAudioReader, AudioWhoseChannelsAndRateChangeMidStreamDecodesWhole) {
    // Raw AAC frames carry their own layout and rate; a damaged or foreign file may change
    // them part-way: one second of stereo at 48 kHz, then one second of mono at 22.05 kHz.
    TemporaryDirectory directory;
    const auto stereo = directory / "stereo.aac", mono = directory / "mono.aac";
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2",
                                "-c:a", "aac", stereo.string()});
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "1",
                                "-c:a", "aac", mono.string()});
    const auto mixed = directory / "mixed.aac";
    {
        // The raw AAC files have no index or overall header, so joining their bytes gives one
        // playable stream. The inner block closes the output, and so flushes it, before the reader
        // opens the file.
        std::ofstream out(mixed, std::ios::binary);
        out << std::ifstream(stereo, std::ios::binary).rdbuf() << std::ifstream(mono, std::ios::binary).rdbuf();
    }
    FfmpegSpeechAudioReader reader(mixed, 16000);
    // Each second must give 16 000 samples. If the second part were still taken as 48 kHz, its 22
    // 050 samples would shrink to 7350 and the total to about 23 350, far outside the margin.
    EXPECT_NEAR(static_cast<double>(readAll(reader)), 32000.0, 1600.0);
}

TEST(FfmpegSpeechAudioReader, RecordingWithoutSamplesReadsNothing) {
    TemporaryDirectory directory;
    const auto empty = directory / "empty.m4a";
    // A proper container with no audio in it opens normally and is at its end on the first read,
    // unlike the damaged files in the next test.
    orvane::testing::encodeSilenceAsRecorderM4a(0, empty);
    FfmpegSpeechAudioReader reader(empty, 16000);
    EXPECT_EQ(readAll(reader), 0u);
}

TEST(FfmpegSpeechAudioReader, UnreadableFilesFailToOpen) {
    TemporaryDirectory directory;
    std::ofstream(directory / "garbage.m4a") << "this is not audio at all";
    std::ofstream(directory / "text.txt") << "";
    // Three different failures: no file, bytes in no known format, and a file of zero length.
    for (const auto& path : {directory / "missing.m4a", directory / "garbage.m4a", directory / "text.txt"})
        EXPECT_THROW(FfmpegSpeechAudioReader(path, 16000), SpeechEngineError) << path;
}

// The recording's place is where other hands can put a link, a FIFO or a socket: only a regular
// file that is there itself is decoded, and nothing waits for a FIFO's writer.
TEST(FfmpegSpeechAudioReader, OnlyARegularFileIsReadAsARecording) {
    TemporaryDirectory directory;
    const auto tone = directory / "tone.m4a";
    orvane::testing::encodeRecorderM4a({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"}, tone);
    // A real recording serves as the outside content, so a refusal cannot be put down to bytes
    // that would not decode anyway.
    const std::string outsideRecording = readFile(tone);
    const auto recording = directory / "audio.m4a";
    const auto outside = directory / "outside";
    for (const orvane::testing::OddEntry entry : orvane::testing::kOddEntries) {
        if (entry == orvane::testing::OddEntry::hardLink) continue;  // a regular file of its own to the reader
        SCOPED_TRACE(orvane::testing::describe(entry));
        std::filesystem::remove_all(recording);
        std::filesystem::remove_all(outside);
        orvane::testing::putOddEntry(entry, recording, outside, outsideRecording);
        bool refused = false;
        // The exception is caught inside the callable and kept as a flag, so blocking on a FIFO
        // and accepting the wrong kind of entry show up as two separate failures.
        const bool returned = orvane::testing::returnsOnItsOwn(
            [&] {
                try {
                    FfmpegSpeechAudioReader reader(recording, 16000);
                } catch (const SpeechEngineError&) {
                    refused = true;
                }
            },
            {orvane::testing::fifoOf(entry, recording, outside)}, orvane::testing::kWaitBudget);
        EXPECT_TRUE(returned) << "the reader waits for a writer of the FIFO";
        EXPECT_TRUE(refused) << "it was read as a recording";
    }
}

TEST(PocketsphinxSpeechEngine, EnglishLocalesMapToTheUsEnglishModel) {
    PocketsphinxSpeechEngine engine;
    EXPECT_TRUE(engine.isTranscriberAvailable());
    // The language part decides: a hyphen, another region or no region at all still leads to
    // en_US. In the list below, "_US" has a region but no language and gets no model.
    for (const char* english : {"en_US", "en_GB", "en-AU", "en"})
        EXPECT_EQ(engine.supportedLocale(english), std::optional<std::string>("en_US")) << english;
    for (const char* other : {"pt_BR", "de", "", "_US"}) EXPECT_FALSE(engine.supportedLocale(other)) << other;
}

TEST(PocketsphinxSpeechEngine, AssetsAreInstalledExactlyWhenTheModelFilesArePresent) {
    const LocaleTranscriber english("en_US", TranscriberPreset::transcription);
    const LocaleTranscriber other("pt_BR", TranscriberPreset::transcription);
    PocketsphinxSpeechEngine packaged;
    EXPECT_EQ(packaged.assetStatus(english), SpeechAssetStatus::installed);
    EXPECT_EQ(packaged.assetStatus(other), SpeechAssetStatus::unsupported);

    TemporaryDirectory directory;
    // An empty folder in place of the packaged model: the locale is still one the engine knows, so
    // the status is supported rather than unsupported, but not installed.
    PocketsphinxSpeechEngine missing(directory.path());
    EXPECT_EQ(missing.assetStatus(english), SpeechAssetStatus::supported);
    // Nothing can be downloaded on this platform.
    EXPECT_EQ(missing.assetInstallationRequest(english), nullptr);
    EXPECT_EQ(packaged.assetInstallationRequest(english), nullptr);
}
