/*
 * Carries a waiting reason and the stage it belongs to from the throw to recordFailure, which
 * passes both to markWaiting. There processingReason turns the reason into the value stored with
 * the job, before the privacy setting helps decide which state the job enters.
 */
#include "processing/processor/PipelineWaitingFailure.h"

#include <string>

namespace orvane {

PipelineWaitingFailure::PipelineWaitingFailure(PipelineWaitingReason reason, OutboxJob::FailureStage stage)
    : std::runtime_error("The stage must wait: " + std::string(describe(reason))), reason_(reason), stage_(stage) {}

OutboxJob::ProcessingReason processingReason(PipelineWaitingReason reason) {
    using Reason = OutboxJob::ProcessingReason;
    switch (reason) {
        case PipelineWaitingReason::connection: return Reason::connection;
        case PipelineWaitingReason::wifiPreference: return Reason::wifiPreference;
        case PipelineWaitingReason::modelDownload: return Reason::modelDownload;
        case PipelineWaitingReason::modelPreparing: return Reason::modelPreparing;
        case PipelineWaitingReason::preservationFailed: return Reason::preservationFailed;
        case PipelineWaitingReason::onDeviceUnavailable: return Reason::onDeviceUnavailable;
        case PipelineWaitingReason::transcriptTooLong: return Reason::transcriptTooLong;
        case PipelineWaitingReason::unsupportedLocale: return Reason::unsupportedLocale;
        case PipelineWaitingReason::clientUpdateRequired: return Reason::clientUpdateRequired;
    }
    // All the reasons listed above have returned by now; a value outside them is treated as a
    // connection wait.
    return Reason::connection;
}

}  // namespace orvane
