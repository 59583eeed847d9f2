// The end-to-end test bed without the program: the guardian kills what a test leaves behind,
// the relay takes the service off the network and back with its state kept, and keys typed on
// the private desktop reach the focused text window of another process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/http/CurlHttpSession.h"
#include "support/common/ReservedPort.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/e2e/LoopbackRelay.h"
#include "support/service/TestService.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool processExists(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;  // a zombie has ended
    return false;
}

TEST(E2eTestBed, GuardianKillsWhatIsLeftInItsFoldersAndNamesIt) {
    std::string pattern = "/tmp/orvane-guarded-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path folder = pattern;
    ProcessGuardian guardian;
    guardian.protect(folder);

    // One program names the folder in its environment, another on its command line; a
    // third names nothing of it and is spared.
    ChildProcess byEnvironment({"sleep", "600"}, {{"HOME=" + folder.string()}, {}, false});
    ChildProcess byArguments({"sh", "-c", "sleep 600", (folder / "x").string()}, {{}, {}, false});
    ChildProcess unrelated({"sleep", "600"}, {{}, {}, false});

    // Each line names a killed process: "<pid> <name>". The shell may also have forked the child
    // that runs sleep and, on a loaded machine, not yet started it: that one names the folder too.
    const auto killed = guardian.finish();
    const auto wasKilled = [&](const ChildProcess& process) {
        const std::string pid = std::to_string(process.pid()) + " ";
        return std::any_of(killed.begin(), killed.end(), [&](const std::string& line) { return line.starts_with(pid); });
    };
    EXPECT_TRUE(wasKilled(byEnvironment)) << ::testing::PrintToString(killed);
    EXPECT_TRUE(wasKilled(byArguments)) << ::testing::PrintToString(killed);
    EXPECT_FALSE(wasKilled(unrelated)) << ::testing::PrintToString(killed);
    EXPECT_FALSE(byEnvironment.running());
    EXPECT_FALSE(byArguments.running());
    EXPECT_TRUE(unrelated.running());
    EXPECT_FALSE(fs::exists(folder));
}

TEST(E2eTestBed, GuardianCleansUpAfterATestThatDied) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test that starts a daemon in its folder and dies without any teardown.
        close(report[0]);
        std::string pattern = "/tmp/orvane-guarded-XXXXXX";
        if (!mkdtemp(pattern.data())) _exit(2);
        auto* guardian = new ProcessGuardian;
        guardian->protect(pattern);
        auto* daemon = new ChildProcess({"sleep", "600"}, {{"HOME=" + pattern}, {}, false});
        const pid_t pid = daemon->pid();
        [[maybe_unused]] auto written = write(report[1], &pid, sizeof pid);
        raise(SIGKILL);
    }
    close(report[1]);
    pid_t daemon = -1;
    ASSERT_EQ(read(report[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
    close(report[0]);
    int status = 0;
    waitpid(test, &status, 0);
    // The guardian runs on after the test; give it time to sweep.
    for (int i = 0; i < 500 && processExists(daemon); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(processExists(daemon));
}

TEST(E2eTestBed, RelayTakesTheServiceOffTheNetworkAndBackWithItsStateKept) {
    TestService service;
    int hits = 0;
    service.route("GET", "/ping", [&](const ServiceRequest&) {
        ++hits;
        return ServiceResponse::json({{"hits", hits}});
    }, {false, std::nullopt});
    LoopbackRelay relay(service.port());
    auto session = std::make_shared<CurlHttpSession>(CurlHttpSessionOptions{service.authorityCertificateFile(), false});
    HttpRequest request;
    request.method = "GET";
    request.url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/ping";
    request.timeout = 10s;

    EXPECT_EQ(session->send(request).statusCode, 200);
    relay.goDown();
    try {
        session->send(request);
        ADD_FAILURE() << "a request reached the service while it was off the network";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::refused) << error.what();
    }
    // Tests running beside this one are not given the port meanwhile.
    EXPECT_FALSE(loopbackPortFree(relay.port())) << "the relay let go of its port while down";
    relay.comeUp();
    const auto answer = session->send(request);
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_NE(answer.body.find("\"hits\":2"), std::string::npos) << answer.body;
    service.stop();
}

TEST(E2eTestBed, KeysTypedOnThePrivateDesktopReachTheFocusedWindowOfAnotherProcess) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    ApplicationTestBed bed(options);
    EXPECT_FALSE(bed.keysGrabbed("space", 1u << 3)) << "nobody holds Alt+Space before the program starts";

    auto& window = bed.openTextWindow();
    window.focus();
    bed.pressKeys("h");
    bed.pressKeys("i");
    EXPECT_TRUE(window.waitForText("hi", 10s)) << window.text();

    bed.setClipboard("copied before");
    EXPECT_EQ(bed.clipboardText(), "copied before");
    EXPECT_TRUE(fs::exists(bed.screenshot("test-bed")));
}

}  // namespace
}  // namespace orvane::testing
