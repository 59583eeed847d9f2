// The status item's click logic on a manual scheduler: nothing here waits for real time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StatusClickController.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ManualScheduler;
using testing::QtMainThread;
using Kind = StatusEventKind;

// Drives the controller with hand-made events and a clock that moves only on `advance`, while the
// hooks write what the controller asks for into `log`. A test sends events, moves time, then
// compares `take()` with the expected actions in order. An empty result matters as much as a full
// one: it shows that a click is still waiting or was ignored.
class StatusClicks : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }
    // Cancelled sleeps end on the event loop: let them, so no task outlives the test.
    void TearDown() override {
        clicks.reset();
        QtMainThread::drain();
    }

    // `systemInterval` is in seconds and becomes the double-click window within limits: 0.5 stays
    // 0.5, 0.2 is raised to 0.25 and 1.0 is cut to 0.6. Calling this again replaces the controller
    // but keeps the clock running.
    void make(double systemInterval) {
        StatusClickController::Hooks hooks;
        // The flags are read when the hook is called, so a test can change them after `make`.
        hooks.isRecording = [this] { return recording; };
        hooks.microphoneDenied = [this] { return micDenied; };
        hooks.togglePopover = [this] { log.push_back("toggle popover"); };
        hooks.closePopover = [this] { log.push_back("close popover"); };
        // Calls back into the controller, so one double click logs "shortcut" first and then the
        // whole sequence of `performStatusAction`: close the panel, run the action, update the
        // heads-up.
        hooks.shortcut = [this] {
            log.push_back("shortcut");
            clicks->performStatusAction([this]() -> QCoro::Task<> {
                log.push_back("toggle recording");
                co_return;
            });
        };
        hooks.stopRecording = [this]() -> QCoro::Task<> {
            log.push_back("stop recording");
            // Cleared here so that later clicks take the path for an idle recorder.
            recording = false;
            co_return;
        };
        hooks.refreshPermissionState = [this] { log.push_back("refresh permission"); };
        hooks.afterAction = [this] { log.push_back("update heads-up"); };
        clicks = std::make_unique<StatusClickController>(scheduler, hooks, systemInterval);
    }

    // A full click: mouse-down then mouse-up, `gap` apart.
    void click(int clickCount = 1, std::chrono::milliseconds gap = 80ms) {
        clicks->handleStatusEvent(Kind::mouseDown, clickCount);
        scheduler.advance(gap);
        clicks->handleStatusEvent(Kind::mouseUp, clickCount);
    }

    // Drains the event loop first so that coroutines finish writing, then empties the log: each
    // call returns only what happened since the last one.
    std::vector<std::string> take() {
        QtMainThread::drain();
        return std::exchange(log, {});
    }

    // The scheduler is built on the clock, and the controller on the scheduler, so this order also
    // destroys them in the right sequence.
    FakeClock clock;
    ManualScheduler scheduler{clock};
    std::unique_ptr<StatusClickController> clicks;
    std::vector<std::string> log;
    bool recording = false;
    bool micDenied = false;
};

