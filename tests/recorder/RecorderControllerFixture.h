#pragma once
// The controller on the real outbox store in a temporary folder, with fakes for everything
// else: a fake clock driven through a manual scheduler, gated service fakes and the desktop
// fakes. Nothing sleeps for real: the test advances the scheduler, and waits only for work
// handed to worker threads to come back to the main thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/WorkerPool.h"
#include "outbox/OutboxStore.h"
#include "recorder/RecorderController.h"
#include "support/audio/FakeAudioPreviewPlayer.h"
#include "support/audio/FakeAudioRecorder.h"
#include "support/audio/FakeMicrophonePermission.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/platform_fakes/FakeDesktop.h"
#include "support/platform_fakes/FakeSystemServices.h"
#include "support/platform_fakes/FakeTextInsertion.h"
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderServices.h"
#include "support/recorder/FakeRecorderTextVersions.h"
#include "support/async/ManualScheduler.h"
#include "support/async/QtMainThread.h"

namespace orvane {
inline void PrintTo(const RecorderState& state, std::ostream* out) { *out << describe(state); }
}  // namespace orvane

namespace orvane::testing {

// The controller with the routines of later actions observed and scripted: the Saved steps
// of a pass answer the dates a test sets, and each call is logged.
class ObservedRecorderController : public RecorderController {
public:
    using RecorderController::RecorderController;

    CallLog* log = nullptr;
    std::optional<Date> deletionsDate;
    std::optional<Date> syncDate;
    std::vector<std::optional<AccountDeletionReceipt>> wipes;
    bool wipeFails = false;
    std::vector<bool> historyRefreshes;

protected:
    QCoro::Task<std::optional<Date>> sendPendingSavedDeletions() override {
        log->add("controller.sendPendingSavedDeletions");
        co_return deletionsDate;
    }
    QCoro::Task<std::optional<Date>> syncSavedResults() override {
        log->add("controller.syncSavedResults");
        co_return syncDate;
    }
    QCoro::Task<> refreshHistory(bool allowCredentialReset) override {
        log->add("controller.refreshHistory");
        historyRefreshes.push_back(allowCredentialReset);
        co_return;
    }
    QCoro::Task<> wipeLocalData(std::optional<AccountDeletionReceipt> receipt) override {
        wipes.push_back(receipt);
        log->add("controller.wipeLocalData");
        if (wipeFails) throw std::runtime_error("the local wipe failed");
        co_return;
    }
};

class RecorderControllerTest : public ::testing::Test {
protected:
    RecorderControllerTest();
    ~RecorderControllerTest() override;

    // Builds the controller and lets its start-up task finish.
    RecorderController& start();
    // Builds the controller and returns at its first suspension.
    RecorderController& construct();

    // Runs the main thread until nothing is left to do but what gates and sleeps hold.
    void settle();
    // Runs the main thread until `condition` holds; false when it never did.
    bool runUntil(const std::function<bool()>& condition);
    // Runs a task of the controller to its end.
    void finish(QCoro::Task<> task);
    void advance(std::chrono::nanoseconds duration);
    // Starts a task of the controller and leaves it running; the flag turns true at its end.
    std::shared_ptr<bool> launch(QCoro::Task<> task);

    // A job in the real store, created at `createdAt`, moved to `state` (delivered jobs get
    // `cleaned` as their text and retention from `retention`).
    OutboxJob makeJob(OutboxJob::State state, Date createdAt,
                      OutboxJob::Retention retention = OutboxJob::Retention::notSaved,
                      const std::string& cleaned = "Clean text.");
    void writeAudio(const Uuid& id, size_t bytes);
    OutboxJob stored(const Uuid& id) { return store->loadJob(id); }
    // Starts a recording with granted permission and an accepted disclosure.
    FakeAudioRecorder& startRecording(bool reduce = false);
    // Records a job in this run (started and stopped through the controller) and answers its id.
    Uuid recordJob();
    // Moves a queued job through the store to delivered with `cleaned` and answers the result.
    DeliveredResult deliverInStore(const Uuid& id, const std::string& cleaned = "Clean text.");
    // Runs one pass in which the processor sends `events` and answers `answer`.
    void runPass(std::vector<OutboxProcessorEvent> events, std::optional<Date> answer = std::nullopt);

    TemporaryDirectory folder;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    int64_t freeBytes = int64_t{1} << 34;
    CallLog log;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<ScriptedRecorderOutbox> outbox;
    std::shared_ptr<FakeRecorderProcessor> processor;
    // When set, the controller works with this processor instead of the fake.
    std::shared_ptr<RecorderProcessor> realProcessor;
    // When set, the controller's Saved steps go here instead (the real client over HTTPS).
    std::shared_ptr<RecorderSaved> realSaved;
    std::shared_ptr<FakeRecorderPipeline> pipeline;
    std::shared_ptr<FakeRecorderIdentity> identity;
    std::shared_ptr<FakeRecorderSaved> saved;
    std::shared_ptr<ScriptedDataExport> exporter;

    std::shared_ptr<FakeAudioRecorderFactory> recorders;
    std::shared_ptr<FakeMicrophonePermission> microphone;
    std::shared_ptr<FakeAudioPreviewPlayerFactory> players;
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeTextInsertionTargetProvider> textInsertion;
    std::shared_ptr<InMemoryUserDefaults> defaults;
    // When set, the controller keeps its settings here instead (a settings file on disk).
    std::shared_ptr<UserDefaults> realDefaults;
    std::shared_ptr<FakeNetworkPathMonitor> network;
    std::shared_ptr<FakePowerState> power;
    std::shared_ptr<FakeSettingsPaneOpener> settingsOpener;
    std::shared_ptr<FakeAccessibilityTrust> accessibility;
    std::shared_ptr<FakeAnnouncer> announcer;
    std::shared_ptr<FakeHapticFeedback> haptics;
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeRecorderTextVersions> versions;
    // Set: the controller makes its text versions here instead (the real processor).
    std::shared_ptr<RecorderTextVersions> realVersions;
    std::shared_ptr<FakeRecorderSavedSetup> savedSetup;
    // Declared after every fake a call may still be using; emptied first when the test ends.
    std::optional<WorkerPool> workers;
    // The worker calls of the controller built last (kept when it is gone).
    std::shared_ptr<const int> workerCallsInFlight = std::make_shared<int>(0);

    // Builds the controller (a subclass in the tests of later routines).
    std::function<std::unique_ptr<RecorderController>(RecorderServices, RecorderPlatform)> makeController;
    std::unique_ptr<RecorderController> controller;
    ObservedRecorderController* observed = nullptr;
};

}  // namespace orvane::testing
