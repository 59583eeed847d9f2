// The controller with the real processor, over the loopback test service: what the two do to
// each other, which a scripted processor cannot show (it sends events the real one never does).

#include "recorder/RecorderControllerFixture.h"

#include <map>

#include "async/MainThread.h"
#include "common/AtomicFile.h"
#include "platform/audio/FileSizeSource.h"
#include "processing/processor/ProcessorHarness.h"
#include "support/common/FileModesHold.h"
#include "support/common/FolderContents.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using JobState = OutboxJob::State;
using StateCase = RecorderState::Case;

class ControllerWithProcessorTest : public RecorderControllerTest {
protected:
    ControllerWithProcessorTest() {
        processing.acceptToken(serviceIdentity->inferenceServiceToken());
        // The scripted exporter writes placeholder bytes, not audio.
        processing.setAudioChecks(false);
        processing.setTranscripts([](int64_t, int64_t) { return std::string("we met at ten"); });
        audioExporter->duration = 3;
        auto client = std::make_shared<PipelineClient>(
            serviceIdentity,
            PipelineClientSettings{*parseServiceURL(service.baseURL()), "1.0.0", folder / "support"},
            service.makeClientSession());
        auto model = std::make_shared<FakeLanguageModel>();
        auto processorUnderTest = std::make_shared<OutboxProcessor>(
            store, client,
            std::make_shared<AudioChunker>(audioExporter, std::make_shared<FilesystemFileSizeSource>()),
            // Asset progress reaches the handler on the main thread, as the application wires it.
            std::make_shared<OnDeviceSpeechAdapter>(speechEngine, clock,
                                                    [](std::function<void()> work) { postToMainThread(std::move(work)); }),
            std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
        realProcessor = std::make_shared<OutboxProcessorAdapter>(processorUnderTest);
    }

    ~ControllerWithProcessorTest() override {
        processing.release();
        controller.reset();
        settle();
        service.stop();
    }

    // A recording queued as the recorder leaves it, before this launch.
    OutboxJob queued(Date createdAt) {
        const OutboxJob job = makeJob(JobState::waitingForNetwork, createdAt);
        writeAudio(job.id, 4000);
        return job;
    }

    bool isWaiting(const Uuid& id) const {
        const auto& jobs = controller->waitingJobs();
        return std::any_of(jobs.begin(), jobs.end(), [&](const OutboxJob& job) { return job.id == id; });
    }

    bool attentionNames(const std::filesystem::path& folder) const {
        const auto& notice = controller->outboxAttention();
        return notice && notice->find(folder.string()) != std::string::npos;
    }

    // What the heads-up panel shows itself for: a recording, a job being processed, or a
    // processing state.
    bool headsUpWanted() const {
        return controller->activeProcessingJobID() || controller->state().is(StateCase::recording) ||
               controller->state().is(StateCase::processing);
    }

    std::shared_ptr<RotatingIdentity> serviceIdentity = std::make_shared<RotatingIdentity>();
    std::shared_ptr<FakeAudioExporter> audioExporter = std::make_shared<FakeAudioExporter>();
    std::shared_ptr<FakeSpeechEngine> speechEngine = std::make_shared<FakeSpeechEngine>();
    TestService service;
    ProcessingTestService processing{service, nullptr};
};

TEST_F(ControllerWithProcessorTest, StoppingTheJobBeingUploadedClearsItAndTheOlderJobsGoOn) {
    const OutboxJob older = queued(clock.now() - 2min);
    const OutboxJob newer = queued(clock.now() - 1min);
    processing.hold();
    construct();
    // Newest first: the newer job's upload is held by the service.
    ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == newer.id; }));
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); }));
    ASSERT_TRUE(headsUpWanted());

    auto stopped = launch(controller->stopProcessing(newer.id));
    ASSERT_TRUE(runUntil([&] { return *stopped; }));
    EXPECT_EQ(stored(newer.id).state, JobState::canceled);
    EXPECT_FALSE(headsUpWanted()) << describe(controller->state());
    EXPECT_EQ(controller->activeProcessingStage(), std::nullopt);
    EXPECT_EQ(controller->processingProgress(), std::nullopt);
    EXPECT_TRUE(controller->state().is(StateCase::idle)) << describe(controller->state());

    // The held answer comes; the processor gives the stopped job up, and the older one is
    // delivered by the pass that follows.
    processing.release();
    EXPECT_TRUE(runUntil([&] { return stored(older.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(older.id).state);
    EXPECT_EQ(stored(newer.id).state, JobState::canceled);
}

// A row's Delete takes one recording, Delete selected several in one call; either way the pass
// that gave the deleted job up is followed by one for the older jobs.
class DeletingTheJobBeingUploaded : public ControllerWithProcessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletingTheJobBeingUploaded, ClearsItAndTheOlderJobsGoOn) {
    const bool selected = GetParam();
    const OutboxJob older = queued(clock.now() - 3min);
    const OutboxJob middle = queued(clock.now() - 2min);
    const OutboxJob newer = queued(clock.now() - 1min);
    processing.hold();
    construct();
    ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == newer.id; }));
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); }));
    ASSERT_TRUE(runUntil([&] { return isWaiting(newer.id) && isWaiting(older.id); }));

    std::vector<OutboxJob> chosen{newer};
    if (selected) chosen.push_back(middle);
    auto deleted = launch(controller->deleteRecordings(chosen));
    ASSERT_TRUE(runUntil([&] { return *deleted; }));
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(newer.id)));
    EXPECT_EQ(controller->activeProcessingJobID(), std::nullopt);
    EXPECT_FALSE(isWaiting(newer.id));

    // The held answer comes; the processor gives the deleted job up, and the older ones are
    // delivered by the pass that follows.
    processing.release();
    EXPECT_TRUE(runUntil([&] { return stored(older.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(older.id).state);
    if (selected) {
        EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(middle.id)));
    } else {
        EXPECT_EQ(stored(middle.id).state, JobState::delivered);
    }
    EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(newer.id)));
}

