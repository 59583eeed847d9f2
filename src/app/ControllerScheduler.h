#pragma once
// The recorder controller's sleeps and repeating timers in the running application: sleeps
// through the application's scheduler (suspended time counts), repeating timers on the main
// thread's event loop.

#include "async/Scheduler.h"
#include "recorder/AsyncShim.h"

namespace orvane::app {

class ControllerScheduler final : public interim::Scheduler {
public:
    explicit ControllerScheduler(orvane::Scheduler& scheduler) : scheduler_(scheduler) {}

    QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, CancellationToken token) override;
    std::unique_ptr<interim::RepeatingTimer> repeat(std::chrono::nanoseconds interval, std::function<void()> tick) override;

private:
    orvane::Scheduler& scheduler_;
};

}  // namespace orvane::app
