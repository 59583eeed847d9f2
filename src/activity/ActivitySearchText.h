#pragma once
// Folding and matching for the Activity search. Terms come from searchTokens; the texts an
// entry is searched by are folded the same way, and each term must occur in one of them (a
// term holds no whitespace, so it never spans two texts). ASCII folds by lower-casing; other
// characters by the full Unicode folding, with the same outcome as folding the whole text.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Folds like searchTokens folds a word: case, diacritics and width ignored, no locale.
std::string foldForActivitySearch(std::string_view text);
// The same, appended to `out`.
void appendFoldedForActivitySearch(std::string_view text, std::string& out);

// Where `term` (folded) first occurs in `text` from `from` on, with the text's ASCII letters
// lower-cased: the same as finding it in the folded text, for a text that folds by
// lower-casing alone (any ASCII text). npos when it does not.
size_t findIgnoringAsciiCase(std::string_view text, std::string_view term, size_t from = 0);
// The same as text.find(term, from), faster.
size_t findInFolded(std::string_view text, std::string_view term, size_t from = 0);

// Matches entries against one search's terms: each term in turn through the entry's texts, so
// an entry that lacks one is left without looking for the others. A text is read in place when
// it is ASCII, else folded once into a reused buffer, when first reached.
class ActivitySearchMatcher {
public:
    explicit ActivitySearchMatcher(std::vector<std::string> terms) : terms_(std::move(terms)) {}

    bool empty() const { return terms_.empty(); }
    // Every term occurs in one of the texts (no terms: true).
    bool matches(std::initializer_list<std::string_view> texts) const;
    template <class Texts>
    bool matchesAll(std::initializer_list<std::string_view> first, const Texts& more) const {
        if (terms_.empty()) return true;
        texts_.assign(first.begin(), first.end());
        for (const auto& text : more) texts_.push_back(text);
        return matchesTexts();
    }

private:
    bool matchesTexts() const;

    // How a text is read: not yet, in place, or folded at [at, at + size) of the buffer.
    struct Read {
        enum { unread, inPlace, folded } state = unread;
        size_t at = 0;
        size_t size = 0;
    };

    std::vector<std::string> terms_;
    mutable std::vector<std::string_view> texts_;
    mutable std::vector<Read> reads_;
    mutable std::string buffer_;
};

}  // namespace orvane
