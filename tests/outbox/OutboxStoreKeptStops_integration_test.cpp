// A stop the person pressed whose record could not be written is kept in the outbox's root, so
// that a quit and a launch do not send the recording: whatever stands at the kept stops' names,
// and on a disk filled to the last byte. Where nothing can be written at all (a read-only disk),
// the store says that a quit loses the stop, and what the next launch then does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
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
