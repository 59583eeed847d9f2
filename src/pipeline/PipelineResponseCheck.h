#pragma once
// The check every answer of the processing and history service goes through before its body
// is looked at.

#include <optional>
#include <string_view>

namespace orvane {

// Returns when the answer is a success, else throws PipelineClientError:
//  - no HTTP status (not an HTTP response): invalidResponse;
//  - 204: success without looking at the body;
//  - other 2xx: the body must be a JSON object whose apiVersion is "v1", else invalidResponse;
//  - 401: unauthorized; 426: clientUpdateRequired (whatever the body says);
//  - no error envelope: server(no stage, retryable = status >= 500);
//  - 413 with code "invalid_audio": audioChunkTooLarge;
//  - code "no_speech_detected": noSpeechDetected;
//  - otherwise server(envelope's stage, envelope's retryable).
void validatePipelineResponse(std::optional<long> httpStatus, std::string_view body);

}  // namespace orvane
