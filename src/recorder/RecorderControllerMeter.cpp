// The level meter of a running recording: elapsed time, a smoothed input level and the last
// 21 levels, sampled by a repeating timer whose rate follows the power and thermal state.

#include "recorder/RecorderController.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kGain = 3.2;
constexpr double kRisingFactor = 0.52;
constexpr double kFallingFactor = 0.16;

}  // namespace

void RecorderController::scheduleMeterTimer() {
    if (meterTimer_) meterTimer_->cancel();
    meteringFramesPerSecond_ = currentMeterRate();
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(1.0 / meteringFramesPerSecond_));
    auto slot = std::make_shared<TaskHandle>();
    meterTimer_ = slot;
    runMeter(slot, interval);
}

// The repeating timer: a tick every interval, each sleep taken from the tick's own time, until
// the timer is replaced or stopped.
QCoro::Task<> RecorderController::runMeter(TaskSlot slot, std::chrono::nanoseconds interval) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    Scheduler& scheduler = *platform_.scheduler;
    while (true) {
        const bool elapsed = co_await scheduler.sleepFor(interval, token);
        if (!elapsed || slot->cancellation.isCancelled() || !self) co_return;
        sampleMeter();
    }
}

void RecorderController::sampleMeter() {
    if (!activeRecorder_) return;
    activeRecorder_->updateMeters();
    setElapsedTime(activeRecorder_->currentTime());
    if (!longSessionNotice_ && elapsedTime_ >= kLongSessionSeconds) {
        setLongSessionNotice(true);
        performHaptic(HapticPattern::levelChange);
    }
    const float power = activeRecorder_->averagePower(0);
    const float amplitude = std::pow(10.0f, power / 20.0f);
    double level = static_cast<double>(amplitude) * kGain;
    level = level > kLevelFloor ? std::min(level, 1.0) : kLevelFloor;

    const double envelope = acousticEnvelope_;
    const double factor = envelope < level ? kRisingFactor : kFallingFactor;
    setAcousticEnvelope(envelope + factor * (level - envelope));

    LevelList levels = std::move(levels_);
    if (!levels.empty()) levels.erase(levels.begin());
    levels.push_back(acousticEnvelope_);
    setLevels(std::move(levels));
}

void RecorderController::resetMeter() {
    if (meterTimer_) meterTimer_->cancel();
    meterTimer_.reset();
    setAcousticEnvelope(kLevelFloor);
    setLevels(restingLevels());
}

}  // namespace orvane
