#pragma once
// The application's services and desktop layers, built once per process: the outbox store,
// the identity client with its keychain, device proofs and passkeys, the content cipher, the
// service client, the processor with the on-device speech and the local model server, and
// every desktop layer the recorder controller holds. Built on the main thread after the
// QApplication exists.

#include <memory>

#include "app/AppDelegate.h"
#include "recorder/RecorderController.h"

namespace orvane {
class ContentCipher;
class IdentityClient;
class OutboxProcessor;
class OutboxStore;
class PipelineClient;
class SettingsFile;
class SystemScheduler;
class WorkerPool;
class X11Display;
class GlobalShortcutsPortal;
class DesktopPreferences;
namespace platform {
class AppAttestService;
class Keychain;
class PasskeyAuthorizer;
}  // namespace platform
}  // namespace orvane

namespace orvane::app {

class PasskeyConsentRelay;

class ServiceGraph {
public:
    ServiceGraph();
    ~ServiceGraph();
    ServiceGraph(const ServiceGraph&) = delete;
    ServiceGraph& operator=(const ServiceGraph&) = delete;

    AppEnvironment environment() const;

    SettingsFile& settings() const { return *settings_; }
    SystemScheduler& scheduler() const { return *scheduler_; }
    // The process's X connection; null without an X server.
    const std::shared_ptr<X11Display>& display() const { return display_; }

private:
    std::shared_ptr<SettingsFile> settings_;
    std::unique_ptr<SystemScheduler> scheduler_;
    std::shared_ptr<X11Display> display_;
    std::shared_ptr<GlobalShortcutsPortal> shortcutsPortal_;  // a Wayland session only
    std::shared_ptr<DesktopPreferences> preferences_;

    std::unique_ptr<platform::Keychain> keychain_;
    std::unique_ptr<platform::AppAttestService> attest_;
    std::shared_ptr<PasskeyConsentRelay> consent_;
    std::unique_ptr<platform::PasskeyAuthorizer> passkeys_;
    std::shared_ptr<IdentityClient> identity_;
    std::shared_ptr<ContentCipher> cipher_;
    std::shared_ptr<PipelineClient> client_;
    std::shared_ptr<OutboxStore> store_;
    std::shared_ptr<OutboxProcessor> processor_;

    RecorderServices services_;
    RecorderPlatform platform_;
    // The controller's blocking service calls; goes first, waiting for what still runs.
    std::unique_ptr<WorkerPool> workers_;
};

}  // namespace orvane::app
