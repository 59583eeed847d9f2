/*
 * Checks `PipelineClient` without a network, by queuing answers or errors in a fake HTTP session,
 * calling the client, and then looking at the result, the error or the recorded request. The fakes
 * for session and identity are shared with the client, so a test can script failures and read the
 * recorded calls while the client is in use. An answer has to be queued before the call that
 * consumes it; where a call must fail before sending, nothing is queued and the request count is
 * checked instead. Recorded requests and the cache file build up within a test, so request indices
 * follow the order of the calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "support/common/CaughtError.h"
#include "pipeline/PipelineClient.h"
#include "support/pipeline/FakePipelineIdentity.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// A fragment without outer braces: whoever uses it puts a comma before it and closes the object
// after it. It must stay above the two constants below, which copy it during static initialisation
// in order of definition.
const std::string kSnapshot = R"("modelSnapshot":{"provider":"p","model":"m","policyVersion":"pv"},"timing":{"providerMs":1,"totalMs":2})";
// The spaces around `hello` let a test show that the transcript is not trimmed.
const std::string kTranscription = R"({"apiVersion":"v1","raw":" hello ",)" + kSnapshot + "}";
const std::string kClean = R"({"apiVersion":"v1","cleaned":"Hello.","fallback":"none",)" + kSnapshot + "}";

// `text` goes through `Json`, so quotes and newlines are escaped. `mode` is pasted in as it is,
// which lets a test send a mode the client does not know.
std::string transformAnswer(const std::string& mode, const std::string& text) {
    return R"({"apiVersion":"v1","mode":")" + mode + R"(","text":)" + Json(text).dump() + "," + kSnapshot + "}";
}

// `codes` is the raw inside of a JSON array: `"en","de"` gives two strings, an empty string gives
// `[]`, and `1` gives a number where a string belongs. `version` is pasted in unescaped.
std::string policyAnswer(const std::string& apiVersion, const std::string& codes, int64_t tokens = 4000,
                         const std::string& version = "server-v7") {
    return R"({"apiVersion":")" + apiVersion + R"(","policy":{"version":")" + version +
           R"(","eligibleLanguageCodes":[)" + codes + R"(],"maximumLocalCleanupTokens":)" + std::to_string(tokens) + "}}";
}

ServiceBaseURL url(std::string_view text) { return parseServiceURL(text).value(); }

// Both fakes are held by shared pointer and handed to the client, so they are declared before it.
// `home` starts without an `orvane` folder.
class PipelineClientTest : public ::testing::Test {
protected:
    TemporaryDirectory home;
    std::shared_ptr<FakePipelineIdentity> identity = std::make_shared<FakePipelineIdentity>();
    std::shared_ptr<FakeHttpSession> session = std::make_shared<FakeHttpSession>();
    // The base URL has a path and a trailing slash, so the URL checks also cover joining: `base/`
    // and `v1/clean` must give `base/v1/clean` with a single slash.
    PipelineClient client{identity, {url("https://api.orvane.test/base/"), "1.2.0", home / "orvane"}, session};
};

}  // namespace

TEST_F(PipelineClientTest, KeepsItsFilesBesideTheOutboxAndTouchesNothingAtConstruction) {
    EXPECT_EQ(client.historyCacheURL(), home / "orvane" / "saved-history-cache-v1.json");
    EXPECT_EQ(client.pendingSavedVersionDirectoryURL(), home / "orvane" / "saved-version-outbox-v1");
    // Checked after the two getters, so it shows that asking for the paths creates nothing either.
    EXPECT_FALSE(fs::exists(home / "orvane"));
}

TEST_F(PipelineClientTest, BuildsAuthenticatedRequestsWithTheFixedHeadersInOrder) {
    HttpRequest inference = client.inferenceRequest("v1/clean", "POST", "application/json");
    EXPECT_EQ(inference.url, "https://api.orvane.test/base/v1/clean");
    EXPECT_EQ(inference.method, "POST");
    // The header list is compared whole, so an added, missing or reordered header fails the test.
    EXPECT_EQ(inference.headers, (HttpHeaders{{"X-Orvane-API-Version", "v1"},
                                              {"X-Orvane-Client-Version", "1.2.0"},
                                              {"Authorization", "Bearer inference-token"},
                                              {"Content-Type", "application/json"},
                                              {"Cache-Control", "no-store"}}));
    EXPECT_EQ(inference.timeout, std::chrono::seconds(45));
    EXPECT_TRUE(inference.body.empty());
    EXPECT_FALSE(inference.bodyFile);

    // A saved request takes a complete URL and keeps it untouched: the `%2F` in the cursor must be
    // neither decoded nor encoded again.
    HttpRequest saved = client.savedRequest("https://api.orvane.test/base/v1/history?cursor=a%2Fb", "GET", std::nullopt);
    EXPECT_EQ(saved.url, "https://api.orvane.test/base/v1/history?cursor=a%2Fb");
    // With no content type given, the header is left out instead of being sent empty, which leaves
    // four headers.
    EXPECT_EQ(saved.headers, (HttpHeaders{{"X-Orvane-API-Version", "v1"},
                                          {"X-Orvane-Client-Version", "1.2.0"},
                                          {"Authorization", "Bearer saved-token"},
                                          {"Cache-Control", "no-store"}}));
    EXPECT_EQ(saved.timeout, std::chrono::seconds(45));
    // Each builder asks for its own kind of token, once per request.
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"inferenceServiceToken", "savedServiceToken"}));

    // This base URL has no trailing slash, and the join has to supply it.
    PipelineClient bare{identity, {url("https://api.orvane.test"), "1.0.0", home.path()}, session};
    EXPECT_EQ(bare.endpointURL("v1/transform"), "https://api.orvane.test/v1/transform");
}

TEST_F(PipelineClientTest, BuildsTheRoutingPolicyRequestWithoutAToken) {
    HttpRequest request = client.routingPolicyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://api.orvane.test/base/v1/pipeline/routing-policy");
    // Policy requests use `no-cache`, whereas the authenticated ones use `no-store`.
    EXPECT_EQ(request.headers, (HttpHeaders{{"X-Orvane-API-Version", "v1"},
                                            {"X-Orvane-Client-Version", "1.2.0"},
                                            {"Cache-Control", "no-cache"}}));
    // Much shorter than the 45 seconds allowed for authenticated requests.
    EXPECT_EQ(request.timeout, std::chrono::seconds(8));
    EXPECT_TRUE(identity->calls.empty());
}

TEST_F(PipelineClientTest, MapsTokenFailuresAndSendsNothing) {
    using I = IdentityClientError;
    using P = PipelineClientError;
    struct Case { I failure; P expected; };
    // The numeric status of a keychain failure is carried over unchanged, and a 401 from the
    // identity service counts as unauthorized, just like one from the processing service.
    const Case cases[] = {
        {I::deviceIntegrityUnavailable(), P::server("identity", true)},
        {I::keychain(-25308), P::credentialStore(-25308)},
        {I::savedAccountRequired(), P::missingCredential()},
        {I::serverRejected(401, "expired", std::nullopt, std::nullopt, "/v1/identity/device/token"), P::unauthorized()},
    };
    // Every operation here needs a token, including `savedRequest`, which only builds a request.
    // The chunk file does not exist, but the token fails first.
    const std::function<void()> operations[] = {
        [&] { client.transcribe(home / "chunk.m4a", "job-1-0"); },
        [&] { client.clean("raw"); },
        [&] { client.transform("text", PipelineTransformMode::reduce); },
        [&] { client.ensureInferenceSession(); },
        [&] { client.savedRequest(client.endpointURL("v1/saved/commit"), "POST", "application/json"); },
    };
    for (const auto& c : cases) {
        // The hook captures `c` by reference; that holds because it is replaced in the next round
        // and the operations run within this one.
        identity->failure = [&](const std::string&) { throw c.failure; };
        for (const auto& operation : operations) {
            auto error = caught<PipelineClientError>(operation);
            ASSERT_TRUE(error) << describe(c.failure);
            EXPECT_EQ(*error, c.expected) << describe(c.failure) << " gave " << describe(*error);
        }
    }
    // Covers 4 failures times 5 operations: in none of the 20 runs did a request reach the
    // session.
    EXPECT_TRUE(session->requests().empty());
}

TEST_F(PipelineClientTest, PassesTransportFailuresUnchanged) {
    using K = HttpTransportError::Kind;
    const std::function<void()> operations[] = {
        [&] { client.fetchRoutingPolicy(); },
        [&] { client.transcribe(home / "chunk.m4a", "job-1-0"); },
        [&] { client.clean("raw"); },
        [&] { client.transform("text", PipelineTransformMode::moreLiteral); },
    };
    for (K kind : {K::offline, K::timedOut, K::cancelled}) {
        for (const auto& operation : operations) {
            // One error is queued for each call, so the queue is empty again before the next
            // operation.
            session->enqueueError(HttpTransportError(kind, "scripted"));
            try {
                operation();
                // Needed because a normal return would otherwise go unnoticed. It records the
                // failure without throwing, so the loop continues.
                ADD_FAILURE() << "nothing thrown";
            } catch (const HttpTransportError& error) {
                EXPECT_EQ(error.kind(), kind);
            }
        }
    }
    // An identity request that fails in transport is not mapped either.
    identity->failure = [](const std::string&) { throw HttpTransportError(K::offline, "identity"); };
    // The identity fails while the token is fetched, before the session is used, so no error is
    // queued for this call.
    EXPECT_THROW(client.clean("raw"), HttpTransportError);
}

TEST_F(PipelineClientTest, UploadsAChunkFromItsFileWithTheIdempotencyKeyLast) {
    session->enqueue(200, kTranscription);
    PipelineTranscription transcription = client.transcribe(home / "chunk-0.m4a", "3f2504e0-job-2-1");
    EXPECT_EQ(transcription.raw, " hello ");

    auto request = session->requests().at(0);
    EXPECT_EQ(request.url, "https://api.orvane.test/base/v1/transcriptions");
    EXPECT_EQ(request.method, "POST");
    // The request names the file and leaves `body` empty; the client does not load the audio. The
    // file need not exist here because the fake session answers anyway.
    EXPECT_EQ(request.bodyFile, home / "chunk-0.m4a");
    EXPECT_TRUE(request.body.empty());
    // Must be an assertion that stops the test, since the lines below index up to 5.
    ASSERT_EQ(request.headers.size(), 6u);
    EXPECT_EQ(request.headers[3], (std::pair<std::string, std::string>{"Content-Type", "audio/mp4"}));
    EXPECT_EQ(request.headers[4], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(request.headers[5], (std::pair<std::string, std::string>{"Idempotency-Key", "3f2504e0-job-2-1"}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(45));
}

TEST_F(PipelineClientTest, TurnsTranscriptionAnswersIntoTheirErrors) {
    using P = PipelineClientError;
    struct Case { const char* why; int status; std::string body; P expected; };
    // Status 413 decides by itself, whatever code the body carries, while 422 is shown with the
    // `no_speech_detected` code. A 200 is not enough either: the answer must have `apiVersion` and
    // `raw`. The 401 has an empty body, so it is mapped from the status alone.
    const Case cases[] = {
        {"chunk too large", 413, R"({"error":{"code":"invalid_audio","retryable":false}})", P::audioChunkTooLarge()},
        {"no speech", 422, R"({"error":{"code":"no_speech_detected","retryable":false,"stage":"transcription"}})",
         P::noSpeechDetected()},
        {"success of the wrong form", 200, R"({"apiVersion":"v1","text":"x"})", P::invalidResponse()},
        {"success without version", 200, R"({"raw":"x",)" + kSnapshot + "}", P::invalidResponse()},
        {"credentials refused", 401, "", P::unauthorized()},
    };
    for (const auto& c : cases) {
        session->enqueue(c.status, c.body);
        auto error = caught<PipelineClientError>([&] { client.transcribe(home / "chunk.m4a", "k"); });
        ASSERT_TRUE(error) << c.why;
        EXPECT_EQ(*error, c.expected) << c.why << " gave " << describe(*error);
    }
}

TEST_F(PipelineClientTest, SendsTheTranscriptToCleanExactlyAsGiven) {
    session->enqueue(200, kClean);
    PipelineCleanResult result = client.clean("  um so \"quoted\"\n");
    EXPECT_EQ(result.cleaned, "Hello.");
    auto request = session->requests().at(0);
    EXPECT_EQ(request.url, "https://api.orvane.test/base/v1/clean");
    EXPECT_EQ(request.body, R"({"raw":"  um so \"quoted\"\n"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // The answer is complete apart from a `fallback` value the client does not accept, so it is
    // refused as a whole.
    session->enqueue(200, R"({"apiVersion":"v1","cleaned":"x","fallback":"literal",)" + kSnapshot + "}");
    EXPECT_EQ(caught<PipelineClientError>([&] { client.clean(""); }), PipelineClientError::invalidResponse());
    // The empty transcript was sent all the same, so the error above came from the answer and not
    // from a check on the input.
    EXPECT_EQ(session->requests().at(1).body, R"({"raw":""})");

    // Text that is not UTF-8 cannot be written as JSON and is never sent.
    EXPECT_EQ(caught<PipelineClientError>([&] { client.clean("caf\xE9"); }), PipelineClientError::invalidResponse());
    // Still the two earlier requests, and nothing was queued for the third call.
    EXPECT_EQ(session->requests().size(), 2u);
}

TEST_F(PipelineClientTest, AcceptsOnlyATransformOfTheRequestedModeWithText) {
    struct Case {
        const char* why;
        PipelineTransformMode requested;
        std::string answer;
        std::optional<std::string> text;  // nullopt: invalidResponse
    };
    // Blank text is refused, but accepted text is not trimmed: `" Short. "` comes back with its
    // spaces. The mode must match the one requested, so even a known mode with good text fails if
    // it is the other one.
    const Case cases[] = {
        {"blank reduce", PipelineTransformMode::reduce, transformAnswer("reduce", "  \n "), std::nullopt},
        {"empty reduce", PipelineTransformMode::reduce, transformAnswer("reduce", ""), std::nullopt},
        {"other mode", PipelineTransformMode::reduce, transformAnswer("moreLiteral", "Fine text."), std::nullopt},
        {"unknown mode", PipelineTransformMode::reduce, transformAnswer("shorter", "Fine text."), std::nullopt},
        {"spaces kept", PipelineTransformMode::reduce, transformAnswer("reduce", " Short. "), " Short. "},
        {"more literal", PipelineTransformMode::moreLiteral, transformAnswer("moreLiteral", "Literal."), "Literal."},
    };
    for (const auto& c : cases) {
        session->enqueue(200, c.answer);
        // Both outcomes are checked against `c.text`: a result is right only when a text is
        // expected, and an error only when none is.
        try {
            PipelineTransformResult result = client.transform("Some long text.", c.requested);
            // Stops the test before the next line dereferences an empty optional.
            ASSERT_TRUE(c.text) << c.why;
            EXPECT_EQ(result.text, *c.text) << c.why;
            EXPECT_EQ(result.mode, c.requested) << c.why;
        } catch (const PipelineClientError& error) {
            EXPECT_FALSE(c.text) << c.why;
            EXPECT_EQ(error, PipelineClientError::invalidResponse()) << c.why;
        }
    }
    EXPECT_EQ(session->requests().at(0).body, R"({"mode":"reduce","text":"Some long text."})");
    // Each case sends one request in table order, so index 5 is the sixth case, the only one that
    // asks for `moreLiteral`.
    EXPECT_EQ(session->requests().at(5).body, R"({"mode":"moreLiteral","text":"Some long text."})");
}

TEST_F(PipelineClientTest, CachesAFetchedPolicyOnlyWhenTheWholeAnswerIsGood) {
    const fs::path cache = home / "orvane" / "routing-policy-cache-v1.json";
    // `de` is sent twice and is no error: the codes end up in a set, so the policy holds `de` and
    // `en`.
    session->enqueue(200, policyAnswer("v1", R"("en","de","de")"));
    PipelineRoutingPolicy policy = client.fetchRoutingPolicy();
    EXPECT_EQ(policy.version, "server-v7");
    EXPECT_EQ(policy.eligibleLanguageCodes, (std::set<std::string>{"de", "en"}));
    const std::string stored = readFile(cache);
    // The cache holds a whole response and not just the policy, so it can be read back with the
    // parser for service answers.
    EXPECT_EQ(PipelineRoutingPolicyResponse::fromJson(parseJson(stored)).policy, policy);

    using P = PipelineClientError;
    struct Case { const char* why; int status; std::string body; P expected; };
    // The 200 cases each break one thing in an otherwise good answer. A limit of 0 is refused
    // while the good answer has 4000, and an empty code list is refused as well. The 503 and 426
    // have no body, so their errors come from the status alone.
    const Case cases[] = {
        {"invalid code", 200, policyAnswer("v1", R"("EN")"), P::invalidResponse()},
        {"no codes", 200, policyAnswer("v1", ""), P::invalidResponse()},
        {"token limit zero", 200, policyAnswer("v1", R"("en")", 0), P::invalidResponse()},
        {"version with a space", 200, policyAnswer("v1", R"("en")", 10, "a b"), P::invalidResponse()},
        {"another api version", 200, policyAnswer("v2", R"("en")"), P::invalidResponse()},
        {"policy missing", 200, R"({"apiVersion":"v1"})", P::invalidResponse()},
        {"codes not strings", 200, policyAnswer("v1", "1"), P::invalidResponse()},
        {"service failure", 503, "", P::server(std::nullopt, true)},
        {"client too old", 426, "", P::clientUpdateRequired()},
    };
    for (const auto& c : cases) {
        session->enqueue(c.status, c.body);
        auto error = caught<PipelineClientError>([&] { client.fetchRoutingPolicy(); });
        ASSERT_TRUE(error) << c.why;
        EXPECT_EQ(*error, c.expected) << c.why << " gave " << describe(*error);
        // The bytes must equal those of the first fetch: a refused answer neither replaces nor
        // removes the cached policy.
        EXPECT_EQ(readFile(cache), stored) << c.why;
    }
}

TEST_F(PipelineClientTest, ReportsAPolicyThatCannotBeCachedAsInvalid) {
    // The application-support path is a file, so the cache folder cannot be made.
    writeFileAtomically(home / "blocked", "x");
    // Its data folder is the path of the file just written, so the fetch succeeds and storing the
    // policy fails.
    PipelineClient blocked{identity, {url("https://api.orvane.test"), "1.0.0", home / "blocked"}, session};
    session->enqueue(200, policyAnswer("v1", R"("en")"));
    // The answer itself is valid, so the error can come only from the failed write; the caller
    // sees no file system error.
    EXPECT_EQ(caught<PipelineClientError>([&] { blocked.fetchRoutingPolicy(); }), PipelineClientError::invalidResponse());
}

TEST_F(PipelineClientTest, ForwardsSessionAndInstallationResetsWithMappedFailures) {
    // Ensuring a session comes down to asking the identity for an inference token, as the first
    // recorded call shows.
    EXPECT_TRUE(client.ensureInferenceSession());
    client.invalidateServiceSessions();
    client.resetInstallationCredentials();
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"inferenceServiceToken", "invalidateServiceSessions",
                                                         "resetInstallationCredentials"}));
    identity->failure = [](const std::string&) { throw IdentityClientError::keychain(-25299); };
    EXPECT_EQ(caught<PipelineClientError>([&] { client.invalidateServiceSessions(); }), PipelineClientError::credentialStore(-25299));
    EXPECT_EQ(caught<PipelineClientError>([&] { client.resetInstallationCredentials(); }), PipelineClientError::credentialStore(-25299));
    identity->failure = [](const std::string&) { throw IdentityClientError::noAvailablePasskey(); };
    // Having no passkey is reported in the same way as a missing saved account: as a missing
    // credential.
    EXPECT_EQ(caught<PipelineClientError>([&] { client.deleteAccount(); }), PipelineClientError::missingCredential());
}

TEST_F(PipelineClientTest, WipesSavedDataLocallyThenKeysThenIdentity) {
    // Nothing local to remove: keys and identity are still reset.
    client.wipeSavedData();
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"deleteAllContentKeys", "resetAfterAccountDeletion"}));

    createPrivateDirectories(client.pendingSavedVersionDirectoryURL());
    writeFileAtomically(client.pendingSavedVersionDirectoryURL() / "a.json", "{}");
    writeFileAtomically(client.historyCacheURL(), "{}");
    // Drops the two steps of the first wipe, so the check below sees only this one.
    identity->calls.clear();
    // Fails at the key step and lets other steps pass, which shows how far the wipe gets before it
    // stops.
    identity->failure = [](const std::string& step) {
        if (step == "deleteAllContentKeys") throw std::runtime_error("keychain locked");
    };
    EXPECT_THROW(client.wipeSavedData(), std::runtime_error);
    EXPECT_FALSE(fs::exists(client.historyCacheURL()));
    // Both local items are gone although the wipe threw, so they are removed before the keys are
    // touched.
    EXPECT_FALSE(fs::exists(client.pendingSavedVersionDirectoryURL()));
    // The failed step is listed because the fake records a call before it fails. The identity
    // reset is missing, so a failure at the keys ends the wipe there.
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"deleteAllContentKeys"}));

    // Identity failures of the wipe are not mapped.
    identity->failure = [](const std::string& step) {
        if (step == "resetAfterAccountDeletion") throw IdentityClientError::keychain(-25308);
    };
    // The same keychain failure becomes `credentialStore` in the other operations; here the caller
    // gets the identity error itself. The key step now succeeds, so the wipe reaches the reset.
    EXPECT_THROW(client.wipeSavedData(), IdentityClientError);
}

TEST_F(PipelineClientTest, CancelAllReachesTheSharedSession) {
    client.cancelAllRequests();
    // The cancel is passed on once to the session the client was given, so it also reaches
    // requests that others make through that session.
    EXPECT_EQ(session->cancelAllCount(), 1);
}
