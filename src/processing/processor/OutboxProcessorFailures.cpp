// The one place where a failed step of a job becomes the job's state, failure stage and
// processing reason.

#include "processing/processor/OutboxProcessor.h"

#include <cerrno>

#include "platform/audio/AudioMediaError.h"
#include "platform/http/HttpSession.h"
#include "processing/chunker/AudioChunkerError.h"
#include "processing/ondevice/OnDevicePipelineError.h"
#include "processing/processor/RecordedAudioUnavailable.h"

namespace orvane {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;

namespace {

// A fault of the moment rather than of the file: another try may read it. The media library
// gives system errors as negated errno values.
bool passingMediaFault(int code) {
    switch (-code) {
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EINTR:
        case EAGAIN:
        case EIO:
        case ENOSPC:
            return true;
        default:
            return false;
    }
}

}  // namespace

OutboxJob::FailureStage OutboxProcessor::currentStage(const Uuid& jobID) {
    return outbox_->loadJob(jobID).state == State::cleaning ? Stage::cleanup : Stage::transcription;
}

void OutboxProcessor::recordFailure(const std::exception_ptr& error, const OutboxJob& job) {
    const Uuid& id = job.id;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // Not a failure: the pass ends and the job stays where it is.
    } catch (const PipelineWaitingFailure& failure) {
        markWaiting(failure.reason(), failure.stage(), job, job.processingPrivacy);
    } catch (const OnDevicePipelineError& failure) {
        switch (failure.errorCase()) {
            case OnDevicePipelineError::Case::assetsNotInstalled:
                markWaiting(PipelineWaitingReason::modelDownload, Stage::transcription, job, job.processingPrivacy);
                break;
            case OnDevicePipelineError::Case::contextTooLarge:
                markWaiting(PipelineWaitingReason::transcriptTooLong, Stage::cleanup, job, job.processingPrivacy);
                break;
            case OnDevicePipelineError::Case::emptyAudio:
            case OnDevicePipelineError::Case::emptyResult:
                outbox_->markActionRequired(id, Stage::transcription, Reason::noSpeechDetected);
                break;
            case OnDevicePipelineError::Case::modelUnavailable:
                markWaiting(PipelineWaitingReason::onDeviceUnavailable, currentStage(id), job, job.processingPrivacy);
                break;
        }
    } catch (const AudioChunkerError& failure) {
        switch (failure.errorCase()) {
            case AudioChunkerError::Case::exportUnavailable:
                outbox_->markActionRequired(id, Stage::transcription, std::nullopt);
                break;
            case AudioChunkerError::Case::exportedChunkTooLarge:
                outbox_->markActionRequired(id, Stage::transcription, Reason::audioChunkTooLarge);
                break;
            case AudioChunkerError::Case::invalidDuration:
                outbox_->markActionRequired(id, Stage::emptyCapture, std::nullopt);
                break;
        }
    } catch (const RecordedAudioUnavailable&) {
        outbox_->markActionRequired(id, Stage::capture, std::nullopt);
    } catch (const AudioMediaError& failure) {
        // A recording that cannot be read as media stays so: retrying it would go on for ever.
        // A chunk being written is another matter (a full disk passes).
        if (failure.path() == outbox_->audioURL(id) && !passingMediaFault(failure.code())) {
            outbox_->markActionRequired(id, Stage::capture, std::nullopt);
        } else {
            outbox_->scheduleRetry(id, Stage::upload, clock_.now());
        }
    } catch (const HttpTransportError& failure) {
        // Only an unusable network waits for the network to change. The host was reached when
        // the connection broke mid-request, so the path monitor still says online and no change
        // would come: retried with back-off at the stage it broke in, so a cleanup resumes from
        // its raw transcript. Time-outs, a refusing host (the service is down) and the rest are
        // retried with back-off too.
        switch (failure.kind()) {
            case HttpTransportError::Kind::offline:
                outbox_->markWaitingForNetwork(id, std::nullopt, currentStage(id), Reason::connection);
                break;
            case HttpTransportError::Kind::connectionLost:
                outbox_->scheduleRetry(id, currentStage(id), clock_.now());
                break;
            default:
                outbox_->scheduleRetry(id, Stage::upload, clock_.now());
                break;
        }
    } catch (const PipelineClientError& failure) {
        handlePipelineClientError(failure, job);
    } catch (...) {
        outbox_->scheduleRetry(id, Stage::upload, clock_.now());
    }
}

