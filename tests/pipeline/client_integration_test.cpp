// The service client against the loopback HTTPS test service: every processing request over
// real TLS, the service's checks, injected faults, and a cancel-all while uploads are in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/AtomicFile.h"
#include "support/common/CaughtError.h"
#include "pipeline/PipelineClient.h"
#include "support/pipeline/FakePipelineIdentity.h"
#include "support/common/TemporaryDirectory.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// This is the single token the service's check accepts. The fixture puts it into the fake
// identity, so requests authenticate until a test sets another `inferenceToken`.
const std::string kLiveToken = "live-inference-session";

// A small file that begins like an M4A file; `fill` makes each chunk's bytes distinct.
std::string m4aBytes(size_t size, char fill) {
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once: 4 size bytes, 8 for `ftypM4A `, 4 zeros make 16. The
    // literal is split after `\x18` because the `f` that follows is a hex digit and would be read
    // as part of the escape.
    std::string bytes("\0\0\0\x18" "ftypM4A \0\0\0\0", 16);
    // Bytes from offset 16 on are `fill`: a size of 40,000 gives 16 header bytes and 39,984 fill
    // bytes. A size below 16 would cut the header short.
    bytes.resize(size, fill);
    return bytes;
}

// Runs a real client against a service started for the test. Member order matters: `client` is
// built from `service`, `identity` and `home`, so it comes after them and is destroyed before
// them. `processing` likewise needs `service` to exist first.
class PipelineClientServiceTest : public ::testing::Test {
protected:
    TestService service;
    ProcessingTestService processing{service, [](const std::string& token) { return token == kLiveToken; }};
    TemporaryDirectory home;
    // The client holds the same object, so a test can change the token or read `calls` after the
    // client has been built.
    std::shared_ptr<FakePipelineIdentity> identity = [] {
        auto fake = std::make_shared<FakePipelineIdentity>();
        fake->inferenceToken = kLiveToken;
        return fake;
    }();
    // The base URL comes from the running service, and the session is made by that service too.
    // Tests that look at the policy cache must use the same `home / "orvane"` folder.
    PipelineClient client{identity, {parseServiceURL(service.baseURL()).value(), "1.2.0", home / "orvane"},
                          service.makeClientSession()};

    fs::path chunk(const std::string& name, size_t size, char fill) {
        fs::path path = home / name;
        writeFileAtomically(path, m4aBytes(size, fill));
        return path;
    }