TEST_F(StatusClicks, SingleClickOpensThePanelAfterTheDoubleClickWindow) {
    make(0.5);
    click();
    // The wait counts from the mouse-up: with the 80 ms press, the panel opens 580 ms after the
    // mouse-down.
    scheduler.advance(499ms);
    EXPECT_EQ(take(), std::vector<std::string>{});
    scheduler.advance(1ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
}

TEST_F(StatusClicks, SecondClickWithinTheWindowStartsARecordingAndThePanelStaysClosed) {
    make(0.5);
    click(1);
    scheduler.advance(300ms);
    clicks->handleStatusEvent(Kind::mouseDown, 2);
    EXPECT_EQ(take(), (std::vector<std::string>{"shortcut", "close popover", "toggle recording", "update heads-up"}));
    // The pending single click was cancelled, and the mouse-up falls in the 0.8 s suppression.
    clicks->handleStatusEvent(Kind::mouseUp, 2);
    scheduler.advance(2s);
    EXPECT_EQ(take(), std::vector<std::string>{});
}

TEST_F(StatusClicks, DoubleClickRecognisedFromTimesWhenTheClickCountSaysOne) {
    make(0.5);
    click(1);
    scheduler.advance(400ms);
    clicks->handleStatusEvent(Kind::mouseDown, 1);  // 480 ms after the first mouse-down
    EXPECT_EQ(take().front(), "shortcut");
}

TEST_F(StatusClicks, ClicksFartherApartThanTheWindowAreTwoSingleClicks) {
    make(0.2);  // window 0.25 s
    click();
    // The next mouse-down comes 80 + 260 = 340 ms after the first, past the 250 ms window, so it
    // begins a new single click.
    scheduler.advance(260ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
    click();
    scheduler.advance(250ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
}

TEST_F(StatusClicks, LongSystemIntervalIsCappedAtSixTenths) {
    make(1.0);
    click();
    scheduler.advance(599ms);
    EXPECT_EQ(take(), std::vector<std::string>{});
    scheduler.advance(1ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
}

TEST_F(StatusClicks, ClickWhileRecordingStopsAtOnceAndTheNextClicksDoNothing) {
    make(0.5);
    recording = true;
    clicks->handleStatusEvent(Kind::mouseDown, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"close popover", "stop recording", "update heads-up"}));
    clicks->handleStatusEvent(Kind::mouseUp, 1);
    // The next click presses at 700 ms and releases at 780 ms, both inside the 0.8 s that began
    // with the stop. The click after it starts at 880 ms and counts.
    scheduler.advance(700ms);
    click();
    scheduler.advance(99ms);
    EXPECT_EQ(take(), std::vector<std::string>{});
    // After the 0.8 s, clicks count again.
    scheduler.advance(1ms);
    click();
    scheduler.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
}

TEST_F(StatusClicks, BlockedMicrophoneOpensThePanelAndIgnoresClicksForAWhile) {
    make(0.5);
    micDenied = true;
    clicks->handleStatusEvent(Kind::mouseDown, 1);
    EXPECT_EQ(take(), std::vector<std::string>{"refresh permission"});
    clicks->handleStatusEvent(Kind::mouseUp, 1);
    // A second press that would normally record is ignored here, as is the one at 1.1 s; only the
    // panel opens, a little after the permission refresh.
    clicks->handleStatusEvent(Kind::mouseDown, 2);
    scheduler.advance(500ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
    scheduler.advance(600ms);
    clicks->handleStatusEvent(Kind::mouseDown, 2);
    EXPECT_EQ(take(), std::vector<std::string>{});
    scheduler.advance(100ms);  // 1.2 s after the blocked click
    clicks->handleStatusEvent(Kind::mouseDown, 1);
    EXPECT_EQ(take(), std::vector<std::string>{"refresh permission"});
}

TEST_F(StatusClicks, RightClickOpensThePanelNeverRecords) {
    make(0.5);
    clicks->handleStatusEvent(Kind::rightMouseUp, 1);
    scheduler.advance(100ms);
    // Even with a click count of 2, the pair gives one panel toggle and no "shortcut".
    clicks->handleStatusEvent(Kind::rightMouseUp, 2);
    scheduler.advance(500ms);
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
}

TEST_F(StatusClicks, ActivationWithoutMouseOpensAtOnceAndASecondOneRecords) {
    make(0.5);
    clicks->handleActivation();
    EXPECT_EQ(take(), std::vector<std::string>{"toggle popover"});
    scheduler.advance(300ms);
    clicks->handleActivation();
    EXPECT_EQ(take().front(), "shortcut");
    // Waits out the 0.8 s suppression that the recording action started. The hook only logs the
    // toggle, so the test sets `recording` itself.
    scheduler.advance(1s);
    recording = true;
    clicks->handleActivation();
    EXPECT_EQ(take(), (std::vector<std::string>{"close popover", "stop recording", "update heads-up"}));
}

TEST_F(StatusClicks, ActivationsFartherApartThanTheWindowEachOpen) {
    make(0.5);
    clicks->handleActivation();
    scheduler.advance(501ms);
    clicks->handleActivation();
    EXPECT_EQ(take(), (std::vector<std::string>{"toggle popover", "toggle popover"}));
}

// On a D-Bus tray the press of a click on the icon closes an open panel as a press outside the
// program, and the host's activation follows: that click is done. An activation that is not
// the follow-up of such a press (another press came between, or it came much later, from a key)
// still toggles.
TEST_F(StatusClicks, AnActivationRightAfterAPressThatClosedThePanelLeavesItClosed) {
    // The limit is inclusive: 1500 ms after the closing press the activation is still swallowed,
    // at 1501 ms it toggles. Only the latest press counts, so {true, false} toggles as well.
    const struct {
        const char* name;
        std::vector<bool> presses;  // in order: whether each closed the panel
        std::chrono::milliseconds thenWait;
        std::vector<std::string> expected;
    } cases[] = {
        {"the click that closed it", {true}, 100ms, {}},
        {"a slow click", {true}, 1500ms, {}},
        {"a key long after", {true}, 1501ms, {"toggle popover"}},
        {"another press since", {true, false}, 100ms, {"toggle popover"}},
        {"a press that closed nothing", {false}, 100ms, {"toggle popover"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(0.5);
        for (const bool closed : c.presses) clicks->notePointerPress(closed);
        scheduler.advance(c.thenWait);
        clicks->handleActivation();
        EXPECT_EQ(take(), c.expected);
        // The second activation of a double click still records.
        scheduler.advance(200ms);
        // Holds for the swallowed activation too: it opens nothing, yet still counts as the first
        // half of a double.
        clicks->handleActivation();
        EXPECT_EQ(take().front(), "shortcut");
        scheduler.advance(2s);
    }
}

TEST_F(StatusClicks, OtherAndOutsideEventsDoNothing) {
    make(0.5);
    clicks->handleStatusEvent(Kind::otherEvent, 1);
    clicks->handleStatusEvent(Kind::outsideButton, 1);
    scheduler.advance(2s);
    EXPECT_EQ(take(), std::vector<std::string>{});
}

TEST_F(StatusClicks, ShortcutPressFromElsewhereSuppressesClicksAndCancelsAPendingOpen) {
    make(0.5);
    click();
    scheduler.advance(100ms);
    // Runs 100 ms into the first click's 500 ms wait and cancels that opening. The click 300 ms
    // later falls in the suppression, so the log holds this action alone.
    clicks->performStatusAction([this]() -> QCoro::Task<> {
        log.push_back("toggle recording");
        co_return;
    });
    scheduler.advance(300ms);
    click();
    scheduler.advance(2s);
    EXPECT_EQ(take(), (std::vector<std::string>{"close popover", "toggle recording", "update heads-up"}));
}

TEST_F(StatusClicks, DelayedTasksDoNothingOnceTheOwnerIsGone) {
    make(0.5);
    click();
    // The opening is still pending when the controller goes; moving time past its due moment must
    // neither log anything nor reach the destroyed object.
    clicks.reset();
    scheduler.advance(2s);
    EXPECT_EQ(take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::app
