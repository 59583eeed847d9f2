#pragma once
// The processing endpoints of the test service: routing policy, transcription upload, clean
// and transform. They check what the real service relies on (the X-Orvane-* headers and
// content types through the route checks, a live inference bearer token, an Idempotency-Key
// that a retry repeats byte for byte) and answer with deterministic records. Faults are
// injected through TestService::injectFault on these paths.
//
// Idempotency: a key seen before with other audio, or audio seen before under another key (a
// retry that changed its key), is refused with 422 "idempotency_conflict" and recorded as a
// violation; the same key with the same audio gets the first answer again. Tests therefore
// give each chunk distinct bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/Json.h"
#include "support/service/TestService.h"

namespace orvane::testing {

class ProcessingTestService {
public:
    // Decides whether a bearer token is a live inference session.
    using TokenCheck = std::function<bool(const std::string& token)>;

    static constexpr const char* kRoutingPolicyPath = "/v1/pipeline/routing-policy";
    static constexpr const char* kTranscriptionsPath = "/v1/transcriptions";
    static constexpr const char* kCleanPath = "/v1/clean";
    static constexpr const char* kTransformPath = "/v1/transform";

    ProcessingTestService(TestService& service, TokenCheck acceptsInferenceToken);
    ~ProcessingTestService();
    ProcessingTestService(const ProcessingTestService&) = delete;
    ProcessingTestService& operator=(const ProcessingTestService&) = delete;

    // The "policy" member the routing endpoint publishes (sent as it is, valid or not).
    void setRoutingPolicy(OrderedJson policy);
    // Uploads larger than this are refused with 413 "invalid_audio".
    void setMaximumAudioBytes(size_t bytes);

    // Holds every transcription upload (after its body arrived) until released or the
    // service stops, so a test can act while uploads are in flight.
    void holdUploads();
    void releaseUploads();
    // Waits until `count` uploads are being held; false when they did not arrive in `limit`.
    bool waitForHeldUploads(int count, std::chrono::milliseconds limit);

    // The transcript the service answers for an upload of `bytes` bytes.
    static std::string transcriptFor(size_t bytes);
    // What the service answers to clean and transform.
    static std::string cleanedFor(const std::string& raw);
    static std::string transformedFor(const std::string& mode, const std::string& text);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
