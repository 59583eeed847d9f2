// The Activity search through the index kept across keystrokes finds exactly what the direct
// matcher finds: over awkward texts, after entries change, go or repeat, and however its build
// ahead was sliced or interrupted.

#include "activity/ActivitySearchIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "activity/ActivityListStamps.h"
#include "activity/ActivityPage.h"
#include "activity/ActivityTestSupport.h"

namespace orvane {
namespace {

using namespace activity_test;
using Page = ActivityPage<SavedItem>;
using Sources = ActivitySources<SavedItem>;

const Date kNow = at("2026-05-02T00:00:00Z");

std::vector<Uuid> found(const Sources& sources, const std::string& search, ActivitySearchIndex* index) {
    ActivityPageState state;
    state.searchText = search;
    const Page page(sources, state, kNow, ActivityCalendar::inZone("UTC"), index);
    std::vector<Uuid> ids;
    for (const auto& item : page.finishedItems()) ids.push_back(item.id());
    return ids;
}

// Every search through `index` against the direct matcher; the index stays warm in between.
void expectSameAsMatcher(const Sources& sources, ActivitySearchIndex& index, const std::vector<std::string>& searches,
                         const char* when) {
    for (const auto& search : searches)
        EXPECT_EQ(found(sources, search, &index), found(sources, search, nullptr)) << when << ": \"" << search << '"';
}

const Date kDay = at("2026-05-01T10:00:00Z");

DeliveredResult localResult(int id, std::string cleaned, std::string raw = "",
                            std::vector<std::string> versions = {}) {
    auto r = result(id, kDay - std::chrono::minutes(id), std::move(cleaned), std::move(raw));
    for (auto& text : versions) r.versions.push_back({OutboxTextVersion{}, std::move(text)});
    return r;
}

SavedItem savedItem(int id, std::string cleaned, std::string raw = "", std::vector<std::string> versions = {}) {
    auto item = saved(id, kDay - std::chrono::minutes(id), std::move(cleaned), std::move(raw));
    for (auto& text : versions) item.versions.push_back({OutboxTextVersion::Kind::correction, std::move(text)});
    return item;
}

// Composed and decomposed accents, full and half width, expansions under folding, other
// scripts, one-letter texts, empty texts and terms only a version or the raw text holds.
Sources awkwardHistory() {
    Sources s;
    s.recentResults = {
        localResult(1, "Caf\u00e9 au lait", "the world"),
        localResult(2, "Cafe\u0301 decomposed", ""),
        localResult(3, "\uff28\uff45\uff4c\uff4c\uff4f fullwidth", "hello"),
        localResult(4, "Stra\u00dfe", "STRASSE", {"a shorter zebra"}),
        localResult(5, "\u03a3\u039f\u03a6\u039f\u03a3", "\u03c3\u03bf\u03c6\u03bf\u03c2", {"\ufb01le"}),
        localResult(6, "x", "", {"", "y"}),
        localResult(7, "", ""),
        localResult(8, "\uff76\uff9e halfwidth kana", "\u0130stanbul"),
        localResult(9, "Don\u2019t STOP \u2014 Meeting at NOON", "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`{|}~@"),
    };
    s.historyItems = {
        savedItem(101, "mixed\u00c5ngstr\u00f6m\u212b", "", {"giraffe"}),
        savedItem(102, "emoji \U0001F600 ok", "A\u030aB"),
        savedItem(103, "caf\u00c9 Z\u00fcrich", "zur"),
        savedItem(1, "saved twin of a local result", "cafe"),  // listed only through the local one
    };
    return s;
}

// The finished lists as an owner publishes them: each publish stamps the entries against the
// lists published before.
struct Publisher {
    Sources published;
    void publish(const Sources& lists) {
        publishStamped(published.recentResults, published.recentResultStamps, lists.recentResults);
        publishStamped(published.historyItems, published.historyItemStamps, lists.historyItems);
        // Entries kept from the lists before are the ones published.
        EXPECT_EQ(published.recentResults, lists.recentResults);
        EXPECT_EQ(published.historyItems, lists.historyItems);
    }
};

template <class Record>
uint64_t textBytes(const Record& record) {
    uint64_t bytes = record.cleaned.size() + record.raw.size();
    for (const auto& version : record.versions) bytes += version.text.size();
    return bytes;
}

const std::vector<std::string> kAwkwardSearches = {
    "", "   ", "c", "ca", "caf", "cafe", "CAFÉ", "cafe\u0301", "Caf\u00e9 world", "caféthe", "ｈｅｌｌｏ", "hello",
    "hel wor", "strasse", "STRAßE", "zebra", "ss", "σοφος", "ΣΟΦΟΣ", "file", "ﬁ", "x", "y", "x y", "xy", "ｶﾞ",
    "カ", "istanbul", "i̇stanbul", "ångström", "angstrom", "aab", "åb", "\U0001F600", "giraffe", "zur", "zürich",
    "twin", "moon", "e", "é", "\u0301", "don\u2019t", "DON’T stop", "—", "noon", "meeting at", "xyz[\\]^_`{", "@",
    "z[", "`{|}~@", "~@x", "ng at noon", "abcdefghijklmnopqrstuvwxyz",
};

TEST(ActivitySearchIndexTest, FindsWhatTheMatcherFindsOverAwkwardTexts) {
    const Sources sources = awkwardHistory();
    ActivitySearchIndex index;
    expectSameAsMatcher(sources, index, kAwkwardSearches, "warm");
    // A few outcomes spelled out, so that both ways being wrong alike would show.
    EXPECT_EQ(found(sources, "CAFÉ", &index), (std::vector<Uuid>{uuid(1), uuid(2), uuid(103)}));
    EXPECT_EQ(found(sources, "ｈｅｌｌｏ", &index), std::vector<Uuid>{uuid(3)});
    EXPECT_EQ(found(sources, "caféthe", &index), std::vector<Uuid>{});
    EXPECT_EQ(found(sources, "twin", &index), std::vector<Uuid>{});
}

// Texts of ASCII in both cases (searched in place), of letters that fold further (kept folded)
// and of letters that fold to themselves; searches cut from the texts at random, in random case,
// so that terms start and end anywhere, also across the eight-byte steps of the in-place scan.
TEST(ActivitySearchIndexTest, RandomTextsAndTermsFindTheSameAsTheMatcher) {
    std::mt19937 rng(11);
    const char* pieces[] = {"a", "B", "c", "D", "e", "x", "Q", " ", "  ", "-", "[", "@", "`", "{", "7",
                            "é", "É", "Ａ", "’", "—", "ß", "İ", "Å"};
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    const auto text = [&](size_t pieceCount, bool asciiOnly) {
        std::string t;
        for (size_t i = 0; i < pieceCount; ++i) {
            size_t k = pick(rng);
            while (asciiOnly && static_cast<unsigned char>(pieces[k][0]) >= 0x80) k = pick(rng);
            t += pieces[k];
        }
        return t;
    };
    Sources sources;
    for (int i = 0; i < 60; ++i) {
        const bool asciiOnly = i % 3 != 0;
        if (i % 2 == 0)
            sources.recentResults.push_back(localResult(i + 1, text(40, asciiOnly), text(25, asciiOnly), {text(9, true)}));
        else
            sources.historyItems.push_back(savedItem(i + 500, text(40, asciiOnly), text(25, asciiOnly)));
    }
    std::vector<std::string> searches;
    std::uniform_int_distribution<size_t> length(1, 12);
    for (int n = 0; n < 150; ++n) {
        const auto& r = sources.recentResults[size_t(n) % sources.recentResults.size()];
        const std::string& from = n % 2 ? r.cleaned : r.raw;
        const size_t at = std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng);
        std::string cut = from.substr(at, length(rng));
        for (char& c : cut)
            if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        searches.push_back(cut);
    }
    for (int n = 0; n < 50; ++n) searches.push_back(text(2, n % 2 == 0) + " " + text(3, false));
    ActivitySearchIndex index;
    expectSameAsMatcher(sources, index, searches, "random");
}

// Typing on starts a term's search where its beginning was found; the longer term may first
// occur further on in the same text, in a later text, or in none.
TEST(ActivitySearchIndexTest, TypingOnFindsWhatTheMatcherFinds) {
    Sources sources;
    sources.recentResults = {
        localResult(1, "a bud here, a budget there", "budgets"),
        localResult(2, "bud bud bud", "no money", {"BUDGET in a version"}),
        localResult(3, "Caf\u00e9 bud", "caf\u00e9 budget"),
        localResult(4, "bu", "", {"b", "bud", "budge", "budget"}),
        localResult(5, "nothing"),
    };
    sources.historyItems = {savedItem(101, "\uff42\uff55\uff44 fullwidth", "budget"), savedItem(102, "budget caf\u00e9")};
    const std::vector<std::string> typing = {
        "b", "bu", "bud", "budg", "budge", "budget", "budgets", "budget", "budge", "bud", "bud ", "bud c",
        "bud ca", "bud caf", "bud café", "budget café", "BUDGET CAFE", "budget cafe x", "x", "bu", "bu here",
    };
    ActivitySearchIndex index;
    expectSameAsMatcher(sources, index, typing, "typing");
}

TEST(ActivitySearchIndexTest, FollowsEditsNewVersionsRemovalsAndReplacedLists) {
    Sources sources = awkwardHistory();
    ActivitySearchIndex index;
    const std::vector<std::string> searches = {"cafe", "hello", "zebra", "giraffe", "apple", "pear", "é", "x"};
    expectSameAsMatcher(sources, index, searches, "before");

    struct Change {
        const char* name;
        std::function<void(Sources&)> apply;
        // The owner calls sourcesChanged, as the page model does on a new list; lists of
        // another length or in other storage are noticed without it.
        bool announced;
    };
    const std::vector<Change> changes = {
        {"same-length edit", [](Sources& s) { s.recentResults[0].cleaned = "apple au lait"; }, true},
        {"same-length edit of a Saved item", [](Sources& s) { s.historyItems[0].raw = "pear"; }, true},
        {"longer edit", [](Sources& s) { s.recentResults[2].raw = "nothing of the sort"; }, true},
        {"a new version", [](Sources& s) { s.recentResults[6].versions.push_back({OutboxTextVersion{}, "apple"}); }, true},
        {"a new Saved version", [](Sources& s) { s.historyItems[2].versions.push_back({OutboxTextVersion::Kind::correction, "pear"}); }, true},
        {"entry removed", [](Sources& s) { s.recentResults.erase(s.recentResults.begin() + 3); }, false},
        {"another entry at the same position",
         [](Sources& s) { s.recentResults[1] = localResult(50, "Cafe\u0301 zebra", "x"); }, true},
        {"accents taken out in place", [](Sources& s) { s.recentResults[1].cleaned = "Cafe  zebra"; }, true},
        {"the local twin goes, the Saved one shows", [](Sources& s) { s.recentResults.erase(s.recentResults.begin()); }, false},
        {"lists replaced by a copy", [](Sources& s) { s = Sources(s); s.historyItems[1].cleaned = "emoji \U0001F600 no"; }, false},
    };
    for (const auto& change : changes) {
        change.apply(sources);
        if (change.announced) index.sourcesChanged();
        expectSameAsMatcher(sources, index, searches, change.name);
    }
    EXPECT_EQ(index.entryCount(), sources.recentResults.size() + sources.historyItems.size());
}

TEST(ActivitySearchIndexTest, EntriesThatLeaveTheListsLeaveTheIndex) {
    Sources sources;
    for (int i = 1; i <= 300; ++i) sources.recentResults.push_back(localResult(i, "note " + std::to_string(i)));
    ActivitySearchIndex index;
    found(sources, "note", &index);
    EXPECT_EQ(index.entryCount(), 300u);
    const size_t full = index.memoryBytes();
    for (int round = 0; round < 20; ++round) {  // new ids each round, the old ones gone
        for (int i = 0; i < 300; ++i) sources.recentResults[size_t(i)] = localResult(1000 * (round + 1) + i, "memo");
        index.sourcesChanged();
        expectSameAsMatcher(sources, index, {"memo", "note"}, "turnover");
    }
    EXPECT_EQ(index.entryCount(), 300u);
    EXPECT_LE(index.memoryBytes(), full * 2);
    sources.recentResults.resize(2);
    found(sources, "memo", &index);
    EXPECT_EQ(index.entryCount(), 2u);
    sources.recentResults.clear();
    found(sources, "memo", &index);
    EXPECT_EQ(index.entryCount(), 0u);
}

TEST(ActivitySearchIndexTest, TheSameIdTwiceWithDifferentTextsIsSearchedAsListed) {
    Sources sources;
    sources.recentResults = {localResult(1, "apple"), localResult(1, "pear")};
    sources.historyItems = {savedItem(9, "plum"), savedItem(9, "fig")};
    ActivitySearchIndex index;
    for (int again = 0; again < 2; ++again) expectSameAsMatcher(sources, index, {"apple", "pear", "plum", "fig"}, "twice");
    Publisher owner;
    ActivitySearchIndex stamped;
    for (int again = 0; again < 2; ++again) {
        owner.publish(sources);
        stamped.sourcesChanged();
        expectSameAsMatcher(owner.published, stamped, {"apple", "pear", "plum", "fig"}, "stamped");
    }
}

// A change of the lists keeps the stamps of the entries whose texts stay; the index then reads
// the texts of the entries that came or changed and nothing else, and finds what the matcher
// finds, whether the owner says the lists changed or not.
TEST(ActivitySearchIndexTest, AStampedListChangeReadsOnlyTheEntriesThatChanged) {
    Sources lists;
    for (int i = 1; i <= 60; ++i) {
        lists.recentResults.push_back(localResult(i, "note " + std::to_string(i) + (i % 3 ? " caf\u00e9" : ""), "raw"));
        lists.historyItems.push_back(savedItem(1000 + i, "saved " + std::to_string(i), i % 4 ? "zebra" : ""));
    }
    struct Change {
        const char* name;
        std::function<void(Sources&)> apply;
        std::vector<Uuid> changed;  // the entries whose texts are new
        bool announced = true;
    };
    const std::vector<Change> changes = {
        {"a new result at the top",
         [](Sources& s) { s.recentResults.insert(s.recentResults.begin(), localResult(500, "fresh caf\u00e9 zebra")); },
         {uuid(500)}},
        {"a same-length edit", [](Sources& s) { s.recentResults[10].cleaned[0] = 'N'; }, {uuid(10)}},
        {"a new version",
         [](Sources& s) { s.historyItems[5].versions.push_back({OutboxTextVersion::Kind::correction, "apple"}); },
         {uuid(1006)}},
        {"a result leaves and some move",
         [](Sources& s) {
             s.recentResults.erase(s.recentResults.begin() + 3);
             std::rotate(s.recentResults.begin() + 20, s.recentResults.begin() + 21, s.recentResults.begin() + 30);
         },
         {}},
        {"only what is not searched changes",
         [](Sources& s) { s.recentResults[7].job.updatedAt += std::chrono::seconds(5); }, {}},
        {"an edit the owner does not announce", [](Sources& s) { s.historyItems[0].raw = "pear"; }, {uuid(1001)}, false},
        {"the lists replaced by a copy", [](Sources& s) { s = Sources(s); }, {}},
    };
    Publisher owner;
    owner.publish(lists);
    ActivitySearchIndex index;
    const std::vector<std::string> searches = {"cafe", "zebra", "apple", "pear", "note 1", "fresh"};
    expectSameAsMatcher(owner.published, index, searches, "first");
    const auto isChanged = [](const Change& change, const Uuid& id) {
        return std::find(change.changed.begin(), change.changed.end(), id) != change.changed.end();
    };
    for (const auto& change : changes) {
        change.apply(lists);
        owner.publish(lists);
        if (change.announced) index.sourcesChanged();
        uint64_t changedBytes = 0;
        for (const auto& r : owner.published.recentResults)
            if (isChanged(change, r.job.id)) changedBytes += textBytes(r);
        for (const auto& item : owner.published.historyItems)
            if (isChanged(change, item.id)) changedBytes += textBytes(item);
        const uint64_t read = index.textBytesRead();
        EXPECT_EQ(found(owner.published, "cafe", &index), found(owner.published, "cafe", nullptr)) << change.name;
        EXPECT_TRUE(index.isInLine()) << change.name;
        EXPECT_EQ(index.textBytesRead() - read, changedBytes) << change.name;
        expectSameAsMatcher(owner.published, index, searches, change.name);
    }
    EXPECT_EQ(index.entryCount(), lists.recentResults.size() + lists.historyItems.size());
}

// The index built ahead in small slices finds what the matcher finds; a search in the middle of
// a build finishes it, and a change told in the middle of one starts it again.
TEST(ActivitySearchIndexTest, AnIndexBuiltAheadInSlicesFindsTheSame) {
    std::mt19937 rng(7);
    const char* words[] = {"caf\u00e9", "Cafe\u0301", "ZUR", "z\u00fcrich", "\uff43\uff41\uff46\uff45", "budget",
                           "meeting", "note", "the", "a"};
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    const auto text = [&](size_t bytes) {
        std::string t;
        while (t.size() < bytes) (t += words[pick(rng)]) += ' ';
        return t;
    };
    Sources sources;
    for (int i = 0; i < 400; ++i) {
        if (i % 2 == 0)
            sources.recentResults.push_back(localResult(i + 1, text(100), text(100)));
        else
            sources.historyItems.push_back(savedItem(i + 20000, text(100), text(100)));
    }
    const std::vector<std::string> typing = {"c", "ca", "caf", "cafe", "cafe ", "cafe z", "cafe zu", "cafe zur", "budget"};
    const auto slices = [&](ActivitySearchIndex& index) {
        int count = 1;
        while (!index.prepare(sources.recentResults, sources.historyItems, 5'000)) ++count;
        return count;
    };

    ActivitySearchIndex built;
    EXPECT_GT(slices(built), 5);
    EXPECT_TRUE(built.isInLine());
    const uint64_t read = built.textBytesRead();
    expectSameAsMatcher(sources, built, typing, "built ahead");
    EXPECT_EQ(built.textBytesRead(), read) << "searches over an index in line read no text";
    EXPECT_EQ(slices(built), 1);

    ActivitySearchIndex halfway;
    EXPECT_FALSE(halfway.prepare(sources.recentResults, sources.historyItems, 5'000));
    EXPECT_FALSE(halfway.isInLine());
    expectSameAsMatcher(sources, halfway, typing, "searched halfway");
    EXPECT_TRUE(halfway.isInLine());

    // A history larger than one search's share of the build: the entries not reached yet are
    // matched directly, and the searches go on building.
    Sources large;
    const size_t perEntry = 2000;
    for (size_t i = 0; i < 3 * ActivitySearchIndex::kSearchBudget / perEntry; ++i)
        large.recentResults.push_back(localResult(int(i + 1), text(perEntry / 2), text(perEntry / 2)));
    ActivitySearchIndex partial;
    for (const auto& search : typing) {
        EXPECT_EQ(found(large, search, &partial), found(large, search, nullptr)) << search;
        if (search == "c") {
            EXPECT_FALSE(partial.isInLine());
        }
    }
    EXPECT_TRUE(partial.isInLine());

    ActivitySearchIndex changed;
    for (int i = 0; i < 3; ++i) changed.prepare(sources.recentResults, sources.historyItems, 5'000);
    sources.recentResults[0].cleaned = "budget zur";  // an entry the first slices read already
    sources.historyItems.back().raw = "zurich cafe";
    changed.sourcesChanged();
    EXPECT_GT(slices(changed), 1);
    expectSameAsMatcher(sources, changed, typing, "changed halfway");
    EXPECT_EQ(changed.entryCount(), sources.recentResults.size() + sources.historyItems.size());
}

}  // namespace
}  // namespace orvane
