// The orvane program: one instance per user in the desktop's tray.

#include <QApplication>
#include <QEventLoop>
#include <QSessionManager>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "app/AppDelegate.h"
#include "app/DisplayCheck.h"
#include "app/InstanceChannel.h"
#include "app/InstanceCommand.h"
#include "app/SceneGraphChoice.h"
#include "app/ServiceGraph.h"
#include "app/StartFailureNotice.h"
#include "app/TerminationSignals.h"
#include "async/Scheduler.h"
#include "common/Clock.h"
#include "identity/IdentityConfiguration.h"
#include "platform/desktop/X11TextInsertion.h"
#include "platform/portal/SessionKind.h"

namespace {

// How long the end of the process waits for blocking work still running on worker threads (a
// processing step in flight) before it leaves without tearing the services down under it.
// Everything on disk is written atomically, so an unfinished step resumes next time.
constexpr int kWorkerGraceMs = 2000;

int run(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::app;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto request = parseLaunchArguments(arguments);
    if (!request) {
        std::cerr << launchArgumentsProblem(arguments) << "\n" << launchUsage() << "\n";
        return 2;
    }
    if (request->help) {
        std::cout << launchHelp();
        return 0;
    }
    if (const std::string problem = displayProblem(); !problem.empty()) {
        std::cerr << problem << "\n";
        return 1;
    }

    // In a Wayland session our clipboard reaches other applications without the focus only
    // through XWayland: prefer it where the session has one, unless the user chose otherwise.
    if (currentSessionKind() == SessionKind::wayland && std::getenv("DISPLAY") && *std::getenv("DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    chooseSceneGraphRenderer();

    AppDelegate* delegate = nullptr;
    SystemScheduler channelScheduler(SystemClock::shared());
    std::unique_ptr<InstanceChannel> channel;
    std::unique_ptr<ServiceGraph> graph;
    std::unique_ptr<AppDelegate> owned;
    std::unique_ptr<TerminationSignals> terminationSignals;
    try {
        // A broken build configuration stops here, before anything is written.
        (void)apiBaseURL();
        (void)credentialNamespace();
        (void)clientVersion();

        channel = std::make_unique<InstanceChannel>(channelScheduler);
        if (channel->claimOrHandOver(request->handover(), [&delegate](InstanceCommand command) {
                return delegate && delegate->handleCommand(command);
            }) == InstanceChannel::Outcome::handedOver)
            return 0;

        graph = std::make_unique<ServiceGraph>();
        owned = std::make_unique<AppDelegate>(graph->environment());
        delegate = owned.get();
        QObject::connect(delegate, &AppDelegate::terminationGranted, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // Through `delegate`, not a copy of it: once the quit is under way it is null, and a
        // session manager's next signal (SIGHUP after SIGTERM) changes nothing.
        terminationSignals = std::make_unique<TerminationSignals>([&delegate] {
            if (delegate) delegate->terminateWithoutDialog();
        });
        QObject::connect(&application, &QGuiApplication::commitDataRequest, delegate,
                         [delegate](QSessionManager&) { delegate->terminateWithoutDialog(); });

        delegate->applicationDidFinishLaunching();
    } catch (const std::exception& error) {
        // Started from a menu, the person never sees stderr.
        std::cerr << "orvane: " << error.what() << "\n";
        notifyStartFailure(QString::fromUtf8(error.what()));
        return 1;
    }
    if (request->command) {
        const InstanceCommand command = *request->command;
        QMetaObject::invokeMethod(delegate, [delegate, command] { delegate->handleCommand(command); },
                                  Qt::QueuedConnection);
    }
    const int status = QApplication::exec();
    AppDelegate* const ending = delegate;
    delegate = nullptr;
    // Every road out (Quit, SIGTERM, the session ending) passes here: put the user's clipboard
    // back before the program goes, so the desktop's clipboard manager keeps theirs, not ours.
    finishPendingClipboardRestores();

    // The controller's blocking calls come back through the event loop; give them a moment,
    // and leave without waiting for one that hangs (the pool would wait for it).
    const std::shared_ptr<const int> workerCalls = ending->recorder().workerCallsInFlight();
    owned.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerGraceMs);
    while (*workerCalls > 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (*workerCalls > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    graph.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "orvane: " << error.what() << "\n";
        return 1;
    }
}
