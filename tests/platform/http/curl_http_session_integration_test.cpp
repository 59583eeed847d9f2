/*
 * Runs the curl-based HTTP session against a test service on the loopback interface and checks
 * what arrives there and what comes back. The fixture registers the routes, and its session is
 * made by the service itself so that it accepts the service's certificate. Tests inject faults
 * that are used up request by request, then look at the response, at the kind of the transport
 * error, or at the requests and violations the service recorded. An HTTP error status is an
 * ordinary response here; only a failure to get a complete answer throws.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "platform/http/CurlHttpSession.h"
#include "support/common/OddEntries.h"
#include "support/common/ReservedPort.h"
#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Returns the kind of the error that send() throws. An unexpected success is recorded as a failure
// before `other` is returned, so a test that expects `other` can't pass by accident. Exceptions of
// another type go through to the caller.
HttpTransportError::Kind transportErrorKind(HttpSession& session, const HttpRequest& request) {
    try {
        session.send(request);
    } catch (const HttpTransportError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the request succeeded";
    return HttpTransportError::Kind::other;
}

class CurlHttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.route("POST", "/v1/echo", [](const ServiceRequest& request) {
            ServiceResponse response = ServiceResponse::json({{"received", request.body}}, 201);
            response.headers.emplace_back("X-Reply", "yes");
            return response;
        });
        // The handler compares the body itself and answers only its size and the verdict, so a
        // mismatch doesn't send megabytes back.
        service.route("POST", "/v1/upload", [](const ServiceRequest& request) {
            return ServiceResponse::json({{"size", request.body.size()}, {"same", request.body == expectedUpload()}});
        }, {.contentType = "audio/mp4"});
        service.route("POST", "/v1/slow", [](const ServiceRequest&) { return ServiceResponse::success({}); });
        service.route("GET", "/v1/status", [](const ServiceRequest&) { return ServiceResponse::success({{"ok", true}}); },
                      {.contentType = std::nullopt});
    }

    static const std::string& expectedUpload() {
        static const std::string data = [] {
            // The size is 3 MiB plus 17 bytes, 3145745 in all, so the data doesn't end on a round
            // block boundary. The pattern repeats only every 251 bytes (index 9 gives 279 % 251 =
            // 28), so a lost or swapped block of a power-of-two size changes the content.
            std::string bytes(3 * 1024 * 1024 + 17, '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
            return bytes;
        }();
        return data;
    }

    // The path is appended to the base URL as it is, so callers leave out the leading slash that
    // the route() paths carry. Both version headers are set because the service answers 400
    // without them.
    HttpRequest request(std::string method, std::string path, std::string body = {}) const {
        HttpRequest r;
        r.method = std::move(method);
        r.url = service.baseURL() + path;
        r.headers = {{"X-Orvane-API-Version", "v1"}, {"X-Orvane-Client-Version", "1.0.0"}};
        r.body = std::move(body);
        r.timeout = 20s;
        return r;
    }

    HttpRequest jsonRequest(std::string path) const {
        HttpRequest r = request("POST", std::move(path), "{}");
        r.headers.emplace_back("Content-Type", "application/json");
        return r;
    }

    TestService service;
    // Initialised from `service`, so it must stay declared after it; it is also released first
    // when the fixture is destroyed.
    std::shared_ptr<CurlHttpSession> session = service.makeClientSession();
};

}  // namespace

TEST_F(CurlHttpSessionTest, SendsHeadersAndBodyAndReturnsTheWholeAnswer) {
    HttpRequest echo = request("POST", "v1/echo", R"({"a":1})");
    echo.headers.emplace_back("Content-Type", "application/json");
    echo.headers.emplace_back("Authorization", "Bearer tok");
    HttpResponse response = session->send(echo);
    EXPECT_EQ(response.statusCode, 201);
    // The handler sent "X-Reply"; the lookup has to ignore case.
    EXPECT_EQ(response.header("x-reply"), "yes");
    EXPECT_EQ(parseJson(response.body)["received"], R"({"a":1})");

    auto recorded = service.requests("/v1/echo");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
    // libcurl can add an Expect header to a POST by itself, so its absence is checked at the
    // receiving end.
    EXPECT_FALSE(recorded[0].header("Expect"));
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(service.violations().empty()) << service.violations().front();
}

// libcurl gives a POST a form Content-Type by default, which this route would count as a
// violation.
TEST_F(CurlHttpSessionTest, AddsNoContentTypeOfItsOwn) {
    // A POST without a body and without a Content-Type must reach the service exactly so.
    service.route("POST", "/v1/empty", [](const ServiceRequest&) { return ServiceResponse::success({}); },
                  {.contentType = std::nullopt});
    EXPECT_EQ(session->send(request("POST", "v1/empty")).statusCode, 200);
    EXPECT_EQ(session->send(request("GET", "v1/status")).statusCode, 200);
    EXPECT_TRUE(service.violations().empty()) << service.violations().front();
}

TEST_F(CurlHttpSessionTest, UploadsABodyFromAFile) {
    TemporaryDirectory directory;
    std::ofstream(directory / "chunk.m4a", std::ios::binary) << expectedUpload();
    HttpRequest upload = request("POST", "v1/upload");
    upload.headers.emplace_back("Content-Type", "audio/mp4");
    upload.bodyFile = directory / "chunk.m4a";
    auto answer = parseJson(session->send(upload).body);
    EXPECT_EQ(answer["size"], expectedUpload().size());
    EXPECT_TRUE(answer["same"].get<bool>());

    // A body file that can't be opened is reported as a transport error, like a failure on the
    // network.
    upload.bodyFile = directory / "missing.m4a";
    EXPECT_EQ(transportErrorKind(*session, upload), HttpTransportError::Kind::other);
}

// An upload sends only a regular file, opened without following a final link and without
// waiting for a FIFO's writer; what goes out is read from the descriptor that was checked.
TEST_F(CurlHttpSessionTest, UploadsOnlyTheRegularFileItOpenedItself) {
    TemporaryDirectory directory;
    const fs::path chunk = directory / "chunk.m4a";
    const fs::path outside = directory / "outside";
    for (const OddEntry entry : kOddEntries) {
        if (entry == OddEntry::hardLink) continue;  // a regular file like any other to the layer
        SCOPED_TRACE(describe(entry));
        // Each round puts its entry at the same two paths, so what the previous round left there
        // has to go first.
        fs::remove_all(chunk);
        fs::remove_all(outside);
        putOddEntry(entry, chunk, outside, expectedUpload());
        HttpRequest upload = request("POST", "v1/upload");
        upload.headers.emplace_back("Content-Type", "audio/mp4");
        upload.bodyFile = chunk;
        // Stays empty until the upload has ended, so an upload that never finished can't be taken
        // for one that failed with `other`.
        std::optional<HttpTransportError::Kind> kind;
        const bool returned = returnsOnItsOwn([&] { kind = transportErrorKind(*session, upload); },
                                              {fifoOf(entry, chunk, outside)}, kWaitBudget);
        EXPECT_TRUE(returned) << "the upload waits for a writer of the FIFO";
        EXPECT_EQ(kind, HttpTransportError::Kind::other);
    }
    // The service lives through all rounds of the loop, so this one check covers every kind of
    // entry.
    EXPECT_TRUE(service.requests("/v1/upload").empty()) << "something was uploaded";

}

TEST_F(CurlHttpSessionTest, ReturnsErrorStatusesAndRedirectsWithoutFollowing) {
    // A 503 must come back as a response with its body intact, because the error envelope in it is
    // for the caller to read.
    service.injectFault("POST", "/v1/echo", Fault::errorEnvelope(503, "busy", "Try later", true));
    HttpResponse unavailable = session->send(jsonRequest("v1/echo"));
    EXPECT_EQ(unavailable.statusCode, 503);
    EXPECT_EQ(parseJson(unavailable.body)["error"]["code"], "busy");

    service.route("POST", "/v1/moved", [](const ServiceRequest&) {
        ServiceResponse response;
        response.status = 302;
        response.headers.emplace_back("Location", "/v1/echo");
        return response;
    });
    HttpResponse moved = session->send(jsonRequest("v1/moved"));
    EXPECT_EQ(moved.statusCode, 302);
    EXPECT_EQ(moved.header("Location"), "/v1/echo");
    EXPECT_EQ(service.requests("/v1/echo").size(), 1u);  // only the first request above
}

TEST_F(CurlHttpSessionTest, TimesOutWhenTheServiceStaysSilent) {
    // The service stays silent for 30 seconds and the request allows 300 milliseconds, so only the
    // client's own limit can end it in time.
    service.injectFault("POST", "/v1/slow", Fault::slow(30s));
    HttpRequest slow = jsonRequest("v1/slow");
    slow.timeout = 300ms;
    EXPECT_EQ(transportErrorKind(*session, slow), HttpTransportError::Kind::timedOut);
}

TEST_F(CurlHttpSessionTest, CancelAllEndsEveryRequestInFlightAndLeavesLaterOnesAlone) {
    TemporaryDirectory directory;
    std::ofstream(directory / "chunk.m4a", std::ios::binary) << expectedUpload();
    // The fault covers exactly the three slow requests started below; the fourth request to this
    // route, sent after the cancellation, gets the normal answer.
    service.injectFault("POST", "/v1/slow", Fault::slow(120s), 3);
    service.injectFault("POST", "/v1/upload", Fault::slow(120s));

    std::vector<std::future<HttpTransportError::Kind>> outcomes;
    for (int i = 0; i < 3; ++i) {
        HttpRequest slow = jsonRequest("v1/slow");
        // As long as the service's delay, so that the timeout doesn't end the request before the
        // cancellation does.
        slow.timeout = 120s;
        // The request is captured by value because the loop variable is gone at the end of the
        // iteration while the thread may still be using it.
        outcomes.push_back(std::async(std::launch::async, [this, slow] { return transportErrorKind(*session, slow); }));
    }
    HttpRequest upload = request("POST", "v1/upload");
    upload.headers.emplace_back("Content-Type", "audio/mp4");
    upload.bodyFile = directory / "chunk.m4a";
    upload.timeout = 120s;
    outcomes.push_back(std::async(std::launch::async, [this, upload] { return transportErrorKind(*session, upload); }));

    const bool arrived = service.waitForRequests({}, 4);
    // Cancels before the assertion on `arrived`. A failed ASSERT returns at once, and the
    // destructor of a future from std::async waits for its thread, so without the cancellation the
    // test would hang for up to two minutes.
    session->cancelAll();
    ASSERT_TRUE(arrived) << "only " << service.requests().size() << " of the 4 requests reached the service";
    for (auto& outcome : outcomes) EXPECT_EQ(outcome.get(), HttpTransportError::Kind::cancelled);

    HttpRequest later = jsonRequest("v1/slow");
    EXPECT_EQ(session->send(later).statusCode, 200);
}

TEST_F(CurlHttpSessionTest, ACancelledTokenEndsItsRequest) {
    service.injectFault("POST", "/v1/slow", Fault::slow(120s));
    CancellationSource source;
    HttpRequest slow = jsonRequest("v1/slow");
    slow.timeout = 120s;
    slow.cancellation = source.token();
    auto outcome = std::async(std::launch::async, [&] { return transportErrorKind(*session, slow); });
    const bool arrived = service.waitForRequests({}, 1);
    // Cancelled before the assertion for the same reason as in the test above: the future's
    // destructor waits for the request to end.
    source.cancel();
    ASSERT_TRUE(arrived) << "the request never reached the service";
    EXPECT_EQ(outcome.get(), HttpTransportError::Kind::cancelled);
    // The fault is used up by now, so the service would answer this request normally; only the
    // token, which stays cancelled, makes it fail.
    EXPECT_EQ(transportErrorKind(*session, slow), HttpTransportError::Kind::cancelled);  // already cancelled
}

// A token that lives as long as a pass carries many requests; each request's callback goes with it.
TEST_F(CurlHttpSessionTest, RequestsOnALongLivedTokenLeaveNoCallbacksBehind) {
    CancellationSource pass;
    HttpRequest status = request("GET", "v1/status");
    status.cancellation = pass.token();
    for (int i = 0; i < 25; ++i) EXPECT_EQ(session->send(status).statusCode, 200);
    EXPECT_EQ(pass.token().callbackCount(), 0u);
}

TEST_F(CurlHttpSessionTest, RefusesCertificatesItDoesNotTrustAndPlainHttp) {
    TestService stranger;  // its own authority, unknown to `session`
    stranger.route("GET", "/v1/status", [](const ServiceRequest&) { return ServiceResponse::success({}); },
                   {.contentType = std::nullopt});
    HttpRequest probe = request("GET", "v1/status");
    probe.url = stranger.baseURL() + "v1/status";
    EXPECT_EQ(transportErrorKind(*session, probe), HttpTransportError::Kind::other);
    // The application's session trusts only the system store.
    EXPECT_EQ(transportErrorKind(*CurlHttpSession::shared(), probe), HttpTransportError::Kind::other);
    // Certificate checking fails during the TLS handshake, before any HTTP request is sent, so the
    // stranger has nothing on record.
    EXPECT_TRUE(stranger.requests().empty());

    HttpRequest plain = request("GET", "v1/status");
    // Uses the port the service really listens on, so the failure comes from the scheme and not
    // from a refused connection.
    plain.url = "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/status";
    EXPECT_EQ(transportErrorKind(*session, plain), HttpTransportError::Kind::other);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpSessionTest, UnreachableHostsAreOfflineAndARefusingHostIsNot) {
    // A loopback port nobody listens on refuses the connection: the host is there.
    const ReservedPort closed;
    HttpRequest refused = request("GET", "v1/status");
    refused.url = "https://127.0.0.1:" + std::to_string(closed.port()) + "/v1/status";
    EXPECT_EQ(transportErrorKind(*session, refused), HttpTransportError::Kind::refused);

    HttpRequest unknownHost = request("GET", "v1/status");
    // The .invalid top-level domain is reserved and never resolves, so this fails at name lookup.
    unknownHost.url = "https://host-that-does-not-exist.invalid/v1/status";
    EXPECT_EQ(transportErrorKind(*session, unknownHost), HttpTransportError::Kind::offline);
}

TEST_F(CurlHttpSessionTest, BrokenAnswersAreTransportErrorsOrBodiesAsSent) {
    HttpRequest echo = jsonRequest("v1/echo");
    echo.body = "x";
    // The host was reached, so these are lost connections, not offline.
    service.injectFault("POST", "/v1/echo", Fault::dropConnection());
    // Each injected fault serves one request, so every injection must be followed by its send
    // before the next one.
    EXPECT_EQ(transportErrorKind(*session, echo), HttpTransportError::Kind::connectionLost);
    service.injectFault("POST", "/v1/echo", Fault::truncatedBody());
    EXPECT_EQ(transportErrorKind(*session, echo), HttpTransportError::Kind::connectionLost);
    service.injectFault("POST", "/v1/echo", Fault::malformedBody());
    HttpResponse malformed = session->send(echo);
    EXPECT_EQ(malformed.statusCode, 200);
    // The session hands over a malformed body with its status 200; noticing the damage is left to
    // the JSON parser.
    EXPECT_THROW(parseJson(malformed.body), JsonDecodeError);
    service.injectFault("POST", "/v1/echo", Fault::wrongApiVersion("v9"));
    // The session doesn't look at the API version in the answer either, so "v9" reaches the caller
    // unchanged.
    EXPECT_EQ(parseJson(session->send(echo).body)["apiVersion"], "v9");
    EXPECT_EQ(parseJson(session->send(echo).body)["received"], "x");  // faults are used up
}

TEST_F(CurlHttpSessionTest, TheServiceRefusesRequestsWithoutTheStandardHeaders) {
    HttpRequest bare = request("POST", "v1/echo", "x");
    // Replaces the whole header list, which drops both version headers but keeps a valid
    // Content-Type, so the 400 can only come from the missing ones.
    bare.headers = {{"Content-Type", "application/json"}};
    EXPECT_EQ(session->send(bare).statusCode, 400);
    // The reverse case: the version headers are present and only the Content-Type is wrong.
    HttpRequest wrongType = request("POST", "v1/echo", "x");
    wrongType.headers.emplace_back("Content-Type", "text/plain");
    EXPECT_EQ(session->send(wrongType).statusCode, 400);
    EXPECT_EQ(service.violations().size(), 2u);
}
