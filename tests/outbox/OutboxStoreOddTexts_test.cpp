// One text of one finished dictation that the store cannot use (an entry of another kind in its
// place, or a link) hides no other: the listings of results and of export items answer every
// other job whole, and that one without the text; a queued Saved deletion beside an odd entry
// is answered too.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "OutboxStoreTestSupport.h"
#include "support/common/FolderContents.h"
#include "support/common/OddEntries.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using Kind = OutboxTextVersion::Kind;

// The values index the name table in textName, so their order must match it; a new one also needs
// a case in oddFile and a place in the instantiation's list.
enum class Text { cleaned, raw, version };

std::string textName(Text text) {
    static const char* const names[] = {"Cleaned", "Raw", "Version"};
    return names[static_cast<int>(text)];
}

// Three different texts, so one handed back in another's place fails the comparison.
constexpr const char* kRaw = "so um the reports are due friday";
constexpr const char* kClean = "The reports are due Friday.";
constexpr const char* kShort = "Reports due Friday.";

class OddText : public OutboxStoreTest, public ::testing::WithParamInterface<std::tuple<OddEntry, Text>> {
protected:
    OddText() { fs::create_directories(outside); }

    // A delivered Saved job not sent yet, with its raw and clean texts and one reduced version,
    // delivered at `hour`.
    OutboxJob delivered(int hour) {
        // An hour of 7 gives 07:00 on that day; distinct hours fix the order the listings are
        // checked for.
        OutboxJob job = place(State::delivered, [&](OutboxJob& j) {
            j.deliveredAt = at("2027-01-15T00:00:00Z") + std::chrono::hours(hour);
            j.updatedAt = *j.deliveredAt;
            j.retention = OutboxJob::Retention::saved;
            j.baseSyncState = OutboxTextVersion::SyncState::pending;
        });
        writeIn(job, "raw.txt", kRaw);
        writeIn(job, "cleaned.txt", kClean);
        store.addTextVersion(kShort, Kind::reduced, std::nullopt, job.id, *job.deliveredAt);
        // Read back because `job` was taken before the version was added: oddFile needs
        // textVersions.front(), and the test compares this record with the listed one.
        return store.loadJob(job.id);
    }

    // The name comes from the job's record, not a literal, and is relative to the job's directory.
    std::string oddFile(const OutboxJob& job) const {
        switch (std::get<1>(GetParam())) {
            case Text::cleaned: return job.cleanedTextFilename;
            case Text::raw: return job.rawTranscriptFilename;
            case Text::version: return job.textVersions.front().filename;
        }
        return {};
    }

    // The ASSERT guards versions[0]; when it fails it leaves this helper only, and the calling
    // test goes on.
    static void expectWhole(const DeliveredResult& result) {
        EXPECT_EQ(result.raw, kRaw);
        EXPECT_EQ(result.cleaned, kClean);
        ASSERT_EQ(result.versions.size(), 1u);
        EXPECT_EQ(result.versions[0].text, kShort);
    }

    // Built from the base fixture's `temp`, which exists by then; the constructor body then
    // creates the folder.
    fs::path outside = temp / "outside";
};

