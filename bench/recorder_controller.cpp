// The controller's own cost on the two paths that matter: from the processor's delivery event
// to the text handed to the paste layer (the user waits on it), and one processing pass over
// an outbox of 1 000 waiting jobs (the list reload, the counts and the audio sizes), in CPU
// time of the whole process.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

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
#include "support/recorder/FakeRecorderSaved.h"
#include "support/recorder/FakeRecorderServices.h"
#include "support/recorder/FakeRecorderTextVersions.h"
#include "support/async/ManualScheduler.h"
#include "ProcessCpuTime.h"

using namespace orvane;
using namespace orvane::testing;
using orvane::bench::processCpuSeconds;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Everything here is static because QCoreApplication keeps references to argc and argv, so both
// must live as long as the application object. The first call builds it and later calls return the
// same instance, which lets each Harness ask for it freely.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_recorder_controller";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A processor that sends one delivery when armed and notes when it sent it.
class DeliveringProcessor final : public RecorderProcessor {
public:
    // Arms exactly one delivery. While it is empty, a pass returns without sending an event.
    std::optional<DeliveredResult> next;
    SteadyTime sentAt;

    // The handler runs synchronously on the calling thread, before the pass returns. The explicit
    // reset is needed because an optional that has been moved from still holds a value; without it
    // the next pass would send the emptied result again.
    std::optional<Date> processPendingJobs(bool, const EventHandler& onEvent, const CancellationToken&) override {
        if (!next) return std::nullopt;
        auto event = OutboxProcessorEvent::delivered(std::move(*next));
        next.reset();
        // Taken after the event is built and immediately before the handler runs, so building the
        // event stays out of the measured interval.
        sentAt = std::chrono::steady_clock::now();
        onEvent(event);
        return std::nullopt;
    }
    void prepareForLocalDeletion() override {}
    void finishLocalDeletion() override {}
    void markCanceled(const Uuid&) override {}
    void clearCanceled(const Uuid&) override {}
    void removeCachedHistoryItems(const std::set<Uuid>&) override {}
};

// The paste layer: notes when the text arrived and pastes at once.
class TimedTarget final : public TextInsertionTarget {
public:
    SteadyTime receivedAt;
    QCoro::Task<bool> insert(std::string) override {
        receivedAt = std::chrono::steady_clock::now();
        co_return true;
    }
    // Targets are compared by address: one counts as the same only if it is the very same object.
    bool isSameTarget(const TextInsertionTarget& other) const override { return &other == this; }
};

// Hands out one shared target for its whole life, so the benchmark can read receivedAt from the
// object the text was delivered to.
class TimedProvider final : public TextInsertionTargetProviding {
public:
    std::shared_ptr<TimedTarget> target = std::make_shared<TimedTarget>();
    std::optional<FoundTextInsertionTarget> currentTarget() override {
        return FoundTextInsertionTarget{target, std::string("Editor")};
    }
};

// Member order matters. The scheduler is built on the clock, and the controller is declared last
// so that it is destroyed first, while the clock, scheduler and workers it was given by raw
// pointer still exist.
struct Harness {
    TemporaryDirectory folder;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    WorkerPool workers;
    CallLog log;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<RecorderProcessor> processor;
    std::shared_ptr<FakeAudioRecorderFactory> recorders = std::make_shared<FakeAudioRecorderFactory>();
    std::shared_ptr<TimedProvider> provider = std::make_shared<TimedProvider>();
    std::unique_ptr<RecorderController> controller;

