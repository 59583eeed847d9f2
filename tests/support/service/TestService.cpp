/*
 * Runs a TLS server on a free loopback port and does its own routing behind one catch-all handler.
 * A request is converted, stripped of the mount path, recorded, shown to the observer, checked
 * against its route, matched with a queued fault and then handed to the route's handler. Routes,
 * faults, records and the stop flag share one mutex, which is released before observers, handlers
 * and stop listeners run so that they can call back into the service. Stopping wakes paused
 * requests first and only then waits for the server thread.
 */
#include "support/service/TestService.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/service/TestCertificates.h"

namespace orvane::testing {

namespace {

// Counts the dot-separated parts and refuses an empty one: "1.2.3" passes, "1..3" fails at the
// second dot and "1.2." fails at the end because its last part is empty. Parts need not be
// numbers, but spaces and control characters are refused.
bool isClientVersion(const std::string& text) {
    size_t parts = 1;
    bool partEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (partEmpty) return false;
            ++parts;
            partEmpty = true;
        } else if (static_cast<unsigned char>(c) <= ' ') {
            return false;
        } else {
            partEmpty = false;
        }
    }
    return parts == 3 && !partEmpty;
}

ServiceRequest convert(const httplib::Request& req) {
    ServiceRequest request;
    request.method = req.method;
    request.path = req.path;
    // The query is a multimap, so a parameter sent twice keeps both values.
    for (const auto& [key, value] : req.params) request.query.emplace(key, value);
    for (const auto& [name, value] : req.headers) {
        // The server library files the peer's addresses among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    return request;
}

void write(const ServiceResponse& response, httplib::Response& res) {
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    // An empty body sets no content type either, which is how a 204 answer goes out without one.
    if (!response.body.empty()) res.set_content(response.body, response.contentType);
}

}  // namespace

std::optional<std::string> ServiceRequest::bearerToken() const {
    auto value = header("Authorization");
    // The scheme is matched with its exact case and one space, seven characters in all: "Bearer
    // abc" gives "abc", while a bare "Bearer " gives an empty token, not none.
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
}

Json ServiceRequest::json() const { return Json::parse(body, nullptr, false); }