    // Gives the kind of transport failure `body` throws, or nullopt if it returns normally. Other
    // exceptions, `PipelineClientError` among them, are not caught and fail the test, so a mapped
    // error cannot pass for a transport one.
    template <class Body>
    std::optional<HttpTransportError::Kind> transportError(Body body) {
        try {
            body();
        } catch (const HttpTransportError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(PipelineClientServiceTest, FetchesTheRoutingPolicyWithoutATokenAndCachesIt) {
    PipelineRoutingPolicy policy = client.fetchRoutingPolicy();
    EXPECT_EQ(policy, (PipelineRoutingPolicy{"server-policy-1", {"de", "en", "pt"}, 4000}));
    // A new job takes its policy from the folder alone, and must see what the fetch just stored
    // there.
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(home / "orvane"), policy);

    auto requests = service.requests(ProcessingTestService::kRoutingPolicyPath);
    // Counted after both the fetch and the `forNewJob` lookup, so it also shows that the lookup
    // sent no second policy request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("X-Orvane-API-Version"), "v1");
    EXPECT_EQ(requests[0].header("X-Orvane-Client-Version"), "1.2.0");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_TRUE(requests[0].body.empty());
    // Stronger than the missing header: the identity was not even asked for a token.
    EXPECT_TRUE(identity->calls.empty());
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}

TEST_F(PipelineClientServiceTest, KeepsTheCachedPolicyWhenAFetchFails) {
    // One good fetch fills the cache. The failures below must leave these exact bytes in place, so
    // the test keeps the file's content and not just the parsed policy.
    client.fetchRoutingPolicy();
    const fs::path cache = PipelineRoutingPolicy::cacheURL(home / "orvane");
    const std::string stored = readFile(cache);

    using P = PipelineClientError;
    const std::string path = ProcessingTestService::kRoutingPolicyPath;
    struct Case { const char* why; std::function<void()> arrange; P expected; };
    // The first case has a well-formed answer whose content is invalid. The 503 carries HTML
    // instead of an error envelope, so its error has no stage but is still retryable; the 426 has
    // an envelope and becomes its own error kind.
    const Case cases[] = {
        {"invalid policy", [&] { processing.setRoutingPolicy({{"version", "next"}, {"eligibleLanguageCodes", {"EN"}},
                                                              {"maximumLocalCleanupTokens", 10}}); },
         P::invalidResponse()},
        {"another api version", [&] { service.injectFault("GET", path, Fault::wrongApiVersion("v2")); }, P::invalidResponse()},
        {"malformed body", [&] { service.injectFault("GET", path, Fault::malformedBody()); }, P::invalidResponse()},
        {"service down", [&] { service.injectFault("GET", path, Fault::status(503, "<html>down</html>", "text/html")); },
         P::server(std::nullopt, true)},
        {"client too old", [&] { service.injectFault("GET", path, Fault::errorEnvelope(426, "upgrade", "Update")); },
         P::clientUpdateRequired()},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto error = caught<PipelineClientError>([&] { client.fetchRoutingPolicy(); });
        ASSERT_TRUE(error) << c.why;
        EXPECT_EQ(*error, c.expected) << c.why << " gave " << describe(*error);
        // Compared after every case, so a damaged cache is reported with the case that caused it.
        EXPECT_EQ(readFile(cache), stored) << c.why;
    }
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(home / "orvane").version, "server-policy-1");
}

TEST_F(PipelineClientServiceTest, UploadsThreeChunksFromTheirFilesAtOnce) {
    // Held before the uploads start, so that no request can be answered before the others have
    // arrived.
    processing.hold();
    std::vector<fs::path> files;
    std::vector<std::future<PipelineTranscription>> uploads;
    // The sizes 40,000, 40,001 and 40,002 differ because the expected transcript is derived from
    // the size; an answer given to the wrong upload would show.
    for (int i = 0; i < 3; ++i) {
        files.push_back(chunk("chunk-" + std::to_string(i) + ".m4a", 40'000 + i, static_cast<char>('a' + i)));
        // `launch::async` forces a thread for each upload; a deferred call would not start until
        // `get()`, and the wait below would time out. `file` and `i` are captured by value because
        // the vector may reallocate and the loop moves on.
        uploads.push_back(std::async(std::launch::async, [this, i, file = files.back()] {
            return client.transcribe(file, "job-3-" + std::to_string(i));
        }));
    }
    // All three are in flight together: the client holds no lock across a request.
    ASSERT_TRUE(processing.waitForHeld(3, 30s));
    // Must come before the `get()` calls, which would otherwise wait for answers that are being
    // held back.
    processing.release();
    for (int i = 0; i < 3; ++i) {
        PipelineTranscription transcription = uploads[i].get();
        EXPECT_EQ(transcription.raw, ProcessingTestService::transcriptFor(40'000 + i));
        EXPECT_EQ(transcription.language, "en");
    }

    auto requests = service.requests(ProcessingTestService::kTranscriptionsPath);
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        auto key = request.header("Idempotency-Key");
        ASSERT_TRUE(key);
        // Requests may arrive in any order, so the last digit of the key tells which file to
        // compare: `job-3-2` belongs to `files[2]`.
        const int index = key->back() - '0';
        EXPECT_EQ(request.body, readFile(files.at(index))) << *key;
        EXPECT_EQ(request.header("Content-Type"), "audio/mp4");
        EXPECT_EQ(request.header("Cache-Control"), "no-store");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kLiveToken);
    }
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}

TEST_F(PipelineClientServiceTest, ARetryRepeatsTheIdempotencyKeyByteForByte) {
    const fs::path file = chunk("chunk.m4a", 20'000, 'q');
    const std::string key = "0f8fad5b-d9cb-469f-a165-70867728950e-2-1";
    const std::string path = ProcessingTestService::kTranscriptionsPath;

    // The first attempt fails below HTTP and surfaces as a transport error. The second gets an
    // answer, so it surfaces as a retryable client error; the third succeeds.
    service.injectFault("POST", path, Fault::dropConnection());
    EXPECT_EQ(transportError([&] { client.transcribe(file, key); }), HttpTransportError::Kind::connectionLost);
    service.injectFault("POST", path, Fault::status(503, "Service Unavailable", "text/plain"));
    EXPECT_EQ(caught<PipelineClientError>([&] { client.transcribe(file, key); }), PipelineClientError::server(std::nullopt, true));
    EXPECT_EQ(client.transcribe(file, key).raw, ProcessingTestService::transcriptFor(20'000));

    auto requests = service.requests(path);
    // Three calls gave three requests: the client does not retry on its own, and repeating the key
    // is up to the caller.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.header("Idempotency-Key"), key);
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}

TEST_F(PipelineClientServiceTest, TurnsEveryTranscriptionFailureIntoItsError) {
    // Lowered so that the 60,000-byte case is refused by the service's own check, while the
    // 1,000-byte cases pass it and meet their injected fault.
    processing.setMaximumAudioBytes(50'000);
    const std::string path = ProcessingTestService::kTranscriptionsPath;
    using P = PipelineClientError;
    struct Case { const char* why; size_t size; std::function<void()> arrange; P expected; };
    const Case cases[] = {
        {"chunk too large", 60'000, [] {}, P::audioChunkTooLarge()},
        {"no speech", 0, [] {}, P::noSpeechDetected()},
        {"refused session", 1'000, [&] { service.injectFault("POST", path, Fault::status(401)); }, P::unauthorized()},
        {"client too old", 1'000, [&] { service.injectFault("POST", path, Fault::status(426)); }, P::clientUpdateRequired()},
        {"malformed answer", 1'000, [&] { service.injectFault("POST", path, Fault::malformedBody()); }, P::invalidResponse()},
        {"wrong api version", 1'000, [&] { service.injectFault("POST", path, Fault::wrongApiVersion()); }, P::invalidResponse()},
        {"stage failure", 1'000,
         [&] { service.injectFault("POST", path, Fault::errorEnvelope(502, "provider_down", "x", true, "transcription")); },
         P::server("transcription", true)},
    };
    int index = 0;
    for (const auto& c : cases) {
        c.arrange();
        fs::path file = home / ("case-" + std::to_string(index) + ".m4a");
        // Size 0 writes an empty file, which the service answers as having no speech.
        writeFileAtomically(file, c.size == 0 ? std::string() : m4aBytes(c.size, static_cast<char>('A' + index)));
        auto error = caught<PipelineClientError>([&] { client.transcribe(file, "key-" + std::to_string(index)); });
        // Advanced only after the file name, fill byte and key have used it, and before the
        // assertions.
        ++index;
        ASSERT_TRUE(error) << c.why;
        EXPECT_EQ(*error, c.expected) << c.why << " gave " << describe(*error);
    }
    // The token is valid even in the 401 case, where the refusal comes from the fault. Neither
    // faults nor the size and speech answers count as violations.
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}

TEST_F(PipelineClientServiceTest, PassesTransportFailuresOfAnUploadUnchanged) {
    const fs::path file = chunk("chunk.m4a", 10'000, 't');
    service.injectFault("POST", ProcessingTestService::kTranscriptionsPath, Fault::truncatedBody());
    EXPECT_EQ(transportError([&] { client.transcribe(file, "truncated"); }), HttpTransportError::Kind::connectionLost);
    // The kind is left open here: a missing file must give some transport error, and not a
    // `PipelineClientError`.
    EXPECT_TRUE(transportError([&] { client.transcribe(home / "missing.m4a", "missing"); }));

    // Nothing listens on the port of a stopped service: the host refuses, and that is passed on.
    std::string deadURL;
    {
        // The inner scope destroys this service, while `deadURL` outlives it and keeps the
        // address.
        TestService stopped;
        deadURL = stopped.baseURL();
    }
    // Takes its session from the live service; only the base URL points to the stopped one.
    PipelineClient offline{identity, {parseServiceURL(deadURL).value(), "1.2.0", home / "orvane"},
                           service.makeClientSession()};
    EXPECT_EQ(transportError([&] { offline.transcribe(file, "offline"); }), HttpTransportError::Kind::refused);
}

TEST_F(PipelineClientServiceTest, CleansAndTransformsOverHttps) {
    // Leading spaces, quotes and a final newline show that the text is sent neither trimmed nor
    // altered, only escaped as JSON.
    const std::string raw = "  um so, \"hello\" there\n";
    PipelineCleanResult cleaned = client.clean(raw);
    EXPECT_EQ(cleaned.cleaned, ProcessingTestService::cleanedFor(raw));
    EXPECT_EQ(cleaned.fallback, PipelineCleanupFallback::none);
    EXPECT_EQ(cleaned.modelSnapshot.model, "test-cleaner");
    EXPECT_FALSE(cleaned.modelSnapshot.promptVersion);

    PipelineTransformResult reduced = client.transform("A long text.", PipelineTransformMode::reduce);
    EXPECT_EQ(reduced.text, ProcessingTestService::transformedFor("reduce", "A long text."));
    PipelineTransformResult literal = client.transform("A long text.", PipelineTransformMode::moreLiteral);
    EXPECT_EQ(literal.mode, PipelineTransformMode::moreLiteral);

    auto clean = service.requests(ProcessingTestService::kCleanPath).at(0);
    EXPECT_EQ(clean.body, R"({"raw":"  um so, \"hello\" there\n"})");
    EXPECT_EQ(clean.header("Content-Type"), "application/json");
    // Index 0 is the `reduce` request, the first of the two transforms above.
    EXPECT_EQ(service.requests(ProcessingTestService::kTransformPath).at(0).body,
              R"({"mode":"reduce","text":"A long text."})");

    using P = PipelineClientError;
    // Stage and retry flag are taken from the envelope: `cleanup` and false give
    // `server("cleanup", false)`, unlike a bare 503, which counts as retryable.
    service.injectFault("POST", ProcessingTestService::kCleanPath,
                        Fault::errorEnvelope(500, "model_failed", "x", false, "cleanup"));
    EXPECT_EQ(caught<PipelineClientError>([&] { client.clean(raw); }), P::server("cleanup", false));
    service.injectFault("POST", ProcessingTestService::kCleanPath, Fault::errorEnvelope(422, "no_speech_detected", "x"));
    EXPECT_EQ(caught<PipelineClientError>([&] { client.clean(raw); }), P::noSpeechDetected());
    // A 204 is a success status with no body, so there is no result to read and the answer is
    // invalid.
    service.injectFault("POST", ProcessingTestService::kTransformPath, Fault::status(204));
    EXPECT_EQ(caught<PipelineClientError>([&] { client.transform("x", PipelineTransformMode::reduce); }), P::invalidResponse());
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}

TEST_F(PipelineClientServiceTest, ATokenTheServiceRefusesIsUnauthorized) {
    identity->inferenceToken = "expired-session";
    EXPECT_EQ(caught<PipelineClientError>([&] { client.clean("x"); }), PipelineClientError::unauthorized());
    // Unlike an injected 401, a token that fails the service's own check is recorded as a
    // violation.
    EXPECT_EQ(service.violations().size(), 1u);
}

TEST_F(PipelineClientServiceTest, CancelAllStopsAnUploadInFlightAndReportsCancellation) {
    const fs::path file = chunk("long.m4a", 2'000'000, 'c');
    // Keeps the upload unanswered, so that it can end only through the cancel or a failure.
    processing.hold();
    auto upload = std::async(std::launch::async, [&] {
        const auto started = std::chrono::steady_clock::now();
        auto kind = transportError([&] { client.transcribe(file, "cancelled-0"); });
        return std::make_pair(kind, std::chrono::steady_clock::now() - started);
    });
    // Cancelling before the request has arrived could find nothing to cancel, and the upload would
    // then wait on the held service.
    ASSERT_TRUE(processing.waitForHeld(1, 30s));
    const auto cancelledAt = std::chrono::steady_clock::now();
    client.cancelAllRequests();
    auto [kind, elapsed] = upload.get();
    const auto stopped = std::chrono::steady_clock::now() - cancelledAt;
    EXPECT_EQ(kind, HttpTransportError::Kind::cancelled);
    // The durations go into the test report and are not asserted, so a slow machine cannot fail
    // the test.
    RecordProperty("upload_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    RecordProperty("stop_after_cancel_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count()));
    // Without this the retry below would be held as well and never return.
    processing.release();

    // Later requests run normally, and the retry keeps its key.
    EXPECT_EQ(client.transcribe(file, "cancelled-0").raw, ProcessingTestService::transcriptFor(2'000'000));
    EXPECT_EQ(service.violations(), std::vector<std::string>{});
}
