#include "support/service/ProcessingTestService.h"

#include <openssl/sha.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace orvane::testing {

namespace {

OrderedJson modelSnapshot(const char* model) {
    OrderedJson snapshot;
    snapshot["provider"] = "test-provider";
    snapshot["model"] = model;
    snapshot["policyVersion"] = "server-policy-1";
    snapshot["promptVersion"] = nullptr;
    return snapshot;
}

OrderedJson timing() {
    OrderedJson t;
    t["providerMs"] = 25;
    t["totalMs"] = 40;
    return t;
}

std::string digest(const std::string& bytes) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// An M4A file begins with its "ftyp" box.
bool looksLikeMp4(const std::string& body) { return body.size() >= 8 && body.compare(4, 4, "ftyp") == 0; }

}  // namespace

struct ProcessingTestService::State {
    TestService* service;
    TokenCheck acceptsToken;

    std::mutex mutex;
    std::condition_variable changed;
    OrderedJson policy;
    size_t maximumAudioBytes = 8'500'000;
    bool holding = false;
    bool stopped = false;
    int held = 0;
    std::map<std::string, std::string> digestByKey;   // Idempotency-Key -> body digest
    std::map<std::string, std::string> keyByDigest;   // body digest -> Idempotency-Key
    std::map<std::string, ServiceResponse> answerByKey;

    // The refusal of a request without a live inference token, or nothing.
    std::optional<ServiceResponse> refuseToken(const ServiceRequest& request) {
        auto token = request.bearerToken();
        if (token && acceptsToken(*token)) return std::nullopt;
        service->recordViolation(request.method + " " + request.path + ": no live inference token");
        return ServiceResponse::error(401, "unauthorized", "The inference session is not valid");
    }

    ServiceResponse refuse(const ServiceRequest& request, int status, const std::string& code, const std::string& why) {
        service->recordViolation(request.method + " " + request.path + ": " + why);
        return ServiceResponse::error(status, code, why);
    }

    ServiceResponse transcribe(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        auto key = request.header("Idempotency-Key");
        if (!key || key->empty()) return refuse(request, 400, "invalid_request", "Idempotency-Key is required");
        const std::string bodyDigest = digest(request.body);
        {
            std::unique_lock lock(mutex);
            if (auto known = digestByKey.find(*key); known != digestByKey.end() && known->second != bodyDigest) {
                lock.unlock();
                return refuse(request, 422, "idempotency_conflict", "Idempotency-Key reused for other audio");
            }
            if (auto known = keyByDigest.find(bodyDigest); known != keyByDigest.end() && known->second != *key) {
                lock.unlock();
                return refuse(request, 422, "idempotency_conflict", "a retried upload changed its Idempotency-Key");
            }
            digestByKey[*key] = bodyDigest;
            keyByDigest[bodyDigest] = *key;
            if (holding) {
                ++held;
                changed.notify_all();
                changed.wait(lock, [&] { return !holding || stopped; });
                --held;
            }
            if (auto answer = answerByKey.find(*key); answer != answerByKey.end()) return answer->second;
        }
        if (request.body.empty())
            return ServiceResponse::error(422, "no_speech_detected", "No speech in the audio", false, "transcription");
        if (request.body.size() > maximumAudioBytes)
            return ServiceResponse::error(413, "invalid_audio", "The audio chunk is too large", false, "transcription");
        if (!looksLikeMp4(request.body))
            return ServiceResponse::error(400, "invalid_audio", "The audio is not an MP4 file", false, "transcription");
        OrderedJson record;
        record["raw"] = transcriptFor(request.body.size());
        record["durationSeconds"] = 4.5;
        record["language"] = "en";
        record["modelSnapshot"] = modelSnapshot("test-stt");
        record["timing"] = timing();
        ServiceResponse answer = ServiceResponse::success(std::move(record));
        std::lock_guard lock(mutex);
        answerByKey[*key] = answer;
        return answer;
    }

