#pragma once
// The processing endpoints of the test service as the processor drives them:
// POST /v1/transcriptions answers a scripted transcript per chunk (chosen by the chunk count and
// index in the request's Idempotency-Key), POST /v1/clean and POST /v1/transform answer from
// scripted functions. The bearer token is checked against the one the test accepts (401
// otherwise). Answers can be delayed, held until the test releases them, or replaced by an
// error for one chunk. Every upload is recorded with its key, and the largest number of
// uploads in flight at once is kept.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/service/TestService.h"

namespace orvane::testing {

struct ProcessorUpload {
    std::string idempotencyKey;
    size_t bodyBytes = 0;
};

struct ProcessorCleanAnswer {
    std::string cleaned;
    std::string fallback = "none";
};

class ProcessorService {
public:
    // Registers the three endpoints on `service`, which must outlive this object.
    explicit ProcessorService(TestService& service);
    ~ProcessorService();
    ProcessorService(const ProcessorService&) = delete;
    ProcessorService& operator=(const ProcessorService&) = delete;

    // --- script ---
    // The bearer token the endpoints accept.
    void acceptToken(std::string token);
    // The transcript of chunk `index` of `count`; default "chunk <index> of <count>".
    void setTranscripts(std::function<std::string(int64_t count, int64_t index)> transcript);
    // The clean answer for a text; default: the text unchanged with fallback none.
    void setCleaner(std::function<ProcessorCleanAnswer(const std::string& raw)> cleaner);
    // The reduced text for a text; default: its first half of words.
    void setReducer(std::function<std::string(const std::string& text)> reducer);
    // Every transcription answer waits this long first.
    void setTranscriptionLatency(std::chrono::milliseconds latency);
    // Chunk `index` (of any count) is answered with `response` the next `times` times.
    void failChunk(int64_t index, ServiceResponse response, int times = 1);
    // While held, transcription and clean answers wait until released (or the service stops).
    void hold();
    // Holds only the transcription answers of chunk `index` (of any count).
    void holdChunk(int64_t index);
    // Ends every hold.
    void release();

    // --- record ---
    std::vector<ProcessorUpload> uploads() const;
    std::vector<std::string> cleanedTexts() const;
    std::vector<std::string> reducedTexts() const;
    int maxUploadsInFlight() const;
    int maxCleansInFlight() const;
    // Waits (real time, up to `limit`) until `count` requests of either kind are held.
    bool waitForHeld(int count, std::chrono::milliseconds limit = std::chrono::seconds{20}) const;

    // The snapshot every answer carries.
    static OrderedJson snapshotJson(const std::string& model);

private:
    ServiceResponse transcribe(const ServiceRequest& request);
    ServiceResponse clean(const ServiceRequest& request);
    ServiceResponse transform(const ServiceRequest& request);
    std::optional<ServiceResponse> checkToken(const ServiceRequest& request) const;
    void waitWhileHeld(std::optional<int64_t> chunk);

    TestService& service_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string token_ = "inference-token";
    std::function<std::string(int64_t, int64_t)> transcript_;
    std::function<ProcessorCleanAnswer(const std::string&)> cleaner_;
    std::function<std::string(const std::string&)> reducer_;
    std::chrono::milliseconds latency_{0};
    std::map<int64_t, std::vector<ServiceResponse>> chunkFailures_;
    bool held_ = false;
    std::set<int64_t> heldChunks_;
    bool stopping_ = false;
    int heldCount_ = 0;
    int uploadsInFlight_ = 0, maxUploadsInFlight_ = 0;
    int cleansInFlight_ = 0, maxCleansInFlight_ = 0;
    std::vector<ProcessorUpload> uploads_;
    std::vector<std::string> cleanedTexts_;
    std::vector<std::string> reducedTexts_;
};

}  // namespace orvane::testing
