/*
 * Compares a source text with its rewrite by reducing both to the same few features: length,
 * number tokens, repeated content words and negations. isFaithfulTransformation() runs these
 * checks in turn and stops at the first that fails. The word checks share scanWords(), which cuts
 * lower-cased text into runs of characters, and every key passes through canonicalKey() so that
 * composed and decomposed spellings meet. ICU failures are thrown, so they are not mistaken for a
 * verdict. The only shared state is constant data built on first use.
 */
#include "text/FaithfulnessCheck.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/UnicodeText.h"

namespace orvane {

namespace {

// Ill-formed UTF-8 does not fail here: ICU puts U+FFFD in its place.
icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// NFC form in UTF-8: the key under which canonically equivalent words compare equal.
std::string canonicalKey(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normaliser unavailable");
    if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return toUtf8(text);
    // The check above may have left an error in status, and ICU calls do nothing when they are
    // handed a failed status, so it is reset before normalising.
    status = U_ZERO_ERROR;
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toUtf8(normal);
}

// Full Unicode lowercase mapping, whatever the user's locale.
icu::UnicodeString lowercased(std::string_view text) {
    icu::UnicodeString s = fromUtf8(text);
    // The root locale keeps "I" lowering to "i". Under Turkish rules it would become a dotless
    // letter, and words would miss the stop-word and negation lists.
    s.toLower(icu::Locale::getRoot());
    return s;
}

const icu::RegexPattern& numberTokenExpression() {
    // Compiled once, on first use. The pattern is immutable and can be shared between threads; the
    // matcher holds the search state, so each caller makes its own.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        // The lookbehind keeps digits inside a word out: "B12" gives no token, because the 1
        // follows a letter and the 2 follows a number. The tail keeps "10:30" and "1,500" whole
        // but also takes a closing full stop, which normalizeNumberToken() strips.
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString(u"(?<![\\p{L}\\p{N}])(?:[$\u20AC\u00A3R$]\\s*)?\\d[\\d.,:%-]*"),
            UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status)) throw std::logic_error("the number token expression does not compile");
        return p;
    }();
    return *pattern;
}

const std::unordered_set<std::string>& faithfulnessStopWords() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        for (const char* w : {"a",    "an",   "and",   "are", "as",    "be",   "been", "being", "but",  "for",  "from",
                              "here", "i",    "in",    "is",  "it",    "like", "of",   "on",    "or",   "so",   "that",
                              "the",  "there", "this", "to",  "uh",    "um",   "was",  "we",    "were", "you"})
            set.emplace(w);
        return set;
    }();
    return words;
}

// Compared byte for byte with canonicalKey() of lower-cased words, so entries must be lower case
// and in NFC. A word of more than seven characters would also need the length limit in
// negationWords() raised.
constexpr std::array<std::string_view, 7> kNegationWords{"no", "not", "never", "without", "n\xC3\xA3o", "nunca", "sem"};

// An apostrophe is not alphabetic, so "don't" is scanned as "don" and "t".
bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
// Wider than the decimal digits: a character such as "½" has a numeric type too.
bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// Cuts the text into maximal runs of word characters (judged by each character's first code
// point) and calls onWord(word, characterCount) for each.
template <class IsWordCharacter, class OnWord>
void scanWords(const icu::UnicodeString& text, IsWordCharacter isWordCharacter, OnWord onWord) {
    if (text.isEmpty()) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
    it->setText(text);
    // A negative wordStart means that no word is open.
    int32_t wordStart = -1;
    size_t characters = 0;
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // A letter with combining marks is one character here and is judged by the letter, so
        // marks neither end a word nor add to its length.
        if (isWordCharacter(text.char32At(start))) {
            if (wordStart < 0) {
                wordStart = start;
                characters = 0;
            }
            ++characters;
        } else if (wordStart >= 0) {
            onWord(icu::UnicodeString(text, wordStart, start - wordStart), characters);
            wordStart = -1;
        }
    }
    // A word that runs to the end of the text has no following character to close it.
    if (wordStart >= 0) onWord(icu::UnicodeString(text, wordStart, text.length() - wordStart), characters);
}

}  // namespace

