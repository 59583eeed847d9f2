/*
 * Checks isFaithfulTransformation against a table of source and candidate pairs, then the helpers
 * that normalize and find number tokens, count repeated words and list negation words. A row of
 * the table becomes one test: its texts go through the decision, its name becomes both the test's
 * name and the failure message. The helper tests pin down exact output, so when a table row fails
 * they help to tell whether the splitting of the text or the decision is at fault. Accented
 * letters and symbols are spelled as UTF-8 bytes, which keeps composed and decomposed forms
 * distinct in the source.
 */
#include "text/FaithfulnessCheck.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// `name` has to stay unique after caseName has replaced its punctuation, since googletest refuses
// two parameterized tests with one name: "5 %" and "5 $" would both end as "5__".
struct FaithfulnessCase {
    const char* name;
    std::string source;
    std::string candidate;
    bool faithful;
};

class FaithfulnessTable : public ::testing::TestWithParam<FaithfulnessCase> {};

TEST_P(FaithfulnessTable, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(isFaithfulTransformation(c.source, c.candidate), c.faithful) << c.name;
}

// 33 * 3 + 1 = 100, so a candidate's length reads directly as a percentage of the source. "ab" is
// under four characters, so repeating it doesn't bring in the repeated-word rule.
const std::string kHundred = repeat("ab ", 33) + "a";  // 100 characters, no content word

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaithfulnessCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FaithfulnessCase& c, std::ostream* os) { *os << c.name; }

// Test names from the case names ("a limit of one" -> "a_limit_of_one").
std::string caseName(const ::testing::TestParamInfo<FaithfulnessCase>& info) {
    std::string out;
    // googletest allows only letters, digits and underscores in these names. The cast matters
    // because std::isalnum is undefined for a negative char.
    for (const char* p = info.param.name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

// A refusal should come from the rule its row is listed under, so the candidates stay long enough
// to pass the length rule: "Buy eggs today ok" has the 17 characters of its source, and only the
// lost 12 can refuse it. In the grapheme rows, 6 of 10 characters is 0.6 and passes, where 6 of 20
// code points would fail; five joined family emoji are 5 of 10 and fail, where 25 code points
// would pass. The stop word row is close to the limit, 22 of 38 or about 0.58, so shortening its
// candidate can change the result.
INSTANTIATE_TEST_SUITE_P(
    Rules, FaithfulnessTable,
    ::testing::Values(
        // 1. Empty candidate.
        FaithfulnessCase{"empty candidate", "Hello there", "", false},
        FaithfulnessCase{"blank candidate", "Hello there", " \n\t \r\n", false},
        FaithfulnessCase{"blank candidate, empty source", "", "  ", false},
        FaithfulnessCase{"empty source accepts plain text", "", "Anything at all", true},
        FaithfulnessCase{"empty source refuses a number", "", "Call me at 5", false},
        FaithfulnessCase{"empty source refuses a negation", "", "Not today", false},
        // 2. Length ratio 0.55 on characters; the candidate is trimmed, the source is not.
        FaithfulnessCase{"55 of 100 passes", kHundred, std::string(55, 'x'), true},
        FaithfulnessCase{"54 of 100 fails", kHundred, std::string(54, 'x'), false},
        FaithfulnessCase{"spaces around the candidate do not count", kHundred,
                         "   \n" + std::string(54, 'x') + " \n ", false},
        FaithfulnessCase{"spaces in the source count", std::string(45, ' ') + std::string(55, 'y'),
                         std::string(54, 'x'), false},
        FaithfulnessCase{"a longer candidate passes", "short", repeat("much longer text ", 20), true},
        // Characters are grapheme clusters: ten decomposed "é" (20 code points) are ten characters.
        FaithfulnessCase{"graphemes, not code points, in the source", repeat("e\xCC\x81", 10), "abcdef", true},
        FaithfulnessCase{"graphemes, not code points, in the candidate", "abcdefghij",
                         repeat("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 5),
                         false},
        // 3. Number tokens.
        FaithfulnessCase{"3 pm and 3pm", "See you at 3 pm today", "See you at 3pm today", true},
        FaithfulnessCase{"$ 5 and $5", "It costs $ 5 now", "It costs $5 now", true},
        FaithfulnessCase{"1,000. and 1,000", "We sold 1,000.", "We sold 1,000", true},
        FaithfulnessCase{"5 % and 5% differ", "Growth of 5 % this year", "Growth of 5% this year", false},
        FaithfulnessCase{"numbers reordered", "Pick 2 and 3 please", "Pick 3 and 2 please", false},
        FaithfulnessCase{"number added", "Pick two and three", "Pick 2 and three", false},
        FaithfulnessCase{"number dropped", "Buy 12 eggs today", "Buy eggs today ok", false},
        FaithfulnessCase{"number changed", "Room 101 is free", "Room 110 is free", false},
        FaithfulnessCase{"a minus sign is not part of a number", "It was -5 outside", "It was 5 outside", true},
        // 4. Repeated content words.
        FaithfulnessCase{"repeated word kept once fails", "The meeting is at 3 pm, the meeting room is booked",
                         "The meeting is at 3pm, the room is booked", false},
        FaithfulnessCase{"repeated word kept twice passes", "The meeting is at 3 pm, the meeting room is booked",
                         "The meeting is at 3pm; meeting room booked.", true},
        FaithfulnessCase{"a word used once may go", "Please bring the blue folder and some water",
                         "Please bring the folder and some water", true},
        FaithfulnessCase{"case does not matter", "Budget review, budget approval", "BUDGET review and Budget approval",
                         true},
        FaithfulnessCase{"stop words of four letters or more are never examined",
                         "there there being being were were fine", "fine okay alright then", true},
        FaithfulnessCase{"words under four characters are never examined", "cat cat dog dog", "cat dog pet", true},
        FaithfulnessCase{"canonically equivalent words match", "caf\xC3\xA9 caf\xC3\xA9 again",
                         "cafe\xCC\x81 cafe\xCC\x81 again", true},
        FaithfulnessCase{"letters and numbers make one word", "covid19 covid19 tests", "covid19 tests and covid",
                         false},
        // 5. Negation words.
        FaithfulnessCase{"can not to cannot fails", "I can not go there", "I cannot go there", false},
        FaithfulnessCase{"don't has no negation word", "I don't know", "I do know", true},
        FaithfulnessCase{"Never equals never", "Never again", "never again", true},
        FaithfulnessCase{"a dropped repeat fails", "No, no, I said no to the plan", "No, I said no to the plan",
                         false},
        FaithfulnessCase{"negations reordered fail", "not now, never later", "never now, not later", false},
        FaithfulnessCase{"digits end a negation word", "no2 left", "no left", true},
        FaithfulnessCase{"Portuguese negations", "N\xC3\xA3o vou, nunca sem voc\xC3\xAA",
                         "na\xCC\x83o vou, nunca sem voc\xC3\xAA", true},
        FaithfulnessCase{"Portuguese negation dropped", "Eu n\xC3\xA3o quero isso", "Eu quero isso agora", false},
        FaithfulnessCase{"without counts", "Coffee without sugar", "Coffee with sugar", false}),
    caseName);

// Inner spaces go, letters become lower case and trailing punctuation is stripped repeatedly, but
// a closing % stays. The euro literal is split before "20" because a hex escape takes in every hex
// digit that follows it.
TEST(FaithfulnessCheck, NormalizesNumberTokens) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"$ 1,500.", "$1,500"}, {"10:30,", "10:30"}, {"5%.", "5%"}, {"R5", "r5"},
        {"12-", "12"},          {"\xE2\x82\xAC 20", "\xE2\x82\xAC" "20"}, {"3.-,:", "3"}, {"7", "7"},
    };
    for (const auto& [token, normal] : cases) EXPECT_EQ(normalizeNumberToken(token), normal) << token;
}

