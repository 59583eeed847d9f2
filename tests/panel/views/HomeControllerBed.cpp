/*
 * Builds a real recorder controller over fakes and a real outbox store, and brings it to rest by
 * turning the main event loop. The constructor fills the fakes, hands them to the controller and
 * waits for its start-up; quiet() then sets the published values and stored flags to a plain
 * baseline. settle() and runUntil() let queued calls and worker results reach the main thread. The
 * destructor works in a fixed order, so the fakes outlive whatever may still use them.
 */
#include "HomeControllerBed.h"

#include "platform/settings/StoredSettings.h"
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderTextVersions.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace orvane::testing {

HomeControllerBed::HomeControllerBed(std::shared_ptr<UserDefaults> settings) {
    store = std::make_shared<OutboxStore>(
        folder / "outbox", [](const std::filesystem::path&) { return int64_t{1} << 34; }, clock);
    outbox = std::make_shared<ScriptedRecorderOutbox>(std::make_shared<StoreRecorderOutbox>(store), log);
    processor = std::make_shared<FakeRecorderProcessor>(log);
    pipeline = std::make_shared<FakeRecorderPipeline>(log);
    identity = std::make_shared<FakeRecorderIdentity>(log);
    recorders = std::make_shared<FakeAudioRecorderFactory>();
    microphone = std::make_shared<FakeMicrophonePermission>();
    microphone->current = MicrophonePermissionState::granted;
    defaults = std::make_shared<InMemoryUserDefaults>();
    settingsOpener = std::make_shared<FakeSettingsPaneOpener>();
    accessibility = std::make_shared<FakeAccessibilityTrust>();
    loginItem = std::make_shared<FakeLoginItem>();
    workers.emplace(4);

    RecorderPlatform platform;
    // The clock, scheduler and pool go in as plain pointers to members of the bed, so the
    // controller has to be gone before they are.
    platform.clock = &clock;
    platform.scheduler = &scheduler;
    platform.workers = &*workers;
    platform.recorders = recorders;
    platform.microphone = microphone;
    platform.previewPlayers = std::make_shared<FakeAudioPreviewPlayerFactory>();
    platform.clipboard = std::make_shared<FakeClipboard>();
    platform.textInsertion = std::make_shared<FakeTextInsertionTargetProvider>();
    // When settings are given, `defaults` still exists but the controller is not handed it, so
    // what quiet() or a test writes to `defaults` does not reach that controller.
    platform.defaults = settings ? std::move(settings) : defaults;
    platform.network = std::make_shared<FakeNetworkPathMonitor>();
    platform.power = std::make_shared<FakePowerState>();
    platform.settingsOpener = settingsOpener;
    platform.accessibility = accessibility;
    platform.loginItem = loginItem;
    platform.announcer = std::make_shared<FakeAnnouncer>();
    platform.haptics = std::make_shared<FakeHapticFeedback>();
    platform.applicationSupportDirectory = folder.path();
    platform.localeIdentifier = [] { return std::string("en_US"); };
    auto saved = std::make_shared<FakeRecorderSaved>(log, store);
    auto exporter = std::make_shared<ScriptedDataExport>(folder.path(), clock, log);
    controller_ = std::make_unique<RecorderController>(RecorderServices{outbox, processor, pipeline, identity, saved, exporter,
                                                                        std::make_shared<FakeRecorderTextVersions>(log, store),
                                                                        std::make_shared<FakeRecorderSavedSetup>(log)},
                                                       std::move(platform));
    // Recovery of the outbox ends some time after the controller's constructor returns, so its
    // flag is awaited first and the remaining calls are drained after it.
    runUntil([&] { return controller_->hasRecoveredOutbox(); });
    settle();
}

HomeControllerBed::~HomeControllerBed() {
    // Calls held at a gate have to be let through first, or the settling and the emptying of the
    // pool below could wait on them.
    processor->gate.open();
    pipeline->gate.open();
    outbox->gate.open();
    controller_.reset();
    settle();
    // Sleeps nobody cancelled end, so no task outlives the bed.
    scheduler.advance(std::chrono::hours{24});
    settle();
    workers.reset();
    // Calls the workers handed back to the main thread run before the fakes go.
    bool drained = false;
    // Events posted to one thread at equal priority run in the order they were posted, so once
    // this call has run, the calls queued before it have run too.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { drained = true; }, Qt::QueuedConnection);
    runUntil([&] { return drained; });
}

void HomeControllerBed::settle() {
    // Settled: every worker call of the controller is back on the main thread and a turn of the
    // event loop finds nothing more to run.
    const auto inFlight = controller_ ? controller_->workerCallsInFlight() : nullptr;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    // Three quiet rounds in a row are needed, because handling one event may post another or start
    // a new worker call; a call in flight sets the count back to 0. Without a controller there is
    // no counter to read and the three rounds alone decide.
    int quietRounds = 0;
    while (quietRounds < 3 && std::chrono::steady_clock::now() < limit) {
        if (inFlight && *inFlight > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            quietRounds = 0;
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            ++quietRounds;
        }
    }
}

bool HomeControllerBed::runUntil(const std::function<bool()>& condition) {
    // The limit only guards against a hang: the loop waits for events, not for time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (!condition()) {
        // Tested after the condition, so a condition that already holds succeeds without turning
        // the event loop, and one that comes true late still counts.
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void HomeControllerBed::quiet() {
    // Written straight into the fake's map, not through the controller; a test that wants the
    // coach hint or the disclosure back erases the key again.
    defaults->values["did-show-menu-bar-coach-v1"] = true;
    defaults->values[settings_keys::processingDisclosure] = true;
    RecorderController& c = *controller_;
    c.setHotKeyConflict(false);
    c.setShouldOfferLaunchAtLogin(false);
    c.setAccessibilityEnabled(true);
    c.setFailedPrivacySettingsDestination(std::nullopt);
    c.setRetention(OutboxJob::Retention::notSaved);
    c.setRecentResults({});
    c.setPendingCount(0);
    c.setActiveProcessingJobID(std::nullopt);
    c.setActiveProcessingStage(std::nullopt);
    c.setProcessingProgress(std::nullopt);
    c.setLaunchAtLoginError(std::nullopt);
    c.setState(RecorderState::idle());
}

DeliveredResult HomeControllerBed::result(const std::string& text) {
    DeliveredResult result;
    // A fresh id for each result lets a test tell which one was opened, even when two have the
    // same text.
    result.job.id = Uuid::random();
    result.job.state = OutboxJob::State::delivered;
    result.cleaned = text;
    return result;
}

}  // namespace orvane::testing
