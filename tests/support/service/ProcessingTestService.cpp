/*
 * Answers the routing-policy, transcription, clean and transform requests out of one State, which
 * holds both what the test scripted and what was received. An upload passes the token check, the
 * idempotency maps, the latency, the holds, the scripted failures and the stored answers, in that
 * order, before its audio is judged and a transcript made. Clean and transform take a shorter
 * path: token, body shape, hold, answer. Setters and getters use the same State under its mutex,
 * so a test thread can change the script while handlers run. A condition variable ties held
 * handlers to release(), stop() and waitForHeld().
 */
#include "support/service/ProcessingTestService.h"

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace orvane::testing {

namespace {

OrderedJson modelSnapshot(const char* model) {
    OrderedJson snapshot;
    snapshot["provider"] = "test-provider";
    snapshot["model"] = model;
    snapshot["policyVersion"] = "test-policy-v1";
    snapshot["promptVersion"] = nullptr;
    return snapshot;
}

OrderedJson timing(int64_t providerMs, int64_t totalMs) {
    OrderedJson t;
    t["providerMs"] = providerMs;
    t["totalMs"] = totalMs;
    return t;
}

// Returns the 32 raw hash bytes, not hex: good as a map key, not for printing. The length is
// passed explicitly because the hash may contain zero bytes.
std::string digest(const std::string& bytes) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// An M4A file begins with its "ftyp" box.
bool looksLikeMp4(const std::string& body) { return body.size() >= 8 && body.compare(4, 4, "ftyp") == 0; }

// "<uuid>-overlap-45s-v1-<count>-<index>" -> (count, index).
std::optional<std::pair<int64_t, int64_t>> chunkOfKey(const std::string& key) {
    const std::string marker = "-overlap-45s-v1-";
    size_t at = key.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // For "job-overlap-45s-v1-3-1" the marker is found at 3 and is 16 long, so rest is "3-1", the
    // dash is at 1 and the result is (3, 1).
    std::string rest = key.substr(at + marker.size());
    size_t dash = rest.find('-');
    if (dash == std::string::npos) return std::nullopt;
    // stoll throws when a part is empty, does not start with a number or is too large; such a key
    // then counts as naming no chunk.
    try {
        return std::make_pair(std::stoll(rest.substr(0, dash)), std::stoll(rest.substr(dash + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// One mutex guards the fields below, except service, which is set before any route is registered.
// The mutex is not recursive, so nothing that locks it (InFlight, refuseToken, stop) may be used
// while it is held.
struct ProcessingTestService::State {
    TestService* service;

    mutable std::mutex mutex;
    // Signals three events: a request became held, the holds were released, the endpoints stopped.
    // Handlers and waitForHeld() wait on it for different conditions, hence notify_all throughout.
    mutable std::condition_variable changed;
    TokenCheck acceptsToken;
    OrderedJson policy;
    size_t maximumAudioBytes = 8'500'000;
    bool audioChecks = true;
    // The transcript, cleaner and reducer callbacks run with the mutex held, so they must not call
    // a member that locks it, such as uploads() or release(). An empty one means the default
    // answer.
    std::function<std::string(int64_t, int64_t)> transcript;
    std::function<CleanAnswer(const std::string&)> cleaner;
    std::function<std::string(const std::string&)> reducer;
    std::chrono::milliseconds latency{0};
    // Queued answers by chunk index, taken from the front; an emptied queue stays in the map and
    // means no failure.
    std::map<int64_t, std::vector<ServiceResponse>> chunkFailures;

    bool holding = false;
    bool holdingTransforms = false;
    std::set<int64_t> heldChunks;
    bool stopped = false;
    // Requests waiting in waitWhile right now, of all endpoints together.
    int held = 0;
    std::map<std::string, std::string> digestByKey;   // Idempotency-Key -> body digest
    std::map<std::string, std::string> keyByDigest;   // body digest -> Idempotency-Key
    // Successful transcriptions only. A refused or failed upload leaves nothing here, so its retry
    // is judged afresh.
    std::map<std::string, ServiceResponse> answerByKey;

    int uploadsInFlight = 0, maxUploadsInFlight = 0;
    int cleansInFlight = 0, maxCleansInFlight = 0;
    std::vector<Upload> uploads;
    std::vector<std::string> cleanedTexts;
    std::vector<std::string> reducedTexts;

    // Counts a request in flight for as long as it lives.
    struct InFlight {
        State& state;
        int& count;
        InFlight(State& s, int& current, int& most) : state(s), count(current) {
            std::lock_guard lock(state.mutex);
            // The peak is raised in the same locked step as the count: with one request in flight
            // and a peak of 1, a second makes both 2, and the peak stays 2 when either ends.
            most = std::max(most, ++count);
        }
        // Takes the mutex, so an InFlight must be destroyed after any lock its scope holds has
        // been released.
        ~InFlight() {
            std::lock_guard lock(state.mutex);
            --count;
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
    };

    // The refusal of a request without a live inference token, or nothing.
    std::optional<ServiceResponse> refuseToken(const ServiceRequest& request) {
        auto token = request.bearerToken();
        TokenCheck check;
        {
            // The check is copied under the lock and called outside it, so it may take locks of
            // its own. An empty check refuses every token.
            std::lock_guard lock(mutex);
            check = acceptsToken;
        }
        if (token && check && check(*token)) return std::nullopt;
        service->recordViolation(request.method + " " + request.path + ": no live inference token");
        return ServiceResponse::error(401, "unauthorized", "The inference session is not valid");
    }

    // For requests that break the protocol: the reason goes into the service's violations as well
    // as the answer. Answers about the audio itself call ServiceResponse::error directly and
    // record no violation.
    ServiceResponse refuse(const ServiceRequest& request, int status, const std::string& code, const std::string& why) {
        service->recordViolation(request.method + " " + request.path + ": " + why);
        return ServiceResponse::error(status, code, why);
    }

    // Waits while a hold covers the request; ends early when either side stops.
    void waitWhileHeld(std::unique_lock<std::mutex>& lock, std::optional<int64_t> chunk) {
        // Without a chunk number only hold() applies; holdChunk() matches on the index alone,
        // whatever the count in the key.
        waitWhile(lock, [&] { return holding || (chunk && heldChunks.count(*chunk) > 0); });
    }
    template <typename Held>
    void waitWhile(std::unique_lock<std::mutex>& lock, Held isHeld) {
        // Once stopped is set, no later request waits either, as nothing resets it.
        if (!isHeld() || stopped) return;
        ++held;
        // Wakes waitForHeld(), which watches the count just raised. The wait below gives up the
        // mutex while it sleeps, so release() and other requests can get in.
        changed.notify_all();
        // Never longer than a minute, so a forgotten release cannot hang a test run.
        changed.wait_for(lock, std::chrono::minutes{1}, [&] { return !isHeld() || stopped; });
        --held;
    }

    ServiceResponse transcribe(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        auto key = request.header("Idempotency-Key");
        if (!key || key->empty()) return refuse(request, 400, "invalid_request", "Idempotency-Key is required");
        const auto chunk = chunkOfKey(*key);
        const std::string bodyDigest = digest(request.body);
        std::chrono::milliseconds wait;
        {
            std::unique_lock lock(mutex);
            // With scripted transcripts the key must give count and index, as they are the
            // callback's arguments. Each refusal here unlocks first, so the service is not called
            // with this mutex held.
            if (transcript && !chunk) {
                lock.unlock();
                return refuse(request, 400, "invalid_request", "the Idempotency-Key names no chunk: " + *key);
            }
            if (auto known = digestByKey.find(*key); known != digestByKey.end() && known->second != bodyDigest) {
                lock.unlock();
                return refuse(request, 422, "idempotency_conflict", "Idempotency-Key reused for other audio");
            }
            if (auto known = keyByDigest.find(bodyDigest);
                audioChecks && known != keyByDigest.end() && known->second != *key) {
                lock.unlock();
                return refuse(request, 422, "idempotency_conflict", "a retried upload changed its Idempotency-Key");
            }
            // Registered before the latency and the holds, so a retry that arrives while the first
            // attempt is still waiting is already compared with it. Uploads refused above are not
            // recorded; those turned down later for their audio are.
            digestByKey[*key] = bodyDigest;
            // emplace keeps the first key seen for this audio, which matters when audio checks are
            // off and several keys may share it.
            keyByDigest.emplace(bodyDigest, *key);
            uploads.push_back({*key, request.body.size()});
            wait = latency;
        }
        // Built only after the block above has released the mutex, which the constructor takes.
        // Latency and hold time count as in flight, so overlapping uploads show in the peak.
        InFlight inFlight(*this, uploadsInFlight, maxUploadsInFlight);
        if (wait.count() > 0 && !service->pause(wait))
            return ServiceResponse::error(503, "stopping", "The service is stopping", true);

        std::string text;
        {
            std::unique_lock lock(mutex);
            waitWhileHeld(lock, chunk ? std::optional(chunk->second) : std::nullopt);
            if (chunk) {
                // Looked up after the hold and before the stored answers, so a failure scripted
                // while the upload was held still applies, and it wins even over a key already
                // answered.
                auto failures = chunkFailures.find(chunk->second);
                if (failures != chunkFailures.end() && !failures->second.empty()) {
                    ServiceResponse failure = failures->second.front();
                    failures->second.erase(failures->second.begin());
                    return failure;
                }
            }
            if (auto answer = answerByKey.find(*key); answer != answerByKey.end()) return answer->second;
            // The order decides the error: an empty body is 422, not a failed MP4 check, and an
            // oversized one is 413 whatever its format. The limit itself is allowed: by default
            // 8,500,000 bytes pass and 8,500,001 do not.
            if (request.body.empty())
                return ServiceResponse::error(422, "no_speech_detected", "No speech in the audio", false, "transcription");
            if (request.body.size() > maximumAudioBytes)
                return ServiceResponse::error(413, "invalid_audio", "The audio chunk is too large", false, "transcription");
            if (audioChecks && !looksLikeMp4(request.body))
                return ServiceResponse::error(400, "invalid_audio", "The audio is not an MP4 file", false, "transcription");
            text = transcript ? transcript(chunk->first, chunk->second) : transcriptFor(request.body.size());
        }
        OrderedJson record;
        record["raw"] = text;
        record["durationSeconds"] = 45.0;
        record["language"] = "en";
        record["modelSnapshot"] = modelSnapshot("test-transcriber");
        record["timing"] = timing(100, 150);
        ServiceResponse answer = ServiceResponse::success(std::move(record));
        // Declared after inFlight, so it is released first; inFlight's destructor needs the same
        // mutex.
        std::lock_guard lock(mutex);
        answerByKey.emplace(*key, answer);
        return answer;
    }

    ServiceResponse clean(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        Json body = request.json();
        // The size check makes the match exact: an extra member beside "raw" is refused too.
        if (!body.is_object() || body.size() != 1 || !body.contains("raw") || !body["raw"].is_string())
            return refuse(request, 400, "invalid_request", "the body must be {\"raw\": string}");
        const std::string raw = body["raw"].get<std::string>();
        {
            std::lock_guard lock(mutex);
            // Recorded before the hold, so a test can read the text while its answer is still
            // held.
            cleanedTexts.push_back(raw);
        }
        InFlight inFlight(*this, cleansInFlight, maxCleansInFlight);
        CleanAnswer answer;
        {
            std::unique_lock lock(mutex);
            waitWhileHeld(lock, std::nullopt);
            answer = cleaner ? cleaner(raw) : CleanAnswer{cleanedFor(raw), "none"};
        }
        OrderedJson record;
        record["cleaned"] = answer.cleaned;
        record["modelSnapshot"] = modelSnapshot("test-cleaner");
        record["fallback"] = answer.fallback;
        record["timing"] = timing(200, 300);
        return ServiceResponse::success(std::move(record));
    }

    ServiceResponse transform(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        Json body = request.json();
        if (!body.is_object() || body.size() != 2 || !body.contains("mode") || !body["mode"].is_string() ||
            !body.contains("text") || !body["text"].is_string())
            return refuse(request, 400, "invalid_request", "the body must be {\"mode\": string, \"text\": string}");
        const std::string mode = body["mode"].get<std::string>();
        // Checked before the text is recorded, so reducedTexts holds only texts sent with one of
        // these two modes.
        if (mode != "moreLiteral" && mode != "reduce")
            return refuse(request, 400, "invalid_request", "unknown transform mode " + mode);
        const std::string text = body["text"].get<std::string>();
        std::string transformed;
        {
            std::unique_lock lock(mutex);
            reducedTexts.push_back(text);
            // Only holdTransforms() applies here; hold() does not stop a transform.
            waitWhile(lock, [&] { return holdingTransforms; });
            // The reducer gets the text without the mode, so a scripted one answers both modes.
            transformed = reducer ? reducer(text) : transformedFor(mode, text);
        }
        OrderedJson record;
        record["mode"] = mode;
        record["text"] = transformed;
        record["modelSnapshot"] = modelSnapshot("test-reducer");
        record["timing"] = timing(50, 80);
        return ServiceResponse::success(std::move(record));
    }

    ServiceResponse routingPolicy(const ServiceRequest& request) {
        // A token is noted as a violation, but the policy is still answered.
        if (request.header("Authorization"))
            service->recordViolation("GET " + request.path + ": the routing policy takes no token");
        OrderedJson body;
        body["apiVersion"] = "v1";
        std::lock_guard lock(mutex);
        body["policy"] = policy;
        return ServiceResponse::json(body);
    }

    void stop() {
        // Set under the mutex so that a handler between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex);
        stopped = true;
        changed.notify_all();
    }
};

// The state is filled in before the first route is registered, so no handler can meet it half set.
ProcessingTestService::ProcessingTestService(TestService& service, TokenCheck acceptsInferenceToken)
    : state_(std::make_shared<State>()) {
    state_->service = &service;
    state_->acceptsToken = std::move(acceptsInferenceToken);
    state_->policy["version"] = "server-policy-1";
    state_->policy["eligibleLanguageCodes"] = {"en", "pt", "de"};
    state_->policy["maximumLocalCleanupTokens"] = 4000;

    // Handlers reach the state only while this object lives; one in flight keeps it alive.
    std::weak_ptr<State> weak = state_;
    auto bind = [weak](ServiceResponse (State::*handler)(const ServiceRequest&)) {
        return [weak, handler](const ServiceRequest& request) {
            // The locked pointer keeps State alive until the handler returns, even if this object
            // is destroyed meanwhile.
            auto state = weak.lock();
            if (!state) return ServiceResponse::error(503, "unavailable", "The processing endpoints are gone", true);
            return ((*state).*handler)(request);
        };
    };
    service.route("GET", kRoutingPolicyPath, bind(&State::routingPolicy), RouteChecks{true, std::nullopt});
    service.route("POST", kTranscriptionsPath, bind(&State::transcribe), RouteChecks{true, std::string("audio/mp4")});
    service.route("POST", kCleanPath, bind(&State::clean));
    service.route("POST", kTransformPath, bind(&State::transform));
    // A held request must not keep the service from stopping.
    service.onStop([weak] {
        if (auto state = weak.lock()) state->stop();
    });
}

// Wakes held handlers but does not wait for them; they finish on their own reference to State.
ProcessingTestService::~ProcessingTestService() { state_->stop(); }

// Replaces the check given to the constructor. A request that has already copied the old check is
// still judged by it.
void ProcessingTestService::acceptToken(std::string token) {
    std::lock_guard lock(state_->mutex);
    state_->acceptsToken = [token = std::move(token)](const std::string& offered) { return offered == token; };
}

void ProcessingTestService::setRoutingPolicy(OrderedJson policy) {
    std::lock_guard lock(state_->mutex);
    state_->policy = std::move(policy);
}

void ProcessingTestService::setMaximumAudioBytes(size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->maximumAudioBytes = bytes;
}

void ProcessingTestService::setAudioChecks(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->audioChecks = on;
}

void ProcessingTestService::setTranscripts(std::function<std::string(int64_t, int64_t)> transcript) {
    std::lock_guard lock(state_->mutex);
    state_->transcript = std::move(transcript);
}

void ProcessingTestService::setCleaner(std::function<CleanAnswer(const std::string&)> cleaner) {
    std::lock_guard lock(state_->mutex);
    state_->cleaner = std::move(cleaner);
}

void ProcessingTestService::setReducer(std::function<std::string(const std::string&)> reducer) {
    std::lock_guard lock(state_->mutex);
    state_->reducer = std::move(reducer);
}

void ProcessingTestService::setTranscriptionLatency(std::chrono::milliseconds latency) {
    std::lock_guard lock(state_->mutex);
    state_->latency = latency;
}

// Repeated calls add to the queue. With times = 2, the next two uploads of the chunk get the
// response and the third is handled normally; zero or less queues nothing.
void ProcessingTestService::failChunk(int64_t index, ServiceResponse response, int times) {
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < times; ++i) state_->chunkFailures[index].push_back(response);
}

// No notify is needed, since a new hold cannot end a wait. It also catches uploads still in their
// latency, but not those already past the wait.
void ProcessingTestService::hold() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
}

void ProcessingTestService::holdChunk(int64_t index) {
    std::lock_guard lock(state_->mutex);
    state_->heldChunks.insert(index);
}

void ProcessingTestService::holdTransforms() {
    std::lock_guard lock(state_->mutex);
    state_->holdingTransforms = true;
}

// Leaves latency and queued failures in place. Waiters test the flags again on waking, so a hold()
// set straight after this can catch them once more.
void ProcessingTestService::release() {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
    state_->holdingTransforms = false;
    state_->heldChunks.clear();
    state_->changed.notify_all();
}

std::vector<ProcessingTestService::Upload> ProcessingTestService::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

std::vector<std::string> ProcessingTestService::cleanedTexts() const {
    std::lock_guard lock(state_->mutex);
    return state_->cleanedTexts;
}

std::vector<std::string> ProcessingTestService::reducedTexts() const {
    std::lock_guard lock(state_->mutex);
    return state_->reducedTexts;
}

// The peak over the object's whole life; nothing resets it.
int ProcessingTestService::maxUploadsInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxUploadsInFlight;
}

int ProcessingTestService::maxCleansInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxCleansInFlight;
}

// True as soon as at least count requests are held, at once if they already are, and false when
// the limit runs out. Held transforms count as well.
bool ProcessingTestService::waitForHeld(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
}

std::string ProcessingTestService::transcriptFor(size_t bytes) {
    return "Transcript of " + std::to_string(bytes) + " bytes";
}

std::string ProcessingTestService::cleanedFor(const std::string& raw) { return "Cleaned: " + raw; }

// Any mode other than "reduce" gets the literal prefix; transform() lets only "moreLiteral"
// through besides it.
std::string ProcessingTestService::transformedFor(const std::string& mode, const std::string& text) {
    return (mode == "reduce" ? "Reduced: " : "Literal: ") + text;
}

}  // namespace orvane::testing
