#pragma once
// The error a stage throws when its route says it must wait; the failure classification turns
// it into a waiting (or action-required) state of the job.

#include <stdexcept>

#include "outbox/OutboxJob.h"
#include "pipeline/routing/PipelineRoutingDecision.h"

namespace orvane {

class PipelineWaitingFailure : public std::runtime_error {
public:
    PipelineWaitingFailure(PipelineWaitingReason reason, OutboxJob::FailureStage stage);

    PipelineWaitingReason reason() const noexcept { return reason_; }
    OutboxJob::FailureStage stage() const noexcept { return stage_; }

private:
    PipelineWaitingReason reason_;
    OutboxJob::FailureStage stage_;
};

// The job's processing reason of the same name.
OutboxJob::ProcessingReason processingReason(PipelineWaitingReason reason);

}  // namespace orvane
