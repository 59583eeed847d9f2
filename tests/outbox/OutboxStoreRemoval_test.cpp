// Removals set a folder aside under a hidden name before removing it, so one interrupted at
// any point leaves the outbox listable; launch recovery sweeps exactly what crashes leave.
#include <unistd.h>

#include <set>

#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
namespace fs = std::filesystem;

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
