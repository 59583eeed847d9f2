// One orvane per user: the launch arguments, the channel a later launch hands its command over,
// the private folder it insists on and a socket left behind by a crashed instance.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/InstanceChannel.h"
#include "app/InstanceCommand.h"
#include "support/async/QtMainThread.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane::app {
namespace {

using testing::QtMainThread;
using testing::TemporaryDirectory;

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
    EXPECT_EQ(launchUsage().rfind("usage: orvane", 0), 0u);
}

TEST(LaunchArguments, HelpNamesEveryArgumentAndTheWaylandShortcutsAndStartsNothing) {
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
            EXPECT_NE(help.find("  " + std::string(name.argument) + " "), std::string::npos);
        }
    }
    EXPECT_NE(help.find("  --help "), std::string::npos);
    EXPECT_NE(help.find("Wayland"), std::string::npos);
    EXPECT_NE(help.find("custom shortcuts"), std::string::npos);
}

TEST(LaunchArguments, EveryCommandRoundTripsThroughItsWireWordAndNothingElseParses) {
    for (const auto& name : instanceCommandNames()) {
        EXPECT_EQ(parseWireName(wireName(name.command)), name.command);
        if (!name.argument.empty()) {
            const auto request = parseLaunchArguments({std::string(name.argument)});
            ASSERT_TRUE(request);
            EXPECT_EQ(request->command, name.command);
            EXPECT_FALSE(parseLaunchArguments({std::string(name.argument), std::string(name.argument)}));
        }
    }
    for (const char* line : {"", "OPEN-PANEL", "open-panel ", "open-panel\n", "quit"})
        EXPECT_FALSE(parseWireName(line)) << line;
}

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }

    // A later launch on its own thread (the running one answers on the main thread's loop).
    std::future<InstanceChannel::Outcome> launchLater(InstanceCommand command) {
        return std::async(std::launch::async, [this, command] {
            InstanceChannel later(folder / "orvane");
            return later.claimOrHandOver(command, [](InstanceCommand) { return true; });
        });
    }

    InstanceChannel::Outcome await(std::future<InstanceChannel::Outcome>& future) {
        EXPECT_TRUE(QtMainThread::runUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    TemporaryDirectory folder;
};

TEST_F(InstanceChannelTest, ASecondLaunchHandsItsCommandToTheFirstInAPrivateFolder) {
    InstanceChannel first(folder / "orvane");
    std::vector<InstanceCommand> received;
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel,
                                    [&](InstanceCommand c) {
                                        received.push_back(c);
                                        return true;
                                    }),
              InstanceChannel::Outcome::primary);

    struct stat info {};
    ASSERT_EQ(::stat((folder / "orvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);
    EXPECT_EQ(received, std::vector<InstanceCommand>{InstanceCommand::openPanel});
}

TEST_F(InstanceChannelTest, ARunningInstanceThatCannotCarryTheCommandOutIsReportedNotIgnored) {
    InstanceChannel first(folder / "orvane");
    ASSERT_EQ(first.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return false; }),
              InstanceChannel::Outcome::primary);
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_TRUE(QtMainThread::runUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_THROW(second.get(), InstanceChannelError);
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashedInstanceIsReplaced) {
    std::filesystem::create_directory(folder / "orvane");
    std::filesystem::permissions(folder / "orvane", std::filesystem::perms::owner_all);
    // A bound socket nobody listens on, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "orvane" / "instance").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    InstanceChannel channel(folder / "orvane");
    EXPECT_EQ(channel.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
              InstanceChannel::Outcome::primary);
    auto second = launchLater(InstanceCommand::openPanel);
    EXPECT_EQ(await(second), InstanceChannel::Outcome::handedOver);
}

TEST_F(InstanceChannelTest, AFolderOthersCanEnterOrALinkInItsPlaceIsRefused) {
    std::filesystem::create_directory(folder / "open");
    std::filesystem::permissions(folder / "open", std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
    std::filesystem::create_directory(folder / "target");
    std::filesystem::permissions(folder / "target", std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(folder / "target", folder / "link");
    for (const char* name : {"open", "link"}) {
        InstanceChannel channel(folder / name);
        EXPECT_THROW(channel.claimOrHandOver(InstanceCommand::openPanel, [](InstanceCommand) { return true; }),
                     InstanceChannelError)
            << name;
        EXPECT_FALSE(std::filesystem::exists(folder / name / "instance")) << name;
    }
}

TEST_F(InstanceChannelTest, ThePeerOfAConnectionIsKnownByItsUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(peerUserId(pair[0]), long(::geteuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(peerUserId(-1), -1);
}

}  // namespace
}  // namespace orvane::app
