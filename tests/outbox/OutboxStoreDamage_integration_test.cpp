// Job folders damaged, copied or loosened by hand or by an older run: a folder without a
// readable record is left out of the listings, left as it is and named, while every other job
// goes on; launch recovery makes what others could read private again.

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "outbox/OutboxStoreTestSupport.h"
#include "support/common/FileModesHold.h"
#include "support/common/FolderContents.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = OutboxJob::State;

TEST_F(OutboxStoreTest, AnEntryWithoutAReadableRecordIsLeftOutUntouchedAndNamedWhileTheOthersGoOn) {
    const OutboxJob waiting = place(State::waitingForNetwork);
    const OutboxJob interrupted = place(State::uploading);
    const std::string whole = makeJob(State::waitingForNetwork).encodeJson();
    const struct {
        const char* folder;
        std::function<void(const fs::path&)> make;
    } damaged[] = {
        {"no-record", [](const fs::path&) {}},
        {"half-written", [&](const fs::path& d) { writeFileAtomically(d / "job.json", whole.substr(0, whole.size() / 2)); }},
        {"hand-edited", [](const fs::path& d) { writeFileAtomically(d / "job.json", R"({"id": 1})"); }},
        // A copy of a job folder under another name: the same id twice.
        {"copy-of-a-job", [&](const fs::path& d) { writeFileAtomically(d / "job.json", waiting.encodeJson()); }},
    };
    std::vector<fs::path> expectedLeftOut;
    for (const auto& entry : damaged) {
        createPrivateDirectories(root / entry.folder);
        entry.make(root / entry.folder);
        expectedLeftOut.push_back(root / entry.folder);
    }
    std::sort(expectedLeftOut.begin(), expectedLeftOut.end());
    const auto before = contentsBelow(root);

    ASSERT_NO_THROW(store.recoverInterruptedJobs());
    EXPECT_EQ(store.loadJob(interrupted.id).state, State::waitingForNetwork) << "recovery went on";

    std::vector<Uuid> listed;
    for (const OutboxJob& job : store.allJobs()) listed.push_back(job.id);
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), waiting.id), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), interrupted.id), 1);
    EXPECT_EQ(store.unreadableEntries(), expectedLeftOut);
    EXPECT_EQ(store.runnableJobs(clock.now()).size(), 2u);
    EXPECT_NO_THROW(store.earliestNextAttempt());

    const fs::path recovered = store.jobDirectory(interrupted.id) / "job.json";
    auto after = contentsBelow(root), unchanged = before;
    after.erase(recovered);
    unchanged.erase(recovered);
    EXPECT_EQ(after, unchanged) << "nothing deleted or rewritten but the recovered job's record";

    // Cleared away by hand: no longer named.
    for (const fs::path& entry : expectedLeftOut) fs::remove_all(entry);
    EXPECT_EQ(store.allJobs().size(), 2u);
    EXPECT_TRUE(store.unreadableEntries().empty());
}

