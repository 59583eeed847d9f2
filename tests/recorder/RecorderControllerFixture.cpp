/*
 * Puts a recorder controller together for each test, drives its coroutines on the main thread and
 * takes it apart again. The constructor fills the members and construct() hands them over, so a
 * test replaces a service before it builds the controller. Tasks run through launch; finish also
 * waits for their end and then settles, which means turning the event loop until no worker call is
 * out except those held at gates. A task that sleeps on the scheduler needs launch and advance
 * instead of finish. The job helpers write to the store directly, past the controller.
 */
#include "recorder/RecorderControllerFixture.h"

#include <QEventLoop>

#include <chrono>

namespace orvane::testing {

RecorderControllerTest::RecorderControllerTest() {
    // Comes first because the event loop turned by settle and runUntil needs an application.
    QtMainThread::application();
    // The free space is read from the member at each call, so a test can change freeBytes after
    // the store is built.
    store = std::make_shared<OutboxStore>(
        folder / "outbox", [this](const std::filesystem::path&) { return freeBytes; }, clock);
    // The controller writes through this scripted wrapper, while the helpers use the same store
    // without it. A failure scripted for the controller leaves the setup of jobs alone.
    outbox = std::make_shared<ScriptedRecorderOutbox>(std::make_shared<StoreRecorderOutbox>(store), log);
    processor = std::make_shared<FakeRecorderProcessor>(log);
    pipeline = std::make_shared<FakeRecorderPipeline>(log);
    identity = std::make_shared<FakeRecorderIdentity>(log);
    saved = std::make_shared<FakeRecorderSaved>(log, store);
    versions = std::make_shared<FakeRecorderTextVersions>(log, store);
    savedSetup = std::make_shared<FakeRecorderSavedSetup>(log);
    exporter = std::make_shared<ScriptedDataExport>(folder.path(), clock, log);
    recorders = std::make_shared<FakeAudioRecorderFactory>();
    microphone = std::make_shared<FakeMicrophonePermission>();
    // Together with the accepted disclosure below, this lets startRecording begin without a prompt
    // to answer.
    microphone->current = MicrophonePermissionState::granted;
    players = std::make_shared<FakeAudioPreviewPlayerFactory>();
    clipboard = std::make_shared<FakeClipboard>();
    textInsertion = std::make_shared<FakeTextInsertionTargetProvider>();
    defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->values[settings_keys::processingDisclosure] = true;
    network = std::make_shared<FakeNetworkPathMonitor>();
    power = std::make_shared<FakePowerState>();
    settingsOpener = std::make_shared<FakeSettingsPaneOpener>();
    accessibility = std::make_shared<FakeAccessibilityTrust>();
    announcer = std::make_shared<FakeAnnouncer>();
    haptics = std::make_shared<FakeHapticFeedback>();
    workers.emplace(8);
    makeController = [this](RecorderServices services, RecorderPlatform platform) {
        // The log is set once the constructor has returned, so the overridden routines, which
        // write to it, must not run before that. A test that puts its own makeController here
        // leaves observed null unless it sets it.
        auto made = std::make_unique<ObservedRecorderController>(std::move(services), std::move(platform));
        made->log = &log;
        observed = made.get();
        return made;
    };
}

RecorderControllerTest::~RecorderControllerTest() {
    // The gates open first because settle does not wait for calls held at one: with a gate still
    // closed it would return while a worker was inside a fake.
    processor->gate.open();
    pipeline->gate.open();
    identity->gate.open();
    outbox->gate.open();
    saved->gate.open();
    savedSetup->gate.open();
    exporter->gate.open();
    versions->gate.open();
    // The controller goes before the last calls are awaited. settle can still count them, because
    // the fixture keeps its own share of the counter.
    controller.reset();
    settle();
    // Sleeps nobody cancelled (an unanswered permission prompt) end, so no task outlives the test.
    scheduler.advance(std::chrono::hours{24});
    settle();
    // Emptied by hand while the fakes its calls may use still exist; the drain then runs what
    // those calls left for the main thread.
    workers.reset();
    QtMainThread::drain();
}

// A real service that is set takes the place of its fake here, so setting one later has no effect
// on this controller. On a second call the new controller is built before the old one is
// destroyed.
RecorderController& RecorderControllerTest::construct() {
    RecorderServices services{outbox,   processor, pipeline, identity, saved, exporter,
                              realVersions ? realVersions : versions, savedSetup};
    if (realProcessor) services.processor = realProcessor;
    if (realSaved) services.saved = realSaved;
    RecorderPlatform platform;
    // The clock, the scheduler and the workers are passed as plain pointers to members of the
    // fixture, so the controller must be gone before they are.
    platform.clock = &clock;
    platform.scheduler = &scheduler;
    platform.workers = &*workers;
    platform.recorders = recorders;
    platform.microphone = microphone;
    platform.previewPlayers = players;
    platform.clipboard = clipboard;
    platform.textInsertion = textInsertion;
    platform.defaults = realDefaults ? realDefaults : std::shared_ptr<UserDefaults>(defaults);
    platform.network = network;
    platform.power = power;
    platform.settingsOpener = settingsOpener;
    platform.accessibility = accessibility;
    platform.announcer = announcer;
    platform.haptics = haptics;
    platform.loginItem = loginItem;
    platform.applicationSupportDirectory = folder.path();
    platform.localeIdentifier = [] { return std::string("en_US"); };
    controller = makeController(std::move(services), std::move(platform));
    // Taken anew from each controller; otherwise settle would go on watching the counter of the
    // one before.
    workerCallsInFlight = controller->workerCallsInFlight();
    return *controller;
}

RecorderController& RecorderControllerTest::start() {
    construct();
    // ASSERT cannot be used in a function that returns a value, so a recovery that never ends is
    // reported and the test goes on.
    EXPECT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
    settle();
    return *controller;
}

void RecorderControllerTest::settle() {
    // Settled: every worker call of the controller is back on the main thread except those a
    // gate holds, and a turn of the event loop finds nothing more to run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    int quietRounds = 0;
    // One quiet turn is not enough, since what it runs may post more events or hand new calls to
    // the workers. Three in a row are needed, and a busy turn starts the count again. After the
    // limit of real time the function returns without reporting a failure.
    while (quietRounds < 3 && std::chrono::steady_clock::now() < limit) {
        const size_t held = processor->gate.waiting() + pipeline->gate.waiting() + identity->gate.waiting() +
                            outbox->gate.waiting() +
                            saved->gate.waiting() + exporter->gate.waiting() + savedSetup->gate.waiting() +
                            versions->gate.waiting();
        // With three calls out and two held at gates, one is still on its way and the loop waits.
        // With two out and two held, nothing more can come back by itself.
        const bool busy = static_cast<size_t>(*workerCallsInFlight) > held;
        if (busy) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            quietRounds = 0;
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            ++quietRounds;
        }
    }
}

