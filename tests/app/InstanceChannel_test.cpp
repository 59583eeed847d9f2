// One orvane per user: the launch arguments, the channel a later launch hands its command over,
// the private folder it insists on, a socket left behind by a crashed instance, and connections
// that would hold the running instance's descriptors.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/InstanceChannel.h"
#include "app/InstanceCommand.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane::app {
namespace {

using testing::FakeClock;
using testing::ManualScheduler;
using testing::QtMainThread;
using testing::TemporaryDirectory;

// A launch without arguments is accepted with no command set, yet handover() still yields
// openPanel, so a second plain launch always has something to send. An empty string counts as a
// given argument and is refused, unlike an empty list.
TEST(LaunchArguments, PlainLaunchAsksARunningInstanceToOpenItsPanelAndStrangersAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {{}, true},
             {{"--unknown"}, false},
             {{"open-panel"}, false},  // the wire word is not an argument
             {{""}, false},
         }) {
        const auto request = parseLaunchArguments(c.arguments);
        EXPECT_EQ(request.has_value(), c.accepted) << ::testing::PrintToString(c.arguments);
        if (request) {
            EXPECT_FALSE(request->command);
            EXPECT_EQ(request->handover(), InstanceCommand::openPanel);
        }
    }
    // With start position 0, rfind can only match at the very beginning, so this is a prefix test:
    // 0 on a match, npos otherwise.
    EXPECT_EQ(launchUsage().rfind("usage: orvane", 0), 0u);
}

// A refused launch says which argument was wrong; the usage after it names every argument.
TEST(LaunchArguments, ARefusalNamesTheArgumentAndTheUsageListsHelp) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    // The expected problem text doubles as the verdict: an empty one means the arguments must also
    // parse. Thus "--toggle --help" passes both checks, while two commands together fail with a
    // message naming the second of them.
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{"--toggle", "--help"}, ""},
             {{"--bogus"}, "orvane: unknown option '--bogus'"},
             {{"--toggle", "-h"}, "orvane: unknown option '-h'"},
             {{""}, "orvane: unknown option ''"},
             {{"--toggle", "--toggle-reduce"},
              "orvane: '--toggle-reduce' cannot be given with another command: give one at a time"},
         }) {
        EXPECT_EQ(launchArgumentsProblem(c.arguments), c.problem) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parseLaunchArguments(c.arguments).has_value(), c.problem.empty());
    }
    // Compared in full, so a new argument or a changed order has to be carried over here as well.
    EXPECT_EQ(launchUsage(), "usage: orvane [--toggle] [--toggle-reduce] [--toggle-incognito] [--help]");
}

TEST(LaunchArguments, HelpNamesEveryArgumentAndTheWaylandShortcutsAndStartsNothing) {
    // Help is honoured both alone and after a command; the pair is not treated as two competing
    // commands.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"--toggle", "--help"}}) {
        const auto request = parseLaunchArguments(arguments);
        ASSERT_TRUE(request) << ::testing::PrintToString(arguments);
        EXPECT_TRUE(request->help);
    }
    EXPECT_FALSE(parseLaunchArguments({})->help);
    EXPECT_FALSE(parseLaunchArguments({"-h"}));  // still a stranger
    const std::string help = launchHelp();
    EXPECT_EQ(help.rfind(launchUsage(), 0), 0u);
    for (const auto& name : instanceCommandNames()) {
        if (!name.argument.empty()) {
            // The two spaces before and the one after pin down a whole entry. Without the trailing
            // space, "--toggle" would also be found inside the "--toggle-reduce" line, and a
            // missing entry would go unnoticed.
            EXPECT_NE(help.find("  " + std::string(name.argument) + " "), std::string::npos);
        }
    }
    EXPECT_NE(help.find("  --help "), std::string::npos);
    EXPECT_NE(help.find("Wayland"), std::string::npos);
    EXPECT_NE(help.find("custom shortcuts"), std::string::npos);
}