// A folder is the job its name names, and only while its record carries that id: listing,
// loading, changes and removal all go by that, so the folder is no job to any of them.
TEST_F(OutboxStoreTest, AFolderWhoseRecordNamesAnotherIdIsLeftOutNamedAndUntouchedByEveryOperation) {
    const OutboxJob waiting = place(State::waitingForNetwork);
    struct Made {
        fs::path folder;
        std::vector<Uuid> ids;  // what an operation might take the folder for
    };
    const struct {
        const char* name;
        std::function<Made()> make;
    } cases[] = {
        {"its record replaced by one whose id names no folder",
         [&] {
             OutboxJob job = place(makeJob(State::waitingForNetwork, at("2027-01-15T07:50:00Z")));
             const Uuid elsewhere = Uuid::random();
             OutboxJob moved = job;
             moved.id = elsewhere;
             writeFileAtomically(store.jobDirectory(job.id) / "job.json", moved.encodeJson());
             return Made{store.jobDirectory(job.id), {job.id, elsewhere}};
         }},
        {"a copy of a job whose own folder was then deleted",
         [&] {
             const OutboxJob job = place(makeJob(State::waitingForNetwork, at("2027-01-15T07:50:00Z")));
             const fs::path copy = root / (job.id.upperString() + " copy");
             fs::copy(store.jobDirectory(job.id), copy, fs::copy_options::recursive);
             EXPECT_EQ(store.allJobs().size(), 2u) << "the copy is left out beside its job";
             store.removeJobDirectory(job.id);
             return Made{copy, {job.id}};
         }},
        {"named by the lower-case id",
         [&] {
             const OutboxJob job = makeJob(State::waitingForNetwork, at("2027-01-15T07:50:00Z"));
             const fs::path folder = root / job.id.lowerString();
             createPrivateDirectories(folder);
             writeFileAtomically(folder / "job.json", job.encodeJson());
             return Made{folder, {job.id}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Made odd = c.make();
        const auto before = contentsBelow(odd.folder);

        std::vector<Uuid> listed;
        for (const OutboxJob& job : store.allJobs()) listed.push_back(job.id);
        EXPECT_EQ(listed, std::vector<Uuid>{waiting.id});
        EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{odd.folder});
        ASSERT_EQ(store.runnableJobs(clock.now()).size(), 1u);
        EXPECT_EQ(store.runnableJobs(clock.now())[0].id, waiting.id);
        for (const Uuid& id : odd.ids) {
            EXPECT_ANY_THROW(store.loadJob(id));
            EXPECT_ANY_THROW(store.audioURL(id));
            EXPECT_ANY_THROW(store.markUploading(id));
            EXPECT_ANY_THROW(store.cancel(id));
            try {
                store.removeJobDirectory(id);  // refused, or no folder of that name
            } catch (const std::exception&) {
            }
        }
        EXPECT_EQ(contentsBelow(odd.folder), before) << "left as it was";

        fs::remove_all(odd.folder);
        EXPECT_EQ(store.allJobs().size(), 1u);
        EXPECT_TRUE(store.unreadableEntries().empty());
    }
}

// A job folder the program cannot open (a backup tool, another user's chmod or a careless
// chmod -R leaves it so) is skipped and named by launch recovery, which recovers every other
// folder; the first listing that can open it again finishes its recovery.
TEST_F(OutboxStoreTest, LaunchRecoverySkipsAndNamesAFolderItCannotOpenAndFinishesItOnceItOpens) {
    const struct {
        const char* name;
        fs::perms mode;
    } modes[] = {
        {"0000", fs::perms::none},
        {"0300", fs::perms::owner_write | fs::perms::owner_exec},
        {"0100", fs::perms::owner_exec},
    };
    const struct {
        State cut;
        State recovered;
    } interruptions[] = {
        {State::uploading, State::waitingForNetwork},
        {State::recording, State::actionRequired},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    for (const auto& mode : modes) {
        for (const auto& interruption : interruptions) {
            SCOPED_TRACE(std::string(mode.name) + ", " + std::string(kOutboxJobStateRawValues.raw(interruption.cut)));
            const OutboxJob uploading = place(State::uploading);
            const OutboxJob recording = place(State::recording);
            const OutboxJob odd = place(interruption.cut);
            const fs::path folder = store.jobDirectory(odd.id);
            const std::string record = readFile(folder / "job.json");
            fs::permissions(folder, mode.mode);

            OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
            ASSERT_NO_THROW(launch.recoverInterruptedJobs());
            EXPECT_EQ(launch.loadJob(uploading.id).state, State::waitingForNetwork);
            EXPECT_EQ(launch.loadJob(recording.id).state, State::actionRequired);
            EXPECT_EQ(launch.unreadableEntries(), std::vector<fs::path>{folder});
            EXPECT_EQ(fs::status(folder).permissions(), mode.mode) << "left as it was";

            // Its owner makes it readable again; a listing, not a launch, recovers it.
            fs::permissions(folder, fs::perms::owner_all);
            EXPECT_EQ(readFile(folder / "job.json"), record) << "left as it was";
            const std::vector<OutboxJob> unfinished = launch.unfinishedJobs();
            EXPECT_EQ(launch.loadJob(odd.id).state, interruption.recovered);
            EXPECT_EQ(launch.loadJob(odd.id).failureStage,
                      interruption.recovered == State::actionRequired ? std::optional(OutboxJob::FailureStage::capture)
                                                                       : std::nullopt);
            EXPECT_EQ(std::count_if(unfinished.begin(), unfinished.end(),
                                    [&](const OutboxJob& job) { return job.id == odd.id && job.state == interruption.recovered; }),
                      1)
                << "listed as recovered by the listing that recovered it";
            EXPECT_TRUE(launch.unreadableEntries().empty());
        }
    }
}

// A pass let a job go without writing what became of it, as its folder had been made
// unusable: the folder is named and its job left out of every listing, so no pass takes it,
// until its record can be written. Then the record as it is on disk decides: a job still under
// way is interrupted work, back to waiting as the launch puts it when the pass gave it up (a
// cleanup resumes from its raw transcript), or as a failed try with the retry's back-off when
// the pass's answer could not be written; one stopped or finished meanwhile stays as it is.
TEST_F(OutboxStoreTest, AJobLetGoUnderWayIsNamedUntilItsRecordCanBeWrittenThenTakenUpAsItsRecordSays) {
    using How = OutboxStore::Interruption;
    const struct {
        State onDisk;
        How how;
        State recovered;
        std::optional<OutboxJob::FailureStage> stage;
        int64_t retryCount;
        std::optional<std::chrono::seconds> backOff;
    } cases[] = {
        {State::uploading, How::givenUp, State::waitingForNetwork, std::nullopt, 0, std::nullopt},
        {State::transcribing, How::givenUp, State::waitingForNetwork, std::nullopt, 0, std::nullopt},
        {State::cleaning, How::givenUp, State::waitingForNetwork, OutboxJob::FailureStage::cleanup, 0, std::nullopt},
        {State::uploading, How::failedTry, State::retryScheduled, std::nullopt, 1, std::chrono::seconds{5}},
        {State::transcribing, How::failedTry, State::retryScheduled, std::nullopt, 1, std::chrono::seconds{5}},
        {State::cleaning, How::failedTry, State::retryScheduled, OutboxJob::FailureStage::cleanup, 1,
         std::chrono::seconds{5}},
        {State::waitingForNetwork, How::failedTry, State::waitingForNetwork, std::nullopt, 0, std::nullopt},
        {State::canceled, How::failedTry, State::canceled, std::nullopt, 0, std::nullopt},
        {State::delivered, How::failedTry, State::delivered, std::nullopt, 0, std::nullopt},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kOutboxJobStateRawValues.raw(c.onDisk)) + (c.how == How::failedTry ? " failed try" : " given up"));
        const OutboxJob other = place(State::waitingForNetwork);
        const OutboxJob job = place(c.onDisk);
        const fs::path folder = store.jobDirectory(job.id);
        ASSERT_EQ(store.runnableJobs(clock.now()).size(), c.onDisk == State::waitingForNetwork ? 2u : 1u);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

        store.takeUpInterrupted(job.id, c.how);
        const bool underWay = c.onDisk == State::uploading || c.onDisk == State::transcribing || c.onDisk == State::cleaning;
        const bool named = underWay;
        if (named) {
            EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{folder});
            EXPECT_FALSE(store.retryUnreadableEntries()) << "its record still cannot be written";
            const auto runnable = store.runnableJobs(clock.now());
            ASSERT_EQ(runnable.size(), 1u) << "its job is taken by no pass";
            EXPECT_EQ(runnable[0].id, other.id);
        }
        EXPECT_EQ(store.loadJob(job.id).state, c.onDisk);

        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(store.retryUnreadableEntries(), named);
        EXPECT_TRUE(store.unreadableEntries().empty());
        const OutboxJob taken = store.loadJob(job.id);
        EXPECT_EQ(taken.state, c.recovered);
        EXPECT_EQ(taken.failureStage, c.stage);
        EXPECT_EQ(taken.retryCount, c.retryCount);
        if (c.backOff) {
            ASSERT_TRUE(taken.nextAttemptAt);
            EXPECT_EQ(*taken.nextAttemptAt - clock.now(), *c.backOff);
        }
        for (const OutboxJob& j : {other, job}) store.removeJobDirectory(j.id);
    }
}

