// Saved end to end over HTTPS: what one installation commits, another installation of the same
// account reads back, decrypted; deletions reach it as tombstones; the export returns it all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "pipeline/SavedHttpsFixture.h"
#include "support/common/CaughtError.h"
#include "support/common/OddEntries.h"
#include "support/common/WaitBudget.h"

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

const PipelineVersionProvenance kProvenance{"provider", "model", std::nullopt, "policy-1"};

// As returnsOnItsOwn, with the message of what `call` threw, if anything, kept in `failure`.
bool returnsWithItsFailure(const std::function<void()>& call, const fs::path& fifo, std::string& failure) {
    return returnsOnItsOwn(
        [&] {
            try {
                call();
            } catch (const std::exception& error) {
                failure = error.what();
            }
        },
        {fifo}, kWaitBudget);
}

class SavedOverHttps : public ::testing::Test, protected SavedServiceHarness {
protected:
    SavedOverHttps() {
        first.enrol(identity, account, true);
        second.receiveSynchronisedItems(first);
        second.enrol(identity, account, false);
    }

    void TearDown() override {
        auto violations = service.violations();
        EXPECT_TRUE(violations.empty()) << violations.front();
        service.stop();
    }

    // Commits a dictation from the first installation; its texts are "Raw n" and "Clean n.".
    Uuid commit(int n, std::vector<std::string> versions = {}) {
        const Uuid id = Uuid::random();
        OutboxStageMetadata stage{PipelineExecutionLocation::cloud, {}, {n, n + 1}};
        SavedCommitSource source{id, clock.now() + std::chrono::seconds(n), stage, stage, PipelineCleanupFallback::none};
        first.client->commitSaved(first.client->makeSavedCommitPayload("Raw " + std::to_string(n), "Clean " + std::to_string(n) + ".", source), id);
        for (const auto& text : versions) {
            SavedVersionSource version{Uuid::random(), OutboxTextVersionKind::correction, clock.now(), kProvenance, text};
            first.client->uploadSavedVersion(first.client->makeSavedVersionPayload(id, version), id, version.id);
        }
        return id;
    }

    const Uuid account = Uuid::random();
    SavedInstallation first{service, clock};
    SavedInstallation second{service, clock};
};

}  // namespace

TEST_F(SavedOverHttps, ASecondInstallationRefreshesTheHistoryAndDecryptsEveryItem) {
    saved.setHistoryPageSize(2);
    std::vector<Uuid> ids{commit(1, {"First edit.", "Second edit."}), commit(2), commit(3, {"Third edit."})};
    // The key came through the keyring; this installation makes none of its own.
    second.client->activateContentKey({SavedEnrollment::Kind::existing, account});

    DecryptedHistory history = second.client->refreshHistory();

    EXPECT_FALSE(history.fromCache);
    ASSERT_EQ(history.items.size(), 3u);
    // Newest first.
    EXPECT_EQ(history.items[0].id, ids[2]);
    EXPECT_EQ(history.items[2].id, ids[0]);
    EXPECT_EQ(history.items[2].raw, "Raw 1");
    EXPECT_EQ(history.items[2].cleaned, "Clean 1.");
    ASSERT_EQ(history.items[2].versions.size(), 2u);
    EXPECT_EQ(history.items[2].versions[1].text, "Second edit.");
    EXPECT_EQ(history.items[0].latestText(OutboxTextVersionKind::correction), "Third edit.");
    EXPECT_EQ(service.requests(TestSavedService::kHistoryPath).size(), 2u);
    // The service holds ciphertext only.
    for (const char* text : {"Raw 1", "Clean 2.", "First edit.", "Third edit."}) EXPECT_FALSE(saved.stores(text)) << text;

    // The local copy holds the same history, still encrypted; offline it is what is shown.
    std::string cache = readFile(second.client->historyCacheURL());
    EXPECT_EQ(cache.find("Clean 1."), std::string::npos);
    service.injectFault("GET", TestSavedService::kHistoryPath, Fault::dropConnection());
    DecryptedHistory offline = second.client->refreshHistory();
    EXPECT_TRUE(offline.fromCache);
    EXPECT_EQ(offline.items, history.items);
}

