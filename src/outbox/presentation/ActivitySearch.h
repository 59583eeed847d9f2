#pragma once
// The words an Activity search matches against.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The text split at whitespace, each piece folded without regard to case, diacritics or width
// and without a locale; pieces that fold to nothing are dropped, order and duplicates kept.
std::vector<std::string> searchTokens(std::string_view text);

}  // namespace orvane
