// The consistency rules of the history merge: within one fetch, and between the fetch and the
// local copy.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/PipelineClientError.h"
#include "pipeline/SavedHistoryMerge.h"
#include "support/common/CaughtError.h"

using namespace orvane;
using namespace orvane::testing;

namespace {

// Only the last byte varies, so n must stay within 0 to 255 to give distinct ids: 256 would wrap
// to the same id as 0.
Uuid uid(int n) {
    std::array<uint8_t, 16> bytes{};
    bytes[15] = static_cast<uint8_t>(n);
    bytes[6] = 0x40;
    return Uuid(bytes);
}

// Adding 100 keeps version ids apart from the small item ids, so version(1, ...) is uid(101) in
// the expectations below. Two calls with the same arguments give equal versions, and a different
// text under the same n makes a conflicting one.
EncryptedHistoryTextVersion version(int n, int64_t at, std::string text = "v") {
    return {uid(100 + n), OutboxTextVersionKind::correction, at, std::move(text), PipelineVersionProvenance{"p", "m", std::nullopt, "1"}};
}

// All contents follow from the arguments, so item(1, 1) built twice is identical and a test can
// change one field to create a single difference. cleanupProvenance is left unset here, which the
// one-sided provenance case relies on.
EncryptedHistoryItem item(int n, int64_t created, std::vector<EncryptedHistoryTextVersion> versions = {}) {
    EncryptedHistoryItem i;
    i.id = uid(n);
    i.createdAtMs = created;
    i.deliveredAtMs = created + 1;
    i.rawCiphertext = "raw" + std::to_string(n);
    i.cleanedCiphertext = "clean" + std::to_string(n);
    i.encryptionKeyId = "0123456789abcdef";
    i.versions = std::move(versions);
    return i;
}

// Without a cursor argument the page has no nextCursor, unlike an empty string, which is a cursor
// that is present.
PipelineHistoryResponse page(std::vector<EncryptedHistoryItem> items, std::vector<EncryptedHistoryTombstone> tombstones = {},
                             std::optional<std::string> cursor = std::nullopt) {
    return {std::move(items), std::move(tombstones), std::move(cursor)};
}

// Keeps the order of the items, so one comparison checks both which items survived and how they
// are sorted.
std::vector<Uuid> ids(const std::vector<EncryptedHistoryItem>& items) {
    std::vector<Uuid> result;
    for (const auto& i : items) result.push_back(i.id);
    return result;
}

}  // namespace

TEST(SavedHistoryMergeTest, PagesOfOneFetchMustAgree) {
    struct Case {
        const char* name;
        std::vector<PipelineHistoryResponse> pages;
        // True means that no page may throw; false means that merging the pages must end in
        // invalidResponse.
        bool consistent;
    };
    // Items and tombstones are treated differently. A repeated item is refused even if identical,
    // on the same page or a later one, while a repeated tombstone passes if the dates agree: 4 and
    // 4 pass, 4 and 5 do not. A cursor need not repeat at once to be refused, as "a", "b", "a"
    // shows.
    const Case cases[] = {
        {"distinct items over two pages", {page({item(1, 1)}, {}, "a"), page({item(2, 2)})}, true},
        {"an item repeated on one page", {page({item(1, 1), item(1, 1)})}, false},
        {"an identical item on a later page", {page({item(1, 1)}, {}, "a"), page({item(1, 1)})}, false},
        {"the same tombstone twice", {page({}, {{uid(3), 4}}, "a"), page({}, {{uid(3), 4}})}, true},
        {"tombstones that disagree", {page({}, {{uid(3), 4}}, "a"), page({}, {{uid(3), 5}})}, false},
        {"an item and its tombstone", {page({item(3, 1)}, {{uid(3), 4}})}, true},
        {"a cursor that comes back", {page({}, {}, "a"), page({}, {}, "b"), page({}, {}, "a")}, false},
        {"an empty cursor once", {page({}, {}, ""), page({})}, true},
    };
    for (const auto& c : cases) {
        // One state spans all pages of a case, since repeats across pages can be found only by
        // remembering earlier ones. It must be new for each case: several cases reuse uid(1) and
        // cursor "a" and would otherwise clash.
        HistoryMergeState state;
        auto error = caught<PipelineClientError>([&] {
            // A throw leaves the loop, so pages after the first conflicting one are not merged.
            for (const auto& p : c.pages) mergeHistoryPage(p, state);
        });
        EXPECT_EQ(!error.has_value(), c.consistent) << c.name;
        if (error) {
            EXPECT_EQ(*error, PipelineClientError::invalidResponse()) << c.name;
        }
    }
}

