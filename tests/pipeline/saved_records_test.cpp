// The Saved wire records: strict reading, the written form, equality and the list orders.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/Json.h"
#include "pipeline/records/SavedRecords.h"

using namespace orvane;

namespace {

// The shared fixtures are raw JSON text, so a case can cut or splice them into shapes that no
// writer would produce. This one carries an explicit null promptVersion, which a version's
// provenance may hold.
const std::string kProvenance = R"({"provider":"p","model":"m","promptVersion":null,"policyVersion":"v1"})";
// Used in two ways: spliced into an item as both stage provenances, and parsed into an
// OutboxStageMetadata to fill a record.
const std::string kStage =
    R"({"executionLocation":"cloud","modelSnapshots":[{"provider":"p","model":"m","policyVersion":"v1","promptVersion":"c1"}],"timing":{"providerMs":3,"totalMs":5}})";

// The kind goes in unchecked, so a caller can pass "raw", which a history version must refuse. The
// default identifier is in lower case, unlike the written form.
std::string version(const std::string& kind = "correction", const std::string& id = "aaaaaaaa-0000-4000-8000-000000000001") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","createdAtMs":5,"ciphertext":"c","provenance":)" + kProvenance + "}";
}

// `extra` lands between encryptionKeyId and versions, so it has to begin with its own comma, as in
// `,"cleanupFallback":null`. `versions` has to be a whole JSON array, brackets included.
std::string item(const std::string& extra = "", const std::string& versions = "[]") {
    return R"({"id":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","createdAtMs":1,"deliveredAtMs":2,"rawCiphertext":"r",)"
           R"("cleanedCiphertext":"c","encryptionKeyId":"0123456789abcdef")" +
           extra + R"(,"versions":)" + versions + "}";
}

// Only JsonDecodeError counts as a refusal. An exception of another type passes through and fails
// the test, so a false here means the reader refused the page in its own way. A true says nothing
// about what was read.
bool reads(const std::string& text) {
    try {
        PipelineHistoryResponse::decode(text);
        return true;
    } catch (const JsonDecodeError&) {
        return false;
    }
}

Uuid id(const char* text) { return Uuid::parse(text).value(); }

// The provenances, the fallback and the versions keep their defaults, so an item from here is the
// smallest one that is still whole. Delivery is put 1 ms after creation.
EncryptedHistoryItem historyItem(const Uuid& itemId, int64_t createdAtMs) {
    EncryptedHistoryItem item;
    item.id = itemId;
    item.createdAtMs = createdAtMs;
    item.deliveredAtMs = createdAtMs + 1;
    item.rawCiphertext = "r";
    item.cleanedCiphertext = "c";
    item.encryptionKeyId = "k";
    return item;
}

// Serves both the encrypted versions, which have no text member, and the plain ones. The kind is
// left at its default, which the test of the latest text relies on being correction.
template <class Version>
Version versionAt(const Uuid& versionId, int64_t createdAtMs, std::string text = {}) {
    Version version;
    version.id = versionId;
    version.createdAtMs = createdAtMs;
    // The check is made at compile time, so for a type without a text member the assignment is
    // dropped instead of failing to build, and the argument is ignored.
    if constexpr (requires { version.text; }) version.text = std::move(text);
    return version;
}

}  // namespace

