#pragma once
// The processing endpoints of the test service: routing policy, transcription upload, clean
// and transform. They check what the real service relies on (the X-Orvane-* headers and
// content types through the route checks, a live inference bearer token, an Idempotency-Key
// that a retry repeats byte for byte) and answer with deterministic records, or with what the
// test scripted: transcripts per chunk, clean and transform answers, failures of one chunk,
// latency, holds. Every request is recorded, and the most requests in flight at once are kept.
// Faults of the transport are injected through TestService::injectFault on these paths.
//
// Idempotency: a key seen before with other audio is refused with 422 "idempotency_conflict"
// and recorded as a violation; the same key with the same audio gets the first answer again.
// While audio checks are on (the default), audio seen before under another key (a retry that
// changed its key) is refused the same way, and an upload must be an MP4 file; tests therefore
// give each chunk distinct bytes.
//
// The endpoints keep working, or answer 503, whichever of this object and the TestService goes
// first; holds end when either stops.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Json.h"
#include "support/service/TestService.h"

namespace orvane::testing {

class ProcessingTestService {
public:
    // Decides whether a bearer token is a live inference session.
    using TokenCheck = std::function<bool(const std::string& token)>;

    struct Upload {
        std::string idempotencyKey;
        size_t bodyBytes = 0;
    };
    struct CleanAnswer {
        std::string cleaned;
        std::string fallback = "none";
    };

    static constexpr const char* kRoutingPolicyPath = "/v1/pipeline/routing-policy";
    static constexpr const char* kTranscriptionsPath = "/v1/transcriptions";
    static constexpr const char* kCleanPath = "/v1/clean";
    static constexpr const char* kTransformPath = "/v1/transform";

    ProcessingTestService(TestService& service, TokenCheck acceptsInferenceToken);
    ~ProcessingTestService();
    ProcessingTestService(const ProcessingTestService&) = delete;
    ProcessingTestService& operator=(const ProcessingTestService&) = delete;

    // --- script ---
    // From now on only `token` is a live inference session.
    void acceptToken(std::string token);
    // The "policy" member the routing endpoint publishes (sent as it is, valid or not).
    void setRoutingPolicy(OrderedJson policy);
    // Uploads larger than this are refused with 413 "invalid_audio".
    void setMaximumAudioBytes(size_t bytes);
    // Off: any bytes are audio, and one audio may be uploaded under several keys (fixtures
    // whose exporter writes placeholder bytes, or that queue one recording as several jobs).
    void setAudioChecks(bool on);
    // From now on every upload must carry a chunk key ("<job>-overlap-45s-v1-<count>-<index>",
    // a violation otherwise) and is answered with the transcript of chunk `index` of `count`.
    void setTranscripts(std::function<std::string(int64_t count, int64_t index)> transcript);
    // The clean answer for a text; default cleanedFor(raw) with fallback none.
    void setCleaner(std::function<CleanAnswer(const std::string& raw)> cleaner);
    // The transform answer for a text; default transformedFor(mode, text).
    void setReducer(std::function<std::string(const std::string& text)> reducer);
    // Every transcription answer waits this long first.
    void setTranscriptionLatency(std::chrono::milliseconds latency);
    // Chunk `index` (of any count) is answered with `response` the next `times` times.
    void failChunk(int64_t index, ServiceResponse response, int times = 1);
    // While held, transcription and clean answers wait until released (or a stop).
    void hold();
    // Holds only the transcription answers of chunk `index` (of any count).
    void holdChunk(int64_t index);
    // While held, transform answers wait until released (or a stop).
    void holdTransforms();
    // Ends every hold.
    void release();

    // --- record ---
    std::vector<Upload> uploads() const;
    std::vector<std::string> cleanedTexts() const;
    std::vector<std::string> reducedTexts() const;
    int maxUploadsInFlight() const;
    int maxCleansInFlight() const;
    // Waits (real time, up to `limit`) until `count` requests of either kind are held.
    bool waitForHeld(int count, std::chrono::milliseconds limit = std::chrono::seconds{20}) const;

    // The default answers.
    static std::string transcriptFor(size_t bytes);
    static std::string cleanedFor(const std::string& raw);
    static std::string transformedFor(const std::string& mode, const std::string& text);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