INSTANTIATE_TEST_SUITE_P(RowDeleteAndDeleteSelected, DeletingTheJobBeingUploaded, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DeleteSelected" : "RowDelete";
                         });

// A job's record replaced (atomically, the same record) by one whose id names no folder.
TEST_F(ControllerWithProcessorTest, AFolderWhoseRecordNamesNoFolderIsNamedLeftAloneAndHoldsUpNoRecording) {
    const OutboxJob first = queued(clock.now() - 3min);
    const OutboxJob second = queued(clock.now() - 2min);
    const OutboxJob odd = queued(clock.now() - 1min);
    OutboxJob moved = stored(odd.id);
    moved.id = Uuid::random();
    const std::filesystem::path folder = store->jobDirectory(odd.id);
    writeFileAtomically(folder / "job.json", moved.encodeJson());
    const auto before = contentsBelow(folder);

    construct();
    EXPECT_TRUE(runUntil([&] {
        return stored(first.id).state == JobState::delivered && stored(second.id).state == JobState::delivered;
    })) << kOutboxJobStateRawValues.raw(stored(first.id).state) << " "
        << kOutboxJobStateRawValues.raw(stored(second.id).state);
    EXPECT_TRUE(runUntil([&] { return attentionNames(folder); }));
    EXPECT_FALSE(isWaiting(odd.id));
    EXPECT_FALSE(isWaiting(moved.id));
    EXPECT_EQ(contentsBelow(folder), before);
}

