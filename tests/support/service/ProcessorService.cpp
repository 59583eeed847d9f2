/*
 * Answers transcription, cleaning and text-reduction requests from scripted functions, so a client
 * can be driven without real models. Each handler checks the bearer token first, then validates
 * its input, records it and builds a JSON record with a model snapshot and fixed timings. Setters,
 * getters and handlers share their fields under one mutex, and one condition variable signals both
 * that a request became held and that holds ended. A test typically calls hold() or holdChunk()
 * before the requests start, waitForHeld() to see them arrive, then release().
 */
#include "support/service/ProcessorService.h"

#include <algorithm>
#include <sstream>

namespace orvane::testing {

namespace {

// "<uuid>-overlap-45s-v1-<count>-<index>" -> (count, index).
std::optional<std::pair<int64_t, int64_t>> chunkOfKey(const std::string& key) {
    const std::string marker = "-overlap-45s-v1-";
    size_t at = key.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // For "u-overlap-45s-v1-3-1" the rest is "3-1", which the first dash splits into count 3 and
    // index 1.
    std::string rest = key.substr(at + marker.size());
    size_t dash = rest.find('-');
    if (dash == std::string::npos) return std::nullopt;
    // stoll throws when a part has no leading number or does not fit in 64 bits; both become
    // nullopt, so transcribe() answers a malformed key like a missing one.
    try {
        return std::make_pair(std::stoll(rest.substr(0, dash)), std::stoll(rest.substr(dash + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

OrderedJson timingJson(int64_t providerMs, int64_t totalMs) {
    OrderedJson timing = OrderedJson::object();
    timing["providerMs"] = providerMs;
    timing["totalMs"] = totalMs;
    return timing;
}

}  // namespace

OrderedJson ProcessorService::snapshotJson(const std::string& model) {
    OrderedJson snapshot = OrderedJson::object();
    snapshot["provider"] = "test-provider";
    snapshot["model"] = model;
    snapshot["policyVersion"] = "test-policy-v1";
    snapshot["promptVersion"] = nullptr;
    return snapshot;
}

ProcessorService::ProcessorService(TestService& service) : service_(service) {
    // The three default scripts are set before the routes are registered, because calling an empty
    // std::function throws.
    transcript_ = [](int64_t count, int64_t index) {
        return "chunk " + std::to_string(index) + " of " + std::to_string(count);
    };
    cleaner_ = [](const std::string& raw) { return ProcessorCleanAnswer{raw, "none"}; };
    reducer_ = [](const std::string& text) {
        std::istringstream words(text);
        std::vector<std::string> all;
        for (std::string word; words >> word;) all.push_back(word);
        std::string out;
        // Keeps half of the words, rounded down, but at least one: five words give two, one word
        // stays. Text without words skips the loop and is answered with "short", so the default
        // result is never empty.
        for (size_t i = 0; i < std::max<size_t>(1, all.size() / 2) && i < all.size(); ++i) {
            if (!out.empty()) out += ' ';
            out += all[i];
        }
        return out.empty() ? std::string("short") : out;
    };
    service_.route("POST", "/v1/transcriptions", [this](const ServiceRequest& r) { return transcribe(r); },
                   RouteChecks{true, std::string("audio/mp4")});
    service_.route("POST", "/v1/clean", [this](const ServiceRequest& r) { return clean(r); });
    service_.route("POST", "/v1/transform", [this](const ServiceRequest& r) { return transform(r); });
}

// Wakes the held requests; stopping_ ends their wait even though the hold flags are still set.
ProcessorService::~ProcessorService() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

void ProcessorService::acceptToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

void ProcessorService::setTranscripts(std::function<std::string(int64_t, int64_t)> transcript) {
    std::lock_guard lock(mutex_);
    transcript_ = std::move(transcript);
}

void ProcessorService::setCleaner(std::function<ProcessorCleanAnswer(const std::string&)> cleaner) {
    std::lock_guard lock(mutex_);
    cleaner_ = std::move(cleaner);
}

void ProcessorService::setReducer(std::function<std::string(const std::string&)> reducer) {
    std::lock_guard lock(mutex_);
    reducer_ = std::move(reducer);
}

void ProcessorService::setTranscriptionLatency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

// Queues copies of the response, so repeated calls for one index are used up in call order. Once
// the queue is empty, the chunk gets its transcript again.
void ProcessorService::failChunk(int64_t index, ServiceResponse response, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) chunkFailures_[index].push_back(response);
}

void ProcessorService::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ProcessorService::holdChunk(int64_t index) {
    std::lock_guard lock(mutex_);
    heldChunks_.insert(index);
}

// Clears both kinds of hold under the mutex before notifying, so woken requests see the new state
// when they test it again.
void ProcessorService::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    heldChunks_.clear();
    changed_.notify_all();
}

std::vector<ProcessorUpload> ProcessorService::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::vector<std::string> ProcessorService::cleanedTexts() const {
    std::lock_guard lock(mutex_);
    return cleanedTexts_;
}

std::vector<std::string> ProcessorService::reducedTexts() const {
    std::lock_guard lock(mutex_);
    return reducedTexts_;
}

int ProcessorService::maxUploadsInFlight() const {
    std::lock_guard lock(mutex_);
    return maxUploadsInFlight_;
}

int ProcessorService::maxCleansInFlight() const {
    std::lock_guard lock(mutex_);
    return maxCleansInFlight_;
}

// Counts the requests held at this moment, not those held earlier. Returns false if the limit
// passes before the count is reached.
bool ProcessorService::waitForHeld(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return heldCount_ >= count; });
}

// Blocks the calling handler while a hold applies to it. Without a chunk only the general hold
// counts. The mutex is given up during the wait, which lets release() and the getters run
// meanwhile.
void ProcessorService::waitWhileHeld(std::optional<int64_t> chunk) {
    std::unique_lock lock(mutex_);
    auto isHeld = [&] { return held_ || (chunk && heldChunks_.count(*chunk) > 0); };
    if (!isHeld()) return;
    ++heldCount_;
    // Tells waitForHeld() about the new count; held requests woken by the same signal test their
    // condition and sleep on.
    changed_.notify_all();
    // Never longer than a minute, so a forgotten release cannot hang a test run.
    changed_.wait_for(lock, std::chrono::seconds{60}, [&] { return !isHeld() || stopping_; });
    --heldCount_;
}

// A request without a bearer token compares unequal to the accepted one and so gets the same 401.
std::optional<ServiceResponse> ProcessorService::checkToken(const ServiceRequest& request) const {
    std::lock_guard lock(mutex_);
    if (request.bearerToken() != token_) {
        return ServiceResponse::error(401, "unauthorized", "The session is not valid");
    }
    return std::nullopt;
}

// Works in a fixed order: record the upload, wait out the latency, wait for a hold, then choose a
// failure or a transcript. Uploads that are later failed are therefore recorded too, while those
// refused for their token or key are not.
ServiceResponse ProcessorService::transcribe(const ServiceRequest& request) {
    if (auto refusal = checkToken(request)) return *refusal;
    const std::string key = request.header("Idempotency-Key").value_or("");
    const auto chunk = chunkOfKey(key);
    if (!chunk) {
        service_.recordViolation("transcription without a chunk idempotency key: " + key);
        return ServiceResponse::error(400, "invalid_request", "Missing idempotency key");
    }
    std::chrono::milliseconds latency;
    {
        std::lock_guard lock(mutex_);
        uploads_.push_back({key, request.body.size()});
        maxUploadsInFlight_ = std::max(maxUploadsInFlight_, ++uploadsInFlight_);
        // Copied under the lock so that the pause below runs without it and uploads can overlap.
        latency = latency_;
    }
    // Lowers the in-flight count on every way out, including the scripted failure. Its destructor
    // takes the mutex, so it must live outside the locked blocks: their guards are destroyed
    // first, and locking twice would deadlock.
    struct Leaving {
        ProcessorService* self;
        ~Leaving() {
            std::lock_guard lock(self->mutex_);
            --self->uploadsInFlight_;
        }
    } leaving{this};

    if (request.body.empty()) service_.recordViolation("empty audio upload " + key);
    if (latency.count() > 0) service_.pause(latency);
    waitWhileHeld(chunk->second);

    std::string text;
    {
        std::lock_guard lock(mutex_);
        auto failures = chunkFailures_.find(chunk->second);
        // A used-up queue stays in the map as an empty vector, hence the second test.
        if (failures != chunkFailures_.end() && !failures->second.empty()) {
            ServiceResponse failure = failures->second.front();
            failures->second.erase(failures->second.begin());
            return failure;
        }
        // The script runs with the mutex held, so it must not call this object's setters or
        // getters.
        text = transcript_(chunk->first, chunk->second);
    }
    OrderedJson record = OrderedJson::object();
    record["raw"] = text;
    record["durationSeconds"] = 45.0;
    record["language"] = "en";
    record["modelSnapshot"] = snapshotJson("test-transcriber");
    record["timing"] = timingJson(100, 150);
    return ServiceResponse::success(std::move(record));
}

ServiceResponse ProcessorService::clean(const ServiceRequest& request) {
    if (auto refusal = checkToken(request)) return *refusal;
    const Json body = request.json();
    if (!body.is_object() || !body.contains("raw") || !body["raw"].is_string()) {
        return ServiceResponse::error(400, "invalid_request", "Missing raw text");
    }
    const std::string raw = body["raw"].get<std::string>();
    {
        std::lock_guard lock(mutex_);
        // Recorded before the hold, so a test can read the text of a request that is still
        // waiting.
        cleanedTexts_.push_back(raw);
        maxCleansInFlight_ = std::max(maxCleansInFlight_, ++cleansInFlight_);
    }
    struct Leaving {
        ProcessorService* self;
        ~Leaving() {
            std::lock_guard lock(self->mutex_);
            --self->cleansInFlight_;
        }
    } leaving{this};
    // Cleaning has no chunk index, so holdChunk() does not affect it.
    waitWhileHeld(std::nullopt);
    ProcessorCleanAnswer answer;
    {
        std::lock_guard lock(mutex_);
        answer = cleaner_(raw);
    }
    OrderedJson record = OrderedJson::object();
    record["cleaned"] = answer.cleaned;
    record["modelSnapshot"] = snapshotJson("test-cleaner");
    record["fallback"] = answer.fallback;
    record["timing"] = timingJson(200, 300);
    return ServiceResponse::success(std::move(record));
}

// Takes no part in holds, latency or in-flight counts. The mode only has to be a string; it is
// returned unchanged and does not influence the reducer.
ServiceResponse ProcessorService::transform(const ServiceRequest& request) {
    if (auto refusal = checkToken(request)) return *refusal;
    const Json body = request.json();
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string() || !body.contains("mode") ||
        !body["mode"].is_string()) {
        return ServiceResponse::error(400, "invalid_request", "Missing text or mode");
    }
    const std::string text = body["text"].get<std::string>();
    std::string reduced;
    {
        std::lock_guard lock(mutex_);
        reducedTexts_.push_back(text);
        reduced = reducer_(text);
    }
    OrderedJson record = OrderedJson::object();
    record["mode"] = body["mode"].get<std::string>();
    record["text"] = reduced;
    record["modelSnapshot"] = snapshotJson("test-reducer");
    record["timing"] = timingJson(50, 80);
    return ServiceResponse::success(std::move(record));
}

}  // namespace orvane::testing