TEST(LaunchArguments, EveryCommandRoundTripsThroughItsWireWordAndNothingElseParses) {
    // Walking the name table brings new commands under this test by themselves. Entries with an
    // empty argument can be sent over the channel but not typed, so for them only the wire word is
    // checked.
    for (const auto& name : instanceCommandNames()) {
        EXPECT_EQ(parseWireName(wireName(name.command)), name.command);
        if (!name.argument.empty()) {
            const auto request = parseLaunchArguments({std::string(name.argument)});
            ASSERT_TRUE(request);
            EXPECT_EQ(request->command, name.command);
            // Giving the same command twice is refused just like two different ones; duplicates
            // are not merged.
            EXPECT_FALSE(parseLaunchArguments({std::string(name.argument), std::string(name.argument)}));
        }
    }
    // Near misses show that the match is exact: case, a trailing space and a trailing newline all
    // count, so a line ending must be gone before the word reaches parseWireName.
    for (const char* line : {"", "OPEN-PANEL", "open-panel ", "open-panel\n", "quit"})
        EXPECT_FALSE(parseWireName(line)) << line;
}

// Plays two launches inside one process: the test body owns the first channel, and launchLater
// opens another on the same folder. The main thread has to keep its event loop turning while the
// later launch waits for its answer, otherwise neither side gets on.
class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }

    // A later launch on its own thread (the running one answers on the main thread's loop).
    std::future<InstanceChannel::Outcome> launchLater(InstanceCommand command) {
        // The async policy is essential: a deferred task would never become ready when polled and
        // would finally run on the main thread, which has to answer it. The task uses the
        // fixture's folder, which outlives it because the future's destructor waits for the
        // thread.
        return std::async(std::launch::async, [this, command] {
            // The later launch gets its own clock and scheduler, so advancing the fixture's time
            // never reaches into the other thread. The channel is declared last and therefore
            // destroyed before the scheduler it refers to.
            FakeClock laterClock;
            ManualScheduler laterScheduler(laterClock);
            InstanceChannel later(laterScheduler, folder / "orvane");
            return later.claimOrHandOver(command, [](InstanceCommand) { return true; });
        });
    }

    InstanceChannel::Outcome await(std::future<InstanceChannel::Outcome>& future) {
        // A zero wait only polls, leaving the main thread free to run its loop between checks.
        EXPECT_TRUE(QtMainThread::runUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        // Also rethrows whatever claimOrHandOver threw on the other thread, so a refused launch
        // surfaces here as an exception.
        return future.get();
    }

    // Declared before the scheduler, which is built on it; members are initialised in this order.
    FakeClock clock;
    ManualScheduler scheduler{clock};
    TemporaryDirectory folder;
};

TEST_F(InstanceChannelTest, ASecondLaunchHandsItsCommandToTheFirstInAPrivateFolder) {
    InstanceChannel first(scheduler, folder / "orvane");
    std::vector<InstanceCommand> received;
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel,
                                    [&](InstanceCommand c) {
                                        received.push_back(c);
                                        return true;
                                    }),
              InstanceChannel::Outcome::primary);

    struct stat info {};
    ASSERT_EQ(::stat((folder / "orvane").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions: the
    // owner alone may enter the folder, and below, the owner alone may read or write the socket.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);
    // Exactly one entry: the first launch's own openPanel is not passed to its handler, only the
    // command handed over by the second.
    EXPECT_EQ(received, std::vector<InstanceCommand>{InstanceCommand::openPanel});
}

TEST_F(InstanceChannelTest, ARunningInstanceThatCannotCarryTheCommandOutIsReportedNotIgnored) {
    InstanceChannel first(scheduler, folder / "orvane");
    // The handler's false travels back over the channel, and the later launch throws instead of
    // reporting handedOver.
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return false; }),
              InstanceChannel::Outcome::primary);
    auto second = launchLater(InstanceCommand::openPanel);
    // Waiting is kept apart from get(), so that EXPECT_THROW covers only the call that rethrows
    // the other thread's exception.
    EXPECT_TRUE(QtMainThread::runUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_THROW(second.get(), InstanceChannelError);
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashedInstanceIsReplaced) {
    std::filesystem::create_directory(folder / "orvane");
    // create_directory leaves the mode to the umask, which commonly gives 0755; without this the
    // channel would refuse the folder before looking at the socket.
    std::filesystem::permissions(folder / "orvane", std::filesystem::perms::owner_all);
    // A bound socket nobody listens on, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "orvane" / "instance").string();
    // Copying at most one byte less than the array holds keeps the final zero from the
    // initialisation as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. As listen
    // was never called, a connection attempt finds the file but nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    InstanceChannel channel(scheduler, folder / "orvane");
    EXPECT_EQ(channel.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
              InstanceChannel::Outcome::primary);
    // Becoming primary is not enough proof; a handover shows that the replaced socket really
    // accepts connections.
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);
}