// The person stops a job whose record cannot be written (its folder 0500): the stop is kept.
// The folder is named, saying what becomes of its job, and the job is listed as it will be:
// stopped, which no pass takes; a pass's write that happens to succeed
// meanwhile does not drop the stop, and once the pass lets the job go, or the folder is tried
// again, the job ends canceled. A job delivered before the stop could be written stays so.
TEST_F(OutboxStoreTest, AStopThatCannotBeWrittenIsKeptUntilItCanBe) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const auto refuse = [&](const OutboxJob& job) {
        fs::permissions(store.jobDirectory(job.id), fs::perms::owner_read | fs::perms::owner_exec);
    };
    const auto allow = [&](const OutboxJob& job) { fs::permissions(store.jobDirectory(job.id), fs::perms::owner_all); };

    // Tried again while nothing works on it.
    const OutboxJob tried = place(State::uploading);
    refuse(tried);
    EXPECT_THROW(store.cancel(tried.id), fs::filesystem_error);
    EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{store.jobDirectory(tried.id)});
    const std::vector<std::string> reasons = store.sharedUnreadableEntries()->obstacles;
    EXPECT_EQ(reasons, std::vector<std::string>{"its recording will be stopped once it can be written"});
    const std::vector<OutboxJob> listed = store.unfinishedJobs();
    EXPECT_EQ(listed.size(), 1u) << "left out of the listings";
    for (const OutboxJob& job : listed) EXPECT_EQ(job.state, State::canceled) << "listed as under way";
    EXPECT_TRUE(store.runnableJobs(clock.now()).empty());
    EXPECT_EQ(store.loadJob(tried.id).state, State::uploading) << "listed so, not written";
    allow(tried);
    EXPECT_TRUE(store.retryUnreadableEntries());
    EXPECT_EQ(store.loadJob(tried.id).state, State::canceled);
    EXPECT_TRUE(store.unreadableEntries().empty());

    // A pass writes once more before it meets the stop, then lets the job go.
    const OutboxJob passing = place(State::uploading);
    refuse(passing);
    EXPECT_THROW(store.cancel(passing.id), fs::filesystem_error);
    allow(passing);
    store.markTranscribing(passing.id);
    EXPECT_FALSE(store.unreadableEntries().empty()) << "the stop is still to be written";
    EXPECT_TRUE(store.takeUpInterrupted(passing.id, OutboxStore::Interruption::givenUp));
    EXPECT_EQ(store.loadJob(passing.id).state, State::canceled);
    EXPECT_TRUE(store.unreadableEntries().empty());

    // Delivered before the stop could be written.
    const OutboxJob delivered = place(State::cleaning);
    refuse(delivered);
    EXPECT_THROW(store.cancel(delivered.id), fs::filesystem_error);
    allow(delivered);
    store.markDelivered("Clean.", std::nullopt, std::nullopt, std::nullopt, OutboxTextVersion::SyncState::notApplicable,
                        std::nullopt, std::nullopt, delivered.id);
    EXPECT_TRUE(store.retryUnreadableEntries());
    EXPECT_EQ(store.loadJob(delivered.id).state, State::delivered);

    // Put back to waiting before the stop could be written: by the person (queued), whose later
    // choice stands, or by a pass that waits for the network, which does not drop the stop.
    const struct {
        OutboxJob::ProcessingReason reason;
        State ends;
    } waits[] = {{OutboxJob::ProcessingReason::queued, State::waitingForNetwork},
                 {OutboxJob::ProcessingReason::connection, State::canceled}};
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.reason.storedString());
        const OutboxJob waiting = place(State::uploading);
        refuse(waiting);
        EXPECT_THROW(store.cancel(waiting.id), fs::filesystem_error);
        allow(waiting);
        store.markWaitingForNetwork(waiting.id, std::nullopt, std::nullopt, wait.reason);
        store.retryUnreadableEntries();
        EXPECT_EQ(store.loadJob(waiting.id).state, wait.ends);
        EXPECT_TRUE(store.unreadableEntries().empty());
    }
}

