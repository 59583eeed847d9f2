/*
 * Drives validatePipelineResponse through a table of status and body pairs and checks which
 * PipelineClientError, if any, comes out. The check helper turns a thrown error into an optional
 * value, so passing and failing answers share one loop. Where several rules could apply to an
 * answer, the expected value shows which one wins. A second test pins the equality of the error
 * type, on which those comparisons rest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pipeline/PipelineClientError.h"
#include "pipeline/PipelineResponseCheck.h"

using namespace orvane;

namespace {

// Code and stage are pasted in without escaping, so they must not contain quotes or backslashes. A
// null stage leaves the member out: envelope("busy", true) gives
// {"error":{"code":"busy","retryable":true}}.
std::string envelope(const std::string& code, bool retryable, const char* stage = nullptr) {
    std::string detail = R"("code":")" + code + R"(","retryable":)" + (retryable ? "true" : "false");
    if (stage) detail += R"(,"stage":")" + std::string(stage) + "\"";
    return R"({"error":{)" + detail + "}}";
}

// nullopt when the answer passes.
std::optional<PipelineClientError> check(std::optional<long> status, const std::string& body) {
    // Just PipelineClientError is turned into a value; an exception of another type escapes and
    // fails the calling test.
    try {
        validatePipelineResponse(status, body);
        return std::nullopt;
    } catch (const PipelineClientError& error) {
        return error;
    }
}

}  // namespace

TEST(ResponseCheck, DecidesEveryAnswerInTheRuleOrder) {
    using E = PipelineClientError;
    struct Case {
        const char* why;
        std::optional<long> status;
        std::string body;
        std::optional<E> expected;
    };
    // A missing status fails first, and 204 passes even with a broken body. 200 and 201 need an
    // apiVersion of exactly "v1". 401 and 426 are decided by the status alone, then
    // no_speech_detected wins over 413, 422 and 500, and invalid_audio has its own result just
    // with 413. What remains is a server error: a complete envelope supplies stage and retryable,
    // otherwise the status decides, so 500 and 503 are retryable while 499, 404 and 302 are not.
    const Case cases[] = {
        {"not an HTTP response", std::nullopt, R"({"apiVersion":"v1"})", E::invalidResponse()},
        {"204 with an empty body", 204, "", std::nullopt},
        {"204 ignores a broken body", 204, "not json", std::nullopt},
        {"200 with an empty body", 200, "", E::invalidResponse()},
        {"200 with v1", 200, R"({"apiVersion":"v1","raw":"x"})", std::nullopt},
        {"201 with v1", 201, R"({"apiVersion":"v1"})", std::nullopt},
        {"200 with v2 and a good record", 200, R"({"apiVersion":"v2","raw":"x"})", E::invalidResponse()},
        {"200 without apiVersion", 200, R"({"raw":"x"})", E::invalidResponse()},
        {"200 with apiVersion null", 200, R"({"apiVersion":null})", E::invalidResponse()},
        {"200 with apiVersion a number", 200, R"({"apiVersion":1})", E::invalidResponse()},
        {"200 with V1", 200, R"({"apiVersion":"V1"})", E::invalidResponse()},
        {"200 with v1 and a trailing space", 200, R"({"apiVersion":"v1 "})", E::invalidResponse()},
        {"200 with a JSON array", 200, R"([{"apiVersion":"v1"}])", E::invalidResponse()},
        {"200 with text", 200, "ok", E::invalidResponse()},
        {"401 with no body", 401, "", E::unauthorized()},
        {"401 beats no_speech_detected", 401, envelope("no_speech_detected", false), E::unauthorized()},
        {"426 with an envelope", 426, envelope("invalid_audio", true, "upload"), E::clientUpdateRequired()},
        {"426 with garbage", 426, "<html>", E::clientUpdateRequired()},
        {"503 not JSON", 503, "<html>Service Unavailable</html>", E::server(std::nullopt, true)},
        {"500 empty", 500, "", E::server(std::nullopt, true)},
        {"499 empty", 499, "", E::server(std::nullopt, false)},
        {"404 not JSON", 404, "Not Found", E::server(std::nullopt, false)},
        {"302 not followed", 302, "", E::server(std::nullopt, false)},
        {"500 envelope says not retryable", 500, envelope("model_failed", false, "cleanup"), E::server("cleanup", false)},
        {"400 envelope says retryable", 400, envelope("busy", true), E::server(std::nullopt, true)},
        {"503 envelope without stage", 503, envelope("busy", false), E::server(std::nullopt, false)},
        {"envelope missing retryable counts as none", 503, R"({"error":{"code":"busy","stage":"cleanup"}})",
         E::server(std::nullopt, true)},
        {"413 invalid_audio", 413, envelope("invalid_audio", false, "transcription"), E::audioChunkTooLarge()},
        {"400 invalid_audio", 400, envelope("invalid_audio", false, "transcription"), E::server("transcription", false)},
        {"413 another code", 413, envelope("too_large", true), E::server(std::nullopt, true)},
        {"413 without envelope", 413, "Payload Too Large", E::server(std::nullopt, false)},
        {"413 code in another case", 413, envelope("INVALID_AUDIO", false), E::server(std::nullopt, false)},
        {"422 no_speech_detected", 422, envelope("no_speech_detected", false, "transcription"), E::noSpeechDetected()},
        {"500 no_speech_detected", 500, envelope("no_speech_detected", true), E::noSpeechDetected()},
        {"413 no_speech_detected", 413, envelope("no_speech_detected", false), E::noSpeechDetected()},
        {"no_speech_detected with a suffix", 422, envelope("no_speech_detected_v2", false), E::server(std::nullopt, false)},
    };
    for (const auto& c : cases) {
        auto actual = check(c.status, c.body);
        if (c.expected) {
            // ASSERT is needed because the next line dereferences actual. It also ends the test,
            // so later rows do not run after such a failure.
            ASSERT_TRUE(actual) << c.why;
            EXPECT_EQ(*actual, *c.expected) << c.why << ": got " << describe(*actual);
        } else {
            // The message is evaluated only when the expectation fails, which is when actual holds
            // an error, so dereferencing it here cannot hit an empty optional.
            EXPECT_FALSE(actual) << c.why << ": got " << describe(*actual);
        }
    }
}

TEST(PipelineClientErrorModel, ComparesCaseAndPayload) {
    using E = PipelineClientError;
    EXPECT_EQ(E::credentialStore(-25300), E::credentialStore(-25300));
    EXPECT_NE(E::credentialStore(-25300), E::credentialStore(-25299));
    EXPECT_EQ(E::server(std::nullopt, true), E::server(std::nullopt, true));
    // An absent stage and an empty one are different payloads, which matters for callers that test
    // whether a stage was given.
    EXPECT_NE(E::server(std::nullopt, true), E::server("", true));
    EXPECT_NE(E::server("cleanup", true), E::server("cleanup", false));
    EXPECT_NE(E::unauthorized(), E::missingCredential());
    EXPECT_NE(E::invalidResponse(), E::server(std::nullopt, false));
}
