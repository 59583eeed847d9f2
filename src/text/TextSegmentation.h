#pragma once
// Cuts a transcript into segments of at most a given number of user-perceived characters,
// preferring to cut after a sentence end, else at whitespace, and only within the last third
// of each allowance, so no segment is cut short without need.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The segments in text order; none for a blank text. No segment begins or ends with
// whitespace and none is longer than maxCharacters, which must be at least 1
// (std::invalid_argument otherwise). A grapheme cluster is never split.
std::vector<std::string> splitIntoSegments(std::string_view text, size_t maxCharacters);

// Character offset just after the last ".", "!" or "?" of the window that is its last
// character or is followed by whitespace; nullopt when there is none.
std::optional<size_t> lastSentenceEnd(std::string_view window);

// Character offset of the window's last whitespace character; nullopt when there is none.
std::optional<size_t> lastWhitespace(std::string_view window);

// The text split at every whitespace character (spaces, tabs, line breaks and the other
// White_Space characters), empty pieces dropped, in text order.
std::vector<std::string> splitIntoWords(std::string_view text);

}  // namespace orvane
