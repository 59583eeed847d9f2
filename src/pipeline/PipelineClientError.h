#pragma once
// The error model of every call to the processing and history service. Transport failures
// (offline, time-out, cancellation) are never turned into this error; they reach the caller
// as the HTTP layer's own error.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

class PipelineClientError : public std::runtime_error {
public:
    enum class Case {
        credentialStore,
        server,
        audioChunkTooLarge,
        clientUpdateRequired,
        encryptionUnavailable,
        invalidResponse,
        missingCredential,
        noSpeechDetected,
        unauthorized,
    };

    // A keychain operation of the identity service failed with this status.
    static PipelineClientError credentialStore(int32_t status);
    // The service refused or failed the request; `stage` as the service named it ("identity"
    // for failures of the identity service).
    static PipelineClientError server(std::optional<std::string> stage, bool retryable);
    static PipelineClientError audioChunkTooLarge() { return PipelineClientError(Case::audioChunkTooLarge); }
    static PipelineClientError clientUpdateRequired() { return PipelineClientError(Case::clientUpdateRequired); }
    static PipelineClientError encryptionUnavailable() { return PipelineClientError(Case::encryptionUnavailable); }
    static PipelineClientError invalidResponse() { return PipelineClientError(Case::invalidResponse); }
    static PipelineClientError missingCredential() { return PipelineClientError(Case::missingCredential); }
    static PipelineClientError noSpeechDetected() { return PipelineClientError(Case::noSpeechDetected); }
    static PipelineClientError unauthorized() { return PipelineClientError(Case::unauthorized); }

    Case errorCase() const noexcept { return case_; }
    // Only for credentialStore.
    int32_t status() const noexcept { return status_; }
    // Only for server.
    const std::optional<std::string>& stage() const noexcept { return stage_; }
    bool retryable() const noexcept { return retryable_; }

    // Same case with equal payloads.
    friend bool operator==(const PipelineClientError& a, const PipelineClientError& b) {
        return a.case_ == b.case_ && a.status_ == b.status_ && a.stage_ == b.stage_ && a.retryable_ == b.retryable_;
    }

private:
    PipelineClientError(Case c, int32_t status = 0, std::optional<std::string> stage = std::nullopt,
                        bool retryable = false);

    Case case_;
    int32_t status_ = 0;
    std::optional<std::string> stage_;
    bool retryable_ = false;
};

// Readable form for test output and diagnostics, e.g. "server(stage: cleanup, retryable: true)".
std::string describe(const PipelineClientError& error);

}  // namespace orvane