// The store ends (the program quits) while it keeps stops: each whose record can be written by
// then is written, so the next launch does not send a recording the person stopped; one whose
// folder still refuses writes cannot be.
TEST_F(OutboxStoreTest, AStoreThatEndsWritesTheKeptStopsItCan) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob mended = place(State::uploading);
    const OutboxJob refusing = place(State::transcribing);
    {
        OutboxStore quitting(root, OutboxStore::defaultCapacityProvider, clock);
        for (const OutboxJob& job : {mended, refusing}) {
            fs::permissions(store.jobDirectory(job.id), fs::perms::owner_read | fs::perms::owner_exec);
            EXPECT_THROW(quitting.cancel(job.id), fs::filesystem_error);
        }
        fs::permissions(store.jobDirectory(mended.id), fs::perms::owner_all);
    }
    EXPECT_EQ(store.loadJob(mended.id).state, State::canceled);
    EXPECT_EQ(store.loadJob(refusing.id).state, State::transcribing);
    fs::permissions(store.jobDirectory(refusing.id), fs::perms::owner_all);
}

// A stop kept at the quit, its folder still refusing writes, holds through the launch whatever
// the folder's state then: the launch that makes the folder private again writes it instead of
// sending the recording; a folder of another user is named and its recording listed stopped until
// the person takes the folder back; a folder away is stopped once it is back. Once its record
// says canceled, the root keeps nothing of it.
TEST_F(OutboxStoreTest, AKeptStopHoldsThroughAQuitAndALaunchWhateverItsFoldersState) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    const fs::path away = temp / "away";
    enum class Launch { madePrivate, anotherUsers, away };
    const struct {
        const char* name;
        Launch launch;
    } cases[] = {
        {"0500 at the quit, made private by the launch", Launch::madePrivate},
        {"another user's at the quit and at the launch", Launch::anotherUsers},
        {"moved away at the stop, back after the launch", Launch::away},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutboxJob job = place(State::uploading);
        const fs::path folder = store.jobDirectory(job.id);
        // Where the root keeps the stop.
        const fs::path kept = root / (".kept-stop-" + job.id.upperString());
        {
            OutboxStore quitting(root, OutboxStore::defaultCapacityProvider, clock);
            quitting.allJobs();
            switch (c.launch) {
                case Launch::madePrivate: fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); break;
                case Launch::anotherUsers:
                    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
                    ASSERT_EQ(::chown(folder.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);
                    break;
                case Launch::away: fs::rename(folder, away); break;
            }
            EXPECT_THROW(quitting.cancel(job.id), fs::filesystem_error);
        }
        EXPECT_TRUE(fs::exists(kept)) << "the stop is kept nowhere";

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        launch.recoverInterruptedJobs();
        EXPECT_TRUE(launch.runnableJobs(clock.now()).empty());
        switch (c.launch) {
            case Launch::madePrivate: break;
            case Launch::anotherUsers: {
                EXPECT_EQ(launch.unreadableEntries(), std::vector<fs::path>{folder});
                const std::vector<OutboxJob> listed = launch.unfinishedJobs();
                ASSERT_EQ(listed.size(), 1u) << "left out of the listings";
                EXPECT_EQ(listed[0].state, State::canceled) << "not listed stopped";
                EXPECT_EQ(launch.loadJob(job.id).state, State::uploading);
                ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
                EXPECT_TRUE(launch.retryUnreadableEntries());
                break;
            }
            case Launch::away:
                EXPECT_EQ(launch.sharedUnreadableEntries()->awaited, std::vector<fs::path>{folder});
                fs::rename(away, folder);
                EXPECT_TRUE(launch.retryUnreadableEntries());
                break;
        }
        EXPECT_EQ(launch.loadJob(job.id).state, State::canceled) << kOutboxJobStateRawValues.raw(launch.loadJob(job.id).state);
        EXPECT_TRUE(launch.runnableJobs(clock.now()).empty());
        EXPECT_TRUE(launch.unreadableEntries().empty());
        EXPECT_FALSE(fs::exists(kept)) << "kept after its record says canceled";
        launch.removeJobDirectory(job.id);
    }
}

