/*
 * Rebuilds a URL with one more query item, leaving the splitting and joining to libcurl. Name and
 * value are escaped first, then appended to the parsed query, and the whole is written out again.
 * Handles and strings from libcurl sit in owners that free them on the throwing paths too.
 */
#include "platform/http/UrlQuery.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace orvane {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::string escape(std::string_view text) {
    // libcurl takes length 0 as a request to call strlen, which could read past the end of a view.
    if (text.empty()) return {};
    std::unique_ptr<char, TextDeleter> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) throw std::bad_alloc();
    return std::string(escaped.get());
}

}  // namespace

std::string appendingQueryItem(std::string_view url, std::string_view name, std::string_view value) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) throw std::bad_alloc();
    const std::string base(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("not an absolute URL");
    // Both halves percent-encoded whole (every byte outside the unreserved set, NUL included),
    // so the item is appended as it stands.
    const std::string item = escape(name) + "=" + escape(value);
    // The flag puts "&" before the item when a query exists: "?x=1" plus "c=a%26b" gives
    // "?x=1&c=a%26b". CURLU_URLENCODE stays off, or the "%" would be encoded again.
    if (curl_url_set(handle.get(), CURLUPART_QUERY, item.c_str(), CURLU_APPENDQUERY) != CURLUE_OK)
        throw std::invalid_argument("query item not accepted");
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        throw std::invalid_argument("URL not rebuilt");
    std::unique_ptr<char, TextDeleter> owned(text);
    return std::string(owned.get());
}

}  // namespace orvane
