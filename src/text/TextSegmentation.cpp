/*
 * Splits text into words or length-limited segments, counting in grapheme clusters rather than
 * bytes. Characters computes the cluster boundaries and two flags for each cluster once; the
 * functions then work on character positions, and slice() alone turns these back into bytes.
 * splitIntoSegments() moves a start position through the trimmed text, picks a cut inside a window
 * and goes on behind it.
 */
#include "text/TextSegmentation.h"

#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/UnicodeText.h"

namespace orvane {

namespace {

// The text's characters (grapheme clusters) with what the cutting rules ask of each.
// Whitespace is judged by a character's first code point (White_Space).
class Characters {
public:
    // Keeps a view of the text, so the caller's buffer must outlive this object.
    explicit Characters(std::string_view text) : text_(text), bounds_(graphemeBoundaries(text)) {
        const size_t n = size();
        whitespace_.resize(n);
        sentenceEnd_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t start = bounds_[i];
            const size_t length = bounds_[i + 1] - start;
            // Only a one-byte cluster can be a sentence end; a full stop carrying a combining mark
            // is not one.
            if (length == 1) {
                const char c = text[start];
                sentenceEnd_[i] = c == '.' || c == '!' || c == '?';
            }
            const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
            int32_t offset = static_cast<int32_t>(start);
            UChar32 first;
            U8_NEXT(bytes, offset, static_cast<int32_t>(text.size()), first);
            // U8_NEXT gives a negative value for ill-formed bytes, which then count as ordinary
            // characters.
            whitespace_[i] = first >= 0 && u_isUWhiteSpace(first);
        }
    }

    // There is one boundary more than there are characters, so an empty text still needs one
    // boundary or the subtraction would wrap.
    size_t size() const { return bounds_.size() - 1; }
    bool isWhitespace(size_t i) const { return whitespace_[i]; }
    bool isSentenceEnd(size_t i) const { return sentenceEnd_[i]; }
    std::string_view slice(size_t from, size_t to) const { return text_.substr(bounds_[from], bounds_[to] - bounds_[from]); }

    // [from, to) with whitespace characters removed from both ends.
    std::pair<size_t, size_t> trimmed(size_t from, size_t to) const {
        while (from < to && whitespace_[from]) ++from;
        while (to > from && whitespace_[to - 1]) --to;
        return {from, to};
    }

    // Within the window [from, to): the position just after the last sentence end, if any.
    std::optional<size_t> lastSentenceEnd(size_t from, size_t to) const {
        // Counts down with i one past the character looked at, so the unsigned index cannot pass
        // below zero.
        for (size_t i = to; i > from; --i) {
            const size_t c = i - 1;
            // In "Hi. v1.5 ok" the later dot is followed by 5 and is passed over; the one at
            // position 2 is followed by a space, so the answer is 3.
            if (sentenceEnd_[c] && (c + 1 == to || whitespace_[c + 1])) return c + 1;
        }
        return std::nullopt;
    }

    std::optional<size_t> lastWhitespace(size_t from, size_t to) const {
        for (size_t i = to; i > from; --i)
            if (whitespace_[i - 1]) return i - 1;
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::vector<size_t> bounds_;
    std::vector<bool> whitespace_;
    std::vector<bool> sentenceEnd_;
};

}  // namespace

std::optional<size_t> lastSentenceEnd(std::string_view window) {
    Characters characters(window);
    return characters.lastSentenceEnd(0, characters.size());
}

std::optional<size_t> lastWhitespace(std::string_view window) {
    Characters characters(window);
    return characters.lastWhitespace(0, characters.size());
}

std::vector<std::string> splitIntoWords(std::string_view text) {
    const Characters characters(text);
    std::vector<std::string> words;
    size_t start = 0;
    // Runs one step past the last character so that the last word is also emitted.
    for (size_t i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && !characters.isWhitespace(i)) continue;
        if (start < i) words.emplace_back(characters.slice(start, i));
        start = i + 1;
    }
    return words;
}

std::vector<std::string> splitIntoSegments(std::string_view text, size_t maxCharacters) {
    // A zero limit could never make progress.
    if (maxCharacters < 1) throw std::invalid_argument("splitIntoSegments needs a limit of at least 1 character");

    const Characters characters(text);
    auto [start, end] = characters.trimmed(0, characters.size());
    std::vector<std::string> segments;
    if (end - start <= maxCharacters) {
        if (start < end) segments.emplace_back(characters.slice(start, end));
        return segments;
    }

    // With a limit of 10 the minimum is 6, so a cut is sought among characters 6 to 9 of the rest.
    const size_t minimum = (2 * maxCharacters) / 3;
    // With a limit of 10, "Hello you. Bye now friend" gives "Hello you." by its sentence end, "Bye
    // now" by the space, and "friend" as the rest.
    while (end - start > maxCharacters) {
        const size_t windowStart = start + minimum;
        const size_t windowEnd = start + maxCharacters;
        // Without a sentence end or whitespace in the window, a long word is cut at the full
        // limit.
        size_t cut = windowEnd;
        if (auto sentenceEnd = characters.lastSentenceEnd(windowStart, windowEnd))
            cut = *sentenceEnd;
        else if (auto space = characters.lastWhitespace(windowStart, windowEnd))
            cut = *space;

        auto [pieceStart, pieceEnd] = characters.trimmed(start, cut);
        if (pieceStart < pieceEnd) segments.emplace_back(characters.slice(pieceStart, pieceEnd));

        // Leaves start on a non-whitespace character. Each round relies on that to advance: with a
        // limit of 1 the window begins at start itself, and whitespace there would be chosen as an
        // empty cut.
        start = cut;
        while (start < end && characters.isWhitespace(start)) ++start;
    }
    auto [lastStart, lastEnd] = characters.trimmed(start, end);
    if (lastStart < lastEnd) segments.emplace_back(characters.slice(lastStart, lastEnd));
    return segments;
}

}  // namespace orvane
