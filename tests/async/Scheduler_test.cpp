/*
 * Checks when, in what order and on which thread sleeping coroutines wake, for a scheduler
 * advanced by hand and for one that counts real time. The helper coroutines suspend in a sleep
 * and, once resumed, append a Wake to a WakeLog, which the tests compare with what they expect.
 * Their tasks are discarded, so the log is the only trace of them, and both log and scheduler must
 * outlive a sleep that can still resume. Manual time moves through advance(); cancellations and
 * real sleeps need the test to turn the Qt event loop until the log holds the awaited entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/Scheduler.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"
#include "support/common/FakeClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ManualScheduler;
using testing::QtMainThread;

struct Wake {
    std::string label;
    // The result of the co_await: true if the sleep ran its full time, false if a cancel cut it
    // short.
    bool elapsed = false;
    std::chrono::nanoseconds at{};  // monotonic time since the test's start
    bool onMainThread = false;

    // Compares all four fields, so an expected wake must match to the nanosecond and on the thread
    // as well.
    friend bool operator==(const Wake&, const Wake&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Wake& wake) {
        return out << wake.label << (wake.elapsed ? " elapsed at " : " cancelled at ") << wake.at.count() << "ns"
                   << (wake.onMainThread ? "" : " off the main thread");
    }
};

class WakeLog {
public:
    // The start is read here, so the log has to be built before the sleeps it times.
    explicit WakeLog(Scheduler& scheduler) : scheduler_(scheduler), start_(scheduler.clock().monotonicNow()) {}

    void record(std::string label, bool elapsed) {
        // Time and thread are sampled inside this call, so it must be made directly by the resumed
        // coroutine.
        wakes.push_back({std::move(label), elapsed, scheduler_.clock().monotonicNow() - start_, isMainThread()});
    }
    bool has(const std::string& label) const {
        for (const auto& wake : wakes)
            if (wake.label == label) return true;
        return false;
    }

    std::vector<Wake> wakes;

private:
    Scheduler& scheduler_;
    Clock::MonotonicTime start_;
};

// The label and token are taken by value because the coroutine frame outlives the caller's
// temporaries. A QCoro task starts at once, so the sleep has been requested by the time the call
// returns.
QCoro::Task<> sleepFor(Scheduler& scheduler, std::chrono::nanoseconds duration, std::string label, WakeLog& log,
                       CancellationToken token = {}) {
    const bool elapsed = co_await scheduler.sleepFor(duration, std::move(token));
    log.record(std::move(label), elapsed);
}

QCoro::Task<> sleepUntil(Scheduler& scheduler, Date date, std::string label, WakeLog& log) {
    const bool elapsed = co_await scheduler.sleepUntil(date);
    log.record(std::move(label), elapsed);
}

// Sleeps twice in a row: the second sleep is armed by the resumed coroutine.
QCoro::Task<> sleepTwice(Scheduler& scheduler, std::chrono::nanoseconds first, std::chrono::nanoseconds second,
                         std::string label, WakeLog& log) {
    // record() runs only after its co_await argument has resumed, so the time it notes is the end
    // of the sleep.
    log.record(label + " first", co_await scheduler.sleepFor(first));
    log.record(label + " second", co_await scheduler.sleepFor(second));
}

class AsyncTest : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }
};

using ManualSchedulerTest = AsyncTest;

TEST_F(ManualSchedulerTest, FiresTimersInTimeOrderAtTheirDueTimes) {
    FakeClock clock;
    ManualScheduler scheduler(clock);
    WakeLog log(scheduler);
    const auto start = clock.monotonicNow();

    // The sleeps are armed out of time order, so the expected order can't come from the order of
    // the calls.
    sleepFor(scheduler, 3s, "3 s", log);
    sleepFor(scheduler, 1s, "1 s", log);
    sleepUntil(scheduler, clock.now() + 1500ms, "until 1.5 s", log);
    sleepTwice(scheduler, 1s, 500ms, "chain", log);
    sleepFor(scheduler, 2s, "2 s", log);
    sleepUntil(scheduler, clock.now() - 1h, "until a past date", log);
    // A date one hour back counts as due now: the wait is 0ns, not negative.
    EXPECT_EQ(scheduler.nextDueIn(), 0ns);

    // Stops 1 ms short of the first 1 s timers. The past date's wake is stamped 0ns, not 999ms:
    // the clock stands at each timer's due time while it fires.
    scheduler.advance(999ms);
    EXPECT_EQ(log.wakes, (std::vector<Wake>{{"until a past date", true, 0ns, true}}));
    EXPECT_EQ(scheduler.nextDueIn(), 1ms);

    log.wakes.clear();
    // One advance also fires a timer armed while it runs: the chain wakes at 1 s, sleeps 500 ms
    // more and wakes at 1.5 s, within the same call.
    scheduler.advance(10s);
    // Ties fall due in the order they were armed; the chain's second sleep was armed at 1 s.
    EXPECT_EQ(log.wakes, (std::vector<Wake>{
                             {"1 s", true, 1s, true},
                             {"chain first", true, 1s, true},
                             {"until 1.5 s", true, 1500ms, true},
                             {"chain second", true, 1500ms, true},
                             {"2 s", true, 2s, true},
                             {"3 s", true, 3s, true},
                         }));
    // The clock covers the whole span, 999 ms + 10 s, rather than stopping at the last timer at 3
    // s.
    EXPECT_EQ(clock.monotonicNow() - start, 10999ms);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// A cancelled sleep ends at once, on the main thread, without its time having come; on both
// schedulers, with the sleep's timer disarmed.
struct SchedulerCase {
    // Becomes the suffix of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    std::string name;
    // A factory rather than an instance, so each test gets a fresh scheduler on its own fixture's
    // clock.
    std::function<std::unique_ptr<Scheduler>(FakeClock&)> make;
};

class CancelledSleepTest : public ::testing::TestWithParam<SchedulerCase> {
protected:
    void SetUp() override { QtMainThread::application(); }
    FakeClock clock;
};

TEST_P(CancelledSleepTest, EndsAtOnceWithoutItsTimeComing) {
    auto scheduler = GetParam().make(clock);
    WakeLog log(*scheduler);
    CancellationSource source;

    sleepFor(*scheduler, 1h, "hour", log, source.token());
    CancellationSource other;
    sleepFor(*scheduler, 2h, "other", log, other.token());
    QtMainThread::drain();
    EXPECT_TRUE(log.wakes.empty());

    source.cancel();
    // Never inside cancel(): the coroutine goes on at the next turn of the event loop.
    EXPECT_TRUE(log.wakes.empty());
    ASSERT_TRUE(QtMainThread::runUntil([&] { return log.has("hour"); }));
    // 0ns holds for both schedulers, since the log reads the fake clock and nothing has moved it
    // yet.
    EXPECT_EQ(log.wakes, (std::vector<Wake>{{"hour", false, 0ns, true}}));

    // Only the manual scheduler can jump ahead to the other sleep's end; with the system one that
    // would take two real hours.
    if (auto* manual = dynamic_cast<ManualScheduler*>(scheduler.get())) {
        EXPECT_EQ(manual->pendingCount(), 1u);  // only the other sleep's timer is left
        manual->advance(3h);
        EXPECT_EQ(log.wakes.size(), 2u);
        // Stamped 2h although the advance went to 3h.
        EXPECT_EQ(log.wakes.back(), (Wake{"other", true, 2h, true}));
    } else {
        EXPECT_FALSE(log.has("other"));
        other.cancel();  // ends it before the scheduler goes
        ASSERT_TRUE(QtMainThread::runUntil([&] { return log.has("other"); }));
    }
}

TEST_P(CancelledSleepTest, AnAlreadyCancelledTokenEndsTheSleepWithoutSuspending) {
    auto scheduler = GetParam().make(clock);
    WakeLog log(*scheduler);
    CancellationSource source;
    source.cancel();

    sleepFor(*scheduler, 1h, "hour", log, source.token());
    // The event loop isn't turned before this check, so the wake must have been recorded within
    // the call above.
    EXPECT_EQ(log.wakes, (std::vector<Wake>{{"hour", false, 0ns, true}}));
}

TEST_P(CancelledSleepTest, ACancelFromAnotherThreadEndsTheSleepOnTheMainThread) {
    auto scheduler = GetParam().make(clock);
    WakeLog log(*scheduler);
    CancellationSource source;

    sleepFor(*scheduler, 1h, "hour", log, source.token());
    // The join ensures cancel() has returned before the loop is turned and before the source can
    // go out of scope.
    std::thread([&] { source.cancel(); }).join();
    ASSERT_TRUE(QtMainThread::runUntil([&] { return log.has("hour"); }));
    EXPECT_EQ(log.wakes, (std::vector<Wake>{{"hour", false, 0ns, true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Schedulers, CancelledSleepTest,
    ::testing::Values(
        SchedulerCase{"manual", [](FakeClock& clock) -> std::unique_ptr<Scheduler> {
                          return std::make_unique<ManualScheduler>(clock);
                      }},
        // The system scheduler counts real time; the fake clock it is given only converts dates.
        SchedulerCase{"system", [](FakeClock& clock) -> std::unique_ptr<Scheduler> {
                          return std::make_unique<SystemScheduler>(clock);
                      }}),
    [](const auto& info) { return info.param.name; });

using SystemSchedulerTest = AsyncTest;

TEST_F(SystemSchedulerTest, ShortSleepsEndWhileALongOneSleepsOn) {
    SystemScheduler scheduler(SystemClock::shared());
    WakeLog log(scheduler);
    CancellationSource hour;

    sleepFor(scheduler, 1h, "hour", log, hour.token());
    sleepFor(scheduler, 10ms, "10 ms", log);
    sleepFor(scheduler, 0ns, "none", log);
    sleepUntil(scheduler, SystemClock::shared().now() - 1s, "a past date", log);

    // Waits for a count, not an order, because real timers this close together give no order worth
    // relying on.
    ASSERT_TRUE(QtMainThread::runUntil([&] { return log.wakes.size() == 3; }));
    EXPECT_FALSE(log.has("hour"));
    for (const auto& wake : log.wakes) {
        EXPECT_TRUE(wake.elapsed) << wake;
        EXPECT_TRUE(wake.onMainThread) << wake;
    }

    // The sleeping coroutine refers to the local log and scheduler, so it is ended before they are
    // destroyed.
    hour.cancel();
    ASSERT_TRUE(QtMainThread::runUntil([&] { return log.wakes.size() == 4; }));
    EXPECT_EQ(log.wakes.back().label, "hour");
    EXPECT_FALSE(log.wakes.back().elapsed);
}

}  // namespace
}  // namespace orvane
