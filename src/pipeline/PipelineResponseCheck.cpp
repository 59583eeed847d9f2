/*
 * Sorts an HTTP answer into success or one specific PipelineClientError, where the order of the
 * tests decides which error wins.
 */
#include "pipeline/PipelineResponseCheck.h"

#include "identity/IdentityTransport.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/records/APIErrorEnvelope.h"

namespace orvane {

void validatePipelineResponse(std::optional<long> httpStatus, std::string_view body) {
    if (!httpStatus || *httpStatus < 100 || *httpStatus > 599) throw PipelineClientError::invalidResponse();
    const long status = *httpStatus;
    if (status >= 200 && status <= 299) {
        if (status == 204) return;
        if (isSupportedAPIVersionBody(body)) return;
        throw PipelineClientError::invalidResponse();
    }
    // Redirects and other statuses outside 2xx come here too. Without an envelope the status alone
    // decides on a retry: 503 is retryable, 404 is not.
    const std::optional<APIErrorEnvelope> envelope = APIErrorEnvelope::decode(body);
    if (status == 401) throw PipelineClientError::unauthorized();
    if (status == 426) throw PipelineClientError::clientUpdateRequired();
    if (!envelope) throw PipelineClientError::server(std::nullopt, status >= 500);
    // Needs both status and code; a 413 with another code goes on to the tests below.
    if (status == 413 && envelope->error.code == "invalid_audio") throw PipelineClientError::audioChunkTooLarge();
    if (envelope->error.code == "no_speech_detected") throw PipelineClientError::noSpeechDetected();
    throw PipelineClientError::server(envelope->error.stage, envelope->error.retryable);
}

}  // namespace orvane
