/*
 * Answers questions about header names, hosts and failure kinds without any network access. Header
 * lookup and the "localhost" test share one case fold that touches only A to Z, so the locale has
 * no influence. Error text is put together once, when the exception is constructed.
 */
#include "platform/http/HttpSession.h"

#include <arpa/inet.h>

namespace orvane {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> findHttpHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringAsciiCase(key, name)) return value;
    return std::nullopt;
}

bool isLoopbackHost(std::string_view host) {
    if (equalsIgnoringAsciiCase(host, "localhost")) return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string_view kindName(HttpTransportError::Kind kind) {
    switch (kind) {
        case HttpTransportError::Kind::offline: return "offline";
        case HttpTransportError::Kind::refused: return "refused";
        case HttpTransportError::Kind::timedOut: return "timedOut";
        case HttpTransportError::Kind::cancelled: return "cancelled";
        case HttpTransportError::Kind::connectionLost: return "connectionLost";
        case HttpTransportError::Kind::other: return "other";
    }
    return "other";
}

// The base class is built before kind_, so the message must use the parameter, not the member.
HttpTransportError::HttpTransportError(Kind kind, std::string detail)
    : std::runtime_error("HTTP transport error (" + std::string(kindName(kind)) + "): " + detail), kind_(kind) {}

}  // namespace orvane