std::string normalizeNumberToken(std::string_view token) {
    icu::UnicodeString lower = lowercased(token);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lower.length();) {
        UChar32 c = lower.char32At(i);
        if (!u_isUWhiteSpace(c)) kept.append(c);
        // Steps over both halves of a surrogate pair.
        i += U16_LENGTH(c);
    }
    while (!kept.isEmpty()) {
        // Looking at one UTF-16 unit is enough, as none of the four marks can be half of a
        // surrogate pair. "%" is not among them, so "20%." becomes "20%".
        UChar last = kept.charAt(kept.length() - 1);
        if (last != u'.' && last != u',' && last != u':' && last != u'-') break;
        kept.truncate(kept.length() - 1);
    }
    return canonicalKey(kept);
}

// "Pay $ 1,500. By 10:30" gives "$1,500" and "10:30".
std::vector<std::string> numberTokens(std::string_view text) {
    std::vector<std::string> tokens;
    // The matcher refers to this string and does not copy it, so it must live as long as the
    // matcher.
    const icu::UnicodeString input = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(numberTokenExpression().matcher(input, status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU regular expression matcher unavailable");
    while (matcher->find(status) && U_SUCCESS(status)) {
        icu::UnicodeString match = matcher->group(status);
        if (U_FAILURE(status)) break;
        std::string utf8 = toUtf8(match);
        tokens.push_back(normalizeNumberToken(utf8));
    }
    // Throws instead of returning the tokens found so far, which could make two different texts
    // look alike.
    if (U_FAILURE(status)) throw std::runtime_error("ICU regular expression search failed");
    return tokens;
}

// "Budget review, budget plan" gives only budget with 2; the words seen once are dropped at the
// end.
std::map<std::string, int> significantWordCounts(std::string_view text) {
    std::unordered_map<std::string, int> counts;
    const auto& stopWords = faithfulnessStopWords();
    scanWords(
        lowercased(text), [](UChar32 c) { return isLetter(c) || isNumber(c); },
        [&](const icu::UnicodeString& word, size_t characters) {
            // Short words go before the key is built, which saves normalising them.
            if (characters < 4) return;
            std::string key = canonicalKey(word);
            if (stopWords.count(key)) return;
            ++counts[std::move(key)];
        });
    std::map<std::string, int> repeated;
    for (auto& [word, count] : counts)
        if (count >= 2) repeated.emplace(word, count);
    return repeated;
}

std::vector<std::string> negationWords(std::string_view text) {
    std::vector<std::string> found;
    scanWords(lowercased(text), isLetter, [&](const icu::UnicodeString& word, size_t characters) {
        if (characters > 7) return;  // longer than any negation word
        std::string key = canonicalKey(word);
        for (std::string_view negation : kNegationWords)
            if (key == negation) {
                // The key is moved from, so the loop must not compare it again; the return sees to
                // that.
                found.push_back(std::move(key));
                return;
            }
    });
    return found;
}

bool isFaithfulTransformation(std::string_view source, std::string_view candidate) {
    const std::string trimmed = trimWhitespaceAndNewlines(candidate);
    // A blank candidate fails even when the source is blank too.
    if (trimmed.empty()) return false;

    const size_t sourceCharacters = graphemeCount(source);
    // An empty source counts as one character, which avoids a division by zero. For a source of
    // 100 characters, 54 give 0.54 and fail, while 55 pass.
    const double ratio =
        static_cast<double>(graphemeCount(trimmed)) / static_cast<double>(sourceCharacters == 0 ? 1 : sourceCharacters);
    if (ratio < 0.55) return false;

    // The lists must match in order as well: "2 eggs, 3 cups" turned into "3 cups, 2 eggs" fails,
    // and so does a number added or spelled out.
    if (numberTokens(source) != numberTokens(candidate)) return false;

    const std::map<std::string, int> sourceWords = significantWordCounts(source);
    if (!sourceWords.empty()) {
        const std::map<std::string, int> candidateWords = significantWordCounts(candidate);
        for (const auto& [word, count] : sourceWords) {
            auto found = candidateWords.find(word);
            // A word the candidate has only once is absent from its map. That fails just as a
            // lower count does, since source counts start at 2. Further repeats in the candidate
            // are accepted.
            if (found == candidateWords.end() || found->second < count) return false;
        }
    }

    return negationWords(source) == negationWords(candidate);
}

}  // namespace orvane
