// The orvane program itself on a private display with a tray host: its tray icon, a second
// launch that opens the panel of the first and exits, the end on SIGTERM, and the refusal to
// start without a display. Each program runs with HOME and every XDG folder of its own.

#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/common/TemporaryDirectory.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/portal/StandInNotifications.h"

namespace orvane::app {
namespace {

using orvane::testing::privateDisplay;
using orvane::testing::runTool;
using orvane::testing::TemporaryDirectory;
using orvane::testing::waitUntil;

// A whole program starting or ending under the sanitizers takes longer than a window.
constexpr auto kProgramWait = 2 * orvane::testing::kWaitBudget;

// The result of one run of the program. An exit code of -1 means that it did not start or did not
// end normally, so it cannot be mistaken for a status the program returned.
struct Launch {
    int exitCode = -1;
    QString standardError;
};

// A user's session folders inside a temporary folder.
class UserSession {
public:
    UserSession() {
        for (const char* sub : {"home", "run", "config", "data", "cache"}) std::filesystem::create_directory(folder / sub);
        // Owner-only, as the XDG base directory rules ask of a runtime folder. The tests of a
        // wrong folder can then blame what they put inside it.
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    }

    // Starts from the environment of the test run, which carries the private display and its bus,
    // and replaces what would lead the program to the real user's files, sound server or screen.
    QProcessEnvironment environment(bool withDisplay) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto path = [this](const char* sub) { return QString::fromStdString((folder / sub).string()); };
        env.insert("HOME", path("home"));
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("QT_QUICK_BACKEND", "software");
        // Nothing creates a socket at this path, so a PulseAudio client finds no server there and
        // the tests do not touch the sound of the machine they run on.
        env.insert("PULSE_SERVER", "unix:" + path("run") + "/no-sound-server");
        // Whole stacks, so the suppression can name the library function.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
        // Replaces a value set outside, unlike the line before it, which appends to the options
        // already there.
        env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=" ORVANE_LSAN_SUPPRESSIONS));
        // Removed in both cases. Left in, a Wayland session of the person running the tests could
        // give the program a screen even when `withDisplay` is false.
        env.remove("WAYLAND_DISPLAY");
        if (!withDisplay) env.remove("DISPLAY");
        return env;
    }

    // Runs orvane to its end.
    Launch run(bool withDisplay, const QStringList& arguments = {}) const {
        QProcess process;
        process.setProcessEnvironment(environment(withDisplay));
        // With the null device as input the program reads end of file at once and cannot wait for
        // something typed.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(ORVANE_EXECUTABLE), arguments);
        Launch launch;
        if (!process.waitForStarted()) return launch;
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, "orvane to end", kProgramWait));
        // After a crash QProcess has no meaningful exit code, so a crash is reported as -1 and
        // fails any comparison with an expected status.
        launch.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        launch.standardError = QString::fromUtf8(process.readAllStandardError());
        return launch;
    }

    // Where the first instance listens, below XDG_RUNTIME_DIR. Sessions have folders of their own,
    // so two tests do not meet on one socket.
    std::filesystem::path socket() const { return folder / "run" / "orvane" / "instance"; }

    TemporaryDirectory folder;
};

// The visible windows of class "orvane" and their sizes.
std::vector<QSize> visibleOrvaneWindows() {
    // Asks xdotool in two steps, first for the window ids, one per line, then for the geometry of
    // each.
    std::vector<QSize> sizes;
    const auto found = runTool("xdotool", {"search", "--onlyvisible", "--classname", "orvane"});
    for (const QString& id : found.standardOutput.split('\n', Qt::SkipEmptyParts)) {
        const auto geometry = runTool("xdotool", {"getwindowgeometry", id});
        const auto at = geometry.standardOutput.indexOf("Geometry: ");
        // A window can close between the search and this question. It then has no geometry and is
        // left out.
        if (at < 0) continue;
        // "Geometry: " is 10 characters long, so for "Geometry: 540x430" the rest of that line is
        // "540x430", which splits into 540 and 430. section() drops the lines that follow.
        const QStringList wh = geometry.standardOutput.mid(at + 10).section('\n', 0, 0).trimmed().split('x');
        if (wh.size() == 2) sizes.emplace_back(wh[0].toInt(), wh[1].toInt());
    }
    return sizes;
}

