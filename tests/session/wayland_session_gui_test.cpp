// The program started in a Wayland session (weston's headless backend, Qt on Wayland, no X
// server): it comes up, says which shortcut state the session allows, and ends cleanly.

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/e2e/ChildProcess.h"
#include "support/portal/StandInPortal.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Static locals because QCoreApplication keeps references to argc and argv, which have to stay
// valid as long as it lives. A process may hold just one instance, so later calls return the
// first.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "wayland-session-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class WaylandSession : public ::testing::Test {
protected:
    // Brings up the surroundings the program needs, in order: runtime directory, private bus,
    // compositor. It returns once the compositor's socket exists, so a test can call
    // startProgram() at once.
    WaylandSession() {
        application();
        runtime_ = folder_.path() / "run";
        // The directory's mode here depends on the umask; XDG_RUNTIME_DIR has to be accessible to
        // its owner alone, hence the chmod to 0700.
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        bus_ = std::make_unique<PrivateSessionBus>(folder_.path());
        compositor_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=wayland-orvane",
                                     "--idle-time=0"},
            ChildProcess::Options{.environment = {"XDG_RUNTIME_DIR=" + runtime_.string()},
                                  .log = folder_.path() / "weston.log",
                                  .readLines = false});
        // Weston creates its socket in XDG_RUNTIME_DIR under the name given with --socket. It
        // starts in parallel with this process, so the file is polled for every 50 ms.
        const auto socket = runtime_ / "wayland-orvane";
        const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
        while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        // Looks at the file again, not the clock, so a socket that appears just at the deadline
        // still counts. Throwing here skips ~WaylandSession, leaving cleanup to the members' own
        // destructors.
        if (!std::filesystem::exists(socket)) throw std::runtime_error("weston's socket never appeared");
    }
    ~WaylandSession() override {
        // The program goes first, while its display still exists. The pointer is null when a test
        // ended before startProgram().
        if (program_) program_->stop();
        compositor_->stop();
    }

    void startProgram() {
        const auto home = folder_.path() / "home";
        std::filesystem::create_directories(home);
        // WAYLAND_DISPLAY is a bare name that clients resolve against XDG_RUNTIME_DIR, so both
        // must match the compositor's. The empty DISPLAY rules out an X server, and the HOME and
        // XDG paths keep settings and data inside the test's folder.
        program_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{ORVANE_PROGRAM},
            ChildProcess::Options{.environment = {"XDG_RUNTIME_DIR=" + runtime_.string(),
                                                  "WAYLAND_DISPLAY=wayland-orvane", "XDG_SESSION_TYPE=wayland",
                                                  "QT_QPA_PLATFORM=wayland", "DISPLAY=",
                                                  // Work still pending at the end is left to the
                                                  // process's end, as in every end-to-end run.
                                                  "ASAN_OPTIONS=detect_leaks=0",
                                                  "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                                  "HOME=" + home.string(),
                                                  "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                  "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                                  "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                                  "XDG_STATE_HOME=" + (home / ".local/state").string()},
                                  .log = folder_.path() / "orvane.log",
                                  .readLines = false});
    }

    // Reads the whole file afresh on each call; a file that doesn't exist yet gives an empty
    // string.
    std::string log() const {
        std::ifstream in(folder_.path() / "orvane.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The program's first line (standard output or error) that holds `part`.
    std::optional<std::string> waitForLine(const std::string& part) {
        // Counts only the sleeps, up to 600 of 100 ms, so the time spent reading comes on top of
        // the 60 s.
        for (auto waited = 0ms; waited < 60s; waited += 100ms) {
            std::istringstream lines(log());
            for (std::string line; std::getline(lines, line);)
                if (line.find(part) != std::string::npos) return line;
            // A program that has ended will write nothing more, so the test fails now instead of
            // after the full wait.
            if (!program_->running()) return std::nullopt;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the folder outlives the processes that log into
    // it and the bus outlives its clients.
    TemporaryDirectory folder_;
    std::filesystem::path runtime_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<ChildProcess> compositor_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(WaylandSession, WithoutAShortcutPortalTheProgramSaysHowToBindItsCommandsAndRunsOn) {
    startProgram();
    const auto line = waitForLine("offers no global shortcut");
    ASSERT_TRUE(line) << log();
    EXPECT_NE(line->find("orvane --toggle"), std::string::npos);
    EXPECT_TRUE(program_->running()) << log();
    program_->signal(SIGTERM);
    const auto status = program_->waitForExit(30s);
    ASSERT_TRUE(status) << log();
    // A process killed by an unhandled SIGTERM fails WIFEXITED; passing takes a normal exit with
    // code 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
}

TEST_F(WaylandSession, WithTheShortcutPortalTheDesktopBindsTheKeys) {
    // Has to be on the bus before the program starts, so that the program finds it there.
    StandInPortal portal(bus_->address(), {});
    startProgram();
    ASSERT_TRUE(waitForLine("the desktop bound the global shortcuts")) << log();
    // value(0) gives an empty string when nothing was requested, so the comparison fails instead
    // of reading out of range.
    EXPECT_EQ(portal.requestedTriggers().value(0), QStringLiteral("toggle=ALT+space"));
    EXPECT_TRUE(program_->running()) << log();
}

}  // namespace
}  // namespace orvane::testing
