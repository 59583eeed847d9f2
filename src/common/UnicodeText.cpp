/*
 * Trims, compares, segments and folds UTF-8 text with ICU. Trimming and validation walk the bytes
 * in place, while normalisation and folding convert to ICU's UTF-16 strings and back, which turns
 * malformed bytes into U+FFFD. Blankness is decided by trimming, and grapheme counts come from the
 * boundary list.
 */
#include "common/UnicodeText.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

namespace orvane {

namespace {

// A zero width space (U+200B) is a format character that passes none of these tests, so it is
// kept.
bool isTrimmable(UChar32 c) {
    // White space and line breaks, as the platform's whitespacesAndNewlines set.
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029 || u_charType(c) == U_SPACE_SEPARATOR ||
           u_charType(c) == U_LINE_SEPARATOR || u_charType(c) == U_PARAGRAPH_SEPARATOR;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The instance belongs to ICU and is shared, so callers get a reference and must not delete it.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normaliser unavailable");
    return *n;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        // Moves `next` past one code point and gives a negative value for malformed bytes.
        // Trimming stops there, so broken bytes stay in the result unchanged.
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isTrimmable(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // Bounded by start, so the backward walk cannot reach into what the first loop removed. A
        // text of white space alone has start equal to length and never gets here.
        U8_PREV(s, start, previous, c);
        if (c < 0 || !isTrimmable(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool isBlank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

std::string canonicalForm(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normal = nfc().normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toUtf8(normal);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes skip both conversions. Otherwise C3 A9 and 65 CC 81, two spellings of "é",
    // compare equal because both normalise to C3 A9.
    if (a == b) return true;
    return canonicalForm(a) == canonicalForm(b);
}

bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return canonicallyEqual(*a, *b);
}

std::vector<size_t> graphemeBoundaries(std::string_view text) {
    // The leading 0 is present even for an empty text, so graphemeCount can subtract one without
    // wrapping: "" gives {0} and a count of 0, and "e" followed by U+0301 gives {0, 3} and a count
    // of 1.
    std::vector<size_t> out{0};
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
    // Over a UText opened on UTF-8 the iterator reports byte offsets into `text`; going through a
    // UnicodeString would give UTF-16 offsets instead.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text");
    it->setText(ut, status);
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(static_cast<size_t>(p));
    utext_close(ut);
    return out;
}

size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string foldForSearch(std::string_view text) {
    // One instance per thread: ICU does not promise a shared transliterator is thread-safe.
    thread_local const std::unique_ptr<icu::Transliterator> folder = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            "NFKD; [:Nonspacing Mark:] Remove; Fullwidth-Halfwidth; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU folding transliterator unavailable");
        return t;
    }();
    icu::UnicodeString s = fromUtf8(text);
    // NFKD splits "É" into "E" and U+0301, the mark is then removed, and the case folding below
    // leaves "e". Removing marks before decomposing would miss precomposed letters.
    folder->transliterate(s);
    // Full case folding can lengthen the text ("ß" becomes "ss"), so offsets in the result do not
    // map back to the input.
    s.foldCase();
    return toUtf8(s);
}

std::string currentLocaleIdentifier() { return icu::Locale::getDefault().getBaseName(); }

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Advances i itself, hence no increment in the loop. Overlong forms, surrogates and a
        // sequence cut off at the end all come back negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace orvane