ServiceResponse ServiceResponse::json(const OrderedJson& body, int status) {
    ServiceResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

ServiceResponse ServiceResponse::success(OrderedJson record) {
    // The record is taken by value, so the caller's copy stays as it was; an apiVersion already in
    // it is overwritten.
    record["apiVersion"] = "v1";
    return json(record);
}

ServiceResponse ServiceResponse::error(int status, std::string code, std::string message, bool retryable,
                                       std::optional<std::string> stage) {
    OrderedJson detail = OrderedJson::object();
    detail["code"] = std::move(code);
    detail["message"] = std::move(message);
    detail["retryable"] = retryable;
    if (stage) detail["stage"] = *stage;
    OrderedJson body = OrderedJson::object();
    body["error"] = std::move(detail);
    return json(body, status);
}

ServiceResponse ServiceResponse::noContent() {
    ServiceResponse response;
    response.status = 204;
    return response;
}

Fault Fault::status(int status, std::string body, std::string contentType) {
    Fault fault;
    fault.kind_ = Kind::status;
    fault.response_.status = status;
    fault.response_.body = std::move(body);
    fault.response_.contentType = std::move(contentType);
    return fault;
}

Fault Fault::errorEnvelope(int status, std::string code, std::string message, bool retryable,
                           std::optional<std::string> stage) {
    Fault fault;
    // An envelope is an ordinary status fault with a prepared body, so serving it needs no case of
    // its own.
    fault.kind_ = Kind::status;
    fault.response_ = ServiceResponse::error(status, std::move(code), std::move(message), retryable, std::move(stage));
    return fault;
}

Fault Fault::slow(std::chrono::milliseconds delay) {
    Fault fault;
    fault.kind_ = Kind::slow;
    fault.delay_ = delay;
    return fault;
}

Fault Fault::dropConnection() {
    Fault fault;
    fault.kind_ = Kind::dropConnection;
    return fault;
}

Fault Fault::malformedBody() {
    Fault fault;
    fault.kind_ = Kind::malformedBody;
    // The text ends where a value should follow, so parsing it fails; the status stays at the
    // default 200.
    fault.response_.body = R"({"apiVersion":"v1","serviceToken":)";
    return fault;
}

Fault Fault::truncatedBody() {
    Fault fault;
    fault.kind_ = Kind::truncatedBody;
    return fault;
}

Fault Fault::wrongApiVersion(std::string version) {
    Fault fault;
    fault.kind_ = Kind::wrongApiVersion;
    fault.apiVersion_ = std::move(version);
    return fault;
}

TestService::TestService() {
    auto certificates = TestCertificates::generate();
    authorityFile_ = directory_ / "authority.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client session can read it.
    std::ofstream(authorityFile_) << certificates.authorityPem();

    server_ = std::make_unique<httplib::SSLServer>(certificates.server.get(), certificates.serverKey.get());
    if (!server_->is_valid()) throw std::runtime_error("test service: TLS set-up failed");
    // Without it small answers wait on Nagle's algorithm, which adds tens of milliseconds to
    // every request and hides the client's own timing.
    server_->set_tcp_nodelay(true);

    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        ServiceRequest request = convert(req);
        bool outsideMount = false;
        {
            std::lock_guard lock(mutex_);
            if (!mount_.empty()) {
                // The added slash keeps similar names apart: under "/edge", "/edge/v1/history"
                // becomes "/v1/history", but "/edges/v1" is outside. A request outside the mount
                // keeps its full path in the records and gets no route.
                outsideMount = !request.path.starts_with(mount_ + "/");
                if (!outsideMount) request.path.erase(0, mount_.size());
            }
        }
        const auto key = std::make_pair(request.method, request.path);
        // The route and the observer are copied out under the lock and called without it. The
        // mutex is not recursive, so a handler that records a violation while it was held would
        // deadlock.
        std::optional<Route> route;
        std::function<void(const ServiceRequest&)> observer;
        {
            std::lock_guard lock(mutex_);
            // Recording comes before any check or fault, so refused and dropped requests are
            // counted too, and a waiter can wake before the answer exists.
            requests_.push_back(request);
            arrived_.notify_all();
            if (auto it = routes_.find(key); !outsideMount && it != routes_.end()) route = it->second;
            // An exact route wins over a prefix. Among matching prefixes the first in map order is
            // taken, which is the shorter one: "/v1/" comes before "/v1/history/".
            for (const auto& [prefix, candidate] : prefixRoutes_)
                if (!outsideMount && !route && prefix.first == request.method && request.path.starts_with(prefix.second))
                    route = candidate;
            observer = observer_;
        }
        if (observer) observer(request);
        if (route) {
            if (auto problem = checkRequest(request, route->checks)) {
                recordViolation(request.method + " " + request.path + ": " + *problem);
                write(ServiceResponse::error(400, "invalid_request", *problem), res);
                return;
            }
        }
        // A fault is used up only by a request that passed the checks.
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex_);
            if (auto it = faults_.find(key); it != faults_.end() && !it->second.empty()) {
                fault = it->second.front();
                it->second.pop_front();
            }
        }
        // Faults come before the missing-route answer, so a status fault can be served for an
        // endpoint that has no handler, without a violation.
        if (fault) {
            switch (fault->kind_) {
                case Fault::Kind::status:
                case Fault::Kind::malformedBody:
                    write(fault->response_, res);
                    return;
                case Fault::Kind::dropConnection:
                    // A provider that returns false makes the library give up on the connection
                    // once the headers are out.
                    res.set_chunked_content_provider("application/json",
                                                     [](size_t, httplib::DataSink&) { return false; });
                    return;
                case Fault::Kind::slow:
                    // The pause ends early when the service stops, and the handler is then
                    // skipped.
                    if (!pause(fault->delay_)) {
                        // The handler's owner may already be gone.
                        write(ServiceResponse::error(503, "stopping", "The service is stopping"), res);
                        return;
                    }
                    break;
                // These two alter the handler's answer, so they are applied after it has run.
                case Fault::Kind::truncatedBody:
                case Fault::Kind::wrongApiVersion:
                    break;
            }
        }
        if (!route) {
            recordViolation("no endpoint " + request.method + " " + request.path);
            write(ServiceResponse::error(404, "not_found", "No such endpoint"), res);
            return;
        }
        ServiceResponse response;
        try {
            response = route->handler(request);
        } catch (const std::exception& error) {
            recordViolation(request.method + " " + request.path + ": handler failed: " + error.what());
            write(ServiceResponse::error(500, "internal", "The handler failed"), res);
            return;
        }
        if (fault && fault->kind_ == Fault::Kind::wrongApiVersion) {
            Json body = Json::parse(response.body, nullptr, false);
            // A body that is not a JSON object has no place for the version and goes out
            // unchanged.
            if (body.is_object()) {
                body["apiVersion"] = fault->apiVersion_;
                response.body = body.dump();
            }
        }
        if (fault && fault->kind_ == Fault::Kind::truncatedBody) {
            res.status = response.status;
            for (const auto& [name, value] : response.headers) res.set_header(name, value);
            // The provider runs after this function has returned, so it shares ownership of the
            // body. The full length is announced but only half is written: of ten bytes five go
            // out, then the call at offset 5 returns false and the connection ends short.
            auto body = std::make_shared<std::string>(response.body);
            res.set_content_provider(body->size(), response.contentType,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write(body->data(), body->size() / 2);
                                         return true;
                                     });
            return;
        }
        write(response, res);
    };
    // Wraps serving with two clock readings. The entry is added after serving returns, so a
    // request still being held is already among the requests but has no timing yet; sending the
    // bytes is not included.
    auto timed = [this, serve](const httplib::Request& req, httplib::Response& res) {
        const auto arrived = std::chrono::steady_clock::now();
        serve(req, res);
        const auto answered = std::chrono::steady_clock::now();
        std::optional<std::string> key;
        if (req.has_header("Idempotency-Key")) key = req.get_header_value("Idempotency-Key");
        std::lock_guard lock(mutex_);
        timings_.push_back({req.method, req.path, std::move(key), arrived, answered});
    };
    // One pattern takes every path, so routes can be added or replaced while the server is
    // running.
    for (auto add : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Delete,
                     &httplib::Server::Patch})
        (server_.get()->*add)(".*", timed);

    // Binding before the thread starts means the port is known, and a failure is thrown, in the
    // constructor itself.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test service: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the accept loop to come up, since the library's stop has no effect on a server
    // that is not running yet. The wait ends after 5000 sleeps of a millisecond without raising an
    // error.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestService::~TestService() { stop(); }

