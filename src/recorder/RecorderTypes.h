#pragma once
// The controller's visible state and the small records the views and the application shell
// read from it.

#include <optional>
#include <string>
#include <string_view>

#include "common/RawValues.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/presentation/ActivityValues.h"  // CopyVariant, CopyReceipt

namespace orvane {

// How a delivered result reached the user.
enum class DeliveryMethod { insertedAtCursor, insertedOnly, copied, readyInActivity };

// What became of a result that arrived while a new recording ran.
enum class PriorResultNotice { copied, readyInActivity };

// Guards the start and stop of a recording against repeated presses.
enum class RecordingInteractionPhase { idle, starting, recording, stopping };

// Transcription progress of the active job, in chunks.
struct ProcessingProgress {
    int64_t completed = 0;
    int64_t total = 0;
    friend bool operator==(const ProcessingProgress&, const ProcessingProgress&) = default;
};

// What the panel, the heads-up view and the status item show.
class RecorderState {
public:
    enum class Case { processing, delivered, failed, idle, permissionRequired, permissionDenied, recording, safeOnMac };

    RecorderState() = default;  // idle

    static RecorderState processing(OutboxJob::State stage);
    static RecorderState delivered(DeliveredResult result, DeliveryMethod method);
    static RecorderState failed(std::string text);
    static RecorderState idle() { return RecorderState(Case::idle); }
    static RecorderState permissionRequired() { return RecorderState(Case::permissionRequired); }
    static RecorderState permissionDenied() { return RecorderState(Case::permissionDenied); }
    static RecorderState recording() { return RecorderState(Case::recording); }
    static RecorderState safeOnMac() { return RecorderState(Case::safeOnMac); }

    Case kind() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    // The payloads; each is meaningful only for its own case.
    OutboxJob::State stage() const { return stage_; }
    const std::optional<DeliveredResult>& result() const { return result_; }
    DeliveryMethod method() const { return method_; }
    const std::string& text() const { return text_; }

    // The same case with equal payloads (a delivered result field by field, and its method).
    friend bool operator==(const RecorderState&, const RecorderState&);

private:
    explicit RecorderState(Case c) : case_(c) {}

    Case case_ = Case::idle;
    OutboxJob::State stage_ = OutboxJob::State::waitingForNetwork;
    std::optional<DeliveredResult> result_;
    DeliveryMethod method_ = DeliveryMethod::readyInActivity;
    std::string text_;
};

// "processing(transcribing)", "delivered(copied)", "failed(...)": test output and diagnostics.
std::string describe(const RecorderState& state);

// What the quit guard decides on.
struct QuitProtectionSnapshot {
    RecorderState state;
    int64_t pendingCount = 0;
    int64_t pendingSyncCount = 0;
    std::optional<Uuid> activeProcessingJobID;
    // Stops a quit would lose (RecorderController::stopsLostByAQuit).
    int64_t stopsLostByAQuit = 0;

    friend bool operator==(const QuitProtectionSnapshot&, const QuitProtectionSnapshot&) = default;

    // A recording, a waiting job, a Saved result still to sync, a job being processed or a stop a
    // quit would lose.
    bool requiresConfirmation() const;
};

}  // namespace orvane
