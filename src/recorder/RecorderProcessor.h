#pragma once
// What the controller uses of the processor, and the adapter over the real one. Blocking
// calls, made from worker threads.

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "common/Cancellation.h"
#include "common/Date.h"
#include "processing/processor/OutboxProcessor.h"
#include "processing/processor/OutboxProcessorEvent.h"

namespace orvane {

class RecorderProcessor {
public:
    // Called on the pass's thread for every event; the pass waits until it returns.
    using EventHandler = std::function<void(const OutboxProcessorEvent&)>;

    virtual ~RecorderProcessor() = default;

    // One pass over the due jobs; the next time a job comes due, or none. Never throws.
    virtual std::optional<Date> processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                                   const CancellationToken& task) = 0;
    virtual void prepareForLocalDeletion() = 0;
    virtual void finishLocalDeletion() = 0;
    // The cancel mark of a job: while set, a pass gives the job up at its next reload.
    virtual void markCanceled(const Uuid& jobID) = 0;
    virtual void clearCanceled(const Uuid& jobID) = 0;
    // Drops the items and their pending version files from the local Saved history cache.
    virtual void removeCachedHistoryItems(const std::set<Uuid>& ids) = 0;
};

class OutboxProcessorAdapter final : public RecorderProcessor {
public:
    explicit OutboxProcessorAdapter(std::shared_ptr<OutboxProcessor> processor) : processor_(std::move(processor)) {}

    std::optional<Date> processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                           const CancellationToken& task) override {
        return processor_->processPendingJobs(isConnected, onEvent, task);
    }
    void prepareForLocalDeletion() override { processor_->prepareForLocalDeletion(); }
    void finishLocalDeletion() override { processor_->finishLocalDeletion(); }
    void markCanceled(const Uuid& jobID) override { processor_->cancelProcessing(jobID); }
    void clearCanceled(const Uuid& jobID) override { processor_->clearCanceled(jobID); }
    void removeCachedHistoryItems(const std::set<Uuid>& ids) override { processor_->removeCachedHistoryItems(ids); }

private:
    std::shared_ptr<OutboxProcessor> processor_;
};

}  // namespace orvane
