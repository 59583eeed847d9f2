/*
 * Pins how search text is cut into folded tokens, and the raw strings, order and equality of the
 * activity value types.
 */
#include "outbox/presentation/ActivitySearch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbox/presentation/ActivityValues.h"

namespace orvane {
namespace {

using Tokens = std::vector<std::string>;

// Order and duplicates are compared too. Splitting follows Unicode white space, and text that
// folds to nothing gives an empty list. The "Stra" literal is split before its e because e is a
// hex digit and would be read into the escape before it.
TEST(ActivitySearch, Tokens) {
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"  Budget\tReview\n", {"budget", "review"}},
        {" \t\n\r\n ", {}},
        {"", {}},
        {"Caf\xC3\xA9 CAFE cafe\xCC\x81", {"cafe", "cafe", "cafe"}},          // case and diacritics, duplicates kept
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 \xEF\xBC\x91\xEF\xBC\x92", {"abc", "12"}},  // full width
        {"S\xC3\xA3o\xE2\x80\x83Paulo\xC2\xA0" "Jos\xC3\xA9", {"sao", "paulo", "jose"}},  // em and no-break spaces
        {"\xCC\x81 word", {"word"}},                                          // a lone mark folds to nothing
        {"Stra\xC3\x9F" "e", {"strasse"}},                                    // full case folding
        {"I\xCC\x87stanbul ISTANBUL", {"istanbul", "istanbul"}},              // no Turkish rules
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(searchTokens(text), tokens) << text;
}

TEST(ActivityValues, RawValuesInOrder) {
    std::vector<std::string> ranges;
    for (const auto& [range, raw] : kActivityDateRangeRawValues.cases()) ranges.emplace_back(raw);
    EXPECT_EQ(ranges, (std::vector<std::string>{"all", "today", "last7Days", "last30Days"}));

    std::vector<std::string> variants;
    for (const auto& [variant, raw] : kCopyVariantRawValues.cases()) variants.emplace_back(raw);
    EXPECT_EQ(variants,
              (std::vector<std::string>{"clean", "current", "delivery", "edited", "moreLiteral", "raw", "reduced"}));
    EXPECT_EQ(kCopyVariantRawValues.parse("moreLiteral"), CopyVariant::moreLiteral);
    // Parsing is case-sensitive: "clean" is a raw value, "Clean" is not, and a miss gives nullopt.
    EXPECT_EQ(kCopyVariantRawValues.parse("Clean"), std::nullopt);

    const Uuid id = Uuid::random();
    EXPECT_EQ((CopyReceipt{id, CopyVariant::raw}), (CopyReceipt{id, CopyVariant::raw}));
    EXPECT_NE((CopyReceipt{id, CopyVariant::raw}), (CopyReceipt{id, CopyVariant::clean}));
    // Both the id and the variant must match for two receipts to be equal; this line varies only
    // the id.
    EXPECT_NE((CopyReceipt{id, CopyVariant::raw}), (CopyReceipt{Uuid::random(), CopyVariant::raw}));
}

}  // namespace
}  // namespace orvane
