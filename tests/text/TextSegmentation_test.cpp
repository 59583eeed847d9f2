/*
 * Pins down how UTF-8 text is cut into segments of at most a given number of grapheme clusters,
 * and how it is split into words. Short inputs run through a table that compares exact segments
 * and then passes the same result to expectWellFormed, which checks properties that must hold
 * wherever the cuts fall. Longer generated texts reuse that checker, since spelling out their
 * segments would be impractical. The remaining tests call the window helpers and the word splitter
 * directly. The tests share no mutable state, so they can run in any order.
 */
#include "text/TextSegmentation.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/UnicodeText.h"

namespace orvane {
namespace {

using Segments = std::vector<std::string>;

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Every segment is non-empty, within the limit, starts and ends with a non-whitespace
// character, and the segments are the text's characters in order with only whitespace dropped.
void expectWellFormed(const std::string& text, const Segments& segments, size_t limit) {
    std::string joined;
    for (const auto& segment : segments) {
        // A failed ASSERT returns from this helper alone; the calling test carries on with its
        // next statement.
        ASSERT_FALSE(segment.empty());
        EXPECT_LE(graphemeCount(segment), limit);
        EXPECT_EQ(trimWhitespaceAndNewlines(segment), segment);
        joined += segment;
    }
    // Whitespace is stripped from both sides because the joined segments lack the runs dropped at
    // cuts but keep those inside a segment. Going byte by byte is sound in UTF-8, where no byte of
    // a multi-byte character equals an ASCII one. Only these four characters are stripped, so a
    // text that loses other whitespace at a cut would fail here.
    std::string withoutWhitespace;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') withoutWhitespace += c;
    std::string joinedWithout;
    for (char c : joined)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') joinedWithout += c;
    EXPECT_EQ(joinedWithout, withoutWhitespace);
}

struct SegmentationCase {
    // Serves as failure message, printed parameter and source of the test name, so it must stay
    // distinct after caseName replaces punctuation.
    const char* name;
    std::string text;
    size_t limit;
    Segments expected;
};

class SegmentationTable : public ::testing::TestWithParam<SegmentationCase> {};

TEST_P(SegmentationTable, Cuts) {
    const auto& c = GetParam();
    const Segments segments = splitIntoSegments(c.text, c.limit);
    EXPECT_EQ(segments, c.expected) << c.name;
    expectWellFormed(c.text, segments, c.limit);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SegmentationCase; otherwise the parameter is printed as raw bytes.
void PrintTo(const SegmentationCase& c, std::ostream* os) { *os << c.name; }

// Test names from the case names ("a limit of one" -> "a_limit_of_one").
std::string caseName(const ::testing::TestParamInfo<SegmentationCase>& info) {
    std::string out;
    // The cast matters because std::isalnum is undefined for negative char values. GoogleTest
    // accepts only letters, digits and underscores here and rejects duplicate names.
    for (const char* p = info.param.name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

// The rows fix an order of preference: a sentence end, then whitespace, then a hard cut at the
// limit. A candidate too early in the window is passed over: in "Three four five six" with limit
// 10 the space at 5 is ignored and the cut falls at 10, while with limit 8 a sentence end at 6 is
// used.
INSTANTIATE_TEST_SUITE_P(
    Rules, SegmentationTable,
    ::testing::Values(
        SegmentationCase{"empty text", "", 10, {}},
        SegmentationCase{"blank text", " \n\t\r\n ", 10, {}},
        SegmentationCase{"trimmed text within the limit", "  hello world \n", 11, {"hello world"}},
        SegmentationCase{"exactly the limit", "abcdefghij", 10, {"abcdefghij"}},
        SegmentationCase{"one more starts cutting with a hard cut", "abcdefghijk", 10, {"abcdefghij", "k"}},
        SegmentationCase{"the worked example", "One two. Three four five six", 10,
                         {"One two.", "Three four", "five six"}},
        SegmentationCase{"a sentence end beats a later space", "aaaaaaaa. b c dddd", 12, {"aaaaaaaa.", "b c dddd"}},
        SegmentationCase{"question and exclamation marks end sentences", "aaaaa? bbbbb! cc", 8, {"aaaaa?", "bbbbb!", "cc"}},
        SegmentationCase{"cuts before the window are never used", "a. bbbbbbbbbbbbbbb ccc", 12,
                         {"a. bbbbbbbbb", "bbbbbb ccc"}},
        SegmentationCase{"the last space of the window", "aaaa bbb cc ddddddd", 12, {"aaaa bbb cc", "ddddddd"}},
        SegmentationCase{"abbreviations are not recognised", "see e.g. this one", 9, {"see e.g.", "this one"}},
        SegmentationCase{"a full stop before a quotation mark is no sentence end",
                         "He said \"go.\" then we left", 14, {"He said \"go.\"", "then we left"}},
        SegmentationCase{"a full stop ending the window counts", "aaaaaa 3.5 bb", 9, {"aaaaaa 3.", "5 bb"}},
        SegmentationCase{"whitespace runs at a cut are dropped", "aaaaaaa \n\n\t bbb", 9, {"aaaaaaa", "bbb"}},
        SegmentationCase{"a limit of one", "ab c", 1, {"a", "b", "c"}},
        SegmentationCase{"line breaks are whitespace", "aaaaaaa\nbbbb", 9, {"aaaaaaa", "bbbb"}}),
    caseName);

TEST(TextSegmentation, HardCutOfALongWord) {
    const std::string text(3001, 'x');
    const Segments segments = splitIntoSegments(text, 3000);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].size(), 3000u);
    EXPECT_EQ(segments[1], "x");
}

// The text is 299 * 5 + 5 = 1500 characters up to the full stop, then spaces at 1500, 1505 and so
// on. The last one inside the window is at 2995; the one at 3000 lies just outside and must not
// count.
TEST(TextSegmentation, OnlyTheLastSpaceBeforeTheLimitWhenTheSentenceEndIsEarly) {
    // Limit 3000: the only sentence end lies at character 1500, spaces everywhere.
    std::string text = repeat("abcd ", 299) + "abcd." + repeat(" abcd", 400);
    ASSERT_EQ(text.substr(1499, 1), ".");
    const Segments segments = splitIntoSegments(text, 3000);
    ASSERT_GE(segments.size(), 1u);
    EXPECT_EQ(segments[0].size(), 2995u);  // up to the last space before character 3000
    expectWellFormed(text, segments, 3000);
}

TEST(TextSegmentation, NeverSplitsAGraphemeCluster) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string accented = "e\xCC\x81\xCC\xA3";  // e with two combining marks
    const std::string flag = "\xF0\x9F\x87\xB5\xF0\x9F\x87\xB9";
    // Repeated flags are the hardest unit: they form one run of regional indicators that pair up
    // from its start, so a cut after an odd number would re-pair all that follow.
    for (const std::string& unit : {family, accented, flag}) {
        const std::string text = repeat(unit, 25);
        const Segments segments = splitIntoSegments(text, 10);
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(segments[0], repeat(unit, 10));
        EXPECT_EQ(segments[1], repeat(unit, 10));
        EXPECT_EQ(segments[2], repeat(unit, 5));
    }
}

TEST(TextSegmentation, CountsCharactersNotBytes) {
    const std::string text = repeat("\xC3\xA9t\xC3\xA9 ", 3) + "\xC3\xA9t\xC3\xA9";  // "été été été été"
    EXPECT_EQ(splitIntoSegments(text, 15), Segments{text});
    // The text has 15 characters in 23 bytes. With limit 14 the window ends inside the last word,
    // so the cut moves back to the space at 11. The extra parentheses keep the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(splitIntoSegments(text, 14), (Segments{repeat("\xC3\xA9t\xC3\xA9 ", 2) + "\xC3\xA9t\xC3\xA9",
                                                     "\xC3\xA9t\xC3\xA9"}));
}

