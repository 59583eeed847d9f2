#pragma once
// The one request routine of the identity client: every identity and account endpoint is a
// POST built here, and every answer becomes the endpoint's record or an IdentityClientError.
// Transport failures (offline, time-out, cancellation) pass through as HttpTransportError.
// The transport holds no state between calls and never retries.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "common/Json.h"
#include "identity/IdentityClientError.h"
#include "identity/IdentityConfiguration.h"
#include "identity/IdentityWireRecords.h"
#include "platform/http/HttpSession.h"

namespace orvane {

// True when the body decodes as APIResponseVersionEnvelope and its apiVersion is exactly "v1".
bool isSupportedAPIVersionBody(std::string_view body);

class IdentityTransport {
public:
    static constexpr std::chrono::seconds kTimeout{30};

    // `timeout` is the 30 s of every identity request; tests shorten it.
    IdentityTransport(ServiceBaseURL baseURL, std::shared_ptr<HttpSession> session,
                      std::chrono::milliseconds timeout = kTimeout);

    // POST `path` (relative to the base URL, no leading "/") with a request record. Cancelling
    // `cancellation` ends this request alone, as HttpTransportError(cancelled).
    template <class Response, class Request>
    Response post(std::string_view path, const Request& body, const std::optional<std::string>& bearerToken = {},
                  const CancellationToken& cancellation = {}) const {
        return postBody<Response>(path, encodeIdentityRecord(body), bearerToken, cancellation);
    }

    // POST with ready-made body bytes sent unchanged, or with no body at all (nullopt).
    template <class Response>
    Response postBody(std::string_view path, const std::optional<std::string>& body,
                      const std::optional<std::string>& bearerToken = {},
                      const CancellationToken& cancellation = {}) const {
        std::string successBody = send(path, body, bearerToken, cancellation);
        try {
            return decodeIdentityRecord<Response>(successBody);
        } catch (const JsonDecodeError&) {
            throw IdentityClientError::invalidResponse();
        }
    }

    const ServiceBaseURL& baseURL() const { return baseURL_; }
    const std::shared_ptr<HttpSession>& session() const { return session_; }

private:
    // Performs the request; returns the body of a 2xx answer that carries apiVersion "v1",
    // otherwise throws the mapped IdentityClientError.
    std::string send(std::string_view path, const std::optional<std::string>& body,
                     const std::optional<std::string>& bearerToken, const CancellationToken& cancellation) const;

    ServiceBaseURL baseURL_;
    std::shared_ptr<HttpSession> session_;
    std::chrono::milliseconds timeout_;
};

}  // namespace orvane