TEST(FaithfulnessCheck, FindsNumberTokens) {
    using Tokens = std::vector<std::string>;
    // A digit right after a letter starts no token, as in "A4", except after a lone R, which is
    // kept as a prefix: "R5" and "r 5" both give "r5". With "R$ 50" neither sign is kept. The
    // expected tokens are already normalized.
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"A4", {}},
        {"4A", {"4"}},
        {"R$ 50", {"50"}},
        {"-5 degrees", {"5"}},
        {"r 5 and R5", {"r5", "r5"}},
        {"\xC2\xA3 9.99, then $12", {"\xC2\xA3" "9.99", "$12"}},
        {"meet at 10:30, room 5%.", {"10:30", "5%"}},
        {"x1 y2 3z", {"3"}},
        {"\xD9\xA3 and 4", {"\xD9\xA3", "4"}},  // any Unicode decimal digit
        {"version 1.2.3-beta", {"1.2.3"}},
        {"no digits here", {}},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(numberTokens(text), tokens) << text;
}

TEST(FaithfulnessCheck, CountsOnlyRepeatedContentWords) {
    // "e-mail" splits at the hyphen, so "email" is counted twice, not three times, and "mail"
    // occurs once and is left out. "here" is repeated but is missing from the result as a stop
    // word.
    const auto counts = significantWordCounts("Don't e-mail the Report; report it, REPORT it. Email email here here");
    const std::map<std::string, int> expected{{"email", 2}, {"report", 3}};
    EXPECT_EQ(counts, expected);
}

TEST(FaithfulnessCheck, ListsNegationWordsInOrder) {
    const std::vector<std::string> expected{"no", "n\xC3\xA3o", "never", "not", "sem"};
    // Whole words count, so "nothing" and "notable" add nothing, while "not-sure" yields "not".
    // The decomposed "Não" comes out composed and in lower case.
    EXPECT_EQ(negationWords("No! Na\xCC\x83o, NEVER... not-sure; sem nothing notable"), expected);
}

TEST(FaithfulnessCheck, SurvivesMalformedUtf8) {
    // 0xFF and 0xFE can't occur in valid UTF-8. The numbers after them must still be compared, 5
    // against 6, and an unchanged text must still pass.
    EXPECT_FALSE(isFaithfulTransformation("abc \xFF\xFE 5", "abc \xFF 6"));
    EXPECT_TRUE(isFaithfulTransformation("abc \xFF\xFE 5", "abc \xFF\xFE 5"));
}

}  // namespace
}  // namespace orvane
