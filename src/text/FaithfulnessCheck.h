#pragma once
// Whether a transformed text (a cleanup, a more literal rewrite) may stand in place of the text
// it was made from. It may fix punctuation and grammar and drop fillers; it must not lose or
// change a number, change the negations, drop a content word the speaker repeated, or come out
// much shorter. Pure and thread-safe.
//
// Characters are user-perceived characters; words and tokens compare canonically (a
// precomposed letter equals its decomposed form).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// True when the candidate passes, in order: non-empty after trimming; at least 0.55 times the
// source's character count (the source counted untrimmed); the same number tokens in the same
// order; every content word the source repeats kept at least as often; the same negation
// words in the same order.
bool isFaithfulTransformation(std::string_view source, std::string_view candidate);

// The normalised number tokens of a text, in text order (an optional "$", "€", "£" or "R" and
// whitespace, then a digit and a run of digits and ".,:%-", not preceded by a letter or number).
std::vector<std::string> numberTokens(std::string_view text);

// Lower-cased, whitespace removed, trailing ".", ",", ":" and "-" stripped ("$ 1,500." -> "$1,500").
std::string normalizeNumberToken(std::string_view token);

// Each lower-cased content word (letters and numbers, four or more characters, not a stop
// word) that occurs at least twice, with its count. Keys are in canonical (NFC) form.
std::map<std::string, int> significantWordCounts(std::string_view text);

// The negation words ("no", "not", "never", "without", "não", "nunca", "sem") in text order,
// repeats included, lower-cased and in canonical form.
std::vector<std::string> negationWords(std::string_view text);

}  // namespace orvane
