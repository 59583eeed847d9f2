/*
 * Checks how the texts stored for one delivered result become the versions on offer, the text
 * shown for a chosen version, and the labels around it. A test builds a result from a list of
 * stored versions, passes it through ResultTexts::of and queries that with availableVersions or
 * versionText. The order of the list matters, because the last entry of a kind counts as the
 * newest. The label checks need no result and call the helpers directly.
 */
#include "activity/ResultDocumentVersion.h"

#include <gtest/gtest.h>

#include "activity/ActivityTestSupport.h"

namespace orvane {
namespace {

using V = ResultDocumentVersion;
using Kind = OutboxTextVersion::Kind;

// Takes raw before cleaned, while activity_test::result wants cleaned before raw, so the two moves
// below are swapped. Both are strings, and a mix-up would still compile. The versions keep the
// order given.
DeliveredResult withVersions(std::string raw, std::string cleaned, std::vector<std::pair<Kind, std::string>> versions) {
    DeliveredResult r = activity_test::result(1, activity_test::at("2026-05-01T10:00:00Z"), std::move(cleaned), std::move(raw));
    for (auto& [kind, text] : versions) {
        OutboxTextVersion metadata;
        metadata.kind = kind;
        r.versions.push_back({metadata, std::move(text)});
    }
    return r;
}

const std::string kRaw = "um so the meeting is at 10 i think";
const std::string kCleaned = "The meeting is at 10.";
// Adds case and punctuation and drops "um", but keeps the number 10 of the raw words, so it passes
// as faithful. The table's variant that says 11 is not offered.
const std::string kLiteral = "So the meeting is at 10, I think.";

TEST(ResultDocumentVersionTest, OfferedVersionsTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<Kind, std::string>> versions;
        std::vector<V> offered;
    };
    // An optional version is listed when its text adds something. With the correction "Edited." as
    // the clean text, a literal equal to the cleaned text still differs from it and is offered,
    // while originalClean would repeat that literal and is left out. The last row shows that the
    // offered order does not follow the stored order.
    const Case cases[] = {
        {"none", {}, {V::clean, V::raw}},
        {"differing correction", {{Kind::correction, "The meeting is at 10 sharp."}}, {V::clean, V::originalClean, V::raw}},
        {"correction equal to cleaned", {{Kind::correction, kCleaned}}, {V::clean, V::raw}},
        {"unfaithful literal", {{Kind::moreLiteral, "So the meeting is at 11, I think."}}, {V::clean, V::raw}},
        {"literal equal to cleaned hides original",
         {{Kind::correction, "Edited."}, {Kind::moreLiteral, kCleaned}},
         {V::clean, V::moreLiteral, V::raw}},
        {"all", {{Kind::reduced, "Meeting at 10."}, {Kind::moreLiteral, kLiteral}, {Kind::correction, "Meeting: 10."}},
         {V::clean, V::reduced, V::moreLiteral, V::originalClean, V::raw}},
    };
    for (const auto& c : cases) {
        const auto r = withVersions(kRaw, kCleaned, c.versions);
        EXPECT_EQ(availableVersions(ResultTexts::of(r)), c.offered) << c.name;
    }
    EXPECT_EQ(availableVersions(std::nullopt), std::vector<V>{V::clean});
}

TEST(ResultDocumentVersionTest, CanonicallyEqualCorrectionBringsNoOriginalClean) {
    // "café" precomposed in the clean text, decomposed in the correction: the same text.
    const auto r = withVersions("cafe", "caf\u00e9", {{Kind::correction, "cafe\u0301"}});
    EXPECT_EQ(availableVersions(ResultTexts::of(r)), (std::vector<V>{V::clean, V::raw}));
    // Without the accent the letters themselves differ, so the comparison must not be so loose
    // that it ignores accents.
    const auto differing = withVersions("cafe", "caf\u00e9", {{Kind::correction, "cafe"}});
    EXPECT_EQ(availableVersions(ResultTexts::of(differing)), (std::vector<V>{V::clean, V::originalClean, V::raw}));
}

TEST(ResultDocumentVersionTest, TextOfEachVersionWithFallbacks) {
    const auto plain = ResultTexts::of(withVersions(kRaw, kCleaned, {}));
    EXPECT_EQ(versionText(plain, V::clean), kCleaned);
    EXPECT_EQ(versionText(plain, V::raw), kRaw);
    EXPECT_EQ(versionText(plain, V::reduced), kCleaned);
    EXPECT_EQ(versionText(plain, V::moreLiteral), kCleaned);

    const auto twoCorrections = ResultTexts::of(
        withVersions(kRaw, kCleaned, {{Kind::correction, "first"}, {Kind::correction, "second"}}));
    // The later correction is the clean text; originalClean goes past both corrections to the
    // cleaned field.
    EXPECT_EQ(versionText(twoCorrections, V::clean), "second");
    EXPECT_EQ(versionText(twoCorrections, V::edited), "second");
    EXPECT_EQ(versionText(twoCorrections, V::originalClean), kCleaned);

    // Only the newest more-literal text counts: when it fails, the older faithful one is not used.
    const auto newestFails = ResultTexts::of(withVersions(
        kRaw, kCleaned, {{Kind::moreLiteral, kLiteral}, {Kind::moreLiteral, "So the meeting is at 12, I think."}}));
    EXPECT_EQ(versionText(newestFails, V::moreLiteral), kCleaned);
    EXPECT_EQ(availableVersions(newestFails), (std::vector<V>{V::clean, V::raw}));
}

TEST(ResultDocumentVersionTest, RawValuesTitlesAndVariants) {
    EXPECT_EQ(kResultDocumentVersionRawValues.parse("More literal"), V::moreLiteral);
    EXPECT_EQ(kResultDocumentVersionRawValues.parse("moreLiteral"), std::nullopt);
    EXPECT_EQ(kResultDocumentVersionRawValues.parse("clean"), std::nullopt);
    // The names cross over here: V::clean shows the newest correction if there is one, so its
    // variant is current, and CopyVariant::clean stands for the text before corrections.
    EXPECT_EQ(copyVariant(V::clean), CopyVariant::current);
    EXPECT_EQ(copyVariant(V::originalClean), CopyVariant::clean);
    EXPECT_EQ(copyButtonTitle(V::moreLiteral), "Copy More literal");
    EXPECT_EQ(copyAccessibilityLabel(V::moreLiteral, false), "Copy More literal text");
    EXPECT_EQ(copyAccessibilityLabel(V::clean, true), "Clean text copied");
    EXPECT_EQ(documentTitle(V::raw), "Raw transcript");
    // Editing works on the Clean text, so the title names it when another version is on screen.
    EXPECT_EQ(editLabel(V::clean).title, "Edit");
    EXPECT_EQ(editLabel(V::raw).title, "Edit Clean");
    EXPECT_EQ(reduceLabel(V::reduced).title, "Reduce Clean");
    EXPECT_EQ(copyLabel(V::raw, true), (ResultActionLabel{"Copied", "checkmark", true}));
    EXPECT_EQ(copyLabel(V::raw, false), (ResultActionLabel{"Copy Raw", "doc.on.doc", true}));
}

}  // namespace
}  // namespace orvane