    // Leaves the controller null and creates only the store, so a benchmark can fill the outbox
    // before start(). The store's callback answers 2^40 (1,099,511,627,776) for every path,
    // whatever the real disk holds.
    explicit Harness(std::shared_ptr<RecorderProcessor> processorToUse) : processor(std::move(processorToUse)) {
        application();
        store = std::make_shared<OutboxStore>(
            folder / "outbox", [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock);
    }

    // Call once the store holds its initial jobs and before using the controller. It returns only
    // after the controller reports that it has recovered the outbox, so that start-up work is not
    // measured.
    void start() {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->values[settings_keys::processingDisclosure] = true;
        auto microphone = std::make_shared<FakeMicrophonePermission>();
        microphone->current = MicrophonePermissionState::granted;
        RecorderPlatform platform;
        platform.clock = &clock;
        platform.scheduler = &scheduler;
        platform.workers = &workers;
        platform.recorders = recorders;
        platform.microphone = microphone;
        platform.previewPlayers = std::make_shared<FakeAudioPreviewPlayerFactory>();
        platform.clipboard = std::make_shared<FakeClipboard>();
        platform.textInsertion = provider;
        platform.defaults = defaults;
        platform.network = std::make_shared<FakeNetworkPathMonitor>();
        platform.power = std::make_shared<FakePowerState>();
        platform.settingsOpener = std::make_shared<FakeSettingsPaneOpener>();
        platform.loginItem = std::make_shared<FakeLoginItem>();
        platform.accessibility = std::make_shared<FakeAccessibilityTrust>();
        platform.announcer = std::make_shared<FakeAnnouncer>();
        platform.haptics = std::make_shared<FakeHapticFeedback>();
        platform.applicationSupportDirectory = folder.path();
        platform.localeIdentifier = [] { return std::string("en_US"); };
        RecorderServices services{std::make_shared<StoreRecorderOutbox>(store), processor,
                                  std::make_shared<FakeRecorderPipeline>(log), std::make_shared<FakeRecorderIdentity>(log),
                                  std::make_shared<FakeRecorderSaved>(log, store),
                                  std::make_shared<ScriptedDataExport>(folder.path(), clock, log),
                                  std::make_shared<FakeRecorderTextVersions>(log, store),
                                  std::make_shared<FakeRecorderSavedSetup>(log)};
        controller = std::make_unique<RecorderController>(std::move(services), std::move(platform));
        runUntil([&] { return controller->hasRecoveredOutbox(); });
    }

    // Polls the event loop without sleeping, which keeps latency low but uses CPU time while it
    // waits. There is no time limit, so the condition must become true through events or other
    // threads; the loop does not advance the fake clock.
    void runUntil(const std::function<bool()>& condition) {
        while (!condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
        }
    }

    // Runs a coroutine to completion from ordinary code. The lambda takes the task and flag as
    // parameters, not captures: parameters are kept in the coroutine frame, whereas captures would
    // die with the temporary lambda at the end of the statement, while the coroutine may still be
    // suspended.
    void finish(QCoro::Task<> task) {
        auto done = std::make_shared<bool>(false);
        [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await std::move(inner);
            *flag = true;
        }(std::move(task), done);
        runUntil([&] { return *done; });
    }
};

// The two ends of the interval are recorded by the fakes themselves, one in the processor and one
// in the paste target, both on the steady clock. Time spent in the event loop before the event or
// after the text arrives is therefore excluded.
void BM_DeliveryEventToPasteLayer(benchmark::State& state) {
    auto processor = std::make_shared<DeliveringProcessor>();
    Harness h(processor);
    h.start();
    for (auto _ : state) {
        // A recording of this run, queued and then delivered in the store (not timed).
        h.finish(h.controller->toggleRecording());
        // Set between the two toggles, so the recorder already reports a time of 2 when the second
        // toggle ends the recording.
        h.recorders->last().currentTime = 2;
        h.finish(h.controller->toggleRecording());
        const Uuid id = h.store->allJobs().back().id;
        // The delivering processor does no store work, so the job is walked through its stages
        // here, in order. deliveredResult() is read only after markDelivered() has stored the
        // text.
        h.store->markUploading(id);
        h.store->markTranscribing(id);
        h.store->saveRawTranscript("raw text", OutboxStageMetadata{}, id);
        h.store->markDelivered("Clean text.", std::nullopt, std::nullopt, std::nullopt,
                               OutboxTextVersion::SyncState::notApplicable, std::nullopt, std::nullopt, id);
        // Armed only after both toggles have finished, so a pass started any earlier would find
        // nothing to send.
        processor->next = h.store->deliveredResult(id);
        h.finish(h.controller->runProcessingPass());
        // The value is in seconds: a gap of 0.000150 is reported as 150 microseconds.
        state.SetIterationTime(std::chrono::duration<double>(h.provider->target->receivedAt - processor->sentAt).count());
        // Keeps the outbox from growing over the 200 iterations, which would make later ones work
        // on a longer list than earlier ones.
        h.store->removeJobDirectory(id);
    }
}
BENCHMARK(BM_DeliveryEventToPasteLayer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The jobs are stored before start(), so the controller meets all of them during recovery and the
// measured passes begin with the list in place.
void BM_PassOverThousandWaitingJobs(benchmark::State& state) {
    CallLog log;
    auto processor = std::make_shared<FakeRecorderProcessor>(log);
    Harness h(processor);
    for (int i = 0; i < 1000; ++i) {
        PreparedRecording prepared = h.store->prepareRecording(
            OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean, ProcessingPrivacy::automatic, "en_US",
            PipelineRoutingPolicy::builtIn());
        h.store->markWaitingForNetwork(prepared.job.id, 12.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        // The temporary stream closes at the end of the statement, so each audio file has its full
        // 1,024 bytes on disk before the next job is prepared.
        std::ofstream(prepared.audioURL, std::ios::binary) << std::string(1024, 'a');
    }
    h.start();
    double cpu = 0;
    for (auto _ : state) {
        // Read around finish(), so the figure also includes the polling in runUntil() and any
        // worker threads active meanwhile.
        const double before = processCpuSeconds();
        h.finish(h.controller->runProcessingPass());
        cpu += processCpuSeconds() - before;
    }
    // Guards the result: a pass over a shorter list would look cheaper than it should, so the run
    // is marked as failed unless all the jobs are still pending.
    if (h.controller->pendingCount() != 1000) state.SkipWithError("the list does not hold the 1 000 jobs");
    // For example, 0.5 s of CPU over 20 iterations gives 1000 x 0.5 / 20 = 25 ms per pass.
    state.counters["cpu_ms_per_pass"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PassOverThousandWaitingJobs)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
