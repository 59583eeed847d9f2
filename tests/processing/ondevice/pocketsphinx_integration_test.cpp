// The speech adapter over the real pocketsphinx engine, on recorded speech that Debian ships
// (pocketsphinx-testdata), first encoded the way the recorder writes audio.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "common/UnicodeText.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"
#include "support/common/TemporaryDirectory.h"
#include "support/ondevice/RecorderAudioFixtures.h"
#include "support/common/WordRecall.h"

using namespace orvane;
using orvane::testing::TemporaryDirectory;
using orvane::testing::recall;

namespace {

// The place where the Debian package puts its files; the tests that use this fixture are skipped
// where it is absent.
const std::filesystem::path kTestData = "/usr/share/pocketsphinx/test/data";


class PocketsphinxTranscription : public ::testing::Test {
protected:
    void SetUp() override {
        // One file stands for the whole package. A skip in SetUp also keeps the test body from
        // running.
        if (!std::filesystem::exists(kTestData / "goforward.raw"))
            GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    }

    LocalSpeechTranscription transcribe(const std::filesystem::path& m4a) { return adapter.transcribe(m4a, "en_US"); }

    TemporaryDirectory directory;
    // The engine is the real one, so the tests below ask for a share of the words and not for an
    // exact text.
    OnDeviceSpeechAdapter adapter{std::make_shared<PocketsphinxSpeechEngine>(), SystemClock::shared()};
};

}  // namespace

TEST_F(PocketsphinxTranscription, EnglishIsAvailableAndNeedsNoDownload) {
    // British English is served by the en_US model, and the identifier names the model used, not
    // the locale asked for.
    EXPECT_EQ(adapter.availability("en_GB"), LocalStageAvailability::available(speechModelIdentifier("en_US")));
    EXPECT_EQ(adapter.availability("pt_BR"), LocalStageAvailability::unavailable());
    std::vector<double> progress;
    adapter.prepareAssets("en_US", [&](double value) { progress.push_back(value); });
    // With nothing to download, progress is reported once, as complete.
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(PocketsphinxTranscription, ShortCommand) {
    const auto m4a = directory / "goforward.m4a";
    // A raw file has no header, so the sample rate has to be given here.
    orvane::testing::encodeRawPcmAsRecorderM4a(kTestData / "goforward.raw", 16000, m4a);
    const LocalSpeechTranscription result = transcribe(m4a);
    // The reference has four words, so 0.75 lets the engine miss one of them.
    EXPECT_GE(recall("go forward ten meters", result.text), 0.75) << result.text;
    EXPECT_EQ(result.modelIdentifier, speechModelIdentifier("en_US"));
    // Trimming must change nothing, which shows that the adapter already returns trimmed text.
    EXPECT_EQ(result.text, trimWhitespaceAndNewlines(result.text));
}

TEST_F(PocketsphinxTranscription, LibriVoxClipsMatchTheirTranscription) {
    std::ifstream transcription(kTestData / "librivox" / "transcription");
    // Without this check an unreadable file would skip the loop and show up only as a wrong clip
    // count.
    ASSERT_TRUE(transcription);
    int clips = 0;
    for (std::string line; std::getline(transcription, line);) {
        // "<s> words </s> (file-id)"
        const size_t open = line.rfind('(');
        const size_t close = line.rfind(')');
        ASSERT_NE(open, std::string::npos);
        // The text between the last pair of brackets names the clip: "<s> a b </s> (x)" gives the
        // id "x", and " a b " with spare spaces stays as the reference once the markers are
        // erased.
        const std::string id = line.substr(open + 1, close - open - 1);
        std::string reference = line.substr(0, open);
        for (const char* marker : {"<s>", "</s>"})
            if (auto at = reference.find(marker); at != std::string::npos) reference.erase(at, std::strlen(marker));

        const auto m4a = directory / (id + ".m4a");
        orvane::testing::encodeFileAsRecorderM4a(kTestData / "librivox" / (id + ".wav"), m4a);
        const LocalSpeechTranscription result = transcribe(m4a);
        // Whole sentences are harder than a short command, so half of the words is enough.
        EXPECT_GE(recall(reference, result.text), 0.5) << id << "\nheard:    " << result.text << "\nexpected: " << reference;
        ++clips;
    }
    // The count catches a transcription file that is empty or cut short, for which the loop alone
    // would pass.
    EXPECT_EQ(clips, 5);
}

TEST_F(PocketsphinxTranscription, SilenceHasNoWordsAndAnEmptyRecordingNoAudio) {
    const auto silence = directory / "silence.m4a";
    orvane::testing::encodeSilenceAsRecorderM4a(3, silence);
    try {
        const auto result = transcribe(silence);
        // Returning any text is a failure. An exception of another type is not caught below and
        // fails the test too.
        ADD_FAILURE() << "silence transcribed as: " << result.text;
    } catch (const OnDevicePipelineError& error) {
        // There was audio to listen to but no words came out, unlike the recording of length 0
        // below, which must give emptyAudio.
        EXPECT_EQ(error.errorCase(), OnDevicePipelineError::Case::emptyResult);
    }

    const auto empty = directory / "empty.m4a";
    orvane::testing::encodeSilenceAsRecorderM4a(0, empty);
    try {
        transcribe(empty);
        ADD_FAILURE() << "an empty recording was transcribed";
    } catch (const OnDevicePipelineError& error) {
        EXPECT_EQ(error.errorCase(), OnDevicePipelineError::Case::emptyAudio);
    }
}
