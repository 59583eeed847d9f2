/*
 * Builds one POST per call, sends it through the HTTP session and sorts the answer by status code.
 * A 2xx body is handed back as text only after its API version has been checked; decoding it into
 * the endpoint's record is left to postBody. Other statuses become exceptions, and only 401 and
 * 409 have their error body read.
 */
#include "identity/IdentityTransport.h"

#include "common/ApiVersion.h"

namespace orvane {

namespace {

// Gives -1 for a character that is not a hex digit, which percentDecoded uses as its validity
// test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass: "a%20b" becomes "a b", and "%2520" becomes "%20" without being decoded
// again. An incomplete or non-hex escape such as "50%" or "%zz" is copied unchanged.
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

bool isSupportedAPIVersionBody(std::string_view body) {
    try {
        return isSupportedAPIVersion(decodeIdentityRecord<APIResponseVersionEnvelope>(body).apiVersion);
    } catch (const JsonDecodeError&) {
        return false;
    }
}

IdentityTransport::IdentityTransport(ServiceBaseURL baseURL, std::shared_ptr<HttpSession> session,
                                     std::chrono::milliseconds timeout)
    : baseURL_(std::move(baseURL)), session_(std::move(session)), timeout_(timeout) {}

std::string IdentityTransport::send(std::string_view path, const std::optional<std::string>& body,
                                    const std::optional<std::string>& bearerToken,
                                    const CancellationToken& cancellation) const {
    HttpRequest request;
    request.method = "POST";
    request.url = baseURL_.appendingPath(path);
    request.timeout = timeout_;
    request.headers.emplace_back("X-Orvane-API-Version", std::string(kServiceApiVersion));
    request.headers.emplace_back("X-Orvane-Client-Version", clientVersion());
    if (bearerToken) request.headers.emplace_back("Authorization", "Bearer " + *bearerToken);
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Cache-Control", "no-store");
    if (body) request.body = *body;
    request.cancellation = cancellation;

    HttpResponse response = session_->send(request);
    const int status = response.statusCode;
    // Must come before the other status tests, or a code such as 0 would end up as
    // serverUnavailable.
    if (status < 100 || status > 999) throw IdentityClientError::invalidResponse();
    if (status >= 200 && status <= 299) {
        if (!isSupportedAPIVersionBody(response.body)) throw IdentityClientError::invalidResponse();
        return std::move(response.body);
    }
    if (status == 426) throw IdentityClientError::clientUpdateRequired();
    if (status == 401 || status == 409) {
        // The envelope stays empty when the body does not decode, so the rejection still reports
        // its status and path, just without code, message or stage.
        std::optional<IdentityAPIErrorEnvelope> envelope;
        try {
            envelope = decodeIdentityRecord<IdentityAPIErrorEnvelope>(response.body);
        } catch (const JsonDecodeError&) {
        }
        throw IdentityClientError::serverRejected(
            status, envelope ? std::optional(envelope->error.code) : std::nullopt,
            envelope ? std::optional(envelope->error.message) : std::nullopt,
            envelope ? envelope->error.stage : std::nullopt, percentDecoded(baseURL_.pathAppending(path)));
    }
    // Reached by the remaining codes, for example 302, 404 or 500, whatever their body holds.
    throw IdentityClientError::serverUnavailable();
}

}  // namespace orvane
