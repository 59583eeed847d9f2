// A stop the person pressed whose record could not be written is kept in the outbox's root, so
// that a quit and a launch do not send the recording: whatever stands at the kept stops' names,
// and on a disk filled to the last byte. Where nothing can be written at all (a read-only disk),
// the store says that a quit loses the stop, and what the next launch then does. An older run's
// file of thousands of stops is taken over without holding up a recording, and a launch cut off
// meanwhile keeps what it did.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <vector>

#include "outbox/OutboxStoreTestSupport.h"
#include "support/common/FileModesHold.h"
#include "support/common/OddEntries.h"
#include "support/common/SmallDisk.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using State = OutboxJob::State;

constexpr const char* kStopKept = "its recording will be stopped once it can be written";

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The root's hidden entries (the program's own), by name.
std::vector<std::string> hiddenEntries(const fs::path& root) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
    return names;
}

// Whatever stands at the kept stops' names, put there by an older run or by another hand before
// the person stops a recording whose folder refuses writes (0500) and quits: the launch that makes
// the folder private again writes the stop, and the recording is not sent. Whatever stands at the
// stop's own name keeps it as its entry would. What stands there is met as the outbox's other odd
// entries are: read only when it is a file of the outbox's own, never through a link; removed as
// itself (a link never followed, what it points at left as it is); named, saying why, while it
// cannot be removed. An older run's stops read from it are kept.
TEST_F(OutboxStoreTest, AKeptStopHoldsThroughAQuitAndALaunchWhateverStandsAtTheKeptStopsNames) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path()))
        << "a file of mode 0000 is readable here: the test would prove nothing";
    ASSERT_TRUE(FileModesHold::checkOwners(temp.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    const fs::path outside = temp / "outside";
    const fs::path file = root / ".kept-stops.json";
    const auto stopsOf = [](const OutboxJob& job) { return R"({"jobs": [")" + job.id.upperString() + "\"]}\n"; };
    // Where the entry stands: the file of an older run's stops, or the stopped job's own name.
    enum class Where { olderFile, ownName };
    struct Made {
        fs::path outside;            // what a link points at, left as it is
        bool olderStopRead = false;  // the older run's stop of `earlier` is read and kept
        bool removable = true;
    };
    using Make = std::function<Made(const fs::path& at, const OutboxJob& earlier)>;
    struct Case {
        std::string name;
        Where where;
        Make make;
    };
    std::vector<Case> cases;
    for (const OddEntry odd : kOddEntries) {
        for (const Where where : {Where::olderFile, Where::ownName}) {
            const fs::path own = outside / std::to_string(cases.size());
            // A second name of a file is a file of the outbox's own: the older file is read. A
            // stop's own name is never read.
            const bool read = odd == OddEntry::hardLink && where == Where::olderFile;
            Make make = [=](const fs::path& at, const OutboxJob& earlier) {
                return Made{putOddEntry(odd, at, own, stopsOf(earlier)), read};
            };
            const char* place = where == Where::olderFile ? " at the older file" : " at the stop's own name";
            cases.push_back({describe(odd) + place, where, std::move(make)});
        }
    }
    const auto olderFile = [&](std::string name, Make make) {
        cases.push_back({std::move(name), Where::olderFile, std::move(make)});
    };
    olderFile("the older run's own file", [&](const fs::path& at, const OutboxJob& earlier) {
        writeFileAtomically(at, stopsOf(earlier));
        return Made{{}, true};
    });
    olderFile("the person's own file made 0000", [&](const fs::path& at, const OutboxJob& earlier) {
        writeFileAtomically(at, stopsOf(earlier));
        fs::permissions(at, fs::perms::none);
        return Made{{}, true};
    });
    olderFile("a file over 256 MiB", [](const fs::path& at, const OutboxJob&) {
        writeFileAtomically(at, "{}");
        fs::resize_file(at, kMaximumStoredFileBytes + 1);
        return Made{};
    });
    olderFile("broken JSON", [](const fs::path& at, const OutboxJob&) {
        writeFileAtomically(at, R"({"jobs": [)");
        return Made{};
    });
    olderFile("a folder of another user, holding a file", [](const fs::path& at, const OutboxJob&) {
        createPrivateDirectories(at);
        writeFileAtomically(at / "notes.txt", "kept by hand\n");
        fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        if (::chown(at.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser) != 0)
            throw std::system_error(errno, std::generic_category(), "chown");
        return Made{{}, false, false};
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recording an older run stopped, and the one the person stops now.
        const OutboxJob earlier = place(State::uploading);
        const OutboxJob job = place(State::uploading);
        const fs::path folder = store.jobDirectory(job.id);
        const fs::path at = c.where == Where::olderFile ? file : root / (".kept-stop-" + job.id.upperString());
        // The older file is there when the run begins; an entry at the stop's own name is put
        // there while the run goes on (one there at its start is taken for a stop).
        Made made;
        std::string pointedAt;
        const auto make = [&] {
            made = c.make(at, earlier);
            if (!made.outside.empty() && fs::is_regular_file(made.outside)) pointedAt = readFile(made.outside);
        };
        if (c.where == Where::olderFile) make();
        {
            OutboxStore quitting(root, OutboxStore::defaultCapacityProvider, clock);
            quitting.allJobs();
            if (c.where == Where::ownName) make();
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            EXPECT_THROW(quitting.cancel(job.id), fs::filesystem_error);
            EXPECT_TRUE(quitting.sharedUnreadableEntries()->stopsLostByAQuit.empty()) << "the stop is kept nowhere";
        }

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        launch.readRecordsAhead();
        launch.recoverInterruptedJobs();
        const std::vector<OutboxJob> runnable = launch.runnableJobs(clock.now());
        EXPECT_EQ(runnable.size(), made.olderStopRead ? 0u : 1u) << "a stopped recording would be sent";
        EXPECT_EQ(launch.loadJob(job.id).state, State::canceled)
            << kOutboxJobStateRawValues.raw(launch.loadJob(job.id).state);
        EXPECT_EQ(launch.loadJob(earlier.id).state, made.olderStopRead ? State::canceled : State::waitingForNetwork)
            << kOutboxJobStateRawValues.raw(launch.loadJob(earlier.id).state);
        if (!made.outside.empty()) {
            EXPECT_TRUE(entryExists(made.outside)) << "what a link points at was removed";
            if (!pointedAt.empty()) {
                EXPECT_EQ(readFile(made.outside), pointedAt) << "what a link points at was changed";
            }
        }
        if (made.removable) {
            EXPECT_FALSE(entryExists(at)) << "left where the stops are kept";
            EXPECT_TRUE(launch.unreadableEntries().empty());
        } else {
            EXPECT_EQ(launch.unreadableEntries(), std::vector<fs::path>{at});
            const std::vector<std::string> obstacles = launch.sharedUnreadableEntries()->obstacles;
            ASSERT_EQ(obstacles.size(), 1u);
            EXPECT_NE(obstacles[0].find("cannot be removed"), std::string::npos) << obstacles[0];
            ASSERT_EQ(::chown(at.c_str(), ::geteuid(), ::getegid()), 0);
            EXPECT_TRUE(launch.retryUnreadableEntries());
            EXPECT_FALSE(entryExists(at));
            EXPECT_TRUE(launch.unreadableEntries().empty());
        }
        EXPECT_TRUE(hiddenEntries(root).empty()) << ::testing::PrintToString(hiddenEntries(root));

        // Keeping goes on: the next stop that cannot be written is kept too.
        const OutboxJob next = place(State::uploading);
        fs::permissions(store.jobDirectory(next.id), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(launch.cancel(next.id), fs::filesystem_error);
        EXPECT_TRUE(launch.sharedUnreadableEntries()->stopsLostByAQuit.empty());
        fs::permissions(store.jobDirectory(next.id), fs::perms::owner_all);
        EXPECT_TRUE(launch.retryUnreadableEntries());
        EXPECT_EQ(launch.loadJob(next.id).state, State::canceled);
        for (const OutboxJob& j : {earlier, job, next}) launch.removeJobDirectory(j.id);
        EXPECT_TRUE(hiddenEntries(root).empty()) << ::testing::PrintToString(hiddenEntries(root));
        // Whatever a failure left is cleared, so the next case starts from an empty root.
        for (const std::string& name : hiddenEntries(root)) {
            std::error_code ignored;
            [[maybe_unused]] const int taken = ::chown((root / name).c_str(), ::geteuid(), ::getegid());
            fs::remove_all(root / name, ignored);
        }
    }
}

// An older run's file of thousands of stops, a few hundred of them for recordings still in the
// outbox waiting to be sent (the rest for folders long gone), beside recordings nobody stopped.
struct OlderStops {
    std::vector<OutboxJob> stopped;
    std::vector<OutboxJob> others;
};

std::set<std::string> idsOf(const std::vector<OutboxJob>& jobs) {
    std::set<std::string> ids;
    for (const OutboxJob& job : jobs) ids.insert(job.id.upperString());
    return ids;
}

// The folders whose stops are kept in entries of their own.
std::set<std::string> keptEntries(const fs::path& root) {
    std::set<std::string> names;
    for (const std::string& name : hiddenEntries(root))
        if (name.starts_with(".kept-stop-")) names.insert(name.substr(std::string(".kept-stop-").size()));
    return names;
}

class OlderKeptStopsTest : public OutboxStoreTest {
protected:
    // The older file of `all` stops, `withFolders` of them for recordings in the outbox whose
    // folders still refuse writes (0500), as when the stops were kept. The records are written
    // without syncs: the test needs them read, not kept through a power cut.
    OlderStops writeOlderStops(size_t withFolders, size_t all) {
        OlderStops made;
        const auto write = [&](const OutboxJob& job) {
            createPrivateDirectories(store.jobDirectory(job.id));
            std::ofstream(store.jobDirectory(job.id) / "job.json") << job.encodeJson();
        };
        std::string names;
        for (size_t i = 0; i < all; ++i) {
            Uuid id = Uuid::random();
            if (i < withFolders) {
                made.stopped.push_back(makeJob(State::waitingForNetwork));
                write(made.stopped.back());
                id = made.stopped.back().id;
                fs::permissions(store.jobDirectory(id), fs::perms::owner_read | fs::perms::owner_exec);
            }
            names += (i == 0 ? "\"" : ", \"") + id.upperString() + "\"";
        }
        for (int i = 0; i < 3; ++i) {
            made.others.push_back(makeJob(State::waitingForNetwork));
            write(made.others.back());
        }
        writeFileAtomically(file, "{\"jobs\": [" + names + "]}\n");
        return made;
    }

    const fs::path file = root / ".kept-stops.json";
};

// A launch's store that runs `during` each time its takeover of the older file has made a share
// of the entries and waits for the rest.
class TakingOver : public OutboxStore {
public:
    TakingOver(const fs::path& root, const Clock& clock, std::function<void(size_t)> during)
        : OutboxStore(root, OutboxStore::defaultCapacityProvider, clock), during_(std::move(during)) {}

protected:
    void tookOverKeptStops(size_t made) override { during_(made); }

private:
    std::function<void(size_t)> during_;
};

// An older run's file of 20,000 stops, taken over at launch: while it is, a recording starts and
// the listings go on, and no recording it stopped is among the jobs a pass may send. Once it is
// taken over, each stop of a recording in the outbox is an entry of its own and the file is gone;
// a stop of a folder gone leaves nothing behind. The next launch keeps the stops by the entries.
TEST_F(OlderKeptStopsTest, AnOlderFileOfThousandsOfStopsHoldsUpNoRecordingAndSendsNoneOfItsRecordings) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here";
    const OlderStops older = writeOlderStops(600, 20000);
    const std::set<std::string> others = idsOf(older.others);
    std::optional<PreparedRecording> started;
    {
        TakingOver launch(root, clock, [&](size_t) {
            SCOPED_TRACE("while the older file is taken over");
            EXPECT_TRUE(entryExists(file));
            EXPECT_EQ(idsOf(launch.runnableJobs(clock.now())), others) << "a stopped recording would be sent";
            if (started) return;
            EXPECT_LT(keptEntries(root).size(), older.stopped.size());
            started = launch.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                              ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        });
        launch.readRecordsAhead();
        EXPECT_TRUE(started) << "no recording began while the older file was taken over";
        EXPECT_FALSE(entryExists(file)) << "the older file stays";
        EXPECT_EQ(keptEntries(root), idsOf(older.stopped));
        EXPECT_EQ(idsOf(launch.runnableJobs(clock.now())), others) << "a stopped recording would be sent";
    }

    // Kept by their entries alone now.
    OutboxStore next(root, OutboxStore::defaultCapacityProvider, clock);
    next.readRecordsAhead();
    EXPECT_EQ(idsOf(next.runnableJobs(clock.now())), others) << "a stopped recording would be sent";
    EXPECT_EQ(next.sharedUnreadableEntries()->paths.size(), older.stopped.size());
}

// A launch killed while it takes the older file over: the entries it made stay, the file stays,
// and the next launch makes only the rest before the file goes. No recording the file stopped is
// runnable at any point.
TEST_F(OlderKeptStopsTest, ATakeOverCutOffKeepsWhatItMadeAndTheNextLaunchMakesTheRest) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(temp.path())) << "a file of mode 0000 is readable here";
    const OlderStops older = writeOlderStops(600, 4000);
    const std::set<std::string> others = idsOf(older.others);
    int madeOne[2];
    ASSERT_EQ(::pipe2(madeOne, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(madeOne[0]);
        TakingOver cutOff(root, clock, [&](size_t) {
            const char byte = 1;
            if (::write(madeOne[1], &byte, 1) != 1) std::_Exit(2);
            for (;;) ::pause();  // killed here
        });
        cutOff.readRecordsAhead();
        std::_Exit(3);  // taken over in one go
    }
    ::close(madeOne[1]);
    char byte = 0;
    const bool madeAShare = ::read(madeOne[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(madeOne[0]);
    ASSERT_TRUE(madeAShare) << "the launch ended before its takeover made a share, status " << status;

    ASSERT_TRUE(entryExists(file)) << "the older file went before every stop was kept";
    const std::set<std::string> made = keptEntries(root);
    ASSERT_FALSE(made.empty());
    ASSERT_LT(made.size(), older.stopped.size());
    size_t madeNext = 0;
    std::set<std::string> notStopped;
    TakingOver next(root, clock, [&](size_t count) {
        madeNext += count;
        const std::set<std::string> runnable = idsOf(next.runnableJobs(clock.now()));
        notStopped.insert(runnable.begin(), runnable.end());
    });
    EXPECT_EQ(idsOf(next.runnableJobs(clock.now())), others) << "a stopped recording would be sent";
    next.readRecordsAhead();
    EXPECT_EQ(notStopped, others) << "a stopped recording would be sent";
    EXPECT_EQ(madeNext, older.stopped.size() - made.size()) << "the entries made before were made again";
    EXPECT_FALSE(entryExists(file)) << "the older file stays";
    EXPECT_EQ(keptEntries(root), idsOf(older.stopped));
    EXPECT_EQ(idsOf(next.runnableJobs(clock.now())), others) << "a stopped recording would be sent";
}

// The whole data folder on a small disk, filled to the last byte while a recording is being sent;
// the person stops it, and quits. Nothing can be written that takes room, yet the stop is kept:
// the launch, whether the disk was freed before it or only after, writes it instead of sending
// the recording.
TEST_F(OutboxStoreTest, AStopOnAFullDiskHoldsThroughAQuitAndALaunch) {
    for (const bool freedBeforeTheLaunch : {true, false}) {
        SCOPED_TRACE(freedBeforeTheLaunch ? "freed before the launch" : "freed after the launch");
        SmallDisk disk(temp / "data", 1 << 20);
        if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
        const OutboxJob other = place(State::waitingForNetwork);
        const OutboxJob job = place(State::uploading);
        {
            OutboxStore quitting(root, OutboxStore::defaultCapacityProvider, clock);
            quitting.allJobs();
            ASSERT_EQ(disk.fill(), 0);
            EXPECT_THROW(quitting.cancel(job.id), fs::filesystem_error);
            EXPECT_EQ(quitting.sharedUnreadableEntries()->obstacles, std::vector<std::string>{kStopKept});
            EXPECT_TRUE(quitting.sharedUnreadableEntries()->stopsLostByAQuit.empty()) << "told that a quit loses it";
        }
        if (freedBeforeTheLaunch) disk.freeSpace();

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        launch.recoverInterruptedJobs();
        std::vector<std::string> runnable;
        for (const OutboxJob& j : launch.runnableJobs(clock.now())) runnable.push_back(j.id.upperString());
        EXPECT_EQ(runnable, std::vector<std::string>{other.id.upperString()}) << "the stopped recording would be sent";
        if (!freedBeforeTheLaunch) {
            EXPECT_EQ(launch.unreadableEntries(), std::vector<fs::path>{store.jobDirectory(job.id)});
            const std::vector<OutboxJob> listed = launch.unfinishedJobs();
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const OutboxJob& j) {
                return j.id == job.id && j.state == State::canceled;
            })) << "not listed stopped";
            disk.freeSpace();
            EXPECT_TRUE(launch.retryUnreadableEntries());
        }
        EXPECT_EQ(launch.loadJob(job.id).state, State::canceled)
            << kOutboxJobStateRawValues.raw(launch.loadJob(job.id).state);
        EXPECT_TRUE(launch.unreadableEntries().empty());
        EXPECT_TRUE(hiddenEntries(root).empty()) << ::testing::PrintToString(hiddenEntries(root));
    }
}

