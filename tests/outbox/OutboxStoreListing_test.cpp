// Listings over an outbox that keeps finished records: what the store keeps between listings
// follows every change made through it or behind its back, leaves out what it cannot read, and
// leaves the records nobody changed unread.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "OutboxStoreTestSupport.h"
#include "support/common/FolderContents.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using SyncState = OutboxTextVersion::SyncState;

// Opens of files inside the watched folders, counted per folder.
class FileOpens {
public:
    FileOpens() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileOpens() { ::close(fd_); }

    void watch(const fs::path& folder) {
        int descriptor = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
        ASSERT_GE(descriptor, 0) << folder;
        folders_[descriptor] = folder;
    }

    // The folders in which something (with `name`: a file of that name) was opened since the
    // last call.
    std::set<fs::path> opened(const std::string& name = {}) {
        std::set<fs::path> seen;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if ((event->mask & IN_OPEN) && (name.empty() || (event->len > 0 && event->name == name)))
                    seen.insert(folders_[event->wd]);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd_;
    std::map<int, fs::path> folders_;
};

class OutboxStoreListingTest : public OutboxStoreTest {
protected:
    // A delivered Saved result with its texts: finished (audio purged, base sent) unless `pending`.
    OutboxJob placeDelivered(bool pending) {
        OutboxJob job = place(State::delivered, [&](OutboxJob& j) {
            j.retention = OutboxJob::Retention::saved;
            j.deliveredAt = at("2027-01-13T08:00:00Z");
            j.localAudioPurgedAt = at("2027-01-14T08:00:00Z");
            j.baseSyncState = pending ? SyncState::pending : SyncState::synced;
        });
        writeIn(job, "raw.txt", "raw words");
        writeIn(job, "cleaned.txt", "Clean words.");
        return job;
    }

    // Files just written may change again within the same tick of the file times, so the store
    // reads them again until they are older; this makes everything in the outbox older.
    void settle() {
        const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::recursive_directory_iterator(root)) fs::last_write_time(entry.path(), earlier);
        fs::last_write_time(root, earlier);
    }

    // What one pass and one delivery ask of the store.
    struct PassView {
        std::vector<Uuid> runnable, unfinished;
        std::optional<Date> nextAttempt, nextPurge;
        int64_t pendingSync = 0;
        std::vector<std::string> recentTexts;
    };
    // `listResults`: the listing of every result too, which reads every finished record again.
    PassView pass(bool listResults = true) {
        PassView view;
        for (const auto& job : store.runnableJobs(clock.now())) view.runnable.push_back(job.id);
        for (const auto& job : store.unfinishedJobs()) view.unfinished.push_back(job.id);
        view.nextAttempt = store.earliestNextAttempt();
        view.pendingSync = store.pendingSavedSyncCount();
        for (const auto& result : store.pendingSavedSyncResults()) EXPECT_TRUE(result.hasPendingSavedSync());
        store.purgeExpiredLocalData(clock.now());
        if (listResults)
            for (const auto& result : store.deliveredResults()) view.recentTexts.push_back(result.currentText());
        view.nextPurge = store.nextAudioPurgeDates();
        return view;
    }

    static std::vector<Uuid> idsOf(const std::vector<OutboxJob>& jobs) {
        std::vector<Uuid> ids;
        for (const OutboxJob& job : jobs) ids.push_back(job.id);
        return ids;
    }
};

// A Saved user's root holds a folder per dictation: a job the store makes itself does not make
// the next listing read them all again, while a folder made behind its back still does.
TEST_F(OutboxStoreListingTest, ANewJobLeavesTheRootUnreadAndAFolderMadeBehindTheStoresBackIsSeen) {
    for (int i = 0; i < 3; ++i) placeDelivered(false);
    settle();
    ASSERT_EQ(store.allJobs().size(), 3u);
    FileOpens opens;
    opens.watch(root);
    auto record = [&] {
        const OutboxJob job = store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::clean,
                                                     ProcessingPrivacy::automatic, "en_US",
                                                     PipelineRoutingPolicy::builtIn())
                                  .job;
        opens.opened();  // the creation itself syncs the root
        return job;
    };

    const OutboxJob first = record();
    std::vector<Uuid> ids = idsOf(store.allJobs());
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), first.id), ids.end());
    EXPECT_EQ(opens.opened(), std::set<fs::path>{}) << "the root's folder list is not read again";

    const OutboxJob behind = place(State::waitingForNetwork);
    const OutboxJob second = record();
    ids = idsOf(store.allJobs());
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), behind.id), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), second.id), ids.end());
    EXPECT_EQ(opens.opened(), std::set<fs::path>{root});
}