// What the program removes itself, a recording deleted or all data, is neither named nor
// awaited any more, nor is a stop kept for it; a later launch does not await it either.
TEST_F(OutboxStoreTest, WhatTheProgramRemovesIsNeitherNamedNorAwaited) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const fs::path away = temp / "away";
    for (const bool everything : {false, true}) {
        SCOPED_TRACE(everything ? "Delete all data" : "Delete recording");
        // A stop kept for a folder moved away, and a folder that cannot be read.
        const OutboxJob moved = place(State::uploading);
        const OutboxJob unreadable = place(State::waitingForNetwork);
        fs::rename(store.jobDirectory(moved.id), away);
        EXPECT_THROW(store.cancel(moved.id), fs::filesystem_error);
        fs::permissions(store.jobDirectory(unreadable.id), fs::perms::none);
        store.allJobs();
        ASSERT_EQ(store.sharedUnreadableEntries()->awaited, std::vector<fs::path>{store.jobDirectory(moved.id)});
        ASSERT_EQ(store.unreadableEntries(), std::vector<fs::path>{store.jobDirectory(unreadable.id)});

        if (everything) {
            fs::permissions(store.jobDirectory(unreadable.id), fs::perms::owner_all);
            store.removeAllData();
        } else {
            store.removeJobDirectory(moved.id);
        }
        EXPECT_TRUE(store.sharedUnreadableEntries()->awaited.empty()) << "a removed folder is awaited";
        EXPECT_EQ(store.unreadableEntries().size(), everything ? 0u : 1u);
        EXPECT_FALSE(store.retryUnreadableEntries());
        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        launch.recoverInterruptedJobs();
        EXPECT_TRUE(launch.sharedUnreadableEntries()->awaited.empty()) << "awaited by the next launch";

        fs::remove_all(away);
        if (!everything) {
            fs::permissions(store.jobDirectory(unreadable.id), fs::perms::owner_all);
            store.removeJobDirectory(unreadable.id);
        }
        EXPECT_TRUE(store.unreadableEntries().empty());
    }
}

// Thousands of folders that cannot be opened: each listing tries only a few of them again, in
// turn, while the program's own retry tries them all; one mended among them is found by
// either.
TEST_F(OutboxStoreTest, EachListingTriesAFewUnreadableFoldersInTurnAndTheRetryTriesThemAll) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    std::vector<OutboxJob> jobs;
    for (int i = 0; i < 40; ++i) jobs.push_back(place(State::waitingForNetwork));
    for (const OutboxJob& job : jobs) fs::permissions(store.jobDirectory(job.id), fs::perms::none);
    OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
    launch.recoverInterruptedJobs();
    ASSERT_EQ(launch.unreadableEntries().size(), 40u);

    // Every one mended: the listings bring them back a few at a time, never all at once.
    for (const OutboxJob& job : jobs) fs::permissions(store.jobDirectory(job.id), fs::perms::owner_all);
    size_t listed = 0;
    int listings = 0;
    while (listed < jobs.size()) {
        const size_t now = launch.unfinishedJobs().size();
        ++listings;
        ASSERT_GT(now, listed) << "each listing tries some";
        ASSERT_LT(now - listed, jobs.size()) << "no listing tries them all";
        listed = now;
    }
    EXPECT_GT(listings, 2);
    EXPECT_TRUE(launch.unreadableEntries().empty());

    // The retry tries them all at once.
    for (const OutboxJob& job : jobs) fs::permissions(store.jobDirectory(job.id), fs::perms::none);
    OutboxStore again(root, OutboxStore::defaultCapacityProvider, clock);
    again.recoverInterruptedJobs();
    for (const OutboxJob& job : jobs) fs::permissions(store.jobDirectory(job.id), fs::perms::owner_all);
    EXPECT_TRUE(again.retryUnreadableEntries());
    EXPECT_TRUE(again.unreadableEntries().empty());
    EXPECT_EQ(again.unfinishedJobs().size(), jobs.size());
}

// A job folder that reads and writes, but holds a file of another user that is not owner-only
// (audio put back from a backup with sudo cp): the launch cannot make it private, and no try
// can while the file is not the person's own. Its job needs no clean-up to be sent: it is
// listed and taken by a pass (an interrupted one recovered first), while the folder stays
// named until its owner takes the file back; then the clean-up finishes and the name goes.
TEST_F(OutboxStoreTest, AJobInAFolderWhoseCleanUpFailsIsListedAndTheCleanUpDoneOnceItCanBe) {
    const struct {
        State onDisk;
        State listed;
    } cases[] = {
        {State::waitingForNetwork, State::waitingForNetwork},
        {State::uploading, State::waitingForNetwork},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path())) << "a file of another user can be changed here: the test would prove nothing";
    for (const auto& c : cases) {
        SCOPED_TRACE(kOutboxJobStateRawValues.raw(c.onDisk));
        const OutboxJob job = place(c.onDisk);
        const fs::path folder = store.jobDirectory(job.id);
        writeIn(job, "audio.m4a", "recorded");
        const fs::path audio = folder / "audio.m4a";
        fs::permissions(audio, fs::perms(0644));
        ASSERT_EQ(::chown(audio.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        ASSERT_NO_THROW(launch.recoverInterruptedJobs());
        const std::vector<OutboxJob> runnable = launch.runnableJobs(clock.now());
        ASSERT_EQ(runnable.size(), 1u) << "listed and taken by a pass";
        EXPECT_EQ(runnable[0].id, job.id);
        EXPECT_EQ(runnable[0].state, c.listed);
        EXPECT_EQ(launch.loadJob(job.id).state, c.listed);
        EXPECT_EQ(launch.unreadableEntries(), std::vector<fs::path>{folder}) << "named while its clean-up cannot be done";
        EXPECT_EQ(launch.sharedUnreadableEntries()->obstacles,
                  std::vector<std::string>{"audio.m4a in it belongs to another user and cannot be made private"});
        EXPECT_FALSE(launch.retryUnreadableEntries());
        EXPECT_EQ(fs::status(audio).permissions(), fs::perms(0644));

        // The person takes the file back.
        ASSERT_EQ(::chown(audio.c_str(), ::geteuid(), ::getegid()), 0);
        EXPECT_TRUE(launch.retryUnreadableEntries());
        EXPECT_TRUE(launch.unreadableEntries().empty());
        EXPECT_EQ(fs::status(audio).permissions(), fs::perms(0600));
        EXPECT_EQ(launch.runnableJobs(clock.now()).size(), 1u);
        store.removeJobDirectory(job.id);
    }
}

// What stands in the way of a clean-up is said as briefly as the card's other sentences,
// wherever in the folder the file of another user lies: deep in nested folders, or under a
// long name, it is named by its own name, shortened.
TEST_F(OutboxStoreTest, WhatStandsInTheWayOfACleanUpIsSaidBriefly) {
    const std::string longName(120, 'n');
    const std::string accented = std::string(39, 'a') + "\u00e9\u00e9\u00e9.m4a";
    const struct {
        fs::path below;
        std::string said;
    } cases[] = {
        {"audio.m4a", "audio.m4a in it belongs to another user and cannot be made private"},
        {fs::path("chunks") / "a" / "b" / "c", "chunks/a/b/c in it belongs to another user and cannot be made private"},
        {fs::path(std::string(60, 'x')) / std::string(60, 'y') / std::string(60, 'z') / "notes.txt",
         "\u2026/notes.txt in it belongs to another user and cannot be made private"},
        {fs::path("deep") / longName, "\u2026/" + std::string(40, 'n') + "\u2026 in it belongs to another user and cannot be made private"},
        // Cut between characters, never inside one.
        {fs::path(std::string(30, 'd')) / accented,
         "\u2026/" + std::string(39, 'a') + "\u2026 in it belongs to another user and cannot be made private"},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path())) << "a file of another user can be changed here: the test would prove nothing";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below.string());
        const OutboxJob job = place(State::waitingForNetwork);
        const fs::path file = store.jobDirectory(job.id) / c.below;
        fs::create_directories(file.parent_path());
        writeFileAtomically(file, "x");
        fs::permissions(file, fs::perms(0644));
        ASSERT_EQ(::chown(file.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        ASSERT_NO_THROW(launch.recoverInterruptedJobs());
        launch.unfinishedJobs();
        EXPECT_EQ(launch.sharedUnreadableEntries()->obstacles, std::vector<std::string>{c.said});
        ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
        store.removeJobDirectory(job.id);
    }
}