TEST(TextSegmentation, MixedTextStaysWellFormed) {
    const std::string text = repeat(
        "Ol\xC3\xA1, como vai?  Tudo bem.\nEu n\xC3\xA3o sei \xF0\x9F\x98\x80 ca\xCC\x81 "
        "(really.) Wow!Next\t\t one ",
        40);
    // The text is roughly 2,700 characters long, so the limits run from one cluster per segment to
    // a text that fits whole.
    for (size_t limit : {1u, 2u, 3u, 7u, 10u, 31u, 100u, 3000u}) {
        SCOPED_TRACE(limit);
        expectWellFormed(text, splitIntoSegments(text, limit), limit);
    }
}

TEST(TextSegmentation, RefusesAZeroLimit) { EXPECT_THROW(splitIntoSegments("abc", 0), std::invalid_argument); }

// Both helpers return a position usable as a prefix length: lastSentenceEnd counts the mark
// itself, lastWhitespace stops before the whitespace. A mark counts only before whitespace or at
// the end of the window, hence no result for "a.b".
TEST(TextSegmentation, WindowHelpers) {
    EXPECT_EQ(lastSentenceEnd("a. b. c"), 5u);
    EXPECT_EQ(lastSentenceEnd("a.b"), std::nullopt);
    EXPECT_EQ(lastSentenceEnd("ab."), 3u);
    EXPECT_EQ(lastSentenceEnd("\xC3\xA9. x"), 2u);  // characters, not bytes
    EXPECT_EQ(lastSentenceEnd(""), std::nullopt);
    EXPECT_EQ(lastWhitespace("a b\tc"), 3u);
    EXPECT_EQ(lastWhitespace("\xC3\xA9\xC3\xA9 c"), 2u);
    EXPECT_EQ(lastWhitespace("abc"), std::nullopt);
}

TEST(TextSegmentation, SplitsIntoWordsAtAnyWhitespace) {
    // The literals are broken up after some escapes because a hex escape swallows every hex digit
    // that follows, and b, c, d and e are hex digits.
    const std::vector<std::pair<std::string, Segments>> cases{
        {"", {}},
        {" \t\n\r\n ", {}},
        {"one", {"one"}},
        {"  two\twords\n", {"two", "words"}},
        // no-break space, em space, ideographic space, line separator
        {"a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d\xE2\x80\xA8" "e", {"a", "b", "c", "d", "e"}},
        {"caf\xC3\xA9, na\xCC\x83o! \xF0\x9F\x98\x80", {"caf\xC3\xA9,", "na\xCC\x83o!", "\xF0\x9F\x98\x80"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(splitIntoWords(text), words) << text;
}

}  // namespace
}  // namespace orvane