TEST_F(InstanceChannelTest, AWrongFolderOrSomethingInTheSocketsPlaceIsRefusedNamingThePathAndWhatToDo) {
    namespace fs = std::filesystem;
    fs::create_directory(folder / "open");
    // Set explicitly so that the umask has no say: others may read and enter this folder, which is
    // what the first case needs.
    fs::permissions(folder / "open", fs::perms(0755));
    fs::create_directory(folder / "target");
    // The link's target has correct permissions itself, so only the link can be the reason for the
    // refusal.
    fs::permissions(folder / "target", fs::perms::owner_all);
    fs::create_directory_symlink(folder / "target", folder / "link");
    fs::create_directory(folder / "blocked");
    fs::permissions(folder / "blocked", fs::perms::owner_all);
    // A directory sits where the socket belongs, inside a folder that is otherwise in order. It
    // must be reported, not cleared away like a leftover socket.
    fs::create_directory(folder / "blocked" / "instance");
    const struct {
        const char* name;
        // The path the message must name. In the "blocked" case that is the entry inside the
        // folder, not the folder itself.
        fs::path wrong;
        const char* says;
    } cases[] = {
        {"open", folder / "open", "chmod 700 "},
        {"link", folder / "link", "is a link"},
        {"blocked", folder / "blocked" / "instance", "remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceChannel channel(scheduler, folder / c.name);
        try {
            channel.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; });
            ADD_FAILURE() << "accepted";
        } catch (const InstanceChannelError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.wrong.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            // The C library uses this wording for an error number it has no text for; finding it
            // would mean the message was built from a meaningless errno.
            EXPECT_EQ(message.find("Unknown error"), std::string::npos) << message;
        }
        // Refusal must leave no socket behind. is_socket follows links, so for "link" this looks
        // into the target folder too.
        EXPECT_FALSE(fs::is_socket(folder / c.name / "instance"));
    }
}

