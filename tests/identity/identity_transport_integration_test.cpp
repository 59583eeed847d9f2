/*
 * Drives the identity transport over real HTTPS requests from a curl session to a test service.
 * The fixture registers the routes, and each test then posts through a new transport and looks
 * either at what the service recorded or at which exception came out. Two exception types are kept
 * apart throughout: IdentityClientError for an answer the service gave, and HttpTransportError
 * when no usable answer arrived. Faults are queued on the service before the call they should hit.
 */
#include <gtest/gtest.h>

#include <future>

#include "identity/IdentityTransport.h"
#include "support/service/TestService.h"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

// Holds one service and one client session for each test. GoogleTest builds a new fixture object
// for every test, so recorded requests and leftover faults do not carry over.
class IdentityTransportOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends the installationId back as the challenge, so a test can see that the request body
        // reached the service and the answer was decoded from it.
        service.route("POST", "/v1/identity/device/challenge", [](const ServiceRequest& request) {
            return ServiceResponse::success({{"challengeId", "c-1"}, {"challenge", request.json()["installationId"]}});
        });
        // Registered without a content type because this step is posted with no body, and the
        // transport then leaves the Content-Type header out.
        service.route("POST", "/v1/identity/passkey/register/begin", [](const ServiceRequest&) {
            return ServiceResponse::success({{"challengeId", "c"}, {"accountId", "a"}, {"challenge", "x"},
                                             {"userId", "u"}, {"relyingPartyIdentifier", "r"}});
        }, {.contentType = std::nullopt});
        service.route("POST", "/v1/account/deletion/begin", [&](const ServiceRequest& request) {
            if (request.bearerToken() != "saved-token") return ServiceResponse::error(401, "unauthorized", "Bad token");
            return ServiceResponse::success({{"operationId", "o"}, {"accountId", "a"}, {"challengeId", "c"},
                                             {"challenge", "x"}, {"relyingPartyIdentifier", "r"},
                                             {"allowedCredentialIds", OrderedJson::array()}});
        });
    }

    // A new transport for each call, over the shared session. That lets one test use a short
    // timeout while cancelAll on the session still reaches the requests of every transport made
    // here.
    IdentityTransport transport(std::chrono::milliseconds timeout = IdentityTransport::kTimeout) const {
        return IdentityTransport(*parseServiceURL(service.baseURL()), session, timeout);
    }

    // Turns the expected failure into a value that can be compared. Only HttpTransportError is
    // caught, so an IdentityClientError leaves the helper and fails the test instead of looking
    // like a transport fault. An empty result means the call succeeded.
    template <class F>
    static std::optional<HttpTransportError::Kind> transportErrorOf(F&& call) {
        try {
            call();
        } catch (const HttpTransportError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    TestService service;
    // Initialised from service, so it must stay declared after it; members are built in
    // declaration order.
    std::shared_ptr<CurlHttpSession> session = service.makeClientSession();
};

}  // namespace

TEST_F(IdentityTransportOverHttps, SendsTheFixedHeadersAndOnlyTheDeletionStepsCarryABearer) {
    auto begin = transport().post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"inst"});
    EXPECT_EQ(begin, (DeviceTokenBegin{"c-1", "inst"}));
    transport().postBody<RegistrationBegin>("v1/identity/passkey/register/begin", std::nullopt);
    transport().post<AccountDeletionBegin>("v1/account/deletion/begin", AccountDeletionBeginRequest{"o", "s", "a"},
                                           std::string("saved-token"));

    // The requests are looked up by position below, in the order of the three posts: with a body,
    // without a body, and with a bearer token.
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("X-Orvane-API-Version"), "v1");
        EXPECT_EQ(request.header("X-Orvane-Client-Version"), clientVersion());
        EXPECT_EQ(request.header("Cache-Control"), "no-store");
    }
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"installationId":"inst"})");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[1].header("Content-Type"));
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer saved-token");
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(service.violations().empty()) << service.violations().front();
}

