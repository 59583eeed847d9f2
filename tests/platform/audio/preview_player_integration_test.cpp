// The preview player against the test bed's private sound server: a playback to the end
// reports once on the main thread, a stopped one never, and files that are not audio fail
// at creation.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio/AacFragmentWriter.h"
#include "platform/audio/AudioMediaError.h"
#include "platform/audio/PulseAudioPreviewPlayer.h"
#include "support/audio/AudioFixture.h"
#include "support/audio/MainThreadLoop.h"
#include "support/common/CaughtError.h"
#include "support/common/TemporaryDirectory.h"
#include "support/pulse/PrivatePulseAudio.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::AudioFixtureLayout;
using testing::AudioFixtureRecipe;
using testing::MainThreadLoop;
using testing::PrivatePulseAudio;
using testing::PrivatePulseAudioEnvironment;

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of it, so nothing here may delete it.
[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new PrivatePulseAudioEnvironment);

AudioFixtureRecipe tone(double seconds, AudioFixtureLayout layout = AudioFixtureLayout::indexAtEnd) {
    AudioFixtureRecipe recipe;
    recipe.durationSeconds = seconds;
    recipe.layout = layout;
    return recipe;
}

// Counts the calls of one onFinish and where they ran.
struct FinishCounter {
    int calls = 0;
    int offMainThread = 0;
    // The callback keeps a pointer to this counter, so the counter must stay in place until the
    // last callback has run. The tests drain the loop before their counters go out of scope.
    std::function<void()> callback() {
        return [this] {
            ++calls;
            offMainThread += !MainThreadLoop::onMainThread();
        };
    }
};

class PreviewPlayerIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        loop.drain();
        // The server is shared by the tests, so one that killed it must not leave the next without
        // sound.
        if (!server.serverRunning()) server.restartServer();
    }

    PrivatePulseAudio& server = PrivatePulseAudioEnvironment::server();
    // Declared before the factory, whose initializer calls loop.post(). Members are built in this
    // order and destroyed in reverse, so the loop also outlives the factory.
    MainThreadLoop loop;
    PulseAudioPreviewPlayerFactory factory{loop.post()};
    testing::TemporaryDirectory directory;
};

TEST_F(PreviewPlayerIntegration, EachPlaybackToTheEndCallsOnFinishOnceOnTheMainThread) {
    for (auto layout : {AudioFixtureLayout::indexAtEnd, AudioFixtureLayout::fragmented}) {
        SCOPED_TRACE(layout == AudioFixtureLayout::fragmented ? "fragmented" : "index at the end");
        auto player = factory.makePlayer(testing::cachedAudioFixture(tone(1.0, layout)));
        EXPECT_FALSE(player->onFinish()) << "no callback at first";
        FinishCounter finished;
        player->setOnFinish(finished.callback());

        ASSERT_TRUE(player->play());
        ASSERT_TRUE(loop.runUntil([&] { return finished.calls > 0; }));
        // runUntil stops at the first call. Draining runs whatever else is already posted, so a
        // duplicate report would make the count 2 and fail the next check.
        loop.drain();
        EXPECT_EQ(finished.calls, 1);

        // A second playback of the same player is a playback of its own.
        ASSERT_TRUE(player->play());
        // The counter is not reset and the callback is not set again, so the second playback has
        // to raise the count from 1 to 2.
        ASSERT_TRUE(loop.runUntil([&] { return finished.calls > 1; }));
        loop.drain();
        EXPECT_EQ(finished.calls, 2);
        EXPECT_EQ(finished.offMainThread, 0);
    }
}

TEST_F(PreviewPlayerIntegration, ARecordingWithNoAudioPlaysAndFinishesAtOnce) {
    // What an empty capture leaves: the header of a fragmented file and no fragment.
    const fs::path file = directory / "audio.m4a";
    {
        // The inner scope destroys the writer before the player opens the file. Nothing is written
        // between begin and finish, which leaves a recording with no samples.
        AacFragmentWriter writer(file, {});
        writer.begin();
        writer.finish();
    }
    auto player = factory.makePlayer(file);
    FinishCounter finished;
    player->setOnFinish(finished.callback());
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(loop.runUntil([&] { return finished.calls > 0; }));
    loop.drain();
    EXPECT_EQ(finished.calls, 1);
}

TEST_F(PreviewPlayerIntegration, StopEndsThePlaybackWithNoOnFinishAfter) {
    // That a callback never comes can only be checked over a bounded time. The 2 s reference gives
    // that bound: both start together, so its end lies about a second past the point where the 1 s
    // playback would have reported.
    auto stopped = factory.makePlayer(testing::cachedAudioFixture(tone(1.0)));
    auto reference = factory.makePlayer(testing::cachedAudioFixture(tone(2.0)));
    FinishCounter stoppedFinished, referenceFinished;
    stopped->setOnFinish(stoppedFinished.callback());
    reference->setOnFinish(referenceFinished.callback());

    ASSERT_TRUE(stopped->play());
    ASSERT_TRUE(reference->play());
    stopped->stop();
    // The reference is longer: by its end the stopped one would have finished long before.
    ASSERT_TRUE(loop.runUntil([&] { return referenceFinished.calls > 0; }));
    loop.drain();
    EXPECT_EQ(stoppedFinished.calls, 0);
    stopped->stop();  // a second stop does nothing
}

TEST_F(PreviewPlayerIntegration, PlayAnswersFalseWithoutASoundServer) {
    auto player = factory.makePlayer(testing::cachedAudioFixture(tone(1.0)));
    FinishCounter finished;
    player->setOnFinish(finished.callback());
    // The server goes down only after the player was made, so the failure belongs to play and not
    // to creation.
    server.killServer();
    EXPECT_FALSE(player->play());
    // The false result is the whole report of the failure: no onFinish may be waiting in the loop
    // as well.
    loop.drain();
    EXPECT_EQ(finished.calls, 0);
}

TEST_F(PreviewPlayerIntegration, CreationFailsForFilesThatAreNotReadableAudio) {
    const fs::path empty = directory / "empty.m4a";
    std::ofstream(empty).close();
    const fs::path text = directory / "text.m4a";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a player tries to read it.
    std::ofstream(text) << "not audio at all, just some words in a file named like audio";
    const fs::path truncated = directory / "truncated.m4a";
    {
        const fs::path whole = testing::cachedAudioFixture(tone(1.0));
        std::ifstream in(whole, std::ios::binary);
        // Sixteen bytes keep the genuine start of a recording but none of its audio, so a check of
        // the first bytes alone would not be enough to refuse it.
        std::string head(16, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary) << head;
    }
    fs::create_directory(directory / "folder.m4a");

    for (const fs::path& file : {directory / "missing.m4a", empty, text, truncated, directory / "folder.m4a"}) {
        SCOPED_TRACE(file.filename().string());
        // The error has to come from makePlayer itself, since play is not called here. A missing
        // file, a folder and unreadable content all give the same error type.
        EXPECT_TRUE(testing::caught<AudioMediaError>([&] { factory.makePlayer(file); }));
    }
}

}  // namespace
}  // namespace orvane
