/*
 * Each factory starts from a default Event, sets its kind and fills just the fields that kind
 * uses. The others keep their header defaults, which matters because the defaulted operator==
 * compares them too. describe switches on the same kind and reads only the fields that belong to
 * it.
 */
#include "processing/processor/OutboxProcessorEvent.h"

#include <cstdio>

namespace orvane {

using Event = OutboxProcessorEvent;

Event Event::changed(const Uuid& jobID) {
    Event event;
    event.kind = Kind::changed;
    event.jobID = jobID;
    return event;
}

Event Event::processing(const Uuid& jobID, OutboxJob::State stage) {
    Event event;
    event.kind = Kind::processing;
    event.jobID = jobID;
    event.stage = stage;
    return event;
}

Event Event::transcriptionProgress(const Uuid& jobID, int64_t completed, int64_t total) {
    Event event;
    event.kind = Kind::transcriptionProgress;
    event.jobID = jobID;
    event.completed = completed;
    event.total = total;
    return event;
}

Event Event::modelPreparationProgress(const Uuid& jobID, double progress) {
    Event event;
    event.kind = Kind::modelPreparationProgress;
    event.jobID = jobID;
    event.progress = progress;
    return event;
}

Event Event::delivered(DeliveredResult result) {
    Event event;
    event.kind = Kind::delivered;
    // Copied before the next line moves result away; in the other order the id would be read from
    // a moved-from job.
    event.jobID = result.job.id;
    event.result = std::move(result);
    return event;
}

Event Event::credentialRequired() {
    Event event;
    event.kind = Kind::credentialRequired;
    return event;
}

std::string describe(const OutboxProcessorEvent& event) {
    switch (event.kind) {
        case Event::Kind::changed: return "changed";
        case Event::Kind::processing:
            return "processing(" + std::string(kOutboxJobStateRawValues.raw(event.stage)) + ")";
        case Event::Kind::transcriptionProgress:
            return "transcriptionProgress(" + std::to_string(event.completed) + "/" + std::to_string(event.total) + ")";
        case Event::Kind::modelPreparationProgress: {
            char text[48];
            // Two decimals: 0.256 gives "modelPreparationProgress(0.26)", 30 characters. A text
            // too long for the buffer is cut, still terminated.
            std::snprintf(text, sizeof text, "modelPreparationProgress(%.2f)", event.progress);
            return text;
        }
        case Event::Kind::delivered: return "delivered";
        case Event::Kind::credentialRequired: return "credentialRequired";
    }
    // Reached only if kind holds a value outside the enumerators, since each named kind returns
    // above.
    return "unknown";
}

}  // namespace orvane
