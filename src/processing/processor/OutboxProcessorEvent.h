#pragma once
// What the processor reports to the caller of a pass.

#include <cstdint>
#include <optional>
#include <string>

#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"

namespace orvane {

struct OutboxProcessorEvent {
    enum class Kind {
        changed,                   // a failure was recorded on the job
        processing,                // the job entered `stage`
        transcriptionProgress,     // `completed` of `total` transcription parts are done
        modelPreparationProgress,  // speech assets download at `progress` (0...1)
        delivered,                 // `result` is the delivered job as stored
        credentialRequired,        // never sent by the processor; accepted by the handler
    };

    Kind kind = Kind::changed;
    Uuid jobID;  // every kind but credentialRequired (delivered: the result's job)
    OutboxJob::State stage = OutboxJob::State::waitingForNetwork;
    int64_t completed = 0;
    int64_t total = 0;
    double progress = 0;
    std::optional<DeliveredResult> result;

    static OutboxProcessorEvent changed(const Uuid& jobID);
    static OutboxProcessorEvent processing(const Uuid& jobID, OutboxJob::State stage);
    static OutboxProcessorEvent transcriptionProgress(const Uuid& jobID, int64_t completed, int64_t total);
    static OutboxProcessorEvent modelPreparationProgress(const Uuid& jobID, double progress);
    static OutboxProcessorEvent delivered(DeliveredResult result);
    static OutboxProcessorEvent credentialRequired();

    friend bool operator==(const OutboxProcessorEvent&, const OutboxProcessorEvent&) = default;
};

// "processing(uploading)", "transcriptionProgress(2/14)", "delivered", ... without the job id;
// for test output and diagnostics.
std::string describe(const OutboxProcessorEvent& event);

}  // namespace orvane