    ServiceResponse clean(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        Json body = request.json();
        if (!body.is_object() || body.size() != 1 || !body.contains("raw") || !body["raw"].is_string())
            return refuse(request, 400, "invalid_request", "the body must be {\"raw\": string}");
        OrderedJson record;
        record["cleaned"] = cleanedFor(body["raw"].get<std::string>());
        record["modelSnapshot"] = modelSnapshot("test-llm");
        record["fallback"] = "none";
        record["timing"] = timing();
        return ServiceResponse::success(std::move(record));
    }

    ServiceResponse transform(const ServiceRequest& request) {
        if (auto refusal = refuseToken(request)) return *refusal;
        Json body = request.json();
        if (!body.is_object() || body.size() != 2 || !body.contains("mode") || !body["mode"].is_string() ||
            !body.contains("text") || !body["text"].is_string())
            return refuse(request, 400, "invalid_request", "the body must be {\"mode\": string, \"text\": string}");
        const std::string mode = body["mode"].get<std::string>();
        if (mode != "moreLiteral" && mode != "reduce")
            return refuse(request, 400, "invalid_request", "unknown transform mode " + mode);
        OrderedJson record;
        record["mode"] = mode;
        record["text"] = transformedFor(mode, body["text"].get<std::string>());
        record["modelSnapshot"] = modelSnapshot("test-llm");
        record["timing"] = timing();
        return ServiceResponse::success(std::move(record));
    }

    ServiceResponse routingPolicy(const ServiceRequest& request) {
        if (request.header("Authorization"))
            service->recordViolation("GET " + request.path + ": the routing policy takes no token");
        OrderedJson body;
        body["apiVersion"] = "v1";
        std::lock_guard lock(mutex);
        body["policy"] = policy;
        return ServiceResponse::json(body);
    }
};

ProcessingTestService::ProcessingTestService(TestService& service, TokenCheck acceptsInferenceToken)
    : state_(std::make_shared<State>()) {
    state_->service = &service;
    state_->acceptsToken = std::move(acceptsInferenceToken);
    state_->policy["version"] = "server-policy-1";
    state_->policy["eligibleLanguageCodes"] = {"en", "pt", "de"};
    state_->policy["maximumLocalCleanupTokens"] = 4000;

    std::weak_ptr<State> weak = state_;
    auto bind = [weak](ServiceResponse (State::*handler)(const ServiceRequest&)) {
        return [weak, handler](const ServiceRequest& request) {
            auto state = weak.lock();
            if (!state) return ServiceResponse::error(503, "unavailable", "The processing endpoints are gone", true);
            return ((*state).*handler)(request);
        };
    };
    service.route("GET", kRoutingPolicyPath, bind(&State::routingPolicy), RouteChecks{true, std::nullopt});
    service.route("POST", kTranscriptionsPath, bind(&State::transcribe), RouteChecks{true, std::string("audio/mp4")});
    service.route("POST", kCleanPath, bind(&State::clean));
    service.route("POST", kTransformPath, bind(&State::transform));
}

ProcessingTestService::~ProcessingTestService() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->changed.notify_all();
}

void ProcessingTestService::setRoutingPolicy(OrderedJson policy) {
    std::lock_guard lock(state_->mutex);
    state_->policy = std::move(policy);
}

void ProcessingTestService::setMaximumAudioBytes(size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->maximumAudioBytes = bytes;
}

void ProcessingTestService::holdUploads() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
}

void ProcessingTestService::releaseUploads() {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
    state_->changed.notify_all();
}

bool ProcessingTestService::waitForHeldUploads(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
}

std::string ProcessingTestService::transcriptFor(size_t bytes) {
    return "Transcript of " + std::to_string(bytes) + " bytes";
}

std::string ProcessingTestService::cleanedFor(const std::string& raw) { return "Cleaned: " + raw; }

std::string ProcessingTestService::transformedFor(const std::string& mode, const std::string& text) {
    return (mode == "reduce" ? "Reduced: " : "Literal: ") + text;
}

}  // namespace orvane::testing
