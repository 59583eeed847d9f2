#pragma once
// The controller's published values that the panel and the heads-up view read, as plain
// values. The shell copies them from the controller at each refresh; every rule of the views is
// a pure function of this record, so the rules are tested without a controller.

#include <cstdint>
#include <optional>
#include <string>

#include "common/Uuid.h"
#include "outbox/OutboxJob.h"

namespace orvane::panel {

enum class StateCase { processing, delivered, failed, idle, permissionRequired, permissionDenied, recording, safeOnMac };
enum class Delivery { insertedAtCursor, insertedOnly, copied, readyInActivity };
enum class PriorNotice { copied, readyInActivity };

struct ChunkProgress {
    int64_t completed = 0;
    int64_t total = 0;
};

struct ViewInput {
    StateCase state = StateCase::idle;
    OutboxJob::State stage = OutboxJob::State::waitingForNetwork;  // of processing
    Delivery delivery = Delivery::readyInActivity;                 // of delivered
    std::optional<Uuid> deliveredJobID;                            // of delivered
    std::string failureText;                                       // of failed

    std::optional<Uuid> activeProcessingJobID;
    std::optional<OutboxJob::State> activeProcessingStage;
    std::optional<ChunkProgress> processingProgress;
    std::optional<double> modelPreparationProgress;
    std::optional<OutboxJob::RequestedOutput> activeRequestedOutput;
    std::optional<PriorNotice> priorResultNotice;
    double elapsedTime = 0;
    double acousticEnvelope = 0.08;
    std::optional<std::string> activeDeliveryTargetName;
    bool accessibilityEnabled = true;
    bool pasteAtCursorEnabled = true;
    OutboxJob::Retention retention = OutboxJob::Retention::notSaved;
    std::optional<OutboxJob::Retention> activeRetention;
    int64_t pendingCount = 0;
    int64_t pendingSyncCount = 0;
};

}  // namespace orvane::panel
