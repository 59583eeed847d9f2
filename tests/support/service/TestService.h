#pragma once
// A stand-in of the product's HTTPS service on 127.0.0.1 for integration tests.
//
// Each endpoint is a handler registered per method and path (endpoint files add their own:
// identity, processing, ...). Every request is recorded; what a real service would refuse
// (missing X-Orvane-* headers, wrong content type, bad bearer token or proof) is answered
// with an error and kept as a violation, so a test can assert that none occurred. Faults are
// queued per endpoint: status codes, error envelopes, slow answers, dropped connections,
// malformed or truncated bodies, a wrong apiVersion.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Json.h"
#include "platform/http/CurlHttpSession.h"
#include "platform/http/HttpSession.h"
#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"

namespace httplib {
class SSLServer;
}

namespace orvane::testing {

struct ServiceRequest {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::multimap<std::string, std::string> query;
    HttpHeaders headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
    // The token of an "Authorization: Bearer <token>" header.
    std::optional<std::string> bearerToken() const;
    // The body as JSON; a body that is not JSON gives a discarded value.
    Json json() const;
};

struct ServiceResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HttpHeaders headers;

    static ServiceResponse json(const OrderedJson& body, int status = 200);
    // A success body: the record's members plus "apiVersion": "v1".
    static ServiceResponse success(OrderedJson record);
    // The service's error envelope {"error": {code, message, retryable[, stage]}}.
    static ServiceResponse error(int status, std::string code, std::string message, bool retryable = false,
                                 std::optional<std::string> stage = std::nullopt);
    static ServiceResponse noContent();
};

using ServiceHandler = std::function<ServiceResponse(const ServiceRequest&)>;

// What a real service checks before the handler runs.
struct RouteChecks {
    bool standardHeaders = true;  // X-Orvane-API-Version "v1", X-Orvane-Client-Version a.b.c
    // The Content-Type the request must carry; absent: no Content-Type and an empty body.
    std::optional<std::string> contentType = std::string("application/json");
};

class Fault {
public:
    enum class Kind { status, slow, dropConnection, malformedBody, truncatedBody, wrongApiVersion };

    // Answers with this status and body instead of the handler.
    static Fault status(int status, std::string body = {}, std::string contentType = "application/json");
    static Fault errorEnvelope(int status, std::string code, std::string message, bool retryable = false,
                               std::optional<std::string> stage = std::nullopt);
    // Waits before handling the request normally.
    static Fault slow(std::chrono::milliseconds delay);
    // Closes the connection after the status line, before any body.
    static Fault dropConnection();
    // A 200 answer whose body is not JSON.
    static Fault malformedBody();
    // The handler's answer with only half of its body, then the connection closes.
    static Fault truncatedBody();
    // The handler's answer with apiVersion replaced (or added).
    static Fault wrongApiVersion(std::string version = "v2");

    Kind kind() const { return kind_; }

private:
    friend class TestService;
    Kind kind_ = Kind::status;
    ServiceResponse response_;
    std::chrono::milliseconds delay_{0};
    std::string apiVersion_;
};

class TestService {
public:
    TestService();
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // "https://127.0.0.1:<port>/", or with the mount path "https://127.0.0.1:<port>/<mount>/"
    std::string baseURL() const;
    // Serves behind a gateway path, as a service reached under "https://host/<mount>/": requests
    // outside it find no endpoint; routes, faults and records use the path below it. Set it
    // before any client takes baseURL().
    void mountUnder(std::string mount);
    int port() const { return port_; }
    // PEM file of the authority that signed this service's certificate.
    const std::filesystem::path& authorityCertificateFile() const { return authorityFile_; }
    // A client session that trusts this service's authority (and nothing else).
    std::shared_ptr<CurlHttpSession> makeClientSession() const;

    // Registers (or replaces) the handler of `method` `path` ("/v1/identity/device/token").
    void route(std::string method, std::string path, ServiceHandler handler, RouteChecks checks = {});
    // Registers the handler of every `method` path that starts with `prefix` ("/v1/history/")
    // and has no handler of its own.
    void routePrefix(std::string method, std::string prefix, ServiceHandler handler, RouteChecks checks = {});
    // The next `times` requests of the endpoint get the fault.
    void injectFault(std::string method, std::string path, Fault fault, int times = 1);

    std::vector<ServiceRequest> requests() const;
    std::vector<ServiceRequest> requests(std::string_view path) const;
    // Waits until `count` requests (of `path`, or of any path when it is empty) have arrived;
    // false when `budget` passes first.
    bool waitForRequests(std::string_view path, size_t count, std::chrono::milliseconds budget = kWaitBudget) const;
    // When each request had arrived whole and when its answer was ready, in arrival order
    // (benchmarks tell the service's own time from the client's).
    struct RequestTiming {
        std::string method;
        std::string path;
        std::optional<std::string> idempotencyKey;
        std::chrono::steady_clock::time_point arrived;
        std::chrono::steady_clock::time_point answered;
    };
    std::vector<RequestTiming> requestTimings() const;
    // What a real service would have refused, in arrival order.
    std::vector<std::string> violations() const;
    void recordViolation(std::string text);
    void clearRecords();

    // Runs on the service's thread for every request before it is handled (tests look at the
    // client's state at the moment a request arrives).
    void observe(std::function<void(const ServiceRequest&)> observer);

    // Stops serving and waits for the requests in flight to end; a request paused by a slow
    // fault is answered without its handler. Call it before destroying anything the handlers
    // use. Idempotent; the destructor calls it too.
    void stop();
    // Runs `listener` when stop() begins, before it waits for the requests in flight (endpoints
    // that hold requests let them go).
    void onStop(std::function<void()> listener);

    // Waits up to `delay`; returns false when the service stops first.
    bool pause(std::chrono::milliseconds delay);

private:
    struct Route {
        ServiceHandler handler;
        RouteChecks checks;
    };
    struct Dispatch;

    ServiceResponse handle(const ServiceRequest& request, std::optional<Fault>& after);
    std::optional<std::string> checkRequest(const ServiceRequest& request, const RouteChecks& checks) const;

    TemporaryDirectory directory_;
    std::filesystem::path authorityFile_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    mutable std::condition_variable arrived_;
    bool stopped_ = false;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::map<std::pair<std::string, std::string>, Route> prefixRoutes_;
    std::map<std::pair<std::string, std::string>, std::deque<Fault>> faults_;
    std::vector<ServiceRequest> requests_;
    std::vector<RequestTiming> timings_;
    std::vector<std::string> violations_;
    std::function<void(const ServiceRequest&)> observer_;
    std::string mount_;  // "/edge", or empty
    std::vector<std::function<void()>> stopListeners_;
};

// ECDSA P-256 / SHA-256 verification of a DER signature against a DER SubjectPublicKeyInfo.
bool verifyP256Signature(std::string_view spkiDer, std::string_view message, std::string_view derSignature);

}  // namespace orvane::testing