// Setting the flag under the lock ensures that a pause about to wait cannot miss it. Swapping the
// listeners out makes each run once, even when the destructor stops the service again. Paused and
// held requests must be released before the join, which waits for the requests in flight.
void TestService::stop() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        listeners.swap(stopListeners_);
    }
    stopping_.notify_all();
    for (const auto& listener : listeners) listener();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestService::baseURL() const {
    std::lock_guard lock(mutex_);
    return "https://127.0.0.1:" + std::to_string(port_) + mount_ + "/";
}

void TestService::mountUnder(std::string mount) {
    std::lock_guard lock(mutex_);
    // Takes the name without slashes: "edge" is stored as "/edge", the form that is stripped from
    // request paths and put into the base URL.
    mount_ = "/" + mount;
}

std::shared_ptr<CurlHttpSession> TestService::makeClientSession() const {
    return std::make_shared<CurlHttpSession>(CurlHttpSessionOptions{authorityFile_});
}

void TestService::route(std::string method, std::string path, ServiceHandler handler, RouteChecks checks) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = Route{std::move(handler), std::move(checks)};
}

void TestService::routePrefix(std::string method, std::string prefix, ServiceHandler handler, RouteChecks checks) {
    std::lock_guard lock(mutex_);
    prefixRoutes_[{std::move(method), std::move(prefix)}] = Route{std::move(handler), std::move(checks)};
}

