/*
 * Builds the service client's error values and their text. The constructor and describe() both
 * format through describeParts, so what() is the describe() text behind the prefix
 * "PipelineClientError." and a format change shows in both.
 */
#include "pipeline/PipelineClientError.h"

#include <ostream>

namespace orvane {

namespace {

std::string caseName(PipelineClientError::Case c) {
    using C = PipelineClientError::Case;
    switch (c) {
        case C::credentialStore: return "credentialStore";
        case C::server: return "server";
        case C::audioChunkTooLarge: return "audioChunkTooLarge";
        case C::clientUpdateRequired: return "clientUpdateRequired";
        case C::encryptionUnavailable: return "encryptionUnavailable";
        case C::invalidResponse: return "invalidResponse";
        case C::missingCredential: return "missingCredential";
        case C::noSpeechDetected: return "noSpeechDetected";
        case C::unauthorized: return "unauthorized";
    }
    // Reached only by a value outside the enum; with no default label, compilers can warn when a
    // new case lacks a name.
    return "unknown";
}

std::string describeParts(PipelineClientError::Case c, int32_t status, const std::optional<std::string>& stage,
                          bool retryable) {
    using C = PipelineClientError::Case;
    if (c == C::credentialStore) return "credentialStore(status: " + std::to_string(status) + ")";
    // Quotes keep a stage named "absent" distinct from no stage: server(std::nullopt, true) gives
    // server(stage: absent, retryable: true).
    if (c == C::server)
        return "server(stage: " + (stage ? "\"" + *stage + "\"" : std::string("absent")) +
               ", retryable: " + (retryable ? "true" : "false") + ")";
    return caseName(c);
}

}  // namespace

// The base class is initialised before the members, so the text is built from stage before
// std::move empties it.
PipelineClientError::PipelineClientError(Case c, int32_t status, std::optional<std::string> stage, bool retryable)
    : std::runtime_error("PipelineClientError." + describeParts(c, status, stage, retryable)),
      case_(c), status_(status), stage_(std::move(stage)), retryable_(retryable) {}

PipelineClientError PipelineClientError::credentialStore(int32_t status) {
    return PipelineClientError(Case::credentialStore, status);
}

PipelineClientError PipelineClientError::server(std::optional<std::string> stage, bool retryable) {
    // Status stays 0, the default, because operator== compares it for every case.
    return PipelineClientError(Case::server, 0, std::move(stage), retryable);
}

std::string describe(const PipelineClientError& error) {
    return describeParts(error.errorCase(), error.status(), error.stage(), error.retryable());
}

}  // namespace orvane
