// The orvane program: one instance per user in the desktop's tray.

#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "app/AppDelegate.h"
#include "app/DisplayCheck.h"
#include "app/InstanceChannel.h"
#include "app/InstanceCommand.h"
#include "app/ServiceGraph.h"
#include "app/TerminationSignals.h"
#include "identity/IdentityConfiguration.h"
#include "recorder/AsyncShim.h"

namespace {

// How long the end of the process waits for blocking work still running on worker threads (a
// processing step in flight) before it leaves without tearing the services down under it.
// Everything on disk is written atomically, so an unfinished step resumes next time.
constexpr int kWorkerGraceMs = 2000;

int run(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::app;

    const auto request = parseLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request) {
        std::cerr << launchUsage() << "\n";
        return 2;
    }
    if (const std::string problem = displayProblem(); !problem.empty()) {
        std::cerr << problem << "\n";
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A broken build configuration stops here, before anything is written.
    (void)apiBaseURL();
    (void)credentialNamespace();
    (void)clientVersion();

    AppDelegate* delegate = nullptr;
    InstanceChannel channel;
    if (channel.claimOrHandOver(request->handover(), [&delegate](InstanceCommand command) {
            return delegate && delegate->handleCommand(command);
        }) == InstanceChannel::Outcome::handedOver)
        return 0;

    auto graph = std::make_unique<ServiceGraph>();
    auto owned = std::make_unique<AppDelegate>(graph->environment());
    delegate = owned.get();
    QObject::connect(delegate, &AppDelegate::terminationGranted, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    TerminationSignals terminationSignals([delegate] { delegate->terminateWithoutDialog(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, delegate,
                     [delegate](QSessionManager&) { delegate->terminateWithoutDialog(); });

    delegate->applicationDidFinishLaunching();
    if (request->command) {
        const InstanceCommand command = *request->command;
        QMetaObject::invokeMethod(delegate, [delegate, command] { delegate->handleCommand(command); },
                                  Qt::QueuedConnection);
    }
    const int status = QApplication::exec();

    delegate = nullptr;
    owned.reset();
    if (!interim::shimWorkerPool().waitForDone(kWorkerGraceMs)) {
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
