// When the heads-up panel shows, where it goes, and its dismissal after a delivery.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LiveHudPolicy.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using panel::Delivery;
using panel::StateCase;
using panel::ViewInput;
using testing::FakeClock;
using testing::ManualScheduler;
using testing::QtMainThread;

// Sets the state, the delivery and the job ID together. The ID is a parameter because the flow
// tests below depend on it: the same ID sent twice is one delivery, a fresh random ID is a new
// one.
ViewInput delivered(Delivery delivery, const Uuid& job) {
    ViewInput in;
    in.state = StateCase::delivered;
    in.delivery = delivery;
    in.deliveredJobID = job;
    return in;
}

TEST(ShouldShowLiveHud, PerState) {
    // Differs from the ViewInput{} of the "idle" row in the job ID alone, so the two rows together
    // show that a running job is enough to bring the panel up.
    ViewInput jobBehindIdle;
    jobBehindIdle.activeProcessingJobID = Uuid::random();
    // Paired with the "pasted" row in the same way: a paste at the cursor hides the panel, but a
    // job still running overrules that.
    ViewInput pastedWithJob = delivered(Delivery::insertedAtCursor, Uuid::random());
    pastedWithJob.activeProcessingJobID = Uuid::random();
    struct Case {
        const char* name;
        ViewInput in;
        bool shows;
    };
    ViewInput recording, processing, failed, required, denied, safe;
    recording.state = StateCase::recording;
    processing.state = StateCase::processing;
    failed.state = StateCase::failed;
    required.state = StateCase::permissionRequired;
    denied.state = StateCase::permissionDenied;
    safe.state = StateCase::safeOnMac;
    for (const auto& c : std::vector<Case>{
             {"recording", recording, true},
             {"job behind idle", jobBehindIdle, true},
             {"processing", processing, true},
             {"copied", delivered(Delivery::copied, Uuid::random()), true},
             {"ready in Activity", delivered(Delivery::readyInActivity, Uuid::random()), true},
             {"pasted", delivered(Delivery::insertedAtCursor, Uuid::random()), false},
             {"inserted", delivered(Delivery::insertedOnly, Uuid::random()), false},
             {"pasted while another job runs", pastedWithJob, true},
             {"idle", ViewInput{}, false},
             {"failed", failed, false},
             {"permission required", required, false},
             {"permission denied", denied, false},
             {"safe", safe, false},
         }) {
        EXPECT_EQ(shouldShowLiveHUD(c.in), c.shows) << c.name;
    }
}

