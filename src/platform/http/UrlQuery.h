#pragma once
// Query items added through libcurl's URL parser, so a value from outside (a paging cursor)
// is percent-encoded and can never change the path, add items or end the query.

#include <string>
#include <string_view>

namespace orvane {

// `url` with the item name=value appended to its query (value encoded; "" gives "name=").
// Throws std::invalid_argument when `url` is not an absolute URL that libcurl accepts.
std::string appendingQueryItem(std::string_view url, std::string_view name, std::string_view value);

}  // namespace orvane