bool RecorderControllerTest::runUntil(const std::function<bool()>& condition) {
    return QtMainThread::runUntil(condition, std::chrono::seconds{20});
}

void RecorderControllerTest::finish(QCoro::Task<> task) {
    auto done = launch(std::move(task));
    // A failed ASSERT leaves this function alone, so the test itself continues after a task that
    // did not finish.
    ASSERT_TRUE(runUntil([&] { return *done; })) << "the task did not finish";
    settle();
}

std::shared_ptr<bool> RecorderControllerTest::launch(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing because it is gone at the end of this statement while its
    // coroutine may still be suspended. Parameters live in the coroutine's own frame. If the task
    // throws, the flag stays false.
    [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), done);
    return done;
}

void RecorderControllerTest::advance(std::chrono::nanoseconds duration) {
    scheduler.advance(duration);
    settle();
}

OutboxJob RecorderControllerTest::makeJob(OutboxJob::State state, Date createdAt, OutboxJob::Retention retention,
                                          const std::string& cleaned) {
    const Date now = clock.now();
    // The store dates a job by the clock, so the clock is set to the wanted date while the job is
    // made and put back afterwards.
    clock.set(createdAt);
    PreparedRecording prepared = store->prepareRecording(retention, OutboxJob::RequestedOutput::clean,
                                                         ProcessingPrivacy::automatic, "en_US",
                                                         PipelineRoutingPolicy::builtIn());
    const Uuid id = prepared.job.id;
    using S = OutboxJob::State;
    // Each state is reached through the store's own steps rather than by writing it directly. A
    // delivered job, for example, is queued, uploaded, transcribed and given its raw text first.
    switch (state) {
        case S::recording: break;
        case S::waitingForNetwork:
            store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
            break;
        case S::actionRequired: store->markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt); break;
        case S::retryScheduled:
            store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
            store->scheduleRetry(id, OutboxJob::FailureStage::upload, createdAt);
            break;
        case S::uploading:
            store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
            store->markUploading(id);
            break;
        case S::canceled:
            store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
            store->cancel(id);
            break;
        case S::delivered:
            store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
            store->markUploading(id);
            store->markTranscribing(id);
            store->saveRawTranscript("raw text", OutboxStageMetadata{}, id);
            store->markDelivered(cleaned, std::nullopt, std::nullopt, std::nullopt,
                                 retention == OutboxJob::Retention::saved ? OutboxTextVersion::SyncState::pending
                                                                          : OutboxTextVersion::SyncState::notApplicable,
                                 std::nullopt, std::nullopt, id);
            break;
        // Only reports the failure: the clock is still put back and the job is returned as it was
        // prepared.
        default: ADD_FAILURE() << "makeJob does not make this state"; break;
    }
    clock.set(now);
    return store->loadJob(id);
}

