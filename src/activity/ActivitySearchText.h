#pragma once
// Folding and matching for the Activity search. Terms come from searchTokens; every text an
// entry is searched by is folded the same way and joined with "\n", and each term must occur in
// it. Folding is done per read, nothing is cached; the common all-ASCII text takes a fast road
// with the same outcome as the full Unicode folding.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Folds like searchTokens folds a word: case, diacritics and width ignored, no locale.
std::string foldForActivitySearch(std::string_view text);

// Every term occurs in the folded haystack (no terms: true).
bool haystackMatches(std::string_view foldedHaystack, const std::vector<std::string>& terms);

// Joins the texts with "\n" and folds the result.
std::string foldedHaystack(const std::vector<std::string_view>& texts);

}  // namespace orvane
