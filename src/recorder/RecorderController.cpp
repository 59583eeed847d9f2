#include "recorder/RecorderController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace orvane {

// The processor calls its event handler on the pass's thread and waits for it; the handler
// hands each event to the main thread and waits until the controller has handled it, so
// events are handled one at a time and in order. A controller that goes away releases every
// waiting pass, and events that arrive afterwards are dropped.
class RecorderController::EventChannel : public std::enable_shared_from_this<EventChannel> {
public:
    explicit EventChannel(RecorderController* owner) : owner_(owner) {}

    // On the pass's thread, or on the main thread (the speech adapter reports asset progress
    // there), where the event is handled in place: waiting would wait for this very thread.
    void deliver(const OutboxProcessorEvent& event) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            QPointer<RecorderController> owner;
            {
                std::lock_guard lock(mutex_);
                owner = owner_;
            }
            if (owner) owner->handleProcessorEvent(event);  // runs on by itself past its first await
            return;
        }
        auto handled = std::make_shared<bool>(false);
        {
            std::lock_guard lock(mutex_);
            if (!owner_) return;
            // Posted under the lock, so the owner cannot be destroyed while it is named here.
            QMetaObject::invokeMethod(
                owner_,
                [self = shared_from_this(), owner = QPointer<RecorderController>(owner_), event, handled] {
                    handleAndSignal(owner, event, self, handled);
                },
                Qt::QueuedConnection);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return *handled || !owner_; });
    }

    // On the main thread, when the controller goes away.
    void close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
        changed_.notify_all();
    }

private:
    void finish(const std::shared_ptr<bool>& handled) {
        std::lock_guard lock(mutex_);
        *handled = true;
        changed_.notify_all();
    }

    static QCoro::Task<> handleAndSignal(QPointer<RecorderController> owner, OutboxProcessorEvent event,
                                         std::shared_ptr<EventChannel> channel, std::shared_ptr<bool> handled) {
        struct Finish {
            std::shared_ptr<EventChannel> channel;
            std::shared_ptr<bool> handled;
            ~Finish() { channel->finish(handled); }
        } finish{std::move(channel), std::move(handled)};
        if (owner) co_await owner->handleProcessorEvent(std::move(event));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    RecorderController* owner_;
};

namespace {

RecorderPlatform requireTimeAndWorkers(RecorderPlatform platform) {
    if (!platform.clock || !platform.scheduler || !platform.workers)
        throw std::invalid_argument("the controller needs a clock, a scheduler and a worker pool");
    return platform;
}

}  // namespace

void RecorderController::deliverEvent(const std::shared_ptr<EventChannel>& channel, const OutboxProcessorEvent& event) {
    channel->deliver(event);
}

RecorderController::RecorderController(RecorderServices services, RecorderPlatform platform, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      platform_(requireTimeAndWorkers(std::move(platform))),
      events_(std::make_shared<EventChannel>(this)) {
    accessibilityEnabled_ = platform_.accessibility->isTrusted();
    readStoredSettings();
    refreshLaunchAtLoginStatus();
    observeResourceChanges();
    startupTask();  // runs on by itself; its handle is not kept
}

RecorderController::~RecorderController() {
    events_->close();
    retryAllHold_.cancel();
    for (const TaskSlot* slot :
         {&retryTask_, &historyRetryTask_, &exportExpiryTask_, &localExpiryTask_, &copyReceiptTask_, &meterTimer_,
          &unreadableRetryTask_})
        if (*slot) (*slot)->cancel();
    platform_.power->setChangeHandler(nullptr);
    platform_.network->cancel();
}

RecorderController::OptionalRetention RecorderController::activeRetention() const {
    return state_.is(State::Case::recording) ? recordingRetention_ : processingRetention_;
}

QuitProtectionSnapshot RecorderController::quitProtectionSnapshot() const {
    return QuitProtectionSnapshot{state_, pendingCount_, pendingSyncCount_, activeProcessingJobID_, stopsLostByAQuit()};
}

std::optional<Date> RecorderController::earliestDate(std::optional<Date> a, std::optional<Date> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

void RecorderController::announce(const std::string& text) { platform_.announcer->announce(text); }

void RecorderController::performHaptic(HapticPattern pattern) { platform_.haptics->perform(pattern); }

std::chrono::nanoseconds RecorderController::delayUntil(Date date) const {
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(date - platform_.clock->now());
    return delay.count() > 0 ? delay : std::chrono::nanoseconds{0};
}

}  // namespace orvane
