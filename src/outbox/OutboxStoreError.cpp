/*
 * Builds the outbox store's exception with its message and compares two of them. Both factories
 * and the public constructor end in the private constructor, which has the message put together
 * first and then keeps the raw values. The accessors and the equality test work from those values,
 * so the message text is for reading only.
 */
#include "outbox/OutboxStoreError.h"

#include <string>

namespace orvane {

namespace {

// Takes the values as parameters because it runs while the base class is being initialised, before
// the members are set.
std::string describe(OutboxStoreError::Code code, int64_t available, int64_t minimum, OutboxJob::State from,
                     OutboxJob::State to) {
    using Code = OutboxStoreError::Code;
    switch (code) {
        case Code::insufficientStorage:
            // With 100 available and a minimum of 500, what() reads
            // "OutboxStoreError.insufficientStorage(available: 100, minimum: 500)".
            return "insufficientStorage(available: " + std::to_string(available) + ", minimum: " + std::to_string(minimum) + ")";
        case Code::invalidTransition:
            return "invalidTransition(from: " + std::string(kOutboxJobStateRawValues.raw(from)) +
                   ", to: " + std::string(kOutboxJobStateRawValues.raw(to)) + ")";
        case Code::audioSizeUnavailable: return "audioSizeUnavailable";
        case Code::emptyTextVersion: return "emptyTextVersion";
        case Code::incompleteTextVersion: return "incompleteTextVersion";
        case Code::invalidAutomaticProcessingOverride: return "invalidAutomaticProcessingOverride";
        case Code::invalidTextVersion: return "invalidTextVersion";
        case Code::jobNotFound: return "jobNotFound";
        case Code::resultNotDelivered: return "resultNotDelivered";
        case Code::textVersionAlreadyExists: return "textVersionAlreadyExists";
        case Code::textVersionNotFound: return "textVersionNotFound";
        case Code::storageCapacityUnavailable: return "storageCapacityUnavailable";
        case Code::removalUnfinished: return "removalUnfinished";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "unknown";
}

}  // namespace

OutboxStoreError::OutboxStoreError(Code code, int64_t available, int64_t minimum, OutboxJob::State from,
                                   OutboxJob::State to)
    : std::runtime_error("OutboxStoreError." + describe(code, available, minimum, from, to)),
      code_(code), available_(available), minimum_(minimum), from_(from), to_(to) {}

// The zeros and recording states are fillers that neither the message nor the comparison uses for
// a case without values. The two cases with values go through the factories below, or they would
// report these fillers.
OutboxStoreError::OutboxStoreError(Code code)
    : OutboxStoreError(code, 0, 0, OutboxJob::State::recording, OutboxJob::State::recording) {}

OutboxStoreError OutboxStoreError::insufficientStorage(int64_t available, int64_t minimum) {
    return {Code::insufficientStorage, available, minimum, OutboxJob::State::recording, OutboxJob::State::recording};
}

OutboxStoreError OutboxStoreError::invalidTransition(OutboxJob::State from, OutboxJob::State to) {
    return {Code::invalidTransition, 0, 0, from, to};
}

bool operator==(const OutboxStoreError& a, const OutboxStoreError& b) {
    if (a.code_ != b.code_) return false;
    // Values count only for the two cases that carry them.
    if (a.code_ == OutboxStoreError::Code::insufficientStorage)
        return a.available_ == b.available_ && a.minimum_ == b.minimum_;
    if (a.code_ == OutboxStoreError::Code::invalidTransition) return a.from_ == b.from_ && a.to_ == b.to_;
    return true;
}

}  // namespace orvane