TEST_F(SavedOverHttps, ADeletionBecomesATombstoneThatRemovesTheItemOnTheOtherInstallation) {
    const Uuid kept = commit(1);
    const Uuid removed = commit(2, {"An edit."});
    ASSERT_EQ(second.client->refreshHistory().items.size(), 2u);

    first.client->deleteSavedItem(removed);
    // A second deletion finds nothing on the service and still counts as done.
    first.client->deleteSavedItem(removed);

    DecryptedHistory history = second.client->refreshHistory();
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].id, kept);
    EXPECT_EQ(history.deletedIDs, std::set<Uuid>{removed});
    auto cache = PipelineHistoryResponse::decode(readFile(second.client->historyCacheURL()));
    ASSERT_EQ(cache.items.size(), 1u);
    ASSERT_EQ(cache.tombstones.size(), 1u);
    EXPECT_EQ(cache.tombstones[0].dictationId, removed);
    EXPECT_EQ(service.requests(TestSavedService::kItemPathPrefix + removed.lowerString()).size(), 2u);
}

TEST_F(SavedOverHttps, ExportReturnsEveryItemInServiceOrder) {
    saved.setExportPageSize(2);
    std::vector<Uuid> ids;
    for (int n = 5; n >= 1; --n) ids.push_back(commit(n, n == 3 ? std::vector<std::string>{"Edited 3."} : std::vector<std::string>{}));

    std::vector<DecryptedExportItem> items = second.client->exportSaved();

    ASSERT_EQ(items.size(), 5u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(items[i].id, ids[i]);
    ASSERT_EQ(items[2].versions.size(), 3u);
    EXPECT_EQ(items[2].versions[0].kind, "raw");
    EXPECT_EQ(items[2].versions[0].text, "Raw 3");
    EXPECT_EQ(items[2].versions[1].text, "Clean 3.");
    EXPECT_EQ(items[2].versions[1].parentVersionId, items[2].versions[0].id);
    EXPECT_EQ(items[2].versions[2].text, "Edited 3.");
    EXPECT_EQ(items[2].versions[2].model, "model");
    EXPECT_EQ(service.requests(TestSavedService::kExportPath).size(), 3u);

    // A service that keeps answering the same cursor ends the export instead of looping.
    saved.repeatCursors(true);
    EXPECT_EQ(caught<PipelineClientError>([&] { second.client->exportSaved(); }), PipelineClientError::invalidResponse());
    EXPECT_EQ(caught<PipelineClientError>([&] { second.client->refreshHistory(); }), PipelineClientError::invalidResponse());
}

TEST_F(SavedOverHttps, AVersionSavedWhileTheServiceIsUnreachableIsSentByTheNextFlush) {
    const Uuid id = commit(1);
    PipelineHistoryItem item = first.client->refreshHistory().items.at(0);

    service.injectFault("POST", TestSavedService::kVersionPath, Fault::dropConnection());
    PipelineHistoryItem offline = first.client->saveTextVersion(item, "Corrected offline.", OutboxTextVersionKind::correction, kProvenance);
    ASSERT_EQ(offline.pendingVersionIDs.size(), 1u);
    EXPECT_TRUE(saved.items(account.lowerString()).at(0).versions.empty());

    PipelineHistoryItem online = first.client->saveTextVersion(offline, "Corrected online.", OutboxTextVersionKind::correction, kProvenance);
    EXPECT_EQ(online.pendingVersionIDs, offline.pendingVersionIDs);
    EXPECT_TRUE(first.client->flushPendingSavedVersions());
    EXPECT_FALSE(first.client->flushPendingSavedVersions());

    auto versions = saved.items(account.lowerString()).at(0).versions;
    ASSERT_EQ(versions.size(), 2u);
    DecryptedHistory history = second.client->refreshHistory();
    EXPECT_EQ(history.items.at(0).id, id);
    EXPECT_EQ(history.items.at(0).latestText(OutboxTextVersionKind::correction), "Corrected offline.");
    EXPECT_EQ(history.items.at(0).versions.size(), 2u);
}

// Other hands can put anything in place of the local copy of the history: the refresh neither
// waits for a FIFO's writer nor reads what a link points at, counts the entry as no copy, and
// its new copy takes the entry's place. Offline, such an entry is no copy to show either.
TEST_F(SavedOverHttps, AnOddEntryAsTheHistoryCopyHoldsNoRefreshAndIsNeverRead) {
    const Uuid id = commit(1);
    ASSERT_EQ(second.client->refreshHistory().items.size(), 1u);
    const fs::path copy = second.client->historyCacheURL();
    // A copy whose one item the service does not have: read, it would be listed.
    std::string foreign = readFile(copy);
    const std::string stored = id.upperString();
    ASSERT_NE(foreign.find(stored), std::string::npos);
    for (size_t at = foreign.find(stored); at != std::string::npos; at = foreign.find(stored))
        foreign.replace(at, stored.size(), Uuid::random().upperString());
    const fs::path outside = second.home / "outside";

    for (const bool online : {true, false}) {
        for (const OddEntry entry : kOddEntries) {
            if (entry == OddEntry::hardLink) continue;  // a regular file of its own to every reader
            SCOPED_TRACE(describe(entry) + (online ? " met by a refresh" : " met offline"));
            fs::remove_all(copy);
            fs::remove_all(outside);
            const fs::path target = putOddEntry(entry, copy, outside, foreign);
            if (!online) service.injectFault("GET", TestSavedService::kHistoryPath, Fault::dropConnection());
            std::optional<DecryptedHistory> history;
            std::string failure;
            const bool returned = returnsWithItsFailure([&] { history = second.client->refreshHistory(); },
                                                        fifoOf(entry, copy, outside), failure);
            EXPECT_TRUE(returned) << "the refresh waits in the open of the FIFO";
            if (online) {
                if (!history) {
                    ADD_FAILURE() << "no history: " << failure;
                    continue;
                }
                EXPECT_FALSE(history->fromCache);
                std::vector<Uuid> listed;
                for (const auto& each : history->items) listed.push_back(each.id);
                EXPECT_EQ(listed, std::vector<Uuid>{id}) << "what the entry leads to was read as the copy";
                struct stat info {};
                EXPECT_TRUE(::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode)) << "no new copy in its place";
            } else {
                EXPECT_FALSE(history) << "what the entry leads to was shown as the copy";
            }
            if (entry == OddEntry::fileLink) {
                EXPECT_EQ(readFile(target), foreign) << "the file outside changed";
            }
        }
    }
}

