#pragma once
// Unicode text helpers over ICU. Strings are UTF-8 throughout; lengths and positions count
// user-perceived characters (extended grapheme clusters).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Removes Unicode white space and line breaks from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// True when nothing but white space and line breaks remains.
bool isBlank(std::string_view text);

// Canonical equivalence: a precomposed character equals its decomposed form; no other folding.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Both absent, or both present and canonically equal.
bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The NFC form, for hashing or comparing canonically equivalent texts as keys.
std::string canonicalForm(std::string_view text);

// Number of extended grapheme clusters.
size_t graphemeCount(std::string_view text);
// Byte offsets of every grapheme boundary, 0 and text.size() included.
std::vector<size_t> graphemeBoundaries(std::string_view text);

// Case-insensitive, diacritic-insensitive and width-insensitive folded form, for searching.
std::string foldForSearch(std::string_view text);

// The user's current locale identifier in the "en_US" form.
std::string currentLocaleIdentifier();

bool isValidUtf8(std::string_view text);

}  // namespace orvane
