/*
 * Checks what a coroutine sees after awaiting work on a WorkerPool or a sleep: the thread it
 * resumes on, the result or exception it receives, and whether its owner still exists. The
 * coroutines write their observations into objects the test passes by reference, which must
 * therefore outlive the task. Unlike a fire-and-forget call, the tests keep the task and turn the
 * Qt event loop until it is ready, and only then read the observations.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/OwnerGuard.h"
#include "async/Scheduler.h"
#include "async/WorkerPool.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"
#include "support/common/FakeClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ManualScheduler;
using testing::QtMainThread;

class AsyncAwaitTest : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }
    // A fixture member, so it outlives the tasks and locals of the test body.
    WorkerPool workers{2};
};

struct Step {
    std::string name;
    bool onMainThread = false;
    friend bool operator==(const Step&, const Step&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Step& step) {
        return out << step.name << (step.onMainThread ? " on the main thread" : " off the main thread");
    }
};

QCoro::Task<> chain(WorkerPool& workers, Scheduler& scheduler, std::vector<Step>& steps) {
    // A unique_ptr can't be copied, so this also requires the result to be moved from worker to
    // coroutine. Run on the main thread, the call would give -1 and the step's text would no
    // longer match.
    auto makeNumber = workers.run([] { return std::make_unique<int>(isMainThread() ? -1 : 41); });
    const auto number = co_await makeNumber;
    steps.push_back({"after a call returning " + std::to_string(*number), isMainThread()});

    co_await scheduler.sleepFor(1ms);
    steps.push_back({"after a sleep", isMainThread()});

    bool ranOffMain = false;
    // Capturing a local by reference works because the coroutine stays suspended, with its frame
    // alive, until the call has finished.
    auto note = workers.run([&ranOffMain] { ranOffMain = !isMainThread(); });
    co_await note;
    steps.push_back({std::string("after a call that ran ") + (ranOffMain ? "off" : "on") + " the main thread",
                     isMainThread()});

    // What the call captured is released before the coroutine goes on.
    auto captured = std::make_shared<int>(2);
    // Observes the integer without keeping it alive.
    std::weak_ptr<int> watch = captured;
    // The move leaves the callable as the sole owner, so the weak pointer expires exactly when the
    // callable is destroyed. The variable holding the call is still in scope at the check, so its
    // own end can't be what releases the capture.
    auto read = workers.run([captured = std::move(captured)] { return *captured; });
    const int two = co_await read;
    steps.push_back({"after " + std::to_string(two) + (watch.expired() ? ", capture released" : ", capture held"),
                     isMainThread()});
}

TEST_F(AsyncAwaitTest, AChainOfAwaitsResumesOnTheMainThread) {
    SystemScheduler scheduler(SystemClock::shared());
    std::vector<Step> steps;

    auto task = chain(workers, scheduler, steps);
    ASSERT_TRUE(QtMainThread::runUntil([&] { return task.isReady(); }));
    EXPECT_EQ(steps, (std::vector<Step>{
                         {"after a call returning 41", true},
                         {"after a sleep", true},
                         {"after a call that ran off the main thread", true},
                         {"after 2, capture released", true},
                     }));
}

class ServiceFailure : public std::runtime_error {
public:
    explicit ServiceFailure(int code) : std::runtime_error("service failure"), code(code) {}
    // Lets the handler see that the thrown object's data crossed the threads, not just its type.
    int code;
};

struct Caught {
    // The initial 0 matches neither thrown code, 7 or 8, so an exception that never arrives shows
    // up.
    int code = 0;
    bool onMainThread = false;
    bool continued = false;
};

QCoro::Task<> awaitThrowingCall(WorkerPool& workers, bool returnsValue, Caught& caught) {
    try {
        if (returnsValue) {
            // The explicit int is needed: a lambda that only throws would be deduced to return
            // void, making this the same case as the other branch.
            auto call = workers.run([]() -> int { throw ServiceFailure(7); });
            (void)co_await call;
        } else {
            auto call = workers.run([] { throw ServiceFailure(8); });
            co_await call;
        }
        // Reached only if the await swallowed the exception.
        caught.continued = true;
    } catch (const ServiceFailure& failure) {
        caught.code = failure.code;
        caught.onMainThread = isMainThread();
    }
}

TEST_F(AsyncAwaitTest, AnExceptionThrownOnAWorkerArrivesAtTheCoAwait) {
    for (const bool returnsValue : {true, false}) {
        SCOPED_TRACE(returnsValue ? "value call" : "void call");
        Caught caught;
        auto task = awaitThrowingCall(workers, returnsValue, caught);
        ASSERT_TRUE(QtMainThread::runUntil([&] { return task.isReady(); }));
        EXPECT_EQ(caught.code, returnsValue ? 7 : 8);
        EXPECT_TRUE(caught.onMainThread);
        EXPECT_FALSE(caught.continued);
    }
}

// The owner of a member coroutine may be destroyed while the coroutine is suspended; after the
// await the guard stops it before it touches the owner (ASan reports any touch).
struct Outcome {
    // Set before the guard is tested, which tells a coroutine stopped by the guard from one that
    // never resumed.
    bool resumed = false;
    bool stoppedAtGuard = false;
    bool touchedOwner = false;
};

class Owner : public QObject {
public:
    QCoro::Task<> afterCall(WorkerPool& workers, std::shared_future<void> gate, Outcome& outcome) {
        // Must be made before the first suspension, while the owner surely exists. It lives in the
        // coroutine frame, so it can still be asked after the owner is gone.
        OwnerGuard self(this);
        // The gate is copied in and nothing of the owner is captured. Waiting on it holds the
        // worker back until the test has decided the owner's fate.
        auto call = workers.run([gate] {
            gate.wait();
            return 5;
        });
        const int value = co_await call;
        co_await finish(self, value, outcome);
    }

    QCoro::Task<> afterSleep(Scheduler& scheduler, Outcome& outcome) {
        OwnerGuard self(this);
        co_await scheduler.sleepFor(1s);
        co_await finish(self, 6, outcome);
    }

    std::vector<int> values;

private:
    // Static, so that calling it after the await needs no valid owner; the object is reached
    // through the guard alone.
    static QCoro::Task<> finish(OwnerGuard<Owner>& self, int value, Outcome& outcome) {
        outcome.resumed = true;
        if (!self) {
            outcome.stoppedAtGuard = true;
            co_return;
        }
        self->values.push_back(value);
        outcome.touchedOwner = true;
        co_return;
    }
};

TEST_F(AsyncAwaitTest, DestroyingTheOwnerDuringAnAwaitLeavesTheCoroutineHarmless) {
    // Two owner fates times two kinds of await give four runs, each with its own clock, gate and
    // outcome.
    for (const bool destroy : {true, false}) {
        for (const bool sleep : {true, false}) {
            SCOPED_TRACE(std::string(destroy ? "owner destroyed" : "owner alive") + (sleep ? ", sleep" : ", call"));
            FakeClock clock;
            ManualScheduler scheduler(clock);
            std::promise<void> open;
            Outcome outcome;
            auto owner = std::make_unique<Owner>();

            const std::shared_future<void> gate = open.get_future().share();
            auto task = sleep ? owner->afterSleep(scheduler, outcome) : owner->afterCall(workers, gate, outcome);
            QtMainThread::drain();
            EXPECT_FALSE(outcome.resumed);

            // Must come before the gate opens and time advances, or the coroutine could resume
            // while the owner is still there.
            if (destroy) owner.reset();
            // Both releases are made in every run; the one the chosen coroutine doesn't wait for
            // has no effect on it.
            open.set_value();
            scheduler.advance(1s);
            ASSERT_TRUE(QtMainThread::runUntil([&] { return task.isReady(); }));

            EXPECT_TRUE(outcome.resumed);
            EXPECT_EQ(outcome.stoppedAtGuard, destroy);
            EXPECT_EQ(outcome.touchedOwner, !destroy);
            if (owner) {
                // The sleep passes on 6 and the call 5, so the stored value also shows which path
                // ran.
                EXPECT_EQ(owner->values, std::vector<int>{sleep ? 6 : 5});
            }
        }
    }
}

}  // namespace
}  // namespace orvane
