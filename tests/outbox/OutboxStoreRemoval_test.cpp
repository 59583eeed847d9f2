// Removals set a folder aside under a hidden name before removing it, so one interrupted at
// any point leaves the outbox listable; launch recovery sweeps exactly what crashes leave.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "OutboxStoreTestSupport.h"
#include "support/common/FileModesHold.h"
#include "support/common/FolderContents.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class InjectedFault : public std::runtime_error {
public:
    InjectedFault() : std::runtime_error("injected between the rename and the removal") {}
};

// A store whose removals stop right after the rename, as a kill or a failing disk would.
class StoreFailingAfterRename : public OutboxStore {
public:
    using OutboxStore::OutboxStore;

protected:
    void removeHiddenDirectory(const fs::path&) override { throw InjectedFault(); }
};

// Every name in `directory` (none when it does not exist).
std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    if (!fs::exists(directory)) return names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

size_t hiddenRemovalFolders(const fs::path& directory) {
    size_t count = 0;
    for (const std::string& name : namesIn(directory))
        if (name.find(".removing-") != std::string::npos) ++count;
    return count;
}

class OutboxRemovalTest : public OutboxStoreTest {
protected:
    const Date now = at("2027-01-20T12:00:00Z");

    OutboxJob delivered(Retention retention) {
        OutboxJob job = place(State::delivered, [&](OutboxJob& record) {
            record.retention = retention;
            record.deliveredAt = at("2027-01-15T08:00:00Z");
            if (retention == Retention::saved) record.baseSyncState = OutboxTextVersion::SyncState::pending;
        });
        writeIn(job, "audio.m4a", "aac bytes");
        writeIn(job, "raw.txt", "raw");
        writeIn(job, "cleaned.txt", "clean");
        writeIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-1-0.json", "{}");
        return job;
    }

    std::set<Uuid> listedIds(OutboxStore& from) {
        std::set<Uuid> ids;
        for (const OutboxJob& job : from.allJobs()) ids.insert(job.id);
        return ids;
    }
};

}  // namespace