TEST(SavedRecordsTest, HistoryPagesReadOnlyWhenEveryRecordIsWhole) {
    struct Case {
        const char* name;
        std::string page;
        bool reads;
    };
    // Each refused page departs from a readable one in a single point. "item without versions"
    // cuts item() just before its versions member and closes the object again.
    // 18446744073709551615 is 2^64 - 1: it fits an unsigned 64-bit number but not the signed one
    // the records use, where a plain conversion would turn it into -1.
    const Case cases[] = {
        {"empty lists", R"({"items":[],"tombstones":[]})", true},
        {"no tombstones member", R"({"items":[]})", false},
        {"null tombstones", R"({"items":[],"tombstones":null})", false},
        {"item without versions", R"({"items":[)" + item().substr(0, item().find(R"(,"versions")")) + R"(}],"tombstones":[]})", false},
        {"null fallback reads as none", R"({"items":[)" + item(R"(,"cleanupFallback":null)") + R"(],"tombstones":[]})", true},
        {"unknown fallback", R"({"items":[)" + item(R"(,"cleanupFallback":"summary")") + R"(],"tombstones":[]})", false},
        {"version of kind reduced", R"({"items":[)" + item("", "[" + version("reduced") + "]") + R"(],"tombstones":[]})", true},
        {"version of kind raw", R"({"items":[)" + item("", "[" + version("raw") + "]") + R"(],"tombstones":[]})", false},
        {"provenance of both stages", R"({"items":[)" + item(R"(,"transcriptionProvenance":)" + kStage + R"(,"cleanupProvenance":)" + kStage) + R"(],"tombstones":[]})", true},
        {"identifier without hyphens", R"({"items":[],"tombstones":[{"dictationId":"0a1b2c3d4e5f4061827394a5b6c7d8e9","deletedAtMs":1}]})", false},
        {"identifier in braces", R"({"items":[],"tombstones":[{"dictationId":"{0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9}","deletedAtMs":1}]})", false},
        {"fractional time", R"({"items":[],"tombstones":[{"dictationId":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","deletedAtMs":1.5}]})", false},
        {"time beyond 64 bits", R"({"items":[],"tombstones":[{"dictationId":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","deletedAtMs":18446744073709551615}]})", false},
        {"unknown members ignored", R"({"items":[],"tombstones":[],"extra":{"x":1},"nextCursor":null})", true},
        {"not an object", R"([])", false},
        // Records are taken as their objects close; what is left is still checked.
        {"an element that is no object", R"({"items":[)" + item() + R"(,7],"tombstones":[]})", false},
        {"items as an object of items", R"({"items":{"a":)" + item() + R"(},"tombstones":[]})", false},
        {"a record inside an unknown member", R"({"extra":[)" + item() + R"(],"items":[],"tombstones":[]})", true},
        {"a cursor that is no text", R"({"items":[],"tombstones":[],"nextCursor":3})", false},
        {"truncated after a whole item", R"({"items":[)" + item() + ",", false},
    };
    // EXPECT rather than ASSERT lets the rest of the table run after a mismatch, and the name
    // tells which page it was.
    for (const auto& c : cases) EXPECT_EQ(reads(c.page), c.reads) << c.name;

    // A repeated member counts once, the last one, as in a parsed tree.
    const auto twice = PipelineHistoryResponse::decode(R"({"items":[)" + item() + R"(],"tombstones":[],"items":[]})");
    // The first list has already yielded a whole item when the second one begins. Keeping that
    // item, or joining the two lists, would leave one entry here.
    EXPECT_TRUE(twice.items.empty());
}