TEST_F(OutboxStoreListingTest, APassReadsOnlyTheRecordsThatChanged) {
    std::vector<OutboxJob> finished;
    for (int i = 0; i < 4; ++i) finished.push_back(placeDelivered(i == 0));
    const OutboxJob waiting = place(State::waitingForNetwork);
    settle();
    pass();

    FileOpens opens;
    for (const auto& job : finished) opens.watch(store.jobDirectory(job.id));

    // Unchanged: the questions of a pass read no finished record. The listings of every record
    // read the finished ones again, texts included: the store holds neither between them (their
    // reader keeps the results, and a Saved user's years of records would double that).
    PassView view = pass();
    EXPECT_EQ(view.runnable, std::vector<Uuid>{waiting.id});
    EXPECT_EQ(view.pendingSync, 1);
    EXPECT_EQ(view.recentTexts.size(), 4u);
    EXPECT_EQ(store.allJobs().size(), 5u);
    std::set<fs::path> doneFolders;  // the first result still waits for its sync
    for (size_t i = 1; i < finished.size(); ++i) doneFolders.insert(store.jobDirectory(finished[i].id));
    EXPECT_EQ(opens.opened("job.json"), doneFolders);
    opens.opened();
    store.runnableJobs(clock.now());
    store.unfinishedJobs();
    store.pendingSavedSyncCount();
    store.nextAudioPurgeDates();
    EXPECT_EQ(opens.opened(), std::set<fs::path>{}) << "the questions of a pass open no finished folder's file";

    // Changes behind the store's back and through it are all seen, and only they are read.
    const OutboxJob later = placeDelivered(true);
    OutboxJob changed = waiting;
    changed.state = State::retryScheduled;
    changed.nextAttemptAt = clock.now() + std::chrono::seconds(30);
    place(changed);
    store.addTextVersion("Clean words, corrected.", OutboxTextVersion::Kind::correction, std::nullopt, finished[1].id,
                         clock.now());
    store.markBaseSynced(finished[0].id);
    opens.opened();

    view = pass(false);
    EXPECT_EQ(view.runnable, std::vector<Uuid>{});
    EXPECT_EQ(view.unfinished, std::vector<Uuid>{waiting.id});
    EXPECT_EQ(view.nextAttempt, changed.nextAttemptAt);
    EXPECT_EQ(view.pendingSync, 1) << "the new result waits, the first one was sent";
    EXPECT_EQ(opens.opened("job.json"),
              (std::set<fs::path>{store.jobDirectory(finished[0].id), store.jobDirectory(finished[1].id)}));
    view = pass();
    ASSERT_EQ(view.recentTexts.size(), 5u);
    EXPECT_EQ(std::count(view.recentTexts.begin(), view.recentTexts.end(), "Clean words, corrected."), 1);

    // Gone behind the store's back: no longer listed.
    settle();
    pass();
    fs::remove_all(store.jobDirectory(finished[2].id));
    fs::remove_all(store.jobDirectory(later.id));
    view = pass();
    EXPECT_EQ(view.recentTexts.size(), 3u);
    EXPECT_EQ(view.pendingSync, 0);
    EXPECT_EQ(store.allJobs().size(), 4u);
}

// Another process replaces a file in one step, at the same size, and even sets its old
// modification time back: the store knows the file by its inode too.
TEST_F(OutboxStoreListingTest, AFileReplacedAtTheSameSizeAndTimeIsReadAgain) {
    const OutboxJob finished = placeDelivered(false);
    const OutboxJob retrying = place(State::retryScheduled, [&](OutboxJob& j) {
        j.nextAttemptAt = clock.now() + std::chrono::seconds(1);
    });
    settle();
    ASSERT_EQ(store.allJobs().size(), 2u);
    ASSERT_TRUE(store.runnableJobs(clock.now()).empty());
    ASSERT_EQ(store.deliveredResults().at(0).cleaned, "Clean words.");

    auto replace = [&](const OutboxJob& job, const std::string& name, const std::string& bytes) {
        const fs::path file = store.jobDirectory(job.id) / name;
        const auto modified = fs::last_write_time(file);
        ASSERT_EQ(bytes.size(), fs::file_size(file)) << name;
        writeFileAtomically(file, bytes);
        fs::last_write_time(file, modified);
    };
    OutboxJob due = retrying;
    due.nextAttemptAt = clock.now() - std::chrono::seconds(1);
    replace(retrying, "job.json", due.encodeJson());
    OutboxJob reworded = finished;
    reworded.createdAt += std::chrono::seconds(1);
    replace(finished, "job.json", reworded.encodeJson());
    replace(finished, "cleaned.txt", "Fresh words.");

    EXPECT_EQ(idsOf(store.runnableJobs(clock.now())), std::vector<Uuid>{retrying.id}) << "a question about due work";
    const std::vector<OutboxJob> all = store.allJobs();
    ASSERT_EQ(idsOf(all), (std::vector<Uuid>{retrying.id, finished.id})) << "a full listing reads a finished record again too";
    EXPECT_EQ(all[1].createdAt, reworded.createdAt);
    EXPECT_EQ(store.deliveredResults().at(0).cleaned, "Fresh words.");
}