// Takes a fresh list on each call, so it can serve as the condition of a wait.
bool hasWindow(const std::function<bool(QSize)>& match) {
    for (QSize size : visibleOrvaneWindows())
        if (match(size)) return true;
    return false;
}

// Windows are told apart by size, as they share one class name. At most 64 pixels each way is a
// tray icon and exactly 540 wide is the panel, so no window counts as both.
bool isTrayIcon(QSize size) { return size.width() <= 64 && size.height() <= 64; }
bool isPanel(QSize size) { return size.width() == 540; }

TEST(OrvaneProgram, WithoutADisplayItSaysSoExitsWithStatusOneAndWritesNothing) {
    UserSession session;
    const Launch launch = session.run(false);
    EXPECT_EQ(launch.exitCode, 1);
    EXPECT_TRUE(launch.standardError.contains("no display")) << launch.standardError.toStdString();
    // Folders may have been made, files may not: the first regular file, socket or link found is
    // reported with its path.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session.folder.path()))
        EXPECT_TRUE(entry.is_directory()) << "written: " << entry.path();
    // Stricter than the loop above: the runtime folder may not even hold an empty folder.
    EXPECT_TRUE(std::filesystem::is_empty(session.folder / "run"));
}

TEST(OrvaneProgram, AnUnknownOptionIsNamedWithTheUsageAndStartsNothing) {
    UserSession session;
    // The valid option comes first on purpose. Arguments have to be read to the end before any of
    // them acts, or --toggle would already have started something.
    const Launch launch = session.run(true, {"--toggle", "--bogus"});
    // Status 2 marks a wrong command line, apart from status 1 for a program that could not start.
    EXPECT_EQ(launch.exitCode, 2);
    EXPECT_EQ(launch.standardError.toStdString(),
              "orvane: unknown option '--bogus'\n"
              "usage: orvane [--toggle] [--toggle-reduce] [--toggle-incognito] [--help]\n");
    EXPECT_TRUE(std::filesystem::is_empty(session.folder / "run"));
}

