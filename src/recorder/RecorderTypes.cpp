/*
 * Builds the recorder states that carry a payload, compares and prints states, and decides whether
 * quitting must be confirmed. A factory sets the case first and then only that case's payload, so
 * the other fields keep their defaults. Equality and describe() switch on the case and read
 * nothing that belongs to another one.
 */
#include "recorder/RecorderTypes.h"

#include <utility>

namespace orvane {

RecorderState RecorderState::processing(OutboxJob::State stage) {
    RecorderState state(Case::processing);
    state.stage_ = stage;
    return state;
}

RecorderState RecorderState::delivered(DeliveredResult result, DeliveryMethod method) {
    RecorderState state(Case::delivered);
    state.result_ = std::move(result);
    state.method_ = method;
    return state;
}

RecorderState RecorderState::failed(std::string text) {
    RecorderState state(Case::failed);
    state.text_ = std::move(text);
    return state;
}

bool operator==(const RecorderState& a, const RecorderState& b) {
    if (a.case_ != b.case_) return false;
    switch (a.case_) {
        case RecorderState::Case::processing: return a.stage_ == b.stage_;
        case RecorderState::Case::delivered: return a.method_ == b.method_ && a.result_ == b.result_;
        case RecorderState::Case::failed: return a.text_ == b.text_;
        // The remaining cases carry no payload, so two states of the same case are equal.
        default: return true;
    }
}

std::string describe(const RecorderState& state) {
    switch (state.kind()) {
        case RecorderState::Case::processing:
            return "processing(" + std::string(kOutboxJobStateRawValues.raw(state.stage())) + ")";
        case RecorderState::Case::delivered: {
            // Indexed by the enumerator's value, so the names must stay in the order of
            // DeliveryMethod: copied has the value 2 and picks methods[2].
            static constexpr const char* methods[] = {"insertedAtCursor", "insertedOnly", "copied", "readyInActivity"};
            return std::string("delivered(") + methods[static_cast<int>(state.method())] + ")";
        }
        case RecorderState::Case::failed: return "failed(" + state.text() + ")";
        case RecorderState::Case::idle: return "idle";
        case RecorderState::Case::permissionRequired: return "permissionRequired";
        case RecorderState::Case::permissionDenied: return "permissionDenied";
        case RecorderState::Case::recording: return "recording";
        case RecorderState::Case::safeOnMac: return "safeOnMac";
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return "?";
}

bool QuitProtectionSnapshot::requiresConfirmation() const {
    // One reason is enough.
    return state.is(RecorderState::Case::recording) || pendingCount > 0 || pendingSyncCount > 0 ||
           activeProcessingJobID.has_value() || stopsLostByAQuit > 0;
}

}  // namespace orvane
