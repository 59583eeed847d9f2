/*
 * Builds the application's long-lived objects in dependency order and wires them into two bundles:
 * services_, the recorder's adapters over the outbox, processor, identity and pipeline clients,
 * and platform_, the desktop layers. The constructor runs from storage and keys through network
 * clients and processing to the desktop, since later stages take objects from earlier ones. The
 * session kind picks between portal and X11 text insertion. environment() then hands both bundles
 * out with the few extra objects the application needs directly.
 */
#include "app/ServiceGraph.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/PasskeyConsentRelay.h"
#include "async/MainThread.h"
#include "async/Scheduler.h"
#include "async/WorkerPool.h"
#include "common/AtomicFile.h"
#include "common/Paths.h"
#include "common/UnicodeText.h"
#include "export/DataExportService.h"
#include "identity/ContentCipher.h"
#include "identity/IdentityClient.h"
#include "identity/IdentityConfiguration.h"
#include "identity/IdentityKeychainStore.h"
#include "outbox/OutboxStore.h"
#include "panel/views/SettingsPageModel.h"
#include "pipeline/PipelineClient.h"
#include "platform/audio/MicrophonePermission.h"
#include "platform/audio/PulseAudioPreviewPlayer.h"
#include "platform/audio/PulseAudioRecorder.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/PasteboardClipboard.h"
#include "platform/desktop/SettingsPaneOpener.h"
#include "platform/desktop/X11Display.h"
#include "platform/desktop/X11TextInsertion.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/portal/PortalDesktopPreferences.h"
#include "platform/portal/PortalTextInsertion.h"
#include "platform/portal/RemoteDesktopKeyboard.h"
#include "platform/portal/SessionKind.h"
#include "platform/http/CurlHttpSession.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/language_model/LlamaServerLanguageModel.h"
#include "platform/login_item/XdgAutostartLoginItem.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "platform/power/PowerProfilesPowerState.h"
#include "platform/settings/SettingsFile.h"
#include "platform/speech/PocketsphinxSpeechEngine.h"
#include "processing/chunker/AudioChunker.h"
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "processing/processor/OutboxProcessor.h"
#include "recorder/RecorderDataExport.h"
#include "recorder/RecorderOutbox.h"
#include "recorder/RecorderProcessor.h"
#include "recorder/RecorderSaved.h"
#include "recorder/RecorderSavedSetup.h"
#include "recorder/RecorderServiceClient.h"
#include "recorder/RecorderTextVersions.h"