TEST(LiveHudFrame, BottomCentreOfThePointersScreenAboveItsPanels) {
    const std::vector<ScreenArea> screens{
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},     // a panel along the bottom
        {{1920, 0, 1920, 1080}, {1920, 30, 1920, 1050}},  // a panel along the top
    };
    // The expected frames follow from the available area, the second rectangle of a screen. Left:
    // x = (1920 - 468) / 2 = 726 and y = 1040 - 96 - 28 = 916, so 28 pixels stay free below.
    // Right: x = 1920 + 726 = 2646, and the area ends at 30 + 1050 = 1080, so y = 1080 - 96 - 28 =
    // 956.
    struct Case {
        const char* name;
        int px, py;
        std::optional<size_t> primary;
        std::optional<Rect> frame;
    };
    // The pointer is matched against the full screen: y = 10 on the right screen lies in its top
    // panel, outside the available area, and still selects it. The left edge belongs to a screen
    // and the right edge does not, so x = 1920 is the right screen's.
    for (const auto& c : std::vector<Case>{
             {"left screen", 100, 500, 0, Rect{726, 916, 468, 96}},
             {"right screen", 2500, 10, 0, Rect{2646, 956, 468, 96}},
             {"right screen's first column", 1920, 0, 0, Rect{2646, 956, 468, 96}},
             {"pointer off every screen: primary", 5000, 5000, 1, Rect{2646, 956, 468, 96}},
             {"pointer off every screen, no primary", 5000, 5000, std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(liveHudFrame(screens, c.primary, c.px, c.py), c.frame) << c.name;
    }
    // The primary index is 0 here although the list is empty, so the index has to be checked
    // against the list before it is used.
    EXPECT_EQ(liveHudFrame({}, 0, 0, 0), std::nullopt);
}

// Runs the real controller on a fake clock. The hooks stand for the window: they record what they
// are told in `log` and keep `visible`, which the controller reads back through isVisible.
class LiveHudFlow : public ::testing::Test {
protected:
    void SetUp() override {
        QtMainThread::application();
        LiveHudController::Hooks hooks;
        // Reads the member at the time of the call, so a test can change the input without calling
        // update().
        hooks.input = [this] { return input; };
        hooks.show = [this](bool fadeIn) {
            visible = true;
            log.push_back(fadeIn ? "fade in" : "refresh");
        };
        hooks.hide = [this] {
            visible = false;
            log.push_back("hide");
        };
        hooks.isVisible = [this] { return visible; };
        hud = std::make_unique<LiveHudController>(scheduler, hooks);
    }
    // Cancelled sleeps end on the event loop: let them, so no task outlives the test.
    void TearDown() override {
        hud.reset();
        QtMainThread::drain();
    }

    // The input is stored first because update() fetches it through the hook and takes no
    // argument.
    void set(ViewInput in) {
        input = std::move(in);
        hud->update();
    }

    // Drains first, so that whatever a clock step has woken gets to write its entry. The exchange
    // empties the log, and each call returns just what happened since the one before.
    std::vector<std::string> take() {
        QtMainThread::drain();
        return std::exchange(log, {});
    }

    // The order of these members matters: the scheduler refers to the clock and the controller to
    // the scheduler, and members are destroyed in reverse.
    FakeClock clock;
    ManualScheduler scheduler{clock};
    ViewInput input;
    bool visible = false;
    std::vector<std::string> log;
    std::unique_ptr<LiveHudController> hud;
};

TEST_F(LiveHudFlow, FadesInOnceAndRefreshesWhileShown) {
    ViewInput recording;
    recording.state = StateCase::recording;
    set(recording);
    set(recording);
    ViewInput processing;
    processing.state = StateCase::processing;
    set(processing);
    EXPECT_EQ(take(), (std::vector<std::string>{"fade in", "refresh", "refresh"}));
}

TEST_F(LiveHudFlow, PasteAtTheCursorHidesAtOnce) {
    ViewInput processing;
    processing.state = StateCase::processing;
    set(processing);
    set(delivered(Delivery::insertedAtCursor, Uuid::random()));
    // Well past the 2.6 seconds of a dismissal: a timer left over from the paste would add a
    // second "hide" to the log.
    scheduler.advance(5s);
    EXPECT_EQ(take(), (std::vector<std::string>{"fade in", "hide"}));
}

TEST_F(LiveHudFlow, CopyHidesAfterTwoPointSixSecondsAndDoesNotComeBackForTheSameDelivery) {
    const auto job = Uuid::random();
    set(delivered(Delivery::copied, job));
    // One millisecond short of 2600, so that the next step of 1 ms pins the exact moment.
    scheduler.advance(2599ms);
    EXPECT_EQ(take(), std::vector<std::string>{"fade in"});
    scheduler.advance(1ms);
    EXPECT_EQ(take(), std::vector<std::string>{"hide"});
    // Another value changes (a meter tick, a list refresh): the same delivery stays hidden.
    auto again = delivered(Delivery::copied, job);
    again.pendingCount = 1;
    set(again);
    scheduler.advance(5s);
    EXPECT_EQ(take(), std::vector<std::string>{});
    // A different delivery shows again.
    set(delivered(Delivery::readyInActivity, Uuid::random()));
    EXPECT_EQ(take(), std::vector<std::string>{"fade in"});
}

TEST_F(LiveHudFlow, BurstOfChangesRestartsTheDismissal) {
    const auto job = Uuid::random();
    set(delivered(Delivery::copied, job));
    // The second update comes at 2 s. At 4 s the first countdown of 2.6 s would be long over, but
    // the restarted one ends at 2 + 2.6 = 4.6 s, which the last 600 ms reach.
    scheduler.advance(2s);
    set(delivered(Delivery::copied, job));
    scheduler.advance(2s);
    EXPECT_EQ(take(), (std::vector<std::string>{"fade in", "refresh"}));
    scheduler.advance(600ms);
    EXPECT_EQ(take(), std::vector<std::string>{"hide"});
}

TEST_F(LiveHudFlow, NewRecordingWithinTheDismissalKeepsThePanel) {
    set(delivered(Delivery::copied, Uuid::random()));
    scheduler.advance(1s);
    ViewInput recording;
    recording.state = StateCase::recording;
    set(recording);
    // The dismissal begun by the copy would fall due at 2.6 s, within this step. The recording
    // that started at 1 s has to have called it off.
    scheduler.advance(10s);
    EXPECT_EQ(take(), (std::vector<std::string>{"fade in", "refresh"}));
    EXPECT_TRUE(visible);
}

TEST_F(LiveHudFlow, DismissalWaitsWhileAJobRuns) {
    auto busy = delivered(Delivery::copied, Uuid::random());
    set(busy);
    busy.activeProcessingJobID = Uuid::random();
    // With no update() the controller has not been told of the job. The dismissal due at 2.6 s
    // must therefore look at the current input itself before it hides anything.
    input = busy;  // changed without an update yet
    scheduler.advance(3s);
    EXPECT_EQ(take(), std::vector<std::string>{"fade in"});
    EXPECT_TRUE(visible);
}

}  // namespace
}  // namespace orvane::app