// A waiting job whose folder reads but cannot be written (another user's, 0755): it is listed
// and a pass takes it, but no try can write that it began. Each such try is a failed try all
// the same: the job is held back for the back-off of retries, counted as its record would
// count it, and taken again only when that has passed, until a record of it can be written.
TEST_F(OutboxStoreTest, ATryThatCouldNotBeWrittenHoldsItsJobBackForTheBackOffOfRetries) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path())) << "a file of another user can be changed here: the test would prove nothing";
    const OutboxJob job = place(State::waitingForNetwork);
    const fs::path folder = store.jobDirectory(job.id);
    fs::permissions(folder, fs::perms(0755));
    ASSERT_EQ(::chown(folder.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);

    OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
    ASSERT_NO_THROW(launch.recoverInterruptedJobs());
    for (int64_t tries = 1; tries <= 3; ++tries) {
        SCOPED_TRACE(tries);
        const std::vector<OutboxJob> runnable = launch.runnableJobs(clock.now());
        ASSERT_EQ(runnable.size(), 1u) << "taken by a pass";
        EXPECT_ANY_THROW(launch.markUploading(job.id));
        EXPECT_ANY_THROW(launch.scheduleRetry(job.id, std::nullopt, clock.now()));
        launch.takeUpInterrupted(job.id, OutboxStore::Interruption::failedTry);
        // Still listed, and named for its clean-up only: the card says the same between tries.
        EXPECT_EQ(launch.sharedUnreadableEntries()->obstacles,
                  std::vector<std::string>{"it belongs to another user and cannot be made private"});

        const auto backOff = std::chrono::duration_cast<std::chrono::seconds>(OutboxStore::retryDelay(tries - 1));
        const std::vector<OutboxJob> unfinished = launch.unfinishedJobs();
        ASSERT_EQ(unfinished.size(), 1u);
        EXPECT_EQ(unfinished[0].state, State::retryScheduled);
        EXPECT_EQ(unfinished[0].retryCount, tries);
        EXPECT_EQ(unfinished[0].nextAttemptAt, clock.now() + backOff);
        EXPECT_EQ(launch.earliestNextAttempt(), clock.now() + backOff);
        EXPECT_TRUE(launch.runnableJobs(clock.now() + backOff - 1s).empty()) << "taken again before its back-off";
        clock.advance(backOff);
    }
    EXPECT_EQ(launch.loadJob(job.id).state, State::waitingForNetwork) << "nothing could be written";

    // The folder is the person's again: a record of it is written, and that is what counts.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(launch.runnableJobs(clock.now()).size(), 1u);
    launch.markUploading(job.id);
    launch.scheduleRetry(job.id, std::nullopt, clock.now());
    const std::vector<OutboxJob> unfinished = launch.unfinishedJobs();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].retryCount, 1);
    EXPECT_EQ(unfinished[0].nextAttemptAt, clock.now() + 5s);
}

// A store whose tries meet another process of the same user: just as a try has opened a
// folder left out of the listings, a link to an outside copy of the folder is put in its
// place, the folder itself moved aside.
class StoreMeetingASwap : public OutboxStore {
public:
    using OutboxStore::OutboxStore;
    std::function<void(const std::string&)> swap;

protected:
    void openedForTry(const std::string& name) override {
        if (swap) std::exchange(swap, {})(name);
    }
};