TEST(SavedHistoryMergeTest, TheLocalCopyMergesByTheseRules) {
    using Check = std::function<void(const PipelineHistoryResponse&)>;
    struct Case {
        const char* name;
        // nullopt means there is no local copy, as opposed to a copy with empty lists.
        std::optional<PipelineHistoryResponse> cached;
        std::vector<EncryptedHistoryItem> fetched;
        std::vector<EncryptedHistoryTombstone> fetchedTombstones;
        bool consistent;
        // Null in the cases that must fail, because they produce no result to look at.
        Check check;
    };
    // Items sort by creation time: cached 10 with fetched 20 and 5 gives ids 2, 1, 3. An item
    // known only from the fetch keeps its versions as sent, here 30 before 10, whereas an item
    // present in both copies has them sorted. In the failing cases, one difference in a shared
    // item or version is enough, and so is a repeat within the cached copy, even an identical one.
    const Case cases[] = {
        {"nothing anywhere", std::nullopt, {}, {}, true,
         [](const auto& r) {
             EXPECT_TRUE(r.items.empty());
             EXPECT_TRUE(r.tombstones.empty());
             EXPECT_FALSE(r.nextCursor);
         }},
        {"cached items no page returned stay, newest first", page({item(1, 10)}), {item(2, 20), item(3, 5)}, {}, true,
         [](const auto& r) { EXPECT_EQ(ids(r.items), (std::vector<Uuid>{uid(2), uid(1), uid(3)})); }},
        {"a fetched tombstone removes a cached item and is kept", page({item(1, 10), item(2, 20)}), {}, {{uid(1), 50}}, true,
         [](const auto& r) {
             EXPECT_EQ(ids(r.items), std::vector<Uuid>{uid(2)});
             // ASSERT_EQ guards the index below. A failure returns from this lambda alone, so the
             // remaining cases still run.
             ASSERT_EQ(r.tombstones.size(), 1u);
             EXPECT_EQ(r.tombstones[0].dictationId, uid(1));
         }},
        {"a cached tombstone removes a fetched item", page({}, {{uid(4), 1}}), {item(4, 3)}, {}, true,
         [](const auto& r) {
             // The tombstone wins whatever the times say: the item was created at 3, after the
             // deletion at 1, and is still removed.
             EXPECT_TRUE(r.items.empty());
             EXPECT_EQ(r.tombstones.size(), 1u);
         }},
        {"the service's deletion date wins", page({}, {{uid(4), 1}, {uid(5), 9}}), {}, {{uid(4), 30}}, true,
         [](const auto& r) {
             ASSERT_EQ(r.tombstones.size(), 2u);
             EXPECT_EQ(r.tombstones[0].dictationId, uid(4));
             // The fetched 30 replaces the cached 1, and the two entries for uid(4) become one.
             EXPECT_EQ(r.tombstones[0].deletedAtMs, 30);
         }},
        {"versions of both copies, oldest first", page({item(1, 1, {version(1, 30), version(2, 10)})}),
         {item(1, 1, {version(3, 20), version(2, 10)})}, {}, true,
         [](const auto& r) {
             std::vector<Uuid> order;
             for (const auto& v : r.items.at(0).versions) order.push_back(v.id);
             // Cached times 30 and 10 join fetched 20 and 10. Version 2 is the same in both and is
             // kept once, leaving 10, 20, 30, which are ids 102, 103, 101.
             EXPECT_EQ(order, (std::vector<Uuid>{uid(102), uid(103), uid(101)}));
         }},
        {"a service-only item keeps the service's version order", std::nullopt, {item(1, 1, {version(1, 30), version(2, 10)})}, {},
         true,
         [](const auto& r) { EXPECT_EQ(r.items.at(0).versions.at(0).id, uid(101)); }},
        {"two cached tombstones for one item", page({}, {{uid(1), 1}, {uid(1), 1}}), {}, {}, false, nullptr},
        {"two live cached items with one id", page({item(1, 1), item(1, 1)}), {}, {}, false, nullptr},
        {"a changed key identifier", page({item(1, 1)}), {[] { auto i = item(1, 1); i.encryptionKeyId = "fedcba9876543210"; return i; }()},
         {}, false, nullptr},
        {"a changed clean text", page({item(1, 1)}), {[] { auto i = item(1, 1); i.cleanedCiphertext = "other"; return i; }()}, {},
         false, nullptr},
        {"provenance on one side only", page({item(1, 1)}),
         {[] { auto i = item(1, 1); i.cleanupProvenance = OutboxStageMetadata{}; return i; }()}, {}, false, nullptr},
        {"a shared version that differs", page({item(1, 1, {version(1, 3, "a")})}), {item(1, 1, {version(1, 3, "b")})}, {}, false,
         nullptr},
        {"a cached copy that repeats a version", page({item(1, 1, {version(1, 3), version(1, 3)})}), {item(1, 1)}, {}, false,
         nullptr},
    };
    for (const auto& c : cases) {
        // Declared outside the lambda so that it outlives the call; it stays empty when the merge
        // throws.
        std::optional<PipelineHistoryResponse> result;
        auto error = caught<PipelineClientError>([&] { result = mergeHistoryWithCache(c.cached, c.fetched, c.fetchedTombstones); });
        EXPECT_EQ(!error.has_value(), c.consistent) << c.name;
        if (error) {
            EXPECT_EQ(*error, PipelineClientError::invalidResponse()) << c.name;
        }
        // Both tests are needed: an unexpected throw leaves no result to dereference, and calling
        // an empty std::function would itself throw.
        if (result && c.check) c.check(*result);
    }
}

// Calls the item merge directly, without the surrounding lists. Version 1 is in both copies and
// version 2 in the second alone, so two remain.
TEST(SavedHistoryMergeTest, AnItemMergedWithItselfKeepsOneCopyOfEachVersion) {
    auto merged = mergeHistoryItem(item(1, 1, {version(1, 3)}), item(1, 1, {version(1, 3), version(2, 1)}));
    ASSERT_EQ(merged.versions.size(), 2u);
    // Version 2 has time 1 and so comes before version 1 with time 3, although it was last in the
    // input.
    EXPECT_EQ(merged.versions[0].id, uid(102));
    // A fetched list may repeat one of its versions identically.
    EXPECT_EQ(mergeHistoryItem(item(1, 1), item(1, 1, {version(1, 3), version(1, 3)})).versions.size(), 1u);
}