// A version kept here for a later send is one of the folder's own files: an entry of any other
// kind among them is not sent, and the versions beside it still are.
TEST_F(SavedOverHttps, AnOddEntryAmongPendingVersionsIsNeverSentAndHidesNoOther) {
    commit(1);
    PipelineHistoryItem item = first.client->refreshHistory().items.at(0);
    const auto saveOffline = [&](const std::string& text) {
        service.injectFault("POST", TestSavedService::kVersionPath, Fault::dropConnection());
        std::set<Uuid> before = item.pendingVersionIDs;
        item = first.client->saveTextVersion(item, text, OutboxTextVersionKind::correction, kProvenance);
        for (const Uuid& version : item.pendingVersionIDs)
            if (!before.contains(version)) return version;
        ADD_FAILURE() << text << " was not kept for a later send";
        return Uuid::random();
    };
    const fs::path folder = first.home / "orvane" / "saved-version-outbox-v1";
    // A version's payload, moved out of the folder: sent, it would reach the service.
    const Uuid away = saveOffline("Kept outside.");
    const fs::path awayFile = folder / (away.lowerString() + ".json");
    const std::string awayPayload = readFile(awayFile);
    fs::remove(awayFile);
    const fs::path outside = first.home / "outside";

    std::set<std::string> kept;
    for (const OddEntry entry : kOddEntries) {
        if (entry == OddEntry::hardLink) continue;  // a regular file of its own to every reader
        SCOPED_TRACE(describe(entry));
        kept.insert(saveOffline("Kept here as " + describe(entry) + " stands beside it.").lowerString());
        fs::remove_all(awayFile);
        fs::remove_all(outside);
        putOddEntry(entry, awayFile, outside, awayPayload);
        bool flushed = false;
        std::string failure;
        const bool returned = returnsWithItsFailure([&] { flushed = first.client->flushPendingSavedVersions(); },
                                                    fifoOf(entry, awayFile, outside), failure);
        EXPECT_TRUE(returned) << "the flush waits in the open of the FIFO";
        EXPECT_TRUE(flushed) << "the version beside it was not sent: " << failure;
    }
    std::set<std::string> received;
    const auto items = saved.items(account.lowerString());
    for (const auto& version : items.at(0).versions) received.insert(version.id);
    EXPECT_EQ(received, kept);
    EXPECT_FALSE(received.contains(away.lowerString())) << "the payload outside was sent";
}
