// Processing passes and the retry wake-up.

#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {
namespace {

using State = RecorderController::State;
using namespace std::chrono_literals;

// The passes run against a fake processor whose answer, a date or nothing, decides when the
// controller wakes up again. Time moves only when a test advances it.
class PassTest : public RecorderControllerTest {
protected:
    PassTest() { start(); }
    // Counted from the fake clock at the moment of the call. After the clock has advanced, the
    // same delay gives a later date.
    Date in(std::chrono::milliseconds delay) { return clock.now() + delay; }
    // A pass in which the processor worked on a job (it sent an event).
    void runWorkingPass(std::optional<Date> answer) {
        // The id is random because no job has to exist behind it. What counts is that an event was
        // sent, since a date already past is acted on only after such a pass.
        runPass({OutboxProcessorEvent::changed(Uuid::random())}, answer);
    }
};

// Three sources can name a date: the processor, the Saved deletions and the Saved sync. The
// earliest wins, so with 1'000, 9'000 and 3'000 ms the wake-up comes at 1'000 ms.
TEST_F(PassTest, TheWakeUpSleepsUntilTheEarliestDateOfThePassAndItsSavedSteps) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> processor, deletions, sync;
        std::optional<std::chrono::milliseconds> wakeUp;
    };
    const Case cases[] = {
        {"deletions only", std::nullopt, 30'000ms, std::nullopt, 30'000ms},
        {"sync before the processor", 5'000ms, std::nullopt, 2'000ms, 2'000ms},
        {"processor before the Saved steps", 1'000ms, 9'000ms, 3'000ms, 1'000ms},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a date already past", -4'000ms, std::nullopt, std::nullopt, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The delays become dates inside the loop, because every case that wakes moves the clock.
        // Dates made once before the loop would drift into the past.
        auto date = [&](std::optional<std::chrono::milliseconds> d) -> std::optional<Date> {
            return d ? std::optional(in(*d)) : std::nullopt;
        };
        observed->deletionsDate = date(c.deletions);
        observed->syncDate = date(c.sync);
        runWorkingPass(date(c.processor));
        // The wake-up runs another pass. With these dates still set, that pass would arm a timer
        // of its own, which would then reach into the next case.
        observed->deletionsDate = observed->syncDate = std::nullopt;
        const size_t passes = processor->passesRun();
        if (!c.wakeUp) {
            EXPECT_EQ(scheduler.pendingCount(), 0u);
            continue;
        }
        // Checked from both sides: for 2'000 ms the clock goes to 1'999 and nothing runs, then one
        // more millisecond starts the pass. A date already past has no earlier side to check.
        if (*c.wakeUp > 0ms) {
            advance(*c.wakeUp - 1ms);
            EXPECT_EQ(processor->passesRun(), passes);
        }
        advance(1ms);
        EXPECT_EQ(processor->passesRun(), passes + 1);
    }
}

// The pass must give up before it touches anything, the sleeping wake-up included. If it cancelled
// the timer first and then returned, nothing would bring the waiting work back after the deletion
// flag is cleared.
TEST_F(PassTest, APassWhileEverythingIsBeingDeletedChangesNothing) {
    runWorkingPass(in(60s));
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    controller->setIsDeletingEverything(true);
    log.clear();
    finish(controller->runProcessingPass());
    EXPECT_TRUE(log.calls().empty());
    controller->setIsDeletingEverything(false);
    advance(60s);
    EXPECT_EQ(log.count("processor.processPendingJobs"), 1u) << "the wake-up was left to run";
}

