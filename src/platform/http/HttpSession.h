#pragma once
// The HTTP layer every service client goes through: one blocking request at a time per
// calling thread, any number of threads at once, and a cancel-all that ends every request in
// flight. Transport failures are HttpTransportError; any HTTP status is a response.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Cancellation.h"

namespace orvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (compared without regard to ASCII case).
std::optional<std::string> findHttpHeader(const HttpHeaders& headers, std::string_view name);

// Whether a URL host names this computer: "localhost", 127.0.0.0/8 or ::1 (bracketed or not).
bool isLoopbackHost(std::string_view host);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order. The layer adds no Content-Type of its own.
    HttpHeaders headers;
    // The body, unless `bodyFile` names a file to upload instead: a regular file, never reached
    // through a final link (otherwise the request fails as `other`).
    std::string body;
    std::optional<std::filesystem::path> bodyFile;
    // The request fails as timedOut when no byte moves for this long, connecting included.
    std::chrono::milliseconds timeout{std::chrono::seconds{60}};
    // Cancelling it ends this request as cancelled.
    CancellationToken cancellation;

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
};

// A request that ended without a complete HTTP response.
class HttpTransportError : public std::runtime_error {
public:
    enum class Kind {
        offline,         // no route, host not found: the network is not usable
        refused,         // the host was reached and refused the connection: the service is down, the network is not
        timedOut,        // no progress within the request's time-out
        cancelled,       // cancel-all or the request's cancellation token
        connectionLost,  // the host was reached but the connection broke before the answer was whole
        other,           // TLS failures, protocol errors, unreadable upload file, ...
    };

    HttpTransportError(Kind kind, std::string detail);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

std::string_view kindName(HttpTransportError::Kind kind);

class HttpSession {
public:
    virtual ~HttpSession() = default;

    // Performs the request and returns the complete response, whatever its status; redirects
    // come back as they are. Throws HttpTransportError.
    virtual HttpResponse send(const HttpRequest& request) = 0;

    // Ends every request in flight at the moment of the call; each throws HttpTransportError
    // with kind cancelled. Later requests run normally.
    virtual void cancelAll() = 0;
};

}  // namespace orvane