TEST_F(IdentityTransportOverHttps, MapsTheServiceAnswers) {
    const std::string path = "/v1/identity/device/challenge";
    auto call = [&] { return transport().post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"i"}); };
    // Counterpart of transportErrorOf for errors the service answered with. A transport error is
    // not caught here and would fail the test.
    auto errorOf = [&]() -> std::optional<IdentityClientError> {
        try {
            call();
        } catch (const IdentityClientError& error) {
            return error;
        }
        return std::nullopt;
    };
    // Each fault answers one request and is then used up, so every injectFault is paired with
    // exactly one call. Adding a call in between would shift the remaining pairs.
    service.injectFault("POST", path, Fault::errorEnvelope(409, "installation_conflict", "Known", false, "device"));
    EXPECT_EQ(errorOf(), IdentityClientError::serverRejected(409, "installation_conflict", "Known", "device", path));
    service.injectFault("POST", path, Fault::errorEnvelope(426, "update", "Update"));
    EXPECT_EQ(errorOf(), IdentityClientError::clientUpdateRequired());
    service.injectFault("POST", path, Fault::errorEnvelope(503, "busy", "Later", true));
    EXPECT_EQ(errorOf(), IdentityClientError::serverUnavailable());
    service.injectFault("POST", path, Fault::malformedBody());
    EXPECT_EQ(errorOf(), IdentityClientError::invalidResponse());
    service.injectFault("POST", path, Fault::wrongApiVersion("v2"));
    EXPECT_EQ(errorOf(), IdentityClientError::invalidResponse());
    // A dropped connection brings no answer to map, so this step uses transportErrorOf and not
    // errorOf.
    service.injectFault("POST", path, Fault::dropConnection());
    EXPECT_EQ(transportErrorOf(call), HttpTransportError::Kind::connectionLost);
    // No fault is left, so the normal route answers again, which also shows that the session still
    // works after the lost connection.
    EXPECT_EQ(call().challengeId, "c-1");
}

TEST_F(IdentityTransportOverHttps, FollowsNoRedirect) {
    // A 307 asks the client to repeat the same POST at the new address. The target is a working
    // route, so a client that followed would leave a request there, and the last check looks for
    // it.
    service.route("POST", "/v1/identity/device/token", [](const ServiceRequest&) {
        ServiceResponse moved;
        moved.status = 307;
        moved.headers.emplace_back("Location", "/v1/identity/device/challenge");
        return moved;
    });
    try {
        transport().post<IdentitySession>("v1/identity/device/token", DeviceTokenBeginRequest{"i"});
        FAIL() << "a redirect must not succeed";
    } catch (const IdentityClientError& error) {
        EXPECT_EQ(error, IdentityClientError::serverUnavailable());
    }
    EXPECT_TRUE(service.requests("/v1/identity/device/challenge").empty());
}

TEST_F(IdentityTransportOverHttps, TimeOutAndCancelAllSurfaceAsTransportErrors) {
    const std::string path = "/v1/identity/device/challenge";
    auto call = [](const IdentityTransport& t) {
        t.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"i"});
    };
    // A delay of 60 seconds is far longer than the 300 ms limit, so the timeout must be what ends
    // the call.
    service.injectFault("POST", path, Fault::slow(60s));
    EXPECT_EQ(transportErrorOf([&] { call(transport(300ms)); }), HttpTransportError::Kind::timedOut);

    service.injectFault("POST", path, Fault::slow(60s));
    // The call blocks until it ends, so it runs on another thread while this one waits for the
    // request to arrive and then cancels it.
    auto cancelled = std::async(std::launch::async, [&] { return transportErrorOf([&] { call(transport()); }); });
    // The timed-out request was the first; the one to cancel is the second.
    const bool arrived = service.waitForRequests(path, 2);
    // Cancelling comes before the assertion. A failed ASSERT returns from the test, and the future
    // from std::async waits in its destructor for the call to finish, so without the cancel that
    // return would hang until the call ended by itself.
    session->cancelAll();
    ASSERT_TRUE(arrived) << "the second request to " << path << " never reached the service ("
                         << service.requests(path).size() << " did)";
    EXPECT_EQ(cancelled.get(), HttpTransportError::Kind::cancelled);
}

TEST_F(IdentityTransportOverHttps, RefusesAServiceWithAnUntrustedCertificate) {
    TestService stranger;
    stranger.route("POST", "/v1/identity/device/challenge",
                   [](const ServiceRequest&) { return ServiceResponse::success({{"challengeId", "c"}, {"challenge", "x"}}); });
    // The session was made by the fixture's own service, so it has no reason to accept the
    // certificate of this second one.
    IdentityTransport toStranger(*parseServiceURL(stranger.baseURL()), session);
    EXPECT_EQ(transportErrorOf([&] {
                  toStranger.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"i"});
              }),
              HttpTransportError::Kind::other);
    // The TLS handshake fails before any HTTP data is sent, so the second service must not have
    // recorded a request.
    EXPECT_TRUE(stranger.requests().empty());
}