TEST_F(PassTest, ADeletionThatBeginsDuringThePassEndsItAfterTheProcessor) {
    // The closed gate holds the pass inside the processor, so that the deletion can begin at a
    // known point in the middle of it.
    processor->gate.close();
    processor->queuePass({{}, in(10s)});
    auto pass = launch(controller->runProcessingPass());
    ASSERT_TRUE(runUntil([&] { return processor->gate.waiting() == 1; }));
    controller->setIsDeletingEverything(true);
    // Empties the log of what the pass did before the deletion began, so any entry found later
    // belongs to a step after the processor.
    log.clear();
    processor->gate.open();
    ASSERT_TRUE(runUntil([&] { return *pass; }));
    settle();
    EXPECT_TRUE(log.calls().empty()) << "no Saved step and no reload";
    // The processor answered with a date ten seconds ahead, and it is dropped: no wake-up may be
    // armed while everything is being deleted.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// The service is asked only when the path is reported unusable, and its answer then overrules the
// path. The three passes give true (service reachable), false (not reachable) and true (path
// satisfied, no question), which makes two fetches in all.
TEST_F(PassTest, AnUnusablePathAsksTheServiceWhetherTheNetworkWorks) {
    network->status = NetworkPathStatus::unsatisfied;
    const size_t fetches = pipeline->fetches();
    finish(controller->runProcessingPass());
    pipeline->setReachable(false);
    finish(controller->runProcessingPass());
    network->status = NetworkPathStatus::satisfied;
    finish(controller->runProcessingPass());
    EXPECT_EQ(pipeline->fetches(), fetches + 2);
    auto connected = processor->connectedArguments();
    // Compares just the last three arguments, so passes run before this test's own do not matter.
    EXPECT_EQ(std::vector<bool>(connected.end() - 3, connected.end()), (std::vector<bool>{true, false, true}));
}

// A pass ends by clearing states that merely report progress. States that tell the user something,
// such as a delivery, a failure or a permission request, must outlive it.
TEST_F(PassTest, SettlingReturnsOnlyAFinishedSafeOrProcessingStateToIdle) {
    const DeliveredResult result;
    struct Case {
        const char* name;
        State before;
        State after;
    };
    const Case cases[] = {
        {"safe", State::safeOnMac(), State::idle()},
        {"processing", State::processing(OutboxJob::State::cleaning), State::idle()},
        {"delivered", State::delivered(result, DeliveryMethod::copied), State::delivered(result, DeliveryMethod::copied)},
        {"failed", State::failed("x"), State::failed("x")},
        {"permission", State::permissionRequired(), State::permissionRequired()},
    };
    for (const Case& c : cases) {
        controller->setState(c.before);
        finish(controller->runProcessingPass());
        EXPECT_EQ(controller->state(), c.after) << c.name;
    }
    // With an active job id set, the state that was cleared in the first table row is now kept.
    // The id is removed again before the recording part.
    controller->setActiveProcessingJobID(Uuid::random());
    controller->setState(State::safeOnMac());
    finish(controller->runProcessingPass());
    EXPECT_EQ(controller->state(), State::safeOnMac()) << "a job is still active";
    controller->setActiveProcessingJobID(std::nullopt);

    startRecording();
    finish(controller->runProcessingPass());
    EXPECT_EQ(controller->state(), State::recording());
}

// The second pass has no date to offer, and that too must end the old timer. If it stayed, the 120
// seconds would take it past its 60 and a third pass would run.
TEST_F(PassTest, ANewPassCancelsTheSleepingWakeUp) {
    runWorkingPass(in(60s));
    const size_t passes = processor->passesRun();
    finish(controller->runProcessingPass());  // answers nothing
    EXPECT_EQ(processor->passesRun(), passes + 1);
    advance(120s);
    EXPECT_EQ(processor->passesRun(), passes + 1);
}

// While one pass is held in the processor, a second one gets the busy answer, still does its own
// sync and reload, and returns without waiting for the first. The first then starts exactly one
// follow-up pass.
TEST_F(PassTest, AnOverlappingPassRunsItsOwnStepsAndAPassFollowsTheRunningOne) {
    processor->gate.close();
    processor->queuePass({{OutboxProcessorEvent::changed(Uuid::random())}, in(30s)});
    processor->setBusyAnswer(in(-1s));  // the first pass's due job, still being worked on
    processor->setIdleAnswer(in(30s));  // the outbox's earliest next attempt, as the real processor answers
    auto first = launch(controller->runProcessingPass());
    ASSERT_TRUE(runUntil([&] { return processor->gate.waiting() == 1; }));
    // The first pass is parked at the gate, so the log entries that follow come from the
    // overlapping pass alone.
    log.clear();
    finish(controller->runProcessingPass());
    EXPECT_EQ(processor->busyAnswers(), 1u);
    EXPECT_EQ(log.count("controller.syncSavedResults"), 1u);
    EXPECT_EQ(log.count("outbox.unfinishedJobs"), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "a busy answer already past arms nothing";
    EXPECT_FALSE(*first);

    // What the overlap was asked for (a recording stopped meanwhile) was not in the running
    // pass's list: a pass follows it at once, and that one sets the wake-up.
    const size_t passes = processor->passesRun();
    processor->gate.open();
    ASSERT_TRUE(runUntil([&] { return *first; }));
    settle();
    EXPECT_EQ(processor->passesRun(), passes + 1);
    // The follow-up got the idle answer, not the busy one, so it ran after the first pass and not
    // beside it.
    EXPECT_EQ(processor->busyAnswers(), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // The wake-up comes from the idle answer of 30 seconds. That date then equals the current
    // time, and since the woken pass worked on nothing it arms no further timer.
    advance(30s);
    EXPECT_EQ(processor->passesRun(), passes + 2);
    advance(0s);
    EXPECT_EQ(processor->passesRun(), passes + 2) << "no pass follows a pass nothing overlapped";
}

// Waking at once for a past date would give the same date back each time and loop without end. A
// pass that sent no event therefore arms nothing for a past date.
TEST_F(PassTest, ACancelledJobsPastDateDoesNotMakeTheWakeUpSpin) {
    // A stopped job keeps the next attempt it had; the outbox still reports it as the earliest.
    const OutboxJob job = makeJob(OutboxJob::State::retryScheduled, clock.now() - 10min);
    store->cancel(job.id);
    // Checks the premise on the real store: the canceled job is still reported, with a date ten
    // minutes in the past.
    const auto stale = store->earliestNextAttempt();
    ASSERT_TRUE(stale);
    ASSERT_LT(*stale, clock.now());
    processor->setIdleAnswer(stale);

    finish(controller->runProcessingPass());
    const size_t passes = processor->passesRun();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    advance(0s);
    advance(1h);
    EXPECT_EQ(processor->passesRun(), passes);

    // A past date from a pass that worked on jobs still wakes at once.
    runWorkingPass(stale);
    advance(0s);
    // Two more passes: the working one and the one it woke. The second sends no event, so the same
    // stale date ends there.
    EXPECT_EQ(processor->passesRun(), passes + 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// The controller is destroyed while its wake-up sleeps. When the time comes, the timer must
// neither run a pass nor touch the destroyed object.
TEST_F(PassTest, AWakeUpWhoseControllerIsGoneRunsNoPass) {
    runWorkingPass(in(5s));
    const size_t passes = processor->passesRun();
    controller.reset();
    settle();
    advance(10s);
    EXPECT_EQ(processor->passesRun(), passes);
}

}  // namespace
}  // namespace orvane::testing