TEST_F(OutboxRemovalTest, AFaultBetweenTheRenameAndTheRemovalLeavesAListableOutboxThatLaunchRecoveryTidies) {
    struct Case {
        const char* name;
        // Removes `target` through the faulty store; `survivor` is not meant to go.
        std::function<void(OutboxStore&, const OutboxJob& target)> remove;
        bool survivorGoesToo;
    };
    const Case cases[] = {
        {"deleteDeliveredJob", [](OutboxStore& s, const OutboxJob& target) { s.deleteDeliveredJob(target.id); }, false},
        {"purgeExpiredLocalData", [this](OutboxStore& s, const OutboxJob&) { s.purgeExpiredLocalData(now); }, false},
        {"removeJobDirectory", [](OutboxStore& s, const OutboxJob& target) { s.removeJobDirectory(target.id); }, false},
        {"removeAllData", [](OutboxStore& s, const OutboxJob&) { s.removeAllData(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.parent_path());
        // A delivered job that is not saved is due for the purge; the survivor is Saved and
        // already purged, so no removal but removeAllData touches it.
        const OutboxJob target = delivered(Retention::notSaved);
        OutboxJob survivor = delivered(Retention::saved);
        survivor.localAudioPurgedAt = now;
        place(survivor);
        store.queueSavedDeletion(Uuid::random(), now);

        StoreFailingAfterRename faulty(root, [](const fs::path&) { return int64_t{1} << 40; }, clock);
        EXPECT_THROW(c.remove(faulty, target), InjectedFault);

        // The outbox stays listable and every result readable, with or without recovery.
        std::set<Uuid> expected;
        if (!c.survivorGoesToo) expected.insert(survivor.id);
        EXPECT_EQ(listedIds(store), expected);
        EXPECT_NO_THROW(store.deliveredResults());
        EXPECT_EQ(hiddenRemovalFolders(root) + hiddenRemovalFolders(root.parent_path()), 1u);

        OutboxStore relaunched(root, [](const fs::path&) { return int64_t{1} << 40; }, clock);
        ASSERT_NO_THROW(relaunched.recoverInterruptedJobs());
        EXPECT_EQ(hiddenRemovalFolders(root) + hiddenRemovalFolders(root.parent_path()), 0u);
        EXPECT_EQ(listedIds(relaunched), expected);
        if (!c.survivorGoesToo) {
            EXPECT_EQ(relaunched.deliveredResult(survivor.id).cleaned, "clean");
            EXPECT_EQ(relaunched.pendingSavedDeletions().size(), 1u);
        } else {
            EXPECT_TRUE(relaunched.pendingSavedDeletions().empty());
        }
    }
}

TEST_F(OutboxRemovalTest, RemovalsLeaveNothingBehind) {
    const OutboxJob saved = delivered(Retention::saved);
    store.storeBaseMutation(Bytes{1, 2, 3}, saved.id);
    delivered(Retention::incognito);  // due for the purge
    const OutboxJob discarded = place(State::actionRequired);

    store.deleteDeliveredJob(saved.id);
    store.purgeExpiredLocalData(now);
    store.removeJobDirectory(discarded.id);
    EXPECT_EQ(namesIn(root), std::set<std::string>{".deletions"});
    EXPECT_EQ(store.pendingSavedDeletions().size(), 1u);

    store.removeAllData();
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(namesIn(root.parent_path()), std::set<std::string>{"outbox"});
}

TEST_F(OutboxRemovalTest, LaunchRecoverySweepsExactlyWhatCrashesLeave) {
    const std::string uuid = Uuid::random().lowerString();
    const OutboxJob job = delivered(Retention::saved);
    const fs::path jobDir = store.jobDirectory(job.id);
    auto make = [](const fs::path& path) { writeFileAtomically(path, "x"); };
    auto makeDir = [&](const fs::path& path) {
        createPrivateDirectories(path);
        make(path / "inside");
    };
    const fs::path outside = temp / "elsewhere";
    makeDir(outside);
    store.queueSavedDeletion(job.id, now);

    // What crashes leave: folders set aside for removal (a job's, the whole outbox beside the
    // root), a creation's staging folder, temporaries of atomic writes in the root, the
    // deletion queue and a job directory.
    const std::vector<fs::path> swept = {
        root / (".removing-" + uuid),
        root.parent_path() / (".outbox.removing-" + uuid),
        root / (".new-" + uuid),
        root / (".job.json." + uuid + ".tmp"),
        root / ".deletions" / (".x.json." + uuid + ".tmp"),
        jobDir / (".job.json." + uuid + ".tmp"),
        jobDir / (".version-a.txt." + Uuid::random().upperString() + ".tmp"),
    };
    // Look-alikes that no crash of ours leaves, and what lies outside the store's folders.
    const std::vector<fs::path> kept = {
        root / ".removing-not-a-uuid",
        root / ".hidden",
        root / (".new-" + uuid + "-x"),
        root.parent_path() / (".other.removing-" + uuid),
        root.parent_path() / ("outbox.removing-" + uuid),
        root / ("job.json." + uuid + ".tmp"),
        root / ("." + uuid + ".tmp"),
        jobDir / (".job.json." + uuid + ".tmpx"),
        jobDir / "upload-chunks" / (".chunk.m4a." + uuid + ".tmp"),
        jobDir / "raw.txt",
        root / ".removing-not-a-uuid" / (".x.json." + uuid + ".tmp"),  // in a hidden folder not ours
    };
    for (const fs::path& path : {swept[0], swept[1], swept[2], kept[0], kept[2], kept[3], kept[4]}) makeDir(path);
    for (const fs::path& path : {swept[3], swept[4], swept[5], swept[6], kept[1], kept[5], kept[6], kept[7]}) make(path);
    createPrivateDirectories(kept[8].parent_path());
    for (const fs::path& path : {kept[8], kept[10]}) make(path);
    // A folder with a temporary's name and a link with a removal folder's name are not ours:
    // neither is removed, and nothing is removed through the link.
    const fs::path temporaryNamedFolder = root / (".job.json." + Uuid::random().lowerString() + ".tmp");
    makeDir(temporaryNamedFolder);
    const fs::path link = root / (".removing-" + Uuid::random().lowerString());
    fs::create_directory_symlink(outside, link);

    store.recoverInterruptedJobs();

    for (const fs::path& path : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(temporaryNamedFolder / "inside"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(outside / "inside"));
    EXPECT_EQ(store.deliveredResult(job.id).raw, "raw");
    EXPECT_EQ(store.pendingSavedDeletions().size(), 1u);
}

namespace {

// One road that removes a job, over a job in the state it removes.
struct RemovalRoad {
    const char* name;
    // The job, with its audio and texts.
    std::function<OutboxJob()> make;
    // Removes it as the road does; answers whether the road said the job is gone (the expiry
    // says so by the jobs it answers, the others by not throwing).
    std::function<bool(OutboxStore&, const OutboxJob&, Date now)> remove;
    // The expiry, which the person does not ask for: it names what it cannot remove and tries
    // again later instead of failing.
    bool expiry = false;
};

bool expiredNow(OutboxStore& store, const OutboxJob& job, Date now) {
    const std::vector<Uuid> changed = store.purgeExpiredLocalData(now);
    return std::find(changed.begin(), changed.end(), job.id) != changed.end();
}

bool deleteResult(OutboxStore& store, const OutboxJob& job, Date) {
    store.deleteDeliveredJob(job.id);
    return true;
}

class OutboxRemovalRoadsTest : public OutboxRemovalTest {
protected:
    // The job as `road` makes it, with audio cut from its recording.
    OutboxJob withChunks(const RemovalRoad& road) {
        const OutboxJob job = road.make();
        createPrivateDirectories(store.jobDirectory(job.id) / "upload-chunks");
        writeIn(job, "upload-chunks/chunk-000.m4a", "cut audio");
        return job;
    }

    std::vector<RemovalRoad> roads() {
        return {
            {"Delete of a finished result", [this] { return delivered(Retention::notSaved); }, deleteResult},
            {"Delete of a Saved result whose copy is on the service",
             [this] {
                 OutboxJob job = delivered(Retention::saved);
                 job.baseSyncState = OutboxTextVersion::SyncState::synced;
                 return place(job);
             },
             deleteResult},
            {"Delete recording of a waiting recording",
             [this] {
                 const OutboxJob job = place(State::waitingForNetwork);
                 writeIn(job, "audio.m4a", "aac bytes");
                 writeIn(job, "raw.txt", "raw");
                 return job;
             },
             [](OutboxStore& s, const OutboxJob& job, Date) {
                 s.removeJobDirectory(job.id);
                 return true;
             }},
            {"the expiry of a result not saved", [this] { return delivered(Retention::notSaved); }, expiredNow, true},
        };
    }

    // The job whole under its name, listed as it was.
    void expectListedWhole(OutboxStore& from, const OutboxJob& job, const std::map<fs::path, std::string>& before) {
        auto now = contentsBelow(root);
        now.erase(root / ".deletions");  // the queue's folder, made for a Saved copy, empty
        EXPECT_EQ(now, before) << "nothing removed, nothing set aside";
        EXPECT_TRUE(listedIds(from).contains(job.id)) << "still listed";
    }

    // Every folder below the root writable again, and the root emptied for the next road.
    void clearRoot() {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    }

    // What the road said: "gone", "kept" (the expiry answered the job as unchanged), or the
    // failure it threw.
    static std::string outcome(const RemovalRoad& road, OutboxStore& store, const OutboxJob& job, Date now) {
        try {
            return road.remove(store, job, now) ? "gone" : "kept";
        } catch (const OutboxStoreError& error) {
            return error.what();
        } catch (const fs::filesystem_error&) {
            return "a file-system failure";
        }
    }
};

}  // namespace

// The folder of the job is read-only (0500, a careless chmod or a backup tool leaves it so), so
// its record cannot go. Every road leaves the job whole under its name, listed as it was, and
// says so: Delete fails, and no Saved copy is queued for deletion; the expiry names the folder
// with what stands in the way and tries again a while later, removing it once the folder is
// mended. Nothing is set aside for the next launch to find gone.
TEST_F(OutboxRemovalRoadsTest, WhileTheRecordCannotGoEveryRoadLeavesTheJobWholeUnderItsNameAndSaysSo) {
    std::vector<RemovalRoad> cases = roads();
    cases.push_back(
        {"the expiry of a Saved result's audio", [this] { return delivered(Retention::saved); }, expiredNow, true});
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    for (const RemovalRoad& road : cases) {
        SCOPED_TRACE(road.name);
        const OutboxJob job = withChunks(road);
        const fs::path folder = store.jobDirectory(job.id);
        const bool saved = job.retention == Retention::saved;
        fs::permissions(folder, fs::perms(0500));
        const auto before = contentsBelow(root);

        if (road.expiry) {
            EXPECT_EQ(outcome(road, store, job, now), "kept");
            const std::string said = std::string(saved ? "its audio is due" : "due") +
                                     " for removal from this computer; " + (saved ? "audio.m4a" : "job.json") +
                                     " in it cannot be removed: Permission denied";
            EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{folder});
            EXPECT_EQ(store.sharedUnreadableEntries()->obstacles, std::vector<std::string>{said});
        } else {
            EXPECT_EQ(outcome(road, store, job, now), "a file-system failure");
            EXPECT_TRUE(store.unreadableEntries().empty()) << "the failure is the road's to say";
            EXPECT_TRUE(store.pendingSavedDeletions().empty()) << "no Saved copy goes while the result stays";
        }
        expectListedWhole(store, job, before);
        OutboxStore relaunched(root, [](const fs::path&) { return int64_t{1} << 40; }, clock);
        ASSERT_NO_THROW(relaunched.recoverInterruptedJobs());
        expectListedWhole(relaunched, job, before);

        std::error_code absent;
        fs::permissions(folder, fs::perms::owner_all, absent);
        if (road.expiry) {
            EXPECT_EQ(store.nextAudioPurgeDates(), now + OutboxStore::expiryRetryInterval) << "tried again later";
            EXPECT_EQ(outcome(road, store, job, now + OutboxStore::expiryRetryInterval - 1s), "kept")
                << "tried again at once";
            EXPECT_EQ(outcome(road, store, job, now + OutboxStore::expiryRetryInterval), "gone");
            EXPECT_TRUE(store.unreadableEntries().empty());
        } else {
            EXPECT_EQ(outcome(road, store, job, now), "gone");
        }
        EXPECT_EQ(fs::exists(folder), road.expiry && saved);
        EXPECT_FALSE(fs::exists(folder / "audio.m4a"));
        clearRoot();
    }
}

// Only the audio cut from the recording cannot go: its folder is read-only, with a chunk in it.
// The record, the audio and the texts go, so the job is gone from every listing, but no road
// says all went: Delete fails as unfinished, and what is left is named, by the expiry too,
// with what stands in the way, until it is mended and goes.
TEST_F(OutboxRemovalRoadsTest, OnceTheRecordHasGoneWhatIsLeftOfTheJobIsNamedAndTheRoadDoesNotSayAllWent) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    for (const RemovalRoad& road : roads()) {
        SCOPED_TRACE(road.name);
        const OutboxJob job = withChunks(road);
        const fs::path folder = store.jobDirectory(job.id);
        fs::permissions(folder / "upload-chunks", fs::perms(0500));

        EXPECT_EQ(outcome(road, store, job, now), road.expiry ? "gone" : "OutboxStoreError.removalUnfinished");
        EXPECT_FALSE(listedIds(store).contains(job.id));
        EXPECT_FALSE(fs::exists(folder));
        for (const auto& entry : fs::recursive_directory_iterator(root))
            for (const char* own : {"job.json", "audio.m4a", "raw.txt", "cleaned.txt"})
                EXPECT_NE(entry.path().filename(), own) << "left behind: " << entry.path();
        const OutboxStore::EntryList named = store.sharedUnreadableEntries();
        EXPECT_EQ(named->paths.size(), 1u) << "what is left is named";
        for (const fs::path& path : named->paths) EXPECT_EQ(path.parent_path(), root);
        EXPECT_EQ(named->obstacles, std::vector<std::string>{"left of a deleted recording; upload-chunks/chunk-000.m4a "
                                                             "in it cannot be removed: Permission denied"});
        EXPECT_EQ(named->leftovers, 1u);

        for (const fs::path& path : named->paths) fs::permissions(path / "upload-chunks", fs::perms::owner_all);
        EXPECT_TRUE(store.retryUnreadableEntries());
        EXPECT_TRUE(store.unreadableEntries().empty());
        EXPECT_EQ(hiddenRemovalFolders(root), 0u);
        clearRoot();
    }
}

// A Saved result's audio is due, but the audio cut from it cannot go yet: the job is not marked
// purged while it stays, and the expiry names what stands in the way and tries again later.
TEST_F(OutboxRemovalRoadsTest, TheExpiryOfASavedResultsAudioWaitsForTheAudioCutFromIt) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const RemovalRoad road{"the expiry of a Saved result's audio", [this] { return delivered(Retention::saved); },
                           expiredNow, true};
    const OutboxJob job = withChunks(road);
    const fs::path folder = store.jobDirectory(job.id);
    fs::permissions(folder / "upload-chunks", fs::perms(0500));

    EXPECT_EQ(outcome(road, store, job, now), "kept");
    EXPECT_EQ(store.loadJob(job.id).localAudioPurgedAt, std::nullopt) << "marked purged with its chunks still here";
    EXPECT_EQ(store.sharedUnreadableEntries()->obstacles,
              std::vector<std::string>{"its audio is due for removal from this computer; upload-chunks in it cannot be "
                                       "removed: Permission denied"});

    fs::permissions(folder / "upload-chunks", fs::perms::owner_all);
    EXPECT_EQ(outcome(road, store, job, now + OutboxStore::expiryRetryInterval), "gone");
    EXPECT_FALSE(fs::exists(folder / "upload-chunks"));
    EXPECT_EQ(store.loadJob(job.id).localAudioPurgedAt, now + OutboxStore::expiryRetryInterval);
    EXPECT_TRUE(store.unreadableEntries().empty());
}