void OutboxProcessor::markWaiting(PipelineWaitingReason reason, OutboxJob::FailureStage stage, const OutboxJob& job,
                                  ProcessingPrivacy privacy) {
    const Uuid& id = job.id;
    const Reason stored = processingReason(reason);
    const bool onDeviceOnly = privacy == ProcessingPrivacy::onDeviceOnly;
    switch (reason) {
        case PipelineWaitingReason::connection:
        case PipelineWaitingReason::wifiPreference:
            outbox_->markWaitingForNetwork(id, std::nullopt, stage, stored);
            return;
        case PipelineWaitingReason::modelDownload:
            if (onDeviceOnly) {
                outbox_->markWaitingForModel(id, stage, stored, clock_.now());
            } else {
                outbox_->markWaitingForNetwork(id, std::nullopt, stage, stored);
            }
            return;
        case PipelineWaitingReason::modelPreparing:
            outbox_->markWaitingForModel(id, stage, stored, clock_.now());
            return;
        case PipelineWaitingReason::preservationFailed:
        case PipelineWaitingReason::onDeviceUnavailable:
        case PipelineWaitingReason::transcriptTooLong:
        case PipelineWaitingReason::unsupportedLocale:
            if (onDeviceOnly) {
                outbox_->markActionRequired(id, stage, stored);
            } else {
                outbox_->markWaitingForNetwork(id, std::nullopt, stage, stored);
            }
            return;
        case PipelineWaitingReason::clientUpdateRequired:
            outbox_->markActionRequired(id, Stage::clientCompatibility, stored);
            return;
    }
}

namespace {

OutboxJob::FailureStage mappedServerStage(const std::optional<std::string>& stage) {
    if (stage == "cleanup") return Stage::cleanup;
    if (stage == "identity") return Stage::authorization;
    return Stage::transcription;
}

bool pickedUpForAuthorizationRetry(const OutboxJob& job) {
    return job.processingReason == Reason(Reason::authorizationRefreshing);
}

}  // namespace

void OutboxProcessor::handlePipelineClientError(const PipelineClientError& error, const OutboxJob& job) {
    const Uuid& id = job.id;
    const bool saved = job.retention == OutboxJob::Retention::saved;
    using Case = PipelineClientError::Case;
    switch (error.errorCase()) {
        case Case::server:
            if (error.retryable()) {
                outbox_->scheduleRetry(id, mappedServerStage(error.stage()), clock_.now());
            } else {
                outbox_->markActionRequired(id, mappedServerStage(error.stage()), std::nullopt);
            }
            return;
        case Case::audioChunkTooLarge:
            outbox_->markActionRequired(id, Stage::transcription, Reason::audioChunkTooLarge);
            return;
        case Case::noSpeechDetected:
            outbox_->markActionRequired(id, Stage::transcription, Reason::noSpeechDetected);
            return;
        case Case::clientUpdateRequired:
            outbox_->markActionRequired(id, Stage::clientCompatibility, std::nullopt);
            return;
        case Case::encryptionUnavailable:
            outbox_->markActionRequired(id, Stage::cleanup, std::nullopt);
            return;
        case Case::invalidResponse:
            outbox_->markActionRequired(id, currentStage(id), std::nullopt);
            return;
        case Case::credentialStore:
        case Case::missingCredential:
            if (saved || pickedUpForAuthorizationRetry(job)) {
                outbox_->markActionRequired(id, Stage::authorization, std::nullopt);
            } else {
                refreshAuthorization(job);
            }
            return;
        case Case::unauthorized:
            if (pickedUpForAuthorizationRetry(job) || (saved && job.failureStage == Stage::authorization)) {
                outbox_->markActionRequired(id, Stage::authorization, std::nullopt);
            } else {
                refreshAuthorization(job);
            }
            return;
    }
}

void OutboxProcessor::refreshAuthorization(const OutboxJob& job) {
    const Uuid& id = job.id;
    if (pickedUpForAuthorizationRetry(job)) {
        outbox_->markActionRequired(id, Stage::authorization, std::nullopt);
        return;
    }
    try {
        client_->resetInstallationCredentials();
        outbox_->scheduleAuthorizationRetry(id, clock_.now());
    } catch (...) {
        // The reset's own error is never shown; the job needing the user says enough.
        outbox_->markActionRequired(id, Stage::authorization, std::nullopt);
    }
}

}  // namespace orvane