TEST(SavedRecordsTest, IdentifiersReadInEitherCaseAndAreWrittenInUpperCase) {
    auto lower = PipelineHistoryResponse::decode(R"({"items":[)" + item("", "[" + version() + "]") +
                                                 R"(],"tombstones":[{"dictationId":"abcdef00-0000-4000-8000-00000000000a","deletedAtMs":9}]})");
    // The version's identifier is upper-cased through the argument, but item() fixes its own
    // identifier, so that one is replaced in the finished text. 36 is the length of an identifier
    // with its hyphens.
    std::string upperItem = item("", "[" + version("correction", "AAAAAAAA-0000-4000-8000-000000000001") + "]");
    upperItem.replace(upperItem.find("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 36, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    auto upper = PipelineHistoryResponse::decode(R"({"items":[)" + upperItem + R"(],"tombstones":[]})");
    // Identifiers have to compare by value, not by the text they were read from. Only the items
    // are compared, since the second page has no tombstones.
    EXPECT_EQ(lower.items.at(0), upper.items.at(0));

    const std::string written = lower.encode();
    EXPECT_NE(written.find("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"), std::string::npos);
    EXPECT_NE(written.find("ABCDEF00-0000-4000-8000-00000000000A"), std::string::npos);
    // Finding the upper-case form alone would not rule out a lower-case copy elsewhere in the
    // text.
    EXPECT_EQ(written.find("0a1b2c3d"), std::string::npos);
}

TEST(SavedRecordsTest, WritesHistoryWithoutAbsentMembersButAlwaysWithVersions) {
    PipelineHistoryResponse response;
    response.items.push_back(historyItem(id("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 1));
    // The literal fixes the member order as well. Provenances, fallback and cursor are left out
    // when absent, but empty versions and tombstones stay, because decode() refuses a page that
    // lacks either.
    EXPECT_EQ(response.encode(),
              R"({"items":[{"id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","createdAtMs":1,"deliveredAtMs":2,)"
              R"("rawCiphertext":"r","cleanedCiphertext":"c","encryptionKeyId":"k","versions":[]}],"tombstones":[]})");
    // A version's provenance keeps its explicit null prompt version.
    response.items[0].versions.push_back({id("aaaaaaaa-0000-4000-8000-000000000001"), OutboxTextVersionKind::moreLiteral, 7,
                                          "x", PipelineVersionProvenance{"p", "m", std::nullopt, "v1"}});
    EXPECT_NE(response.encode().find(R"("provenance":{"provider":"p","model":"m","promptVersion":null,"policyVersion":"v1"})"),
              std::string::npos);
    // What was written reads back equal.
    EXPECT_EQ(PipelineHistoryResponse::decode(response.encode()).items, response.items);
}

// The local copy is written without building the JSON tree; it must still be the tree's bytes.
TEST(SavedRecordsTest, TheCompactFormIsTheBytesOfTheTree) {
    const OutboxStageMetadata stage = OutboxStageMetadata::fromJson(Json::parse(kStage));
    // Puts the same text into each ciphertext, the key identifier, and the provider and prompt
    // version of a provenance, so escaping is tried at each of these places. The times -5 and
    // INT64_MAX try the number writing with a sign and at the upper limit.
    const auto withTexts = [](std::string text) {
        EncryptedHistoryItem item = historyItem(id("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), -5);
        item.rawCiphertext = item.cleanedCiphertext = item.encryptionKeyId = text;
        item.versions.push_back({id("aaaaaaaa-0000-4000-8000-000000000001"), OutboxTextVersionKind::reduced,
                                 INT64_MAX, text, PipelineVersionProvenance{text, "m", text, "v1"}});
        return item;
    };
    // Fills the members that historyItem leaves out. A filled stage stands beside a default one,
    // and a version with provenance beside one with an empty ciphertext and default provenance, so
    // full and empty forms meet in one item.
    EncryptedHistoryItem full = historyItem(id("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 1);
    full.transcriptionProvenance = stage;
    full.cleanupProvenance = OutboxStageMetadata{};
    full.cleanupFallback = PipelineCleanupFallback::moreLiteral;
    full.versions.push_back({id("aaaaaaaa-0000-4000-8000-000000000001"), OutboxTextVersionKind::correction, 3, "Zm9v+/=",
                             PipelineVersionProvenance{"p", "m", std::nullopt, "v1"}});
    full.versions.push_back({id("aaaaaaaa-0000-4000-8000-000000000002"), OutboxTextVersionKind::moreLiteral, 4, "", {}});
    // The cursor appears absent, as an empty text and with quotes to escape. Absent and empty are
    // different values, and the compact writer has to treat both as the tree does.
    const PipelineHistoryResponse cases[] = {
        {},
        {{historyItem(id("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 1)}, {}, std::nullopt},
        {{full, historyItem(id("1a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 0)},
         {{id("2a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 9}, {id("3a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), -1}},
         "next \"page\""},
        {{withTexts("quote \" and backslash \\")}, {}, std::nullopt},
        {{withTexts("tab\tnew line\ncontrol \x01 delete \x7f")}, {}, std::nullopt},
        {{withTexts("Café 日本 \xF0\x9F\x8E\x99")}, {}, std::nullopt},
        {{withTexts("")}, {}, ""},
    };
    for (const auto& response : cases) {
        // The expected text comes from the tree itself, so a change to toJson() that is not also
        // made in encode() shows up here.
        const std::string tree = toCompactJson(response.toJson());
        EXPECT_EQ(response.encode(), tree);
        std::string item;
        // Items are also written one by one, because the reader of the local copy offers them by
        // their stored text. The buffer is emptied first so that the comparison sees one item
        // only.
        for (const auto& one : response.items) {
            item.clear();
            one.encode(item);
            EXPECT_EQ(item, toCompactJson(one.toJson()));
        }
    }
    // Text that is no UTF-8 fails as the tree's writing does.
    std::string out;
    // 0xC3 opens a two-byte UTF-8 sequence, and here nothing follows it.
    EXPECT_THROW(withTexts("\xC3").encode(out), Json::exception);
}

// The local copy in the compact form is read item by item; an item the caller recognises by its
// stored text is not decoded. Any other form is left to decode().
TEST(SavedRecordsTest, ACompactLocalCopyIsReadItemByItem) {
    EncryptedHistoryItem first = historyItem(id("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 1);
    // Braces, brackets and quotes inside a text must not count as structure. A reader that looked
    // for the item's end by counting braces alone would stop in the middle of this ciphertext.
    first.versions.push_back({id("aaaaaaaa-0000-4000-8000-000000000001"), OutboxTextVersionKind::correction, 3,
                              "brace } and \"quote\" ] in text", PipelineVersionProvenance{"p", "m", std::nullopt, "v1"}});
    const EncryptedHistoryItem second = historyItem(id("1a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 2);
    const PipelineHistoryResponse copy{{first, second}, {{id("2a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"), 9}}, std::nullopt};
    const std::string compact = copy.encode();

    // Runs decodeCompact with two callbacks. The first gets an item's identifier and stored text,
    // and answers true when the caller already has that item; the second is called for an item
    // that was decoded. With no identifier in `recognised`, the comparison is false for each item
    // and all of them are decoded.
    const auto read = [](const std::string& text, std::optional<Uuid> recognised, std::vector<std::string>* offered = nullptr) {
        std::istringstream input(text);
        int decoded = 0;
        auto response = PipelineHistoryResponse::decodeCompact(
            input,
            [&](const Uuid& itemId, std::string_view stored) {
                // A string_view does not own its characters, so the text is copied to outlive the
                // call.
                if (offered) offered->emplace_back(stored);
                return itemId == recognised;
            },
            [&](EncryptedHistoryItem&) { ++decoded; });
        // Decoded and recognised items together have to make up the list. This adds up only if
        // `recognised` names exactly one item of the copy: with two items and one recognised, 1 +
        // 1 = 2. A refused form returns nothing, and there is no list to count.
        if (response) {
            EXPECT_EQ(static_cast<size_t>(decoded) + (recognised ? 1 : 0), response->items.size());
        }
        return response;
    };
    std::vector<std::string> offered;
    auto whole = read(compact, std::nullopt, &offered);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->items, copy.items);
    EXPECT_EQ(whole->tombstones.size(), 1u);
    std::string firstStored;
    first.encode(firstStored);
    // The offered text is byte for byte what encode() writes for the item, so a caller can
    // recognise an item by comparing it with text it kept.
    EXPECT_EQ(offered.at(0), firstStored);

    // A recognised item keeps its place in the list but carries only its identifier. Its other
    // contents are not filled in, as the empty ciphertext shows, so the caller has to supply them
    // from what it already holds.
    auto shared = read(compact, second.id);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->items.at(0), first);
    EXPECT_EQ(shared->items.at(1).id, second.id);
    EXPECT_TRUE(shared->items.at(1).rawCiphertext.empty());

    ASSERT_TRUE(read(R"({"items":[],"tombstones":[]})", std::nullopt));
    // A long text crosses the reader's chunks.
    EncryptedHistoryItem big = first;
    // The text ends in a backslash and a quote, written as two escape pairs. Taking the escaped
    // quote for the closing one would end the text too early.
    big.rawCiphertext = std::string(300'000, 'A') + "\\\"";
    const PipelineHistoryResponse bigCopy{{big, second}, {}, std::nullopt};
    auto bigRead = read(bigCopy.encode(), std::nullopt);
    ASSERT_TRUE(bigRead);
    EXPECT_EQ(bigRead->items, bigCopy.items);

    // Valid JSON is not enough for the compact reader: indentation, a cursor, a trailing space, a
    // missing last brace, swapped members and a repeated member each make it return nothing. It
    // does not throw even for the truncated text, which leaves the verdict to decode().
    const std::string otherForms[] = {
        toSortedPrettyJson(Json::parse(compact)),
        PipelineHistoryResponse{copy.items, {}, "cursor"}.encode(),
        compact + " ",
        compact.substr(0, compact.size() - 1),
        R"({"tombstones":[],"items":[]})",
        R"({"items":[],"tombstones":[],"items":[]})",
    };
    for (const auto& text : otherForms) EXPECT_FALSE(read(text, std::nullopt)) << text;
    // An item in the form that is no whole record fails as decode() fails.
    std::string broken = compact;
    // The new name has the same 15 characters, quotes included, so only the member's name changes
    // and the layout stays compact. The result has to be an exception here, not the empty answer
    // that means another form.
    broken.replace(broken.find(R"("deliveredAtMs")"), 15, R"("deliveredAtXx")");
    EXPECT_THROW(read(broken, std::nullopt), JsonDecodeError);
}

TEST(SavedRecordsTest, UploadBodiesNeedEveryMember) {
    SavedCommitPayload commit{"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", 1000, "r", "c", "0123456789abcdef",
                              OutboxStageMetadata{}, OutboxStageMetadata{}, PipelineCleanupFallback::moreLiteral};
    Json body = Json::parse(toCompactJson(commit.toJson()));
    EXPECT_EQ(SavedCommitPayload::fromJson(body).cleanupFallback, PipelineCleanupFallback::moreLiteral);
    // A history item may lack its fallback and provenances, but an upload may not. Each round
    // erases from a fresh copy, so one missing member alone causes the refusal.
    for (const char* member : {"cleanupFallback", "dictationId", "transcriptionProvenance"}) {
        Json broken = body;
        broken.erase(member);
        EXPECT_THROW(SavedCommitPayload::fromJson(broken), JsonDecodeError) << member;
    }
    // "d" and "v" are no UUIDs and still read back, so this payload takes its identifiers as plain
    // text. Their form is not checked here as it is in the history records.
    SavedVersionPayload version{"d", "v", OutboxTextVersionKind::reduced, 5, "c", "k", PipelineVersionProvenance{"p", "m", "c", "v"}};
    Json versionBody = Json::parse(toCompactJson(version.toJson()));
    EXPECT_EQ(SavedVersionPayload::fromJson(versionBody).kind, OutboxTextVersionKind::reduced);
    // As in the history, a version's kind must be one of the text version kinds; "raw" is accepted
    // only in an export.
    versionBody["kind"] = "raw";
    EXPECT_THROW(SavedVersionPayload::fromJson(versionBody), JsonDecodeError);
}

TEST(SavedRecordsTest, ExportVersionsReadAnyKindAndLeaveAbsentMembersOut) {
    // The first version has only the required members, while the second adds a provider and a
    // parent. The page has no nextCursor, which reads as none and not as an error.
    auto page = PipelineExportPage::decode(
        R"({"items":[{"id":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","createdAtMs":1,"deliveredAtMs":2,"encryptionKeyId":"k",)"
        R"("versions":[{"id":"aaaaaaaa-0000-4000-8000-000000000001","kind":"raw","createdAtMs":3,"ciphertext":"c"},)"
        R"({"id":"aaaaaaaa-0000-4000-8000-000000000002","kind":"clean","createdAtMs":4,"ciphertext":"d","provider":"p",)"
        R"("parentVersionId":"aaaaaaaa-0000-4000-8000-000000000001"}]}]})");
    ASSERT_EQ(page.items.at(0).versions.size(), 2u);
    EXPECT_FALSE(page.nextCursor);
    const auto& bare = page.items[0].versions[0];
    EXPECT_EQ(bare.kind, "raw");
    // The decrypted text takes the place of the ciphertext, and members absent from the version
    // are left out rather than written as null.
    EXPECT_EQ(toCompactJson(DecryptedExportVersion::from(bare, "text").toJson()),
              R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","kind":"raw","createdAtMs":3,"text":"text"})");
    const auto& full = page.items[0].versions[1];
    EXPECT_EQ(full.parentVersionId, bare.id);
    DecryptedExportVersion decrypted = DecryptedExportVersion::from(full, "t");
    EXPECT_EQ(DecryptedExportVersion::fromJson(Json::parse(toCompactJson(decrypted.toJson()))), decrypted);

    EXPECT_THROW(PipelineExportPage::decode(R"({"items":[{"id":"x","createdAtMs":1,"deliveredAtMs":2,"encryptionKeyId":"k","versions":[]}]})"),
                 JsonDecodeError);
    // A cursor does not make up for missing items: a page without the list is refused, not read as
    // empty.
    EXPECT_THROW(PipelineExportPage::decode(R"({"nextCursor":"a"})"), JsonDecodeError);
}

TEST(SavedRecordsTest, OrdersBreakTiesByTheIdentifier) {
    // The names follow the order from the first byte on: low < mid < high. low ends in 0f, so a
    // comparison that began at the last byte would put it after the other two.
    const Uuid low = id("00000000-0000-4000-8000-00000000000f");
    const Uuid high = id("f0000000-0000-4000-8000-000000000000");
    const Uuid mid = id("0000000a-0000-4000-8000-000000000000");

    // Items go newest first, and equal times put the larger identifier first: of the two at 5,
    // high comes before low. One identifier appears at two times to show that time decides first.
    std::vector<EncryptedHistoryItem> items{historyItem(low, 5), historyItem(high, 5), historyItem(mid, 9), historyItem(low, 1)};
    sortHistoryItems(items);
    std::vector<std::pair<int64_t, Uuid>> itemOrder;
    for (const auto& i : items) itemOrder.emplace_back(i.createdAtMs, i.id);
    EXPECT_EQ(itemOrder, (std::vector<std::pair<int64_t, Uuid>>{{9, mid}, {5, high}, {5, low}, {1, low}}));

    // Tombstones follow the same rule as items: the two at 7 come before the one at 1, and mid
    // before low.
    std::vector<EncryptedHistoryTombstone> tombstones{{high, 1}, {low, 7}, {mid, 7}};
    sortHistoryTombstones(tombstones);
    EXPECT_EQ(tombstones[0].dictationId, mid);
    EXPECT_EQ(tombstones[1].dictationId, low);
    EXPECT_EQ(tombstones[2].dictationId, high);

    using V = EncryptedHistoryTextVersion;
    // Versions run the other way, oldest first and the smaller identifier first on a tie, so mid
    // precedes high at 2. The newest version thus ends up last, where latestText looks for it.
    std::vector<V> versions{versionAt<V>(high, 2), versionAt<V>(mid, 2), versionAt<V>(low, 3), versionAt<V>(high, 1)};
    sortHistoryVersions(versions);
    std::vector<std::pair<int64_t, Uuid>> versionOrder;
    for (const auto& v : versions) versionOrder.emplace_back(v.createdAtMs, v.id);
    EXPECT_EQ(versionOrder, (std::vector<std::pair<int64_t, Uuid>>{{1, high}, {2, mid}, {2, high}, {3, low}}));
}

TEST(SavedRecordsTest, LatestTextIsTheLastVersionOfTheKind) {
    PipelineHistoryItem item;
    item.raw = "raw";
    item.cleaned = "clean";
    using V = PipelineHistoryTextVersion;
    // "second" has the earliest time, 0, but stands last in the list. It is expected as the latest
    // correction because position decides, not time, so the versions have to be in order before
    // latestText is asked.
    item.versions = {versionAt<V>(Uuid::random(), 1, "first"), versionAt<V>(Uuid::random(), 2, "short"),
                     versionAt<V>(Uuid::random(), 0, "second")};
    item.versions[1].kind = OutboxTextVersionKind::reduced;
    EXPECT_EQ(item.latestText(OutboxTextVersionKind::correction), "second");
    EXPECT_EQ(item.latestText(OutboxTextVersionKind::reduced), "short");
    // A kind without a version gives nothing. There is no falling back to the raw or cleaned text,
    // which are set above so that such a fallback would show.
    EXPECT_EQ(item.latestText(OutboxTextVersionKind::moreLiteral), std::nullopt);
}