// A folder left out at launch (its record half-written then) is mended by its owner; the try
// that finds it usable again meets the swap. It reads and writes only the folder it opened:
// the outside copy is left exactly as it was, and nothing is listed through the link.
TEST_F(OutboxStoreTest, ATryReadsAndWritesOnlyTheFolderItOpenedNotALinkSwappedInForIt) {
    const OutboxJob job = place(State::uploading);
    const fs::path folder = store.jobDirectory(job.id);
    const std::string record = readFile(folder / "job.json");
    writeFileAtomically(folder / "job.json", record.substr(0, record.size() / 2));
    StoreMeetingASwap launch(root, OutboxStore::defaultCapacityProvider, clock);
    launch.recoverInterruptedJobs();
    ASSERT_EQ(launch.unreadableEntries(), std::vector<fs::path>{folder});

    writeFileAtomically(folder / "job.json", record);
    const fs::path outside = temp / "outside-copy";
    fs::copy(folder, outside, fs::copy_options::recursive);
    const auto before = contentsBelow(outside);
    const fs::path aside = temp / "moved-aside";
    launch.swap = [&](const std::string& name) {
        ASSERT_EQ(name, job.id.upperString());
        fs::rename(folder, aside);
        fs::create_directory_symlink(outside, folder);
    };
    launch.retryUnreadableEntries();
    EXPECT_FALSE(launch.swap) << "the swap came";

    EXPECT_EQ(contentsBelow(outside), before) << "nothing written through the link";
    EXPECT_EQ(OutboxJob::decodeJson(readFile(aside / "job.json")).state, State::waitingForNetwork)
        << "the folder it opened is the one recovered";
    EXPECT_TRUE(launch.unfinishedJobs().empty()) << "nothing is listed through the link";
    EXPECT_EQ(contentsBelow(outside), before);
}

// A store whose removal of a folder set aside goes through its entries in the order given, as
// the file system's order would come, and stops at the first that cannot go.
class StoreRemovingInOrder : public OutboxStore {
public:
    using OutboxStore::OutboxStore;
    std::vector<std::string> order;

protected:
    void removeHiddenDirectory(const fs::path& hidden) override {
        for (const std::string& name : order) fs::remove_all(hidden / name);
        fs::remove(hidden);
    }
};

// Every folder below `folder` the person's own again and writable, so a test can clear it.
void mendFoldersBelow(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory() || entry.is_symlink()) continue;
        ASSERT_EQ(::chown(entry.path().c_str(), ::geteuid(), ::getegid()), 0);
        fs::permissions(entry.path(), fs::perms::owner_all);
    }
}

// "Delete recording" on a waiting recording whose folder holds a folder with a file the person
// cannot remove: another user's folder (copied in with sudo), or their own made read-only.
// Wherever it comes in the folder's order, its record, audio and transcript go and the job is
// gone; what is left is named with what stands in the way, and goes at the first try after it
// is mended. A recording whose own folder is read-only stays whole and listed.
TEST_F(OutboxStoreTest, WhatIsLeftOfADeletedRecordingIsNamedAndRemovedOnceItCanBe) {
    const struct {
        const char* name;
        std::vector<std::string> order;
    } orders[] = {
        {"in the folder's order first", {"extra", "job.json", "raw.txt", "audio.m4a"}},
        {"in the middle", {"job.json", "raw.txt", "extra", "audio.m4a"}},
        {"last", {"job.json", "raw.txt", "audio.m4a", "extra"}},
    };
    const struct {
        const char* name;
        fs::path blocked;  // below the job's folder
        std::function<void(const fs::path&)> block;
        std::string said;  // empty: the recording cannot go at all
    } obstacles[] = {
        {"another user's folder", "extra",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms(0755));
             for (const fs::path& path : {folder / "file", folder})
                 ASSERT_EQ(::chown(path.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);
         },
         "left of a deleted recording; extra in it belongs to another user and cannot be removed"},
        {"the person's own folder made read-only", "extra",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms(0500)); },
         "left of a deleted recording; extra/file in it cannot be removed: Permission denied"},
        {"the recording's folder made read-only", ".", [](const fs::path& folder) { fs::permissions(folder, fs::perms(0500)); },
         ""},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path())) << "a file of another user can be changed here: the test would prove nothing";
    for (const auto& obstacle : obstacles) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(obstacle.name) + ", " + order.name);
            const OutboxJob job = place(State::retryScheduled, [&](OutboxJob& record) {
                record.retryCount = 1;
                record.nextAttemptAt = clock.now() + 5s;
            });
            writeIn(job, "audio.m4a", "recorded");
            writeIn(job, "raw.txt", "the transcript");
            const fs::path folder = store.jobDirectory(job.id);
            createPrivateDirectories(folder / "extra");
            writeFileAtomically(folder / "extra" / "file", "not the person's to remove");
            obstacle.block((folder / obstacle.blocked).lexically_normal());

            StoreRemovingInOrder running(root, OutboxStore::defaultCapacityProvider, clock);
            running.order = order.order;
            ASSERT_EQ(running.unfinishedJobs().size(), 1u);
            if (obstacle.said.empty()) {
                EXPECT_ANY_THROW(running.removeJobDirectory(job.id));
                EXPECT_EQ(running.unfinishedJobs().size(), 1u) << "still listed";
                EXPECT_EQ(fileIn(job, "raw.txt"), "the transcript");
                EXPECT_TRUE(running.unreadableEntries().empty());
            } else {
                EXPECT_NO_THROW(running.removeJobDirectory(job.id));
                EXPECT_TRUE(running.unfinishedJobs().empty());
                for (const auto& entry : fs::recursive_directory_iterator(root))
                    for (const char* own : {"job.json", "raw.txt", "audio.m4a"})
                        EXPECT_NE(entry.path().filename(), own) << "left behind: " << entry.path();
                const OutboxStore::EntryList named = running.sharedUnreadableEntries();
                ASSERT_EQ(named->paths.size(), 1u) << "what is left is named";
                EXPECT_EQ(named->paths[0].parent_path(), root);
                EXPECT_TRUE(fs::exists(named->paths[0] / "extra" / "file"));
                EXPECT_EQ(named->obstacles, std::vector<std::string>{obstacle.said});
                EXPECT_FALSE(running.retryUnreadableEntries()) << "nothing changed yet";

                mendFoldersBelow(named->paths[0]);
                EXPECT_TRUE(running.retryUnreadableEntries());
                EXPECT_TRUE(running.unreadableEntries().empty());
                EXPECT_TRUE(fs::is_empty(root)) << "removed while the program runs";
            }
            mendFoldersBelow(root);
            for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        }
    }
}

