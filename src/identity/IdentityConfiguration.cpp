/*
 * Parses and checks the service URL, the credential namespace and the client version, and hands
 * each out as a value fixed for the life of the process. The validators return nothing for bad
 * input; the accessors at the end pass that result to requireConfigurationValue together with the
 * setting's name. Each accessor computes its value on first use in a function-local static, which
 * C++ initializes once even with several threads. In test builds a service URL from the
 * environment takes precedence for both the host and the base URL.
 */
#include "identity/IdentityConfiguration.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/UnicodeText.h"
#include "identity/OrvaneConfiguration.h"
#include "platform/http/HttpSession.h"

namespace orvane {

namespace {

// These three accept ASCII only and do not depend on the locale, unlike the <cctype> functions.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unreserved, reserved and "%" of RFC 3986.
bool isUrlCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    // Bytes of multi-byte UTF-8 characters are not in this set, so a URL with unescaped non-ASCII
    // text is refused.
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool hasValidCharacters(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(text[i])) return false;
        // A percent sign needs two hex digits after it. In "a%2" the sign is at 1 and 1 + 2
        // reaches the size 3, so it fails; "a%2F" has size 4 and passes.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
    }
    return true;
}

bool isSchemeText(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return false;
    for (char c : text)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Unicode Numeric_Type of the first code point of a grapheme: decimal, digit or numeric.
bool isNumericCharacter(std::string_view grapheme) {
    // Only the first code point counts, so a digit with a combining mark is numeric. The property
    // is wider than 0 to 9 and also covers characters such as "½".
    int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(grapheme.data()), offset, static_cast<int32_t>(grapheme.size()), c);
    // U8_NEXT gives a negative value for ill-formed UTF-8.
    if (c < 0) return false;
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// Cuts the text from the outside in and stores the parts as written, without decoding or changing
// case. An absent part stays unset, while an empty query or fragment is set to an empty string.
std::optional<ServiceBaseURL> parseServiceURL(std::string_view text) {
    if (text.empty() || !hasValidCharacters(text)) return std::nullopt;
    ServiceBaseURL url;
    url.text = std::string(text);
    std::string_view rest = text;

    // The fragment goes first because a "?" after "#" belongs to it: "/a#b?c" has the fragment
    // "b?c" and no query. With both cut off, their colons and slashes cannot confuse the steps
    // below.
    if (auto fragment = rest.find('#'); fragment != std::string_view::npos) {
        url.fragment = std::string(rest.substr(fragment + 1));
        rest = rest.substr(0, fragment);
    }
    if (auto query = rest.find('?'); query != std::string_view::npos) {
        url.query = std::string(rest.substr(query + 1));
        rest = rest.substr(0, query);
    }
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        auto slash = rest.find('/');
        // A colon ends a scheme only before the first slash and after a valid scheme name. In
        // "a/b:c" it stays part of the path.
        if ((slash == std::string_view::npos || colon < slash) && isSchemeText(rest.substr(0, colon))) {
            url.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        url.hasAuthority = true;
        // Kept whole so that appendingPath can write it back; only the local copy loses its user
        // information. For "u@h:80" the authority stays as it is, while host and port become "h"
        // and "80".
        url.authority = std::string(authority);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view host = authority;
        std::string_view port;
        bool hasPort = false;
        // Colons inside brackets belong to the address. In "[::1]:8443" the bracket closes at 4,
        // so the host is "[::1]" with its brackets and the port "8443".
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                hasPort = true;
                port = after.substr(1);
            }
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            hasPort = true;
            port = authority.substr(colon + 1);
        }
        if (host.find_first_of("[]") != std::string_view::npos && !host.starts_with('[')) return std::nullopt;
        for (char c : port)
            if (!isDigit(c)) return std::nullopt;
        // An empty host or port is left unset, so "h:" parses as a host without a port.
        if (!host.empty()) url.host = std::string(host);
        if (hasPort && !port.empty()) url.port = std::string(port);
    }
    url.path = std::string(rest);
    return url;
}

// Adds a slash only where the base path lacks one: "/v1" and "/v1/" with "x" both give "/v1/x".
// The relative path should not start with a slash, or the result has two.
std::string ServiceBaseURL::pathAppending(std::string_view relativePath) const {
    std::string joined = path;
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += relativePath;
    return joined;
}