TEST_F(OutboxStoreListingTest, AnEntryLeftOutStaysReportedWhileTheListingIsKeptAndReturnsOnceRepaired) {
    const OutboxJob waiting = place(State::waitingForNetwork);
    const OutboxJob finished = placeDelivered(false);
    const Uuid brokenID = Uuid::random();
    const fs::path broken = root / brokenID.upperString();
    createPrivateDirectories(broken);
    writeFileAtomically(broken / "job.json", "{ not json");
    settle();

    const std::vector<fs::path> leftOut{broken};
    const struct {
        const char* question;
        std::function<size_t()> ask;
        size_t jobs;
    } questions[] = {
        {"allJobs", [&] { return store.allJobs().size(); }, 2},
        {"unfinishedJobs", [&] { return store.unfinishedJobs().size(); }, 1},
        {"runnableJobs", [&] { return store.runnableJobs(clock.now()).size(); }, 1},
        {"deliveredResults", [&] { return store.deliveredResults().size(); }, 1},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& question : questions) {
            EXPECT_EQ(question.ask(), question.jobs) << question.question << ", round " << round;
            EXPECT_EQ(store.unreadableEntries(), leftOut) << question.question << ", round " << round;
        }
    }

    // A finished record damaged behind the store's back is left out at the next full listing.
    writeFileAtomically(store.jobDirectory(finished.id) / "job.json", "{}");
    EXPECT_EQ(idsOf(store.allJobs()), std::vector<Uuid>{waiting.id});
    std::vector<fs::path> bothLeftOut{broken, store.jobDirectory(finished.id)};
    std::sort(bothLeftOut.begin(), bothLeftOut.end());
    EXPECT_EQ(store.unreadableEntries(), bothLeftOut);

    // Repaired: listed again, and no longer named.
    writeFileAtomically(store.jobDirectory(finished.id) / "job.json", finished.encodeJson());
    OutboxJob repaired = makeJob(State::waitingForNetwork);
    repaired.id = brokenID;
    writeFileAtomically(broken / "job.json", repaired.encodeJson());
    EXPECT_EQ(store.unfinishedJobs().size(), 2u) << "the repaired folder holds a job again";
    EXPECT_EQ(store.allJobs().size(), 3u);
    EXPECT_TRUE(store.unreadableEntries().empty());
}

// A finished folder is not read by the questions of a pass; a removal refused because its record
// no longer holds the job is answered jobNotFound and leaves the folder for the next listing of
// any kind to name.
TEST_F(OutboxStoreListingTest, ARemovalRefusedForAFinishedFolderLeavesItForTheNextListingToName) {
    const struct {
        const char* name;
        std::function<void(const fs::path& folder, const OutboxJob& job)> damage;
    } cases[] = {
        {"half-written record",
         [](const fs::path& folder, const OutboxJob& job) {
             const std::string record = job.encodeJson();
             writeFileAtomically(folder / "job.json", record.substr(0, record.size() / 2));
         }},
        {"record of another id",
         [](const fs::path& folder, const OutboxJob& job) {
             OutboxJob other = job;
             other.id = Uuid::random();
             writeFileAtomically(folder / "job.json", other.encodeJson());
         }},
        {"no record", [](const fs::path& folder, const OutboxJob&) { fs::remove(folder / "job.json"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        const OutboxJob waiting = place(State::waitingForNetwork);
        const OutboxJob finished = placeDelivered(false);
        settle();
        ASSERT_EQ(store.allJobs().size(), 2u);
        ASSERT_TRUE(store.unreadableEntries().empty());

        const fs::path folder = store.jobDirectory(finished.id);
        c.damage(folder, finished);
        settle();
        const auto before = contentsBelow(folder);
        expectStoreError([&] { store.removeJobDirectory(finished.id); },
                         OutboxStoreError(OutboxStoreError::Code::jobNotFound));
        EXPECT_EQ(contentsBelow(folder), before) << "left as it was";

        EXPECT_EQ(idsOf(store.unfinishedJobs()), std::vector<Uuid>{waiting.id});
        EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{folder});
    }
}

// The copy of a job folder is left out, also once the folder it copies is gone: no operation
// would reach the job through it.
TEST_F(OutboxStoreListingTest, ACopiedFolderStaysLeftOutWhenTheFolderItCopiesIsGone) {
    const OutboxJob job = place(State::waitingForNetwork);
    const fs::path copy = root / "copy";
    createPrivateDirectories(copy);
    writeFileAtomically(copy / "job.json", job.encodeJson());
    settle();
    EXPECT_EQ(idsOf(store.unfinishedJobs()), std::vector<Uuid>{job.id});
    EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{copy});

    fs::remove_all(store.jobDirectory(job.id));
    EXPECT_TRUE(store.unfinishedJobs().empty());
    EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{copy});
}


