/*
 * Tests the identity transport without a network, using a fake session that hands out queued
 * answers and records what it was asked to send. One half fixes how a status and body become a
 * record or an IdentityClientError; the other fixes the URL, headers, body and timeout of the
 * outgoing POST. Answers must be queued before the posts that use them. Transport errors raised by
 * the session have to come out unchanged, apart from the error mapping.
 */
#include <gtest/gtest.h>

#include "identity/IdentityTransport.h"
#include "support/http/FakeHttpSession.h"

using namespace orvane;
using namespace orvane::testing;

namespace {

// Members of a valid session without the surrounding braces, so that a case can add its own
// apiVersion, or none, before closing the object.
const std::string kSession =
    R"("accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F",)"
    R"("serviceToken":"tok","expiresAtMs":5)";

// Result of one post: exactly one of the two members is set, the record on success and the error
// otherwise.
struct Outcome {
    std::optional<IdentitySession> session;
    std::optional<IdentityClientError> error;
};

// Makes one post through a fresh fake session with a single queued answer. The request content
// does not affect the outcome here; status, body and base URL do. An exception other than
// IdentityClientError is let through and fails the calling test.
Outcome post(int status, std::string body, std::string base = "https://api.orvane.app/") {
    auto session = std::make_shared<FakeHttpSession>();
    session->enqueue(status, std::move(body));
    IdentityTransport transport(*parseServiceURL(base), session);
    try {
        return {transport.post<IdentitySession>("v1/identity/passkey/authenticate/finish", DeviceTokenBeginRequest{"x"}),
                std::nullopt};
    } catch (const IdentityClientError& error) {
        return {std::nullopt, error};
    }
}

}  // namespace

TEST(IdentityTransport, MapsEveryAnswerOntoARecordOrAnError) {
    // A rejection carries the path of the request it belongs to, with the leading slash that the
    // relative path given to post lacks.
    const auto path = std::optional<std::string>("/v1/identity/passkey/authenticate/finish");
    // Has the members an error detail needs: code, message and retryable. The text below adds the
    // optional stage and sets retryable to true, which leaves the 409 a rejection.
    const std::string envelope = R"({"error":{"code":"expired","message":"Session expired","retryable":false}})";
    const std::string staged =
        R"({"error":{"code":"conflict","message":"Other device","retryable":true,"stage":"passkey"}})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<IdentityClientError> expected;  // nullopt: the record
    };
    // A 200 or 201 needs both apiVersion "v1" and a complete record. Of the error statuses, 401
    // and 409 become a rejection, 426 asks for an update whatever its body says, and the rest
    // listed here count as unavailable even with a readable envelope. An envelope lacking message
    // or retryable is dropped as a whole: the 401 stays a rejection with status and path, but its
    // code "expired" is not reported.
    const Case cases[] = {
        {"200 with record and v1", 200, "{" + kSession + R"(,"apiVersion":"v1"})", std::nullopt},
        {"201 with record and v1", 201, "{" + kSession + R"(,"apiVersion":"v1"})", std::nullopt},
        {"200 empty body", 200, "", IdentityClientError::invalidResponse()},
        {"204", 204, "", IdentityClientError::invalidResponse()},
        {"200 without apiVersion", 200, "{" + kSession + "}", IdentityClientError::invalidResponse()},
        {"200 apiVersion V1", 200, "{" + kSession + R"(,"apiVersion":"V1"})", IdentityClientError::invalidResponse()},
        {"200 apiVersion v2", 200, "{" + kSession + R"(,"apiVersion":"v2"})", IdentityClientError::invalidResponse()},
        {"200 apiVersion with space", 200, "{" + kSession + R"(,"apiVersion":"v1 "})", IdentityClientError::invalidResponse()},
        {"200 apiVersion number", 200, "{" + kSession + R"(,"apiVersion":1})", IdentityClientError::invalidResponse()},
        {"200 v1 but not the record", 200, R"({"apiVersion":"v1","serviceToken":"tok"})",
         IdentityClientError::invalidResponse()},
        {"200 not JSON", 200, "<html>", IdentityClientError::invalidResponse()},
        {"426 with an error body", 426, envelope, IdentityClientError::clientUpdateRequired()},
        {"401 not JSON", 401, "Unauthorized",
         IdentityClientError::serverRejected(401, std::nullopt, std::nullopt, std::nullopt, path)},
        {"401 with envelope", 401, envelope,
         IdentityClientError::serverRejected(401, "expired", "Session expired", std::nullopt, path)},
        {"409 with stage", 409, staged,
         IdentityClientError::serverRejected(409, "conflict", "Other device", "passkey", path)},
        {"401 detail without message", 401, R"({"error":{"code":"expired","retryable":false}})",
         IdentityClientError::serverRejected(401, std::nullopt, std::nullopt, std::nullopt, path)},
        {"401 detail without retryable", 401, R"({"error":{"code":"expired","message":"m"}})",
         IdentityClientError::serverRejected(401, std::nullopt, std::nullopt, std::nullopt, path)},
        {"400", 400, envelope, IdentityClientError::serverUnavailable()},
        {"403", 403, envelope, IdentityClientError::serverUnavailable()},
        {"404", 404, "", IdentityClientError::serverUnavailable()},
        {"429", 429, envelope, IdentityClientError::serverUnavailable()},
        {"500", 500, envelope, IdentityClientError::serverUnavailable()},
        {"503", 503, "down", IdentityClientError::serverUnavailable()},
        {"302", 302, "", IdentityClientError::serverUnavailable()},
    };
    // Every case gets its own session and transport through post, so no queued answer is left over
    // for the next one.
    for (const auto& c : cases) {
        Outcome outcome = post(c.status, c.body);
        if (c.expected) {
            // The fatal form is needed because the next line reads the optional, and it ends the
            // whole test, so later cases do not run after such a failure.
            ASSERT_TRUE(outcome.error) << c.name;
            EXPECT_EQ(*outcome.error, *c.expected) << c.name << ": " << describe(*outcome.error);
        } else {
            ASSERT_TRUE(outcome.session) << c.name << ": " << describe(*outcome.error);
            EXPECT_EQ(outcome.session->serviceToken, "tok");
        }
    }
}

