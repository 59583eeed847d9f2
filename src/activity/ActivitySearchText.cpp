#include "activity/ActivitySearchText.h"


#include <cstdint>
#include <cstring>

#include <algorithm>
#include <bit>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/UnicodeText.h"

namespace orvane {

namespace {

struct RunHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Lower-cases ASCII letters in place; written so the compiler can vectorise it.
void lowerAscii(char* begin, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(begin[i]);
        begin[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0));
    }
}

bool isAscii(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

unsigned char lowerAscii(unsigned char c) { return static_cast<unsigned char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0)); }

}  // namespace

namespace {

// Where `term` first occurs in `text` from `from` on; with `ignoreCase`, the text's ASCII letters
// read as lower-case.
template <bool ignoreCase>
size_t findFrom(std::string_view text, std::string_view term, size_t from) {
    if (term.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || term.size() > text.size() - from) return std::string_view::npos;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* q = reinterpret_cast<const unsigned char*>(term.data());
    const size_t n = term.size();
    const size_t starts = text.size() - n + 1;
    const auto read = [](unsigned char c) { return ignoreCase ? lowerAscii(c) : c; };
    const auto matchesAt = [&](size_t at) {
        size_t j = 0;
        while (j < n && read(p[at + j]) == q[j]) ++j;
        return j == n;
    };
    size_t i = from;
#if defined(__SSE2__)
    // Sixteen places at a time are tested for the term's first and last byte (a letter in
    // either case, ignoring case); only places with both are compared further.
    const auto caseBit = [](unsigned char c) { return static_cast<char>(ignoreCase && c >= 'a' && c <= 'z' ? 0x20 : 0); };
    const __m128i first = _mm_set1_epi8(static_cast<char>(q[0])), last = _mm_set1_epi8(static_cast<char>(q[n - 1]));
    const __m128i firstCase = _mm_set1_epi8(caseBit(q[0])), lastCase = _mm_set1_epi8(caseBit(q[n - 1]));
    for (; i + 16 <= starts; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstCase), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, lastCase), last));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
            if (matchesAt(at)) return at;
        }
    }
#endif
    for (; i < starts; ++i)
        if (read(p[i]) == q[0] && matchesAt(i)) return i;
    return std::string_view::npos;
}

}  // namespace

size_t findIgnoringAsciiCase(std::string_view text, std::string_view term, size_t from) {
    return findFrom<true>(text, term, from);
}

size_t findInFolded(std::string_view text, std::string_view term, size_t from) { return findFrom<false>(text, term, from); }

void appendFoldedForActivitySearch(std::string_view text, std::string& folded) {
    // ASCII characters are boundaries none of the folding steps reaches across: no ASCII
    // character composes with a neighbour once the nonspacing marks are gone, and case folding
    // needs no context. So the text folds piece by piece: ASCII by lower-casing it (all the
    // full folding changes there), each run of other characters by the full folding, remembered
    // per run since the same few accented letters recur throughout a history.
    if (isAscii(text)) {  // the common case, in one pass
        const size_t at = folded.size();
        folded.append(text);
        lowerAscii(folded.data() + at, text.size());
        return;
    }
    thread_local std::unordered_map<std::string, std::string, RunHash, std::equal_to<>> runs;
    if (runs.size() > 50'000) runs.clear();
    folded.reserve(folded.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
        if (end > i) {
            const size_t at = folded.size();
            folded.append(text.data() + i, end - i);
            lowerAscii(folded.data() + at, end - i);
            i = end;
            continue;
        }
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        const std::string_view run = text.substr(i, end - i);
        if (run.size() > 64) {  // long runs (whole texts in other scripts) are not worth keeping
            folded += foldForSearch(run);
        } else {
            auto found = runs.find(run);
            if (found == runs.end()) found = runs.emplace(std::string(run), foldForSearch(run)).first;
            folded += found->second;
        }
        i = end;
    }
}

std::string foldForActivitySearch(std::string_view text) {
    std::string folded;
    appendFoldedForActivitySearch(text, folded);
    return folded;
}

bool ActivitySearchMatcher::matchesTexts() const {
    reads_.assign(texts_.size(), Read{});
    buffer_.clear();
    for (const std::string& term : terms_) {
        bool found = false;
        for (size_t t = 0; t < texts_.size() && !found; ++t) {
            Read& read = reads_[t];
            if (read.state == Read::unread) {
                if (isAscii(texts_[t])) {
                    read.state = Read::inPlace;
                } else {
                    read.state = Read::folded;
                    read.at = buffer_.size();
                    appendFoldedForActivitySearch(texts_[t], buffer_);
                    read.size = buffer_.size() - read.at;
                }
            }
            found = (read.state == Read::inPlace
                         ? findIgnoringAsciiCase(texts_[t], term)
                         : findInFolded(std::string_view(buffer_).substr(read.at, read.size), term)) != std::string_view::npos;
        }
        if (!found) return false;
    }
    return true;
}

bool ActivitySearchMatcher::matches(std::initializer_list<std::string_view> texts) const {
    return matchesAll(texts, std::initializer_list<std::string_view>{});
}

}  // namespace orvane