TEST_F(OutboxStoreTest, LaunchRecoveryMakesWhatAnOlderRunLeftReadableToOthersPrivateWithoutFollowingLinks) {
    const OutboxJob job = place(State::waitingForNetwork);
    const fs::path folder = store.jobDirectory(job.id);
    writeIn(job, "audio.m4a", "recorded");
    createPrivateDirectories(folder / "upload-chunks");
    writeFileAtomically(folder / "upload-chunks" / "chunk-0.m4a", "chunk");
    const fs::path outside = temp / "outside.txt";
    writeFileAtomically(outside, "not ours");
    fs::create_symlink(outside, folder / "link");
    for (const fs::path& p : {root, folder, folder / "upload-chunks"}) fs::permissions(p, fs::perms(0755));
    for (const fs::path& p : {folder / "job.json", folder / "audio.m4a", folder / "upload-chunks" / "chunk-0.m4a", outside})
        fs::permissions(p, fs::perms(0644));

    store.recoverInterruptedJobs();

    for (const fs::path& p : {root, folder, folder / "upload-chunks"})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms(0700)) << p;
    for (const fs::path& p : {folder / "job.json", folder / "audio.m4a", folder / "upload-chunks" / "chunk-0.m4a"})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600)) << p;
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644)) << "a link is not followed";
}

// Every folder below the root is reached, however deep and whether or not a listing reads it,
// and nothing a link in it points at; a root reached through a link is made private itself.
TEST_F(OutboxStoreTest, LaunchRecoveryMakesEveryFolderBelowTheRootPrivateButNothingALinkPointsAt) {
    const fs::path folder = store.jobDirectory(place(State::delivered).id);
    const fs::path outside = temp / "outside";
    const fs::path linkedRoot = temp / "linked-outbox";
    enum class Kind { folder, file };
    const struct {
        fs::path path;
        Kind kind;
        unsigned before, after;
    } entries[] = {
        {root / "stray-file", Kind::file, 0644, 0600},
        {root / ".deletions", Kind::folder, 0755, 0700},
        {root / ".deletions" / "x.json", Kind::file, 0640, 0600},
        {root / ".hidden", Kind::folder, 02700, 0700},  // only a special bit to drop
        {root / ".hidden" / "kept.txt", Kind::file, 0666, 0600},
        {folder / "a", Kind::folder, 0711, 0700},
        {folder / "a" / "b", Kind::folder, 0750, 0700},
        {folder / "a" / "b" / "deep.txt", Kind::file, 0604, 0600},
        {outside, Kind::folder, 0755, 0755},
        {outside / "theirs.txt", Kind::file, 0644, 0644},
        {linkedRoot / "target", Kind::folder, 0755, 0700},
        {linkedRoot / "target" / "job", Kind::folder, 0755, 0700},
        {linkedRoot / "target" / "job" / "job.json", Kind::file, 0644, 0600},
    };
    for (const auto& entry : entries) {
        if (entry.kind == Kind::folder)
            createPrivateDirectories(entry.path);
        else
            writeFileAtomically(entry.path, "x");
    }
    for (const auto& entry : entries) fs::permissions(entry.path, fs::perms(entry.before));
    fs::create_directory_symlink(outside, folder / "link-to-a-folder");
    fs::create_symlink(outside / "theirs.txt", root / ".deletions" / "link-to-a-file");
    fs::create_directory_symlink(linkedRoot / "target", linkedRoot / "outbox");
    OutboxStore throughLink(linkedRoot / "outbox", [](const fs::path&) { return int64_t{1} << 40; }, clock);

    store.recoverInterruptedJobs();
    throughLink.recoverInterruptedJobs();

    for (const auto& entry : entries)
        EXPECT_EQ(fs::symlink_status(entry.path).permissions(), fs::perms(entry.after)) << entry.path;
    EXPECT_TRUE(fs::is_symlink(folder / "link-to-a-folder"));
    EXPECT_TRUE(fs::is_symlink(linkedRoot / "outbox"));
}

}  // namespace
}  // namespace orvane::testing