// The whole data folder on a disk made read-only while a recording is being sent: nothing can keep
// the person's stop past this run. The store says so beside the folder and among the stops a quit
// would lose, and the next launch does what it said: the recording is sent. A disk writable again
// before the quit has the stop written.
TEST_F(OutboxStoreTest, AStopOnAReadOnlyDiskIsToldToBeLostByAQuitUnlessTheDiskComesBackFirst) {
    for (const bool writableBeforeTheQuit : {false, true}) {
        SCOPED_TRACE(writableBeforeTheQuit ? "writable again before the quit" : "read-only through the quit");
        SmallDisk disk(temp / "data", 1 << 20);
        if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
        const OutboxJob job = place(State::uploading);
        const fs::path folder = store.jobDirectory(job.id);
        {
            OutboxStore quitting(root, OutboxStore::defaultCapacityProvider, clock);
            quitting.allJobs();
            disk.makeReadOnly();
            EXPECT_THROW(quitting.cancel(job.id), fs::filesystem_error);
            const OutboxStore::EntryList named = quitting.sharedUnreadableEntries();
            EXPECT_EQ(named->paths, std::vector<fs::path>{folder});
            ASSERT_EQ(named->obstacles.size(), 1u);
            EXPECT_THAT(named->obstacles[0],
                        ::testing::HasSubstr("the stop could not be saved, so if orvane quits first, the recording "
                                             "will be processed after it opens again"));
            EXPECT_EQ(named->stopsLostByAQuit, std::vector<fs::path>{folder});
            EXPECT_TRUE(quitting.runnableJobs(clock.now()).empty());
            if (writableBeforeTheQuit) {
                disk.makeWritable();
                EXPECT_TRUE(quitting.retryUnreadableEntries());
                EXPECT_TRUE(quitting.sharedUnreadableEntries()->stopsLostByAQuit.empty());
            }
        }
        if (!writableBeforeTheQuit) disk.makeWritable();

        OutboxStore launch(root, OutboxStore::defaultCapacityProvider, clock);
        launch.recoverInterruptedJobs();
        EXPECT_EQ(launch.loadJob(job.id).state, writableBeforeTheQuit ? State::canceled : State::waitingForNetwork)
            << kOutboxJobStateRawValues.raw(launch.loadJob(job.id).state);
        EXPECT_EQ(launch.runnableJobs(clock.now()).size(), writableBeforeTheQuit ? 0u : 1u);
        EXPECT_TRUE(launch.unreadableEntries().empty());
        EXPECT_TRUE(hiddenEntries(root).empty()) << ::testing::PrintToString(hiddenEntries(root));
    }
}

}  // namespace
}  // namespace orvane::testing
