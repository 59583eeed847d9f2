// The status item's texts, dot colour and bars for every branch of the controller's values.

#include <gtest/gtest.h>

#include <limits>

#include "app/StatusItemPresentation.h"

namespace orvane::app {
namespace {

using panel::ChunkProgress;
using panel::StateCase;
using panel::ViewInput;
using Stage = OutboxJob::State;

// Sets the state alone and leaves every other field at its default, so a row built this way shows
// what the state yields by itself.
ViewInput inState(StateCase state) {
    ViewInput in;
    in.state = state;
    return in;
}

// Starts from a job in progress, then lets the row change what it needs. The parameter is a plain
// function pointer, so a lambda passed here cannot capture. The id is random, so no expected text
// can depend on it.
ViewInput working(void (*tweak)(ViewInput&)) {
    ViewInput in;
    in.activeProcessingJobID = Uuid::random();
    tweak(in);
    return in;
}

// Several rows set two competing values to pin which one wins: recording beats a job, a job beats
// the waiting count (4 waiting still reads "working"), and the waiting count beats the failed
// state.
TEST(StatusText, EveryBranch) {
    // Sets both additions at once to fix their order: the output name directly follows
    // "recording", and the notice comes after a comma.
    ViewInput reduce = inState(StateCase::recording);
    reduce.activeRequestedOutput = OutboxJob::RequestedOutput::reduce;
    reduce.priorResultNotice = panel::PriorNotice::copied;
    ViewInput withNotice = inState(StateCase::recording);
    withNotice.priorResultNotice = panel::PriorNotice::readyInActivity;
    ViewInput recordingWithJob = inState(StateCase::recording);
    recordingWithJob.activeProcessingJobID = Uuid::random();
    // With the same state and no count, the text is "needs attention"; one waiting recording is
    // enough to replace it.
    ViewInput oneWaiting = inState(StateCase::failed);
    oneWaiting.pendingCount = 1;
    ViewInput manyWaiting;
    manyWaiting.pendingCount = 12;
    struct Case {
        ViewInput in;
        std::string expected;
    };
    // 0.125 is 12.5 percent and must read 13, so halves go up; truncating or rounding to even
    // would give 12. A NaN progress keeps the phrase but drops the number.
    for (const auto& c : std::vector<Case>{
             {inState(StateCase::recording), "orvane, recording"},
             {reduce, "orvane, recording Reduce, previous text copied"},
             {withNotice, "orvane, recording, previous text ready in Activity"},
             {recordingWithJob, "orvane, recording"},
             {oneWaiting, "orvane, 1 recordings waiting"},
             {manyWaiting, "orvane, 12 recordings waiting"},
             {inState(StateCase::permissionRequired), "orvane, microphone setup needed"},
             {inState(StateCase::permissionDenied), "orvane, microphone access off"},
             {inState(StateCase::failed), "orvane, needs attention"},
             {inState(StateCase::idle), "orvane"},
             {inState(StateCase::delivered), "orvane"},
             {inState(StateCase::processing), "orvane"},
             {working([](ViewInput& in) { in.modelPreparationProgress = 0.125; }),
              "orvane, preparing on device 13 percent"},
             {working([](ViewInput& in) {
                  // Part 1 of 3 is set as well, yet the preparation progress decides the text.
                  in.modelPreparationProgress = 0.5;
                  in.processingProgress = ChunkProgress{1, 3};
              }),
              "orvane, preparing on device 50 percent"},
             {working([](ViewInput& in) { in.modelPreparationProgress = std::numeric_limits<double>::quiet_NaN(); }),
              "orvane, preparing on device"},
             {working([](ViewInput& in) { in.processingProgress = ChunkProgress{2, 5}; }),
              "orvane, transcribing part 2 of 5"},
             {working([](ViewInput& in) {
                  // Progress of 0 out of 1 names no part, so the text falls back to the stage.
                  in.processingProgress = ChunkProgress{0, 1};
                  in.activeProcessingStage = Stage::transcribing;
              }),
              "orvane, transcribing"},
             {working([](ViewInput& in) { in.activeProcessingStage = Stage::waitingForModel; }),
              "orvane, preparing on device"},
             {working([](ViewInput& in) { in.activeProcessingStage = Stage::uploading; }), "orvane, sending securely"},
             {working([](ViewInput& in) { in.activeProcessingStage = Stage::cleaning; }), "orvane, cleaning up"},
             {working([](ViewInput& in) { in.activeProcessingStage = Stage::retryScheduled; }), "orvane, working"},
             {working([](ViewInput& in) { in.pendingCount = 4; }), "orvane, working"},
         }) {
        EXPECT_EQ(statusAccessibilityText(c.in), c.expected) << c.expected;
    }
}

// The order is recording, then a job or waiting recordings, then a notice. With none of these the
// dot is red again, as the idle and failed rows show.
TEST(StatusDot, ColourByFirstMatch) {
    ViewInput recordingWithWork = inState(StateCase::recording);
    recordingWithWork.pendingCount = 2;
    ViewInput job;
    job.activeProcessingJobID = Uuid::random();
    // A notice alone would make the dot green; the job must keep it orange.
    job.priorResultNotice = panel::PriorNotice::copied;
    ViewInput waiting;
    waiting.pendingCount = 1;
    ViewInput notice;
    notice.priorResultNotice = panel::PriorNotice::readyInActivity;
    struct Case {
        ViewInput in;
        StatusDotColor expected;
    };
    for (const auto& c : std::vector<Case>{{recordingWithWork, StatusDotColor::red},
                                           {job, StatusDotColor::orange},
                                           {waiting, StatusDotColor::orange},
                                           {notice, StatusDotColor::green},
                                           {inState(StateCase::idle), StatusDotColor::red},
                                           {inState(StateCase::failed), StatusDotColor::red}}) {
        EXPECT_EQ(statusDotColor(c.in), c.expected);
    }
}

TEST(StatusBars, HeightsFollowTheVoiceOnlyWhileRecording) {
    struct Case {
        bool recording;
        double envelope;
        std::array<double, 3> heights;
    };
    // The expected heights fit 11 + 5 × envelope for the second bar and 7 + 4 × envelope for the
    // third: 0.08 gives 11.4 and 7.32. The first stays at 15. When not recording, even a full
    // envelope leaves the resting heights, and NaN while recording gives the same ones.
    for (const auto& c : std::vector<Case>{{false, 1.0, {15, 11, 7}},
                                           {true, 0.08, {15, 11.4, 7.32}},
                                           {true, 1.0, {15, 16, 11}},
                                           {true, std::numeric_limits<double>::quiet_NaN(), {15, 11, 7}}}) {
        const auto bars = statusBars(c.recording, c.envelope);
        // Heights such as 11.4 have no exact binary form, hence the tolerance.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(bars[i].height, c.heights[i], 1e-9) << i;
    }
    // Design heights beyond 16 are clamped.
    EXPECT_EQ(statusBars(true, 2.0)[1].height, 16);
    EXPECT_EQ(statusBars(false, 0)[0], (StatusBar{2, 1.5, 3.2, 15}));
    EXPECT_EQ(statusBars(false, 0)[2].x, 13);
}

TEST(DoubleClickWindow, ClampedAndRoundedUpToMilliseconds) {
    struct Case {
        double system;
        double window;
        long long sleepMs;
    };
    // The window is held between 0.25 and 0.6 seconds. The sleep rounds up so that it cannot end
    // before the window does: 0.4004 s is 400.4 ms and becomes 401, while 0.3 s must stay 300. NaN
    // must yield the lower bound, which plain comparisons against the limits would not ensure,
    // since each is false for NaN.
    for (const auto& c : std::vector<Case>{{0.2, 0.25, 250},
                                           {0.25, 0.25, 250},
                                           {0.5, 0.5, 500},
                                           {0.3, 0.3, 300},
                                           {0.4004, 0.4004, 401},
                                           {1.0, 0.6, 600},
                                           {std::numeric_limits<double>::quiet_NaN(), 0.25, 250}}) {
        EXPECT_DOUBLE_EQ(doubleClickWindowSeconds(c.system), c.window) << c.system;
        // The bare count is compared, so the returned duration must stay in milliseconds.
        EXPECT_EQ(doubleClickWindowSleep(c.system).count(), c.sleepMs) << c.system;
    }
}

}  // namespace
}  // namespace orvane::app