// Base path and endpoint path are joined first and then decoded: /api%20v/ plus v1/identity/... is
// reported as /api v/v1/identity/... with a plain space.
TEST(IdentityTransport, RejectionPathIncludesTheBasePathPercentDecoded) {
    auto outcome = post(401, "", "https://api.orvane.app/api%20v/");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->path(), "/api v/v1/identity/passkey/authenticate/finish");
}

TEST(IdentityTransport, BuildsThePostWithTheFixedHeadersInOrder) {
    auto session = std::make_shared<FakeHttpSession>();
    // Carries no session data because all three posts below read the same small DeviceTokenBegin
    // record, whatever their path. One copy is queued for each post.
    const std::string begin = R"({"apiVersion":"v1","challengeId":"c","challenge":"x"})";
    session->enqueue(200, begin);
    session->enqueue(200, begin);
    session->enqueue(200, begin);
    IdentityTransport transport(*parseServiceURL("https://api.orvane.app/base"), session);

    transport.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"abc"});
    // With nullopt there is no body at all, which differs from sending an empty JSON object: the
    // Content-Type header goes away too.
    transport.postBody<DeviceTokenBegin>("v1/identity/passkey/register/begin", std::nullopt);
    // postBody takes text that is already encoded and sends it as it stands, while post encodes a
    // record first. A body kept from an earlier attempt can therefore be sent again byte for byte.
    transport.postBody<DeviceTokenBegin>("v1/account/deletion/begin", std::string("{\"raw\":1}"), std::string("tok"));

    auto requests = session->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The headers are compared as an ordered list, so moving one in the transport fails here even
    // though HTTP gives no meaning to the order of different header names.
    const HttpHeaders fixedWithBody = {{"X-Orvane-API-Version", "v1"},
                                       {"X-Orvane-Client-Version", clientVersion()},
                                       {"Content-Type", "application/json"},
                                       {"Cache-Control", "no-store"}};
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "https://api.orvane.app/base/v1/identity/device/challenge");
    EXPECT_EQ(requests[0].headers, fixedWithBody);
    EXPECT_EQ(requests[0].body, R"({"installationId":"abc"})");
    // The transport was made without a timeout argument, so this is its default limit.
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(30));

    const HttpHeaders withoutBody = {{"X-Orvane-API-Version", "v1"},
                                     {"X-Orvane-Client-Version", clientVersion()},
                                     {"Cache-Control", "no-store"}};
    EXPECT_EQ(requests[1].headers, withoutBody);
    EXPECT_TRUE(requests[1].body.empty());

    // Authorization stands between the client version and Content-Type, and the token is prefixed
    // with "Bearer " by the transport, since the caller passes only "tok".
    const HttpHeaders withBearer = {{"X-Orvane-API-Version", "v1"},
                                    {"X-Orvane-Client-Version", clientVersion()},
                                    {"Authorization", "Bearer tok"},
                                    {"Content-Type", "application/json"},
                                    {"Cache-Control", "no-store"}};
    EXPECT_EQ(requests[2].headers, withBearer);
    EXPECT_EQ(requests[2].body, "{\"raw\":1}");
}

TEST(IdentityTransport, PassesTransportErrorsThroughUnchanged) {
    auto session = std::make_shared<FakeHttpSession>();
    // The fake session throws this in place of an answer, so there is no status for the transport
    // to map.
    session->enqueueError(HttpTransportError(HttpTransportError::Kind::offline, "no route"));
    IdentityTransport transport(*parseServiceURL("https://api.orvane.app/"), session);
    try {
        transport.post<DeviceTokenBegin>("v1/identity/device/challenge", DeviceTokenBeginRequest{"abc"});
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::offline);
    }
}

TEST(IdentityTransport, VersionTestAcceptsOnlyExactlyV1) {
    EXPECT_TRUE(isSupportedAPIVersionBody(R"({"apiVersion":"v1"})"));
    EXPECT_TRUE(isSupportedAPIVersionBody(R"({"other":null,"apiVersion":"v1"})"));
    // Refused here are text that is not an object, a null version and a key in other letter case.
    // In the raw literal "v1\n" the backslash and n stay two characters, which JSON reads as a
    // line break after v1, so the value is no longer equal to "v1".
    for (std::string body : {"", "null", "[]", R"({"apiVersion":null})", R"({"apiVersion":"v1\n"})", R"({"apiversion":"v1"})"})
        EXPECT_FALSE(isSupportedAPIVersionBody(body)) << body;
}