void RecorderControllerTest::writeAudio(const Uuid& id, size_t bytes) {
    // The job's folder must exist already, because opening the stream creates no folders. The file
    // is complete on disk when the stream closes at the end of the function.
    std::ofstream file(store->jobDirectory(id) / "audio.m4a", std::ios::binary);
    file << std::string(bytes, 'a');
}

FakeAudioRecorder& RecorderControllerTest::startRecording(bool reduce) {
    finish(controller->toggleRecording(reduce, false));
    EXPECT_TRUE(controller->isRecording());
    return recorders->last();
}

Uuid RecorderControllerTest::recordJob() {
    FakeAudioRecorder& recorder = startRecording();
    recorder.currentTime = 2;
    finish(controller->toggleRecording());
    std::optional<Uuid> newest;
    Date newestDate{};
    // The fake clock can give two jobs the same date. With >= the one listed later wins such a
    // tie.
    for (const OutboxJob& job : store->allJobs()) {
        if (!newest || job.createdAt >= newestDate) {
            newest = job.id;
            newestDate = job.createdAt;
        }
    }
    return *newest;
}

DeliveredResult RecorderControllerTest::deliverInStore(const Uuid& id, const std::string& cleaned) {
    store->markUploading(id);
    store->markTranscribing(id);
    store->saveRawTranscript("raw text", OutboxStageMetadata{}, id);
    // Read from the store because the caller gives just an id, and the retention decides whether
    // the text is pending for sync or has none to do.
    const OutboxJob job = store->loadJob(id);
    store->markDelivered(cleaned, std::nullopt, std::nullopt, std::nullopt,
                         job.retention == OutboxJob::Retention::saved ? OutboxTextVersion::SyncState::pending
                                                                      : OutboxTextVersion::SyncState::notApplicable,
                         std::nullopt, std::nullopt, id);
    return store->deliveredResult(id);
}

void RecorderControllerTest::runPass(std::vector<OutboxProcessorEvent> events, std::optional<Date> answer) {
    // Queued before the pass starts, so that the processor finds its script when the controller
    // calls it.
    processor->queuePass({std::move(events), answer});
    finish(controller->runProcessingPass());
}

}  // namespace orvane::testing