namespace orvane::app {

namespace {

// The data folder holds the outbox, the Saved history cache and the routing policy: this
// user's alone, also when an earlier version or another program left it open to others. A
// link or a folder of another user is left as it is.
void keepDataFolderPrivate(const std::filesystem::path& folder) {
    try {
        createPrivateDirectories(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "orvane: %s\n", error.what());
        return;
    }
    struct stat info {};
    // lstat() describes a link itself, so a link to a folder fails S_ISDIR here; chmod() below
    // would follow it and change the target.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return;
    // The mask 077 covers the group and other bits: 0755 leaves 055 and is set to 0700, while 0700
    // leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        std::fprintf(stderr, "orvane: cannot make %s private: %s\n", folder.c_str(), std::strerror(errno));
}

}  // namespace

ServiceGraph::ServiceGraph() {
    SystemClock& clock = SystemClock::shared();
    // Comes before the outbox store is created, so that the folder is restricted, where that is
    // possible, before the store is set up.
    keepDataFolderPrivate(applicationSupportDirectory());
    // One settings object serves the model provider, platform_.defaults and the settings page, so
    // they share what it holds.
    settings_ = std::make_shared<SettingsFile>();
    scheduler_ = std::make_unique<SystemScheduler>(clock);
    workers_ = std::make_unique<WorkerPool>(8);
    display_ = X11Display::shared();

    // Identity and keys: the desktop keyring, the installation's own device key (no hardware
    // attestation here) and the software passkey authenticator confirmed by a dialog.
    keychain_ = std::make_unique<platform::SecretServiceKeychain>();
    attest_ = std::make_unique<platform::UnsupportedAppAttestService>();
    consent_ = std::make_shared<PasskeyConsentRelay>();
    // The keychain and the relay are passed as objects, not shared pointers, so both must outlive
    // the authenticator; the member order in the class destroys it before them.
    passkeys_ = std::make_unique<platform::SoftwarePasskeyAuthenticator>(*keychain_, *consent_);
    const std::shared_ptr<HttpSession> session = CurlHttpSession::shared();
    identity_ = std::make_shared<IdentityClient>(apiBaseURL(), session,
                                                 IdentityKeychainStore(credentialNamespace(), *keychain_), *attest_,
                                                 *passkeys_, clock);
    cipher_ = std::make_shared<ContentCipher>(*keychain_);
    // This client is given the cipher and the identity client without a share in their ownership,
    // so copies of it taken from services_ must not be used once the graph is gone.
    client_ = std::make_shared<PipelineClient>(*cipher_, *identity_, session);

    // Processing: the outbox on disk, FFmpeg chunks, pocketsphinx on the computer and the local
    // model server the settings file names (none named: no on-device model).
    store_ = std::make_shared<OutboxStore>();
    // Passed both to the text adapter and to the processor, so the two work from the same provider
    // and settings.
    auto models = std::make_shared<LlamaServerLanguageModelProvider>(settings_);
    // The last argument lets the adapter run work on the main thread without knowing how it is
    // posted.
    auto speech = std::make_shared<OnDeviceSpeechAdapter>(std::make_shared<PocketsphinxSpeechEngine>(), clock,
                                                          [](std::function<void()> work) { postToMainThread(std::move(work)); });
    auto text = std::make_shared<OnDeviceLanguageModelAdapter>(models);
    processor_ = std::make_shared<OutboxProcessor>(store_, client_, std::make_shared<AudioChunker>(), speech, text,
                                                   models, clock);

    // Apart from the exporter, which gets its own service, the adapters wrap the objects built
    // above: outbox and versions, for instance, both work on store_, so they see the same jobs.
    services_.outbox = std::make_shared<StoreRecorderOutbox>(store_);
    services_.processor = std::make_shared<OutboxProcessorAdapter>(processor_);
    services_.pipeline = std::make_shared<PipelineClientAdapter>(client_);
    services_.identity = std::make_shared<IdentityClientAdapter>(identity_);
    services_.saved = std::make_shared<ProcessorRecorderSaved>(processor_, client_);
    services_.exporter = std::make_shared<DataExportServiceAdapter>(std::make_shared<DataExportService>());
    services_.versions = std::make_shared<ProcessorRecorderTextVersions>(store_, processor_);
    services_.savedSetup = std::make_shared<ClientRecorderSavedSetup>(identity_, client_);

    const MainThreadPost post = [](std::function<void()> work) { postToMainThread(std::move(work)); };
    platform_.clock = &clock;
    // Plain pointers: the graph keeps ownership of the scheduler and the worker pool, so copies of
    // platform_ must not use them after it is gone.
    platform_.scheduler = scheduler_.get();
    platform_.workers = workers_.get();
    platform_.recorders = std::make_shared<PulseAudioRecorderFactory>(post);
    platform_.microphone = std::make_shared<GrantedMicrophonePermission>();
    platform_.previewPlayers = std::make_shared<PulseAudioPreviewPlayerFactory>(post);
    platform_.clipboard = std::make_shared<PasteboardClipboard>();
    preferences_ = std::make_shared<PortalDesktopPreferences>(QDBusConnection::sessionBus());
    if (currentSessionKind() == SessionKind::wayland) {
        // X11 grabs and XTest cannot reach Wayland windows: the desktop's portals take the keys
        // and send the paste keystroke, where it has them.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        // The same portal object goes to text insertion and, through environment(), to the
        // application; in other sessions it stays null.
        shortcutsPortal_ = std::make_shared<GlobalShortcutsPortal>(bus);
        platform_.textInsertion = std::make_shared<PortalTextInsertionTargetProvider>(
            std::make_shared<RemoteDesktopKeyboard>(bus), clipboardReachableWithoutFocus(), shortcutsPortal_);
    } else {
        platform_.textInsertion = std::make_shared<X11TextInsertionTargetProvider>(display_);
    }
    platform_.defaults = settings_;
    // The settings page writes its switches ("paste-at-cursor") to the same stored settings.
    panel::SettingsPageModel::installUserDefaults(settings_);
    platform_.network = std::make_shared<QtNetworkPathMonitor>();
    platform_.power = std::make_shared<PowerProfilesPowerState>();
    platform_.settingsOpener = std::make_shared<DesktopSettingsPaneOpener>();
    platform_.loginItem = std::make_shared<XdgAutostartLoginItem>();
    platform_.accessibility = std::make_shared<DisplayAccessibilityTrust>();
    platform_.announcer = std::make_shared<AccessibleAnnouncer>();
    platform_.haptics = std::make_shared<NoHapticFeedback>();
    platform_.applicationSupportDirectory = applicationSupportDirectory();
    platform_.localeIdentifier = [] { return currentLocaleIdentifier(); };
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
ServiceGraph::~ServiceGraph() = default;

AppEnvironment ServiceGraph::environment() const {
    // Members held by shared pointer stay alive with the copy, but the scheduler goes out as a
    // plain pointer, so the graph must outlive whoever uses the result.
    return {services_, platform_, scheduler_.get(), display_, shortcutsPortal_, consent_, preferences_};
}

}  // namespace orvane::app