// The new part goes at the end of the path, ahead of the base URL's query and fragment.
// hasAuthority, not the authority text, decides on the "//", so an empty authority survives.
std::string ServiceBaseURL::appendingPath(std::string_view relativePath) const {
    std::string joined = pathAppending(relativePath);
    std::string result;
    if (scheme) result += *scheme + ":";
    if (hasAuthority) result += "//" + authority;
    result += joined;
    if (query) result += "?" + *query;
    if (fragment) result += "#" + *fragment;
    return result;
}

// Scheme and host must match exactly, including case, and an absent one never matches. The other
// parts pass through unchanged.
std::optional<ServiceBaseURL> validateAPIBaseURL(std::string_view text, std::string_view host) {
    auto url = parseServiceURL(text);
    if (!url || url->scheme != "https" || url->host != host) return std::nullopt;
    return url;
}

std::optional<std::string> validateCredentialNamespace(std::string_view text) {
    if (text == "development" || text == "production") return std::string(text);
    return std::nullopt;
}

std::optional<std::string> validateClientVersion(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    // Split at every grapheme that is exactly "." (a dot carrying a combining mark is no separator).
    std::vector<std::string> parts(1);
    auto boundaries = graphemeBoundaries(text);
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
        std::string_view grapheme = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (grapheme == ".") {
            parts.emplace_back();
            continue;
        }
        if (!isNumericCharacter(grapheme)) return std::nullopt;
        parts.back() += grapheme;
    }
    if (parts.size() > 3) return std::nullopt;
    for (const auto& part : parts)
        if (part.empty()) return std::nullopt;
    while (parts.size() < 3) parts.emplace_back("0");
    return parts[0] + "." + parts[1] + "." + parts[2];
}

// Must not return: testServiceURL goes on to hand out the URL it has just found invalid. The
// length is passed to the format because a string_view need not end in a null character.
void fatalConfigurationError(std::string_view setting) {
    std::fprintf(stderr, "orvane: the build configuration value %.*s is missing or invalid\n",
                 static_cast<int>(setting.size()), setting.data());
    std::fflush(stderr);
    std::abort();
}

#ifdef ORVANE_TEST_SERVICE_OVERRIDE
namespace {

// Test builds only (never the release build): the end-to-end tests run the application against
// their loopback test service, named by ORVANE_TEST_SERVICE_URL. Only an https URL of a
// loopback host is taken; anything else set there stops the process like a bad build value.
const std::optional<ServiceBaseURL>& testServiceURL() {
    // The environment is read once, on first use; later changes to it have no effect. Unset and
    // empty both mean no override.
    static const std::optional<ServiceBaseURL> value = []() -> std::optional<ServiceBaseURL> {
        const char* text = std::getenv("ORVANE_TEST_SERVICE_URL");
        if (!text || !*text) return std::nullopt;
        auto url = parseServiceURL(text);
        if (!url || url->scheme != "https" || !url->host || !isLoopbackHost(*url->host))
            fatalConfigurationError("ORVANE_TEST_SERVICE_URL");
        return url;
    }();
    return value;
}

}  // namespace
#endif

// In a test build with an override, the view points into the static value above, which lives until
// the process ends.
std::string_view serviceHost() {
#ifdef ORVANE_TEST_SERVICE_OVERRIDE
    if (const auto& url = testServiceURL()) return *url->host;
#endif
    return build::kServiceHost;
}

const ServiceBaseURL& apiBaseURL() {
    static const ServiceBaseURL value = [] {
#ifdef ORVANE_TEST_SERVICE_OVERRIDE
        // Already checked by testServiceURL, so it skips the comparison with the built-in host.
        if (const auto& url = testServiceURL()) return *url;
#endif
        // The built-in base URL must name the same host as serviceHost(), so the two build values
        // have to be changed together.
        return requireConfigurationValue(validateAPIBaseURL(build::kAPIBaseURL, serviceHost()), "ORVANE_API_BASE_URL");
    }();
    return value;
}

const std::string& credentialNamespace() {
    static const std::string value = requireConfigurationValue(
        validateCredentialNamespace(build::kCredentialNamespace), "ORVANE_CREDENTIAL_NAMESPACE");
    return value;
}

const std::string& clientVersion() {
    static const std::string value =
        requireConfigurationValue(validateClientVersion(build::kShortVersionString), "project VERSION");
    return value;
}

}  // namespace orvane