void TestService::injectFault(std::string method, std::string path, Fault fault, int times) {
    std::lock_guard lock(mutex_);
    auto& queue = faults_[{std::move(method), std::move(path)}];
    // New faults go behind those already queued: after two status faults and one slow fault, the
    // third request is the slow one. The path is matched whole, so a fault on a prefix route needs
    // the full path of the request.
    for (int i = 0; i < times; ++i) queue.push_back(fault);
}

std::vector<ServiceRequest> TestService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TestService::RequestTiming> TestService::requestTimings() const {
    std::lock_guard lock(mutex_);
    return timings_;
}

std::vector<ServiceRequest> TestService::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<ServiceRequest> matching;
    for (const auto& request : requests_)
        if (request.path == path) matching.push_back(request);
    return matching;
}

bool TestService::waitForRequests(std::string_view path, size_t count, std::chrono::milliseconds budget) const {
    std::unique_lock lock(mutex_);
    // The count covers all requests since the records were last cleared, including those that
    // arrived before this call, so it can return at once. True means arrived, not answered.
    return arrived_.wait_for(lock, budget, [&] {
        return size_t(std::count_if(requests_.begin(), requests_.end(), [&](const ServiceRequest& request) {
                   return path.empty() || request.path == path;
               })) >= count;
    });
}

std::vector<std::string> TestService::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

void TestService::recordViolation(std::string text) {
    std::lock_guard lock(mutex_);
    violations_.push_back(std::move(text));
}

void TestService::clearRecords() {
    std::lock_guard lock(mutex_);
    // Only the records go; routes, queued faults and the observer stay in place.
    requests_.clear();
    timings_.clear();
    violations_.clear();
}

void TestService::observe(std::function<void(const ServiceRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void TestService::onStop(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    // A listener added after a stop has taken the list runs only at the next stop, which may be
    // the destructor's.
    stopListeners_.push_back(std::move(listener));
}

bool TestService::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // The wait yields true when the stop flag is set, hence the negation: true means the full
    // delay passed. Once the service has stopped, this returns false at once.
    return !stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

std::optional<std::string> TestService::checkRequest(const ServiceRequest& request, const RouteChecks& checks) const {
    if (checks.standardHeaders) {
        // An absent header compares unequal to the text, so it is refused just like a wrong
        // version.
        if (request.header("X-Orvane-API-Version") != "v1") return "X-Orvane-API-Version must be v1";
        auto version = request.header("X-Orvane-Client-Version");
        if (!version || !isClientVersion(*version)) return "X-Orvane-Client-Version must have three parts";
    }
    auto contentType = request.header("Content-Type");
    if (checks.contentType) {
        // The comparison is exact: "application/json; charset=utf-8" is refused where
        // "application/json" is required.
        if (contentType != checks.contentType) return "Content-Type must be " + *checks.contentType;
    } else if (contentType || !request.body.empty()) {
        return "this endpoint takes no body";
    }
    return std::nullopt;
}

bool verifyP256Signature(std::string_view spkiDer, std::string_view message, std::string_view derSignature) {
    const auto* data = reinterpret_cast<const unsigned char*>(spkiDer.data());
    // Parsing moves the data pointer past the bytes it used, which the next check relies on.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &data, static_cast<long>(spkiDer.size()));
    if (!key) return false;
    bool valid = false;
    // The key must fill the whole input; a valid key followed by even one extra byte gives false.
    if (data == reinterpret_cast<const unsigned char*>(spkiDer.data() + spkiDer.size()) &&
        EVP_PKEY_is_a(key, "EC")) {
        char group[32] = {};
        size_t length = 0;
        // Other curves are turned away here, as "prime256v1" is OpenSSL's name for P-256; a P-384
        // key reports "secp384r1" and gives false.
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1 &&
            std::string_view(group) == "prime256v1") {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            // Only a result of 1 means a match: a wrong signature gives 0 and a malformed one may
            // give a negative value, so a plain truth test would accept an error.
            valid = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(derSignature.data()),
                                     derSignature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
            EVP_MD_CTX_free(context);
        }
    }
    EVP_PKEY_free(key);
    return valid;
}

}  // namespace orvane::testing