// Launch reads the records ahead: the listings after it read no record again, and a record
// changed or left unreadable meanwhile is listed, or reported, as without reading ahead.
TEST_F(OutboxStoreListingTest, RecordsReadAheadServeTheListingsThatFollow) {
    std::vector<OutboxJob> finished;
    for (int i = 0; i < 3; ++i) finished.push_back(placeDelivered(false));
    const OutboxJob waiting = place(State::waitingForNetwork);
    const fs::path broken = root / "hand-made";
    createPrivateDirectories(broken);
    writeFileAtomically(broken / "job.json", "{ not json");
    settle();

    FileOpens opens;
    for (const auto& job : finished) opens.watch(store.jobDirectory(job.id));
    opens.watch(store.jobDirectory(waiting.id));
    store.readRecordsAhead();
    EXPECT_EQ(opens.opened("job.json").size(), 4u) << "every record read once";

    OutboxJob retrying = waiting;
    retrying.state = State::retryScheduled;
    retrying.nextAttemptAt = clock.now() - std::chrono::seconds(1);
    place(retrying);  // changed after the reading ahead
    const std::vector<Uuid> listed = idsOf(store.allJobs());
    EXPECT_EQ(std::set<Uuid>(listed.begin(), listed.end()),
              (std::set<Uuid>{finished[0].id, finished[1].id, finished[2].id, waiting.id}));
    EXPECT_EQ(opens.opened("job.json"), std::set<fs::path>{store.jobDirectory(waiting.id)})
        << "only the changed record is read again";
    EXPECT_EQ(idsOf(store.runnableJobs(clock.now())), std::vector<Uuid>{waiting.id});
    EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{broken});
    EXPECT_EQ(store.deliveredResults().size(), 3u);

    opens.opened();
    store.readRecordsAhead();
    EXPECT_EQ(opens.opened("job.json"), std::set<fs::path>{}) << "what was read is not read ahead again";
}

// The launch lists every result right after reading ahead: the texts read with the records
// serve that listing, unless the record changed meanwhile; later listings read them afresh.
TEST_F(OutboxStoreListingTest, TextsReadAheadServeTheFirstListingOfResultsUnlessTheirRecordChanged) {
    std::vector<OutboxJob> finished;
    for (int i = 0; i < 3; ++i) finished.push_back(placeDelivered(false));
    settle();
    store.readRecordsAhead();
    store.addTextVersion("Clean words, corrected.", OutboxTextVersion::Kind::correction, std::nullopt, finished[1].id,
                         clock.now());

    FileOpens opens;
    std::set<fs::path> folders;
    for (const auto& job : finished) {
        opens.watch(store.jobDirectory(job.id));
        folders.insert(store.jobDirectory(job.id));
    }
    std::vector<DeliveredResult> results = store.deliveredResults();
    EXPECT_EQ(opens.opened(), std::set<fs::path>{store.jobDirectory(finished[1].id)})
        << "only the record changed since is read, with its texts";
    ASSERT_EQ(results.size(), 3u);
    for (const DeliveredResult& result : results)
        EXPECT_EQ(result, store.deliveredResult(result.job.id)) << "as read afresh";
    opens.opened();
    results = store.deliveredResults();
    EXPECT_EQ(opens.opened(), folders) << "the store kept no text";
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const DeliveredResult& r) { return r.currentText() == "Clean words, corrected."; }),
              1);
}

}  // namespace
}  // namespace orvane::testing