// A client of the instance socket that connects and then says nothing.
class SilentClient {
public:
    explicit SilentClient(const std::filesystem::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        // A Unix stream connect succeeds as soon as the connection is queued at the listener.
        // connected() therefore does not tell whether the instance has accepted it yet.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentClient() { ::close(fd_); }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;

    bool connected() const { return connected_; }
    bool closedByTheInstance() const {
        char byte;
        // Never blocks: 0 means the other side closed, while an open but quiet connection gives -1
        // with EAGAIN and counts as not closed. ECONNRESET is a close as well.
        const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(InstanceChannelTest, AConnectionThatSendsNothingIsClosedAtItsDeadline) {
    InstanceChannel first(scheduler, folder / "orvane");
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
              InstanceChannel::Outcome::primary);
    SilentClient silent(first.socketPath());
    ASSERT_TRUE(silent.connected());
    // Connections are taken in order: once the later launch got through, the silent one is held.
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);

    // Stops one millisecond short of the deadline. Fake time has stood still since the connection
    // was made, so the whole span is still ahead; draining the loop gives a premature close the
    // chance to show before the check.
    scheduler.advance(InstanceChannel::kCommandDeadline - std::chrono::milliseconds(1));
    QtMainThread::drain();
    EXPECT_FALSE(silent.closedByTheInstance());
    scheduler.advance(std::chrono::milliseconds(1));
    // The limit here is real time, for the close to pass through the event loop; the deadline
    // itself has already been reached on the fake clock.
    EXPECT_TRUE(QtMainThread::runUntil([&] { return silent.closedByTheInstance(); }, std::chrono::seconds(5)));
}

TEST_F(InstanceChannelTest, OnlyAFewConnectionsAreHeldAtOnceTheNewestAndALaterLaunchStillGetsThrough) {
    InstanceChannel first(scheduler, folder / "orvane");
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
              InstanceChannel::Outcome::primary);
    std::vector<std::unique_ptr<SilentClient>> silent;
    // Three times the limit guarantees that connections must be given up. With a limit of 4, for
    // instance, 12 silent clients connect before the later launch arrives as the thirteenth.
    for (int i = 0; i < 3 * InstanceChannel::kMaximumConnections; ++i) {
        silent.push_back(std::make_unique<SilentClient>(first.socketPath()));
        ASSERT_TRUE(silent.back()->connected());
    }
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);

    const auto open = std::count_if(silent.begin(), silent.end(), [](const auto& c) { return !c->closedByTheInstance(); });
    EXPECT_LT(open, InstanceChannel::kMaximumConnections);  // the later launch took a place too
    // Together with the next check this fixes who gives way: the oldest connection is dropped, the
    // newest silent one stays.
    EXPECT_FALSE(silent.back()->closedByTheInstance());
    EXPECT_TRUE(silent.front()->closedByTheInstance());
}

// Uses up every descriptor the process may open, for as long as it lives.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        // The highest descriptor in use decides the new limit. The iterator's own descriptor is
        // listed too; it is closed after the loop and leaves a gap to be filled.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        // The limit is one above the highest permitted number: with 41 as the highest in use it
        // becomes 42, and only gaps below that remain to fill. Just the soft limit is lowered, so
        // it can be raised again without privileges.
        lowered.rlim_cur = rlim_t(highest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Opens until the first failure, by which time the gaps are taken and any further
        // descriptor, including one from accept, is denied.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    }
    ~DescriptorsUsedUp() {
        for (const int fd : fillers_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

TEST_F(InstanceChannelTest, AServerThatStoppedForWantOfDescriptorsListensAgain) {
    InstanceChannel first(scheduler, folder / "orvane");
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
              InstanceChannel::Outcome::primary);
    // Connected before the descriptors run out, since the client needs one itself. The main loop
    // has not run since, so accepting it falls into the block below.
    SilentClient waiting(first.socketPath());
    ASSERT_TRUE(waiting.connected());
    {
        // Its accept fails: the local server closes and takes its socket file along.
        DescriptorsUsedUp exhausted;
        ASSERT_TRUE(QtMainThread::runUntil([&] { return !std::filesystem::exists(first.socketPath()); }));
    }

    // Descriptors are available again once the block has ended, so the periodic check can succeed.
    // The socket file is back right after advancing, without a turn of the event loop.
    scheduler.advance(InstanceChannel::kListenCheckInterval);
    EXPECT_TRUE(std::filesystem::is_socket(first.socketPath()));
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);
}

TEST_F(InstanceChannelTest, ThePeerOfAConnectionIsKnownByItsUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends of a socketpair belong to this process, so the peer's user is our own effective
    // one.
    EXPECT_EQ(peerUserId(pair[0]), long(::geteuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    // A failed lookup gives -1 rather than a user id, so callers must not treat the result as an
    // id unchecked.
    EXPECT_EQ(peerUserId(-1), -1);
}

}  // namespace
}  // namespace orvane::app