// The odd job is the middle one by delivery time, so a listing that stopped at it, from either
// end, would lose a whole neighbour and fail.
TEST_P(OddText, HidesOnlyItsOwnDictation) {
    const OutboxJob older = delivered(6), odd = delivered(7), newer = delivered(8);
    const std::string file = oddFile(odd);
    const fs::path entry = store.jobDirectory(odd.id) / file;
    // The good file goes first, so that the path is free for the odd entry.
    fs::remove(entry);
    putOddEntry(std::get<0>(GetParam()), entry, outside);
    // symlink_status does not follow a link, so this is the type of the entry itself. With the
    // snapshot of `outside`, it shows at the end whether reading changed the entry or anything a
    // link leads to.
    const fs::file_type kind = fs::symlink_status(entry).type();
    const auto outsideBefore = contentsBelow(outside);

    // Expects newest first: 08:00, 07:00, 06:00. A failed size check returns from the lambda
    // alone, so the other listings are still tried.
    const auto expectListed = [&](const std::vector<DeliveredResult>& results, const char* listing) {
        SCOPED_TRACE(listing);
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].job.id, newer.id);
        EXPECT_EQ(results[1].job.id, odd.id);
        EXPECT_EQ(results[2].job.id, older.id);
        expectWhole(results[0]);
        expectWhole(results[2]);
        EXPECT_EQ(results[1].job, odd) << "its record as it stands";
        EXPECT_TRUE(results[1].textsUnreadable);
        EXPECT_FALSE(results[0].textsUnreadable);
        EXPECT_FALSE(results[2].textsUnreadable);
        // The record itself still says pending, as delivered() set it.
        EXPECT_FALSE(results[1].hasPendingSavedSync()) << "nothing of it can be sent";
        // Holds whichever text is odd: with only raw.txt replaced, the good cleaned text and
        // version are withheld here too, unlike in the export items below.
        EXPECT_EQ(results[1].cleaned, "") << "shown without its text";
        EXPECT_TRUE(results[1].versions.empty());
    };
    // Each listing has its own try, so one that throws is recorded as a failure and the next still
    // runs.
    try {
        expectListed(store.deliveredResults(), "every result");
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << "every result: " << error.what();
    }
    try {
        // The ids are given oldest first, yet the answer is expected newest first.
        expectListed(store.deliveredResults({older.id, odd.id, newer.id}), "the results asked for");
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << "the results asked for: " << error.what();
    }
    // At launch the texts are read ahead with their records.
    try {
        OutboxStore relaunched(root);
        relaunched.readRecordsAhead();
        expectListed(relaunched.deliveredResults(), "every result after reading ahead");
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << "every result after reading ahead: " << error.what();
    }

    // What Saved still has to send: the others go, the one that cannot be read waits, and is no
    // work waiting (the count the quit's question goes by).
    try {
        std::set<Uuid> pending;
        for (const DeliveredResult& result : store.pendingSavedSyncResults()) pending.insert(result.job.id);
        EXPECT_EQ(pending, (std::set<Uuid>{older.id, newer.id}));
        // All three records are pending, but the count must be 2; it is checked apart from the
        // set, which would hide a duplicate.
        EXPECT_EQ(store.pendingSavedSyncCount(), 2);
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << "Saved results to send: " << error.what();
    }

    // Declared outside the try for the checks below; after a throw it stays empty, and the size
    // assertion ends the test.
    std::vector<LocalExportItem> items;
    try {
        items = store.localExportItems();
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << "export items: " << error.what();
    }
    ASSERT_EQ(items.size(), 3u);
    for (const LocalExportItem& item : items) {
        SCOPED_TRACE(item.job.id.upperString());
        const Text text = std::get<1>(GetParam());
        const bool isOdd = item.job.id == odd.id;
        // An export item loses just the odd text. With Text::raw, the odd job has no raw, but
        // keeps kClean and its one version, and names its raw file in unreadableTexts.
        EXPECT_EQ(item.raw, isOdd && text == Text::raw ? std::nullopt : std::optional<std::string>(kRaw));
        EXPECT_EQ(item.cleaned, isOdd && text == Text::cleaned ? std::nullopt : std::optional<std::string>(kClean));
        EXPECT_EQ(item.versions.size(), isOdd && text == Text::version ? 0u : 1u);
        EXPECT_EQ(item.unreadableTexts, isOdd ? std::vector<std::string>{file} : std::vector<std::string>{});
    }
    EXPECT_EQ(fs::symlink_status(entry).type(), kind) << "left as it is";
    EXPECT_EQ(contentsBelow(outside), outsideBefore);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<OddEntry, Text>>& info) {
    return oddEntryName(std::get<0>(info.param)) + "As" + textName(std::get<1>(info.param));
}

// Runs every kind of odd entry against each of the three texts, so four kinds would make twelve
// cases.
INSTANTIATE_TEST_SUITE_P(Entries, OddText,
                         ::testing::Combine(::testing::ValuesIn(kOddKinds),
                                            ::testing::Values(Text::cleaned, Text::raw, Text::version)),
                         caseName);

class OddDeletion : public OutboxStoreTest, public ::testing::WithParamInterface<OddEntry> {};

TEST_P(OddDeletion, LeavesEveryOtherQueuedDeletionAnswered) {
    const Uuid first = Uuid::random(), second = Uuid::random();
    store.queueSavedDeletion(first, at("2027-01-15T06:00:00Z"));
    store.queueSavedDeletion(second, at("2027-01-15T07:00:00Z"));
    fs::create_directories(temp / "outside");
    // A fresh random name makes this a third entry beside the two queued deletions, replacing
    // neither.
    putOddEntry(GetParam(), root / ".deletions" / (Uuid::random().lowerString() + ".json"), temp / "outside");

    std::vector<PendingSavedDeletion> queued;
    try {
        queued = store.pendingSavedDeletions();
    } catch (const fs::filesystem_error& error) {
        ADD_FAILURE() << error.what();
    }
    // Compared as a vector, so order and count matter: the 06:00 deletion, then the 07:00 one, and
    // nothing for the odd entry. The ids are random, so sorting by id would fail in about half the
    // runs.
    EXPECT_EQ(queued, (std::vector<PendingSavedDeletion>{{first, at("2027-01-15T06:00:00Z")},
                                                         {second, at("2027-01-15T07:00:00Z")}}));
}

INSTANTIATE_TEST_SUITE_P(Entries, OddDeletion, ::testing::ValuesIn(kOddKinds),
                         [](const ::testing::TestParamInfo<OddEntry>& info) { return oddEntryName(info.param); });

}  // namespace
}  // namespace orvane::testing