// A copy of job A's folder lies beside it; the person deletes A while it is being sent.
TEST_F(ControllerWithProcessorTest, ACopyOfADeletedJobsFolderIsNeitherListedAsItNorHoldsUpAnOlderRecording) {
    const OutboxJob older = queued(clock.now() - 2min);
    const OutboxJob job = queued(clock.now() - 1min);
    const std::filesystem::path copy = store->rootURL() / (job.id.upperString() + " copy");
    std::filesystem::copy(store->jobDirectory(job.id), copy, std::filesystem::copy_options::recursive);
    const auto before = contentsBelow(copy);
    processing.hold();
    construct();
    ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == job.id; }));
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); }));
    ASSERT_TRUE(runUntil([&] { return isWaiting(job.id) && attentionNames(copy); }));

    auto deleted = launch(controller->deleteRecordings({job}));
    ASSERT_TRUE(runUntil([&] { return *deleted; }));
    EXPECT_FALSE(isWaiting(job.id)) << "the copy is not listed as the deleted job";

    processing.release();
    EXPECT_TRUE(runUntil([&] { return stored(older.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(older.id).state);
    EXPECT_FALSE(isWaiting(job.id));
    EXPECT_TRUE(attentionNames(copy));
    EXPECT_EQ(contentsBelow(copy), before);
}

// A job folder the program could not read while it ran (a backup tool, another user's chmod):
// it is named and its job waits. Once the folder can be read again, the listing that finds it
// takes its job up, with no launch and no new recording needed. The workers the controller
// starts meet file modes as the program run by a person does.
TEST_F(ControllerWithProcessorTest, ARetryWhoseFolderCouldNotBeReadIsSentOnceAListingFindsItAgain) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob other = queued(clock.now() - 2min);
    const OutboxJob odd = queued(clock.now() - 1min);
    store->scheduleRetry(odd.id, OutboxJob::FailureStage::upload, clock.now() + 1min);
    const std::filesystem::path oddFolder = store->jobDirectory(odd.id);
    start();
    ASSERT_TRUE(runUntil([&] { return stored(other.id).state == JobState::delivered; }));

    // Its retry comes due while its folder cannot be read: the pass of the wake-up names it.
    std::filesystem::permissions(oddFolder, std::filesystem::perms::none);
    advance(2min);
    ASSERT_TRUE(runUntil([&] { return attentionNames(oddFolder); }));

    std::filesystem::permissions(oddFolder, std::filesystem::perms::owner_all);
    ASSERT_EQ(stored(odd.id).state, JobState::retryScheduled);
    finish(controller->refreshOutbox());
    EXPECT_TRUE(runUntil([&] { return stored(odd.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(odd.id).state);
    EXPECT_FALSE(attentionNames(oddFolder));
}

// The same for a folder the launch could not open, whose upload a crash had cut: the launch
// recovers and sends every other job, and the listing that finds the folder again recovers the
// job and has it sent.
TEST_F(ControllerWithProcessorTest, AnUploadCutByACrashInAFolderTheLaunchCouldNotOpenIsSentOnceAListingFindsItAgain) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob other = makeJob(JobState::uploading, clock.now() - 2min);
    writeAudio(other.id, 4000);
    const OutboxJob odd = makeJob(JobState::uploading, clock.now() - 1min);
    writeAudio(odd.id, 4000);
    const std::filesystem::path oddFolder = store->jobDirectory(odd.id);
    std::filesystem::permissions(oddFolder, std::filesystem::perms::none);

    start();
    EXPECT_TRUE(runUntil([&] { return stored(other.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(other.id).state);
    EXPECT_TRUE(runUntil([&] { return attentionNames(oddFolder); }));

    std::filesystem::permissions(oddFolder, std::filesystem::perms::owner_all);
    ASSERT_EQ(stored(odd.id).state, JobState::uploading) << "left as it was";
    finish(controller->refreshOutbox());
    EXPECT_TRUE(runUntil([&] { return stored(odd.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(odd.id).state);
    EXPECT_FALSE(attentionNames(oddFolder));
}

TEST_F(ControllerWithProcessorTest, AJobWhoseRemovalFailedHoldsUpNoLaterPass) {
    start();
    const OutboxJob older = queued(clock.now() - 2min);
    const OutboxJob newer = queued(clock.now() - 1min);
    finish(controller->refreshOutbox());
    outbox->fail("removeJobDirectory");
    finish(controller->deleteRecordings({newer}));
    ASSERT_TRUE(controller->state().is(StateCase::failed));
    outbox->succeed("removeJobDirectory");

    finish(controller->runProcessingPass());
    EXPECT_EQ(stored(newer.id).state, JobState::delivered) << "still listed, so still processed";
    EXPECT_EQ(stored(older.id).state, JobState::delivered);
}

TEST_F(ControllerWithProcessorTest, ASpeechAssetDownloadReportsItsProgressWithoutBlockingTheMainThread) {
    speechEngine->mapLocale("en_US", "en_US");
    speechEngine->setAssetStatuses({SpeechAssetStatus::supported});
    speechEngine->holdDownload();
    speechEngine->setDownloadFraction(0.4);
    clock.setSleepsWaitForAdvance(true);  // one report from the poller, then it waits
    PreparedRecording prepared = store->prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                         ProcessingPrivacy::onDeviceOnly, "en_US",
                                                         PipelineRoutingPolicy::builtIn());
    store->markWaitingForNetwork(prepared.job.id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
    writeAudio(prepared.job.id, 4000);

    construct();
    EXPECT_TRUE(runUntil([&] { return controller->modelPreparationProgress() == 0.4; }));
    EXPECT_EQ(controller->activeProcessingJobID(), prepared.job.id);
    speechEngine->finishDownload(std::make_exception_ptr(std::runtime_error("the download failed")));
    clock.setSleepsWaitForAdvance(false);
    EXPECT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox(); }));
}

}  // namespace
}  // namespace orvane::testing
