// The level meter of a running recording.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

// The controller is started but nothing is recorded yet. Each test starts its own recording, which
// is what sets the meter timer going.
class MeterTest : public RecorderControllerTest {
protected:
    MeterTest() { start(); }
    // One tick of the meter at the rate it runs now.
    void tick() {
        // The interval is read from the scheduler and not assumed, so tick() fits whatever rate is
        // in force. It relies on the meter's timer being the next one due. A failed ASSERT here
        // ends tick() only, not the calling test.
        const auto interval = scheduler.nextDueIn();
        ASSERT_TRUE(interval) << "no meter timer runs";
        scheduler.advance(*interval);
    }
};

TEST_F(MeterTest, OneTickTurnsThePowerIntoTheSmoothedLevel) {
    struct Case {
        const char* name;
        std::vector<float> powers;
        double envelope;
    };
    const Case cases[] = {
        {"full scale from rest", {0}, 0.5584},
        {"-20 dBFS from rest", {-20}, 0.2048},
        {"above the ceiling", {6}, 0.5584},
        {"silence at rest", {-160}, 0.08},
        {"at the floor's edge", {-33}, 0.08},
        {"full scale, then silence closes 16 % of the gap", {0, -160}, 0.5584 + 0.16 * (0.08 - 0.5584)},
        {"-20 dBFS twice keeps rising", {-20, -20}, 0.2048 + 0.52 * (0.32 - 0.2048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recording for each case puts the envelope back to rest. Otherwise a case would
        // start from the level the previous one left.
        FakeAudioRecorder& recorder = startRecording();
        for (float power : c.powers) recorder.powers.push_back(power);
        for (size_t i = 0; i < c.powers.size(); ++i) tick();
        EXPECT_NEAR(controller->acousticEnvelope(), c.envelope, 1e-6);
        ASSERT_EQ(controller->levels().size(), 21u);
        EXPECT_EQ(controller->levels().back(), controller->acousticEnvelope());
        // One reading per tick, each from channel 0.
        EXPECT_EQ(recorder.powerChannels, std::vector<int>(c.powers.size(), 0));
        // A stop at zero seconds would be handled as an empty capture. One second takes the
        // ordinary road, and the next case can then start.
        recorder.currentTime = 1;
        finish(controller->toggleRecording());
    }
}

// At constant full scale each tick closes 52 % of the remaining gap, so successive levels differ
// and a wrong order would show. Of 30 ticks, numbers 10 to 30 must be left.
TEST_F(MeterTest, TheLevelsKeepTwentyOneEntriesOldestFirst) {
    FakeAudioRecorder& recorder = startRecording();
    recorder.power = 0;
    std::vector<double> envelopes;
    for (int i = 0; i < 30; ++i) {
        tick();
        envelopes.push_back(controller->acousticEnvelope());
    }
    EXPECT_EQ(controller->levels(), std::vector<double>(envelopes.end() - 21, envelopes.end()));
    EXPECT_EQ(recorder.updateMetersCalls, 30);
}

// The limit is 720 seconds and is inclusive: 719.99 shows nothing, 720 shows the notice. The tick
// at 800 must not repeat the haptic.
TEST_F(MeterTest, TheLongSessionNoticeComesOnceAtTwelveMinutes) {
    FakeAudioRecorder& recorder = startRecording();
    const auto hapticsAtStart = haptics->performed.size();
    recorder.currentTime = 719.99;
    tick();
    EXPECT_FALSE(controller->longSessionNotice());
    EXPECT_EQ(controller->elapsedTime(), 719.99);
    recorder.currentTime = 720;
    tick();
    EXPECT_TRUE(controller->longSessionNotice());
    recorder.currentTime = 800;
    tick();
    EXPECT_EQ(haptics->performed.size(), hapticsAtStart + 1);
    finish(controller->toggleRecording());
    EXPECT_TRUE(controller->longSessionNotice()) << "stays until the next recording starts";
    EXPECT_EQ(controller->elapsedTime(), 800);
    EXPECT_EQ(controller->acousticEnvelope(), 0.08);
    EXPECT_EQ(controller->levels(), RecorderController::restingLevels());
    // Stopping has to take the meter timer away too, or it would go on ticking without a recorder.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    startRecording();
    EXPECT_FALSE(controller->longSessionNotice());
    EXPECT_EQ(controller->elapsedTime(), 0);
}

TEST_F(MeterTest, APowerOrThermalChangeDuringARecordingReplacesTheTimerAtOnce) {
    startRecording();
    // The intervals are whole nanoseconds of one second divided by the rate: 24 per second gives
    // 41'666'666, 8 gives 125'000'000 and 12 gives 83'333'333. The timer is replaced at once,
    // without waiting for the old interval to run out.
    EXPECT_EQ(scheduler.nextDueIn(), std::chrono::nanoseconds{41'666'666});
    power->change(ThermalState::critical, false);
    settle();  // the replaced timer's sleep ends on the next turn of the event loop
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_EQ(scheduler.nextDueIn(), std::chrono::nanoseconds{125'000'000});
    power->change(ThermalState::fair, true);
    settle();
    EXPECT_EQ(scheduler.nextDueIn(), std::chrono::nanoseconds{83'333'333});
    EXPECT_EQ(controller->meteringFramesPerSecond(), 12);
}

}  // namespace
}  // namespace orvane::testing
