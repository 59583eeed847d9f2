#pragma once
// A real recorder controller for the panel's view tests: the real outbox store in a temporary
// folder, fakes for the services and the desktop, a fake clock. The test sets the published
// values it wants through the controller's setters and watches the fakes for the actions.

#include <functional>
#include <memory>
#include <optional>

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
#include "support/recorder/FakeRecorderServices.h"
#include "support/async/ManualScheduler.h"

namespace orvane::testing {

class HomeControllerBed {
public:
    // Builds the controller and lets its start-up finish: idle, nothing waiting. Its settings
    // are `defaults` unless `settings` are given (the real settings file).
    explicit HomeControllerBed(std::shared_ptr<UserDefaults> settings = nullptr);
    ~HomeControllerBed();

    RecorderController& controller() { return *controller_; }
    // Runs the main thread until `condition` holds; false when it never did.
    bool runUntil(const std::function<bool()>& condition);
    // Runs the main thread until the work handed to workers has come back.
    void settle();
    // Nothing pending, nothing shown beyond the home page's quiet form: the coach hint retired,
    // the disclosure accepted, no offer, card, conflict or result.
    void quiet();
    // A delivered result with `text` as its clean text.
    static DeliveredResult result(const std::string& text);

    TemporaryDirectory folder;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    CallLog log;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<ScriptedRecorderOutbox> outbox;
    std::shared_ptr<FakeRecorderProcessor> processor;
    std::shared_ptr<FakeRecorderPipeline> pipeline;
    std::shared_ptr<FakeRecorderIdentity> identity;
    std::shared_ptr<FakeAudioRecorderFactory> recorders;
    std::shared_ptr<FakeMicrophonePermission> microphone;
    std::shared_ptr<InMemoryUserDefaults> defaults;
    std::shared_ptr<FakeSettingsPaneOpener> settingsOpener;
    std::shared_ptr<FakeAccessibilityTrust> accessibility;
    std::shared_ptr<FakeLoginItem> loginItem;
    // Declared after every fake a call may still be using; emptied first when the bed goes.
    std::optional<WorkerPool> workers;

private:
    std::unique_ptr<RecorderController> controller_;
};

}  // namespace orvane::testing