TEST(OrvaneProgram, AWrongRuntimeFolderStopsItWithStatusOneSayingWhichPathAndWhatToDo) {
    namespace fs = std::filesystem;
    // Each `make` gets the path run/orvane, which does not exist yet, and builds one fault there.
    // `wrongPath` is the path the message must name.
    const struct {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        const char* wrongPath;  // below the session's folder
        const char* says;
    } cases[] = {
        {"open_to_others", [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0755));
         }, "run/orvane", "chmod 700"},
        {"a_link", [](const fs::path& f) {
             // The link's target is itself owner-only, so the link is the one thing left to
             // complain about.
             fs::create_directory(f.parent_path() / "elsewhere");
             fs::permissions(f.parent_path() / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         }, "run/orvane", "remove the link"},
        {"a_folder_at_the_socket", [](const fs::path& f) {
             // Here the folder is as it should be and a folder sits where the socket belongs, so
             // the message has to name the deeper path.
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all);
             fs::create_directory(f / "instance");
         }, "run/orvane/instance", "remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so one fault does not carry over into the next.
        UserSession session;
        c.make(session.folder / "run" / "orvane");
        const Launch launch = session.run(true);
        const std::string said = launch.standardError.toStdString();
        EXPECT_EQ(launch.exitCode, 1) << said;
        EXPECT_NE(said.find((session.folder / c.wrongPath).string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // "Unknown error" is what the C library prints for an error number without a text. Here it
        // would mean that the message was built from the wrong number.
        EXPECT_EQ(said.find("Unknown error"), std::string::npos) << said;
    }
}

// Started from a desktop menu, orvane has no terminal: what keeps it from starting also comes as
// a desktop notification, which stays until it is dismissed. Without a notification server it
// is said on stderr alone.
TEST(OrvaneProgram, WhatKeepsItFromStartingComesAsADesktopNotificationToo) {
    namespace fs = std::filesystem;
    UserSession session;
    const fs::path folder = session.folder / "run" / "orvane";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::create_directory(folder / "instance");
    {
        // Lives to the end of this block. The second launch below then meets the same fault on a
        // bus without a notification server.
        orvane::testing::StandInNotifications server(privateDisplay().busAddress());
        const Launch launch = session.run(true);
        EXPECT_EQ(launch.exitCode, 1);
        const auto shown = server.notifications();
        // Must stop the test on failure, because shown[0] is read next.
        ASSERT_EQ(shown.size(), 1u) << server.calls().join(' ').toStdString();
        const auto& n = shown[0];
        EXPECT_EQ(n.appName, "orvane");
        // In the desktop notification specification 0 means a new notification that replaces none.
        EXPECT_EQ(n.replacesId, 0u);
        EXPECT_EQ(n.summary, "orvane could not start");
        // The whole message of stderr, path and what to do, escaped for a server that reads markup.
        QString said;
        // "orvane: " is 8 characters, so mid(8) keeps the message itself. Lines without the
        // prefix, such as those of a library, are passed over.
        for (const QString& line : launch.standardError.split('\n'))
            if (line.startsWith("orvane: ")) said = line.mid(8);
        EXPECT_TRUE(n.body.contains(QString::fromStdString((folder / "instance").string()))) << n.body.toStdString();
        EXPECT_TRUE(n.body.contains("remove it")) << n.body.toStdString();
        EXPECT_EQ(n.body, said.toHtmlEscaped());
        EXPECT_TRUE(n.actions.isEmpty());
        // By the same specification urgency 2 is critical, and a timeout of -1 leaves the expiry
        // to the server.
        EXPECT_EQ(n.hints.value("urgency").toInt(), 2);
        EXPECT_EQ(n.expireTimeout, -1);
    }
    const Launch alone = session.run(true);
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_TRUE(alone.standardError.startsWith("orvane: " + QString::fromStdString((folder / "instance").string())))
        << alone.standardError.toStdString();
}

TEST(OrvaneProgram, ItsTrayIconAppearsAndASecondLaunchOpensThePanelOfTheFirstAndExits) {
    UserSession session;
    // An earlier version left the data folder open to others: launch makes it private.
    std::filesystem::create_directories(session.folder / "data" / "orvane" / "outbox");
    std::filesystem::permissions(session.folder / "data" / "orvane", std::filesystem::perms(0755));
    QProcess first;
    first.setProcessEnvironment(session.environment(true));
    first.setStandardInputFile(QProcess::nullDevice());
    // The first program's errors go straight to the test's output, where they help to explain a
    // failure of the waits below.
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(ORVANE_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted());

    // The icon is the sign that the start is complete. The socket and the folder modes are looked
    // at after it, so they are not read too early.
    ASSERT_TRUE(waitUntil([] { return hasWindow(isTrayIcon); },
                          "orvane's tray icon", kProgramWait)) << privateDisplay().logs();
    EXPECT_FALSE(hasWindow(isPanel));  // a plain start opens nothing
    struct stat info {};
    ASSERT_EQ(::stat(session.socket().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the socket is for its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((session.folder / "data" / "orvane").c_str(), &info), 0);
    // The folder was 0755 before the launch, so 0700 here is the work of the program.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Runs in the same session and so with the same runtime folder, which is how it finds the
    // socket of the first.
    const Launch second = session.run(true);
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_TRUE(waitUntil([] { return hasWindow(isPanel); }, "the first orvane's panel"));
    EXPECT_EQ(first.state(), QProcess::Running);

    // SIGTERM: nothing records, so it quits without a dialog and takes its socket along.
    ::kill(pid_t(first.processId()), SIGTERM);
    // Ends the test on failure, since the exit status read below means something only for a
    // process that has ended.
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; },
                          "the first orvane to quit on SIGTERM"));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(session.socket()));
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    // The icon test needs a tray host to show its window, and the notification test needs a
    // session bus for its server.
    options.trayHost = true;
    options.sessionBus = true;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
