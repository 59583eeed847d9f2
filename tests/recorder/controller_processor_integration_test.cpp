// The controller with the real processor, over the loopback test service: what the two do to
// each other, which a scripted processor cannot show (it sends events the real one never does).

#include "recorder/RecorderControllerFixture.h"

#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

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

// The real processor, telling the test how many of its passes have ended: a pass that gives a
// job up writes nothing the test could wait for.
class PassCounter final : public RecorderProcessor {
public:
    PassCounter(std::shared_ptr<RecorderProcessor> inner, std::shared_ptr<std::atomic<int>> ended)
        : inner_(std::move(inner)), ended_(std::move(ended)) {}

    std::optional<Date> processPendingJobs(bool isConnected, const EventHandler& onEvent,
                                           const CancellationToken& task) override {
        const std::optional<Date> answer = inner_->processPendingJobs(isConnected, onEvent, task);
        ++*ended_;
        return answer;
    }
    void prepareForLocalDeletion() override { inner_->prepareForLocalDeletion(); }
    void finishLocalDeletion() override { inner_->finishLocalDeletion(); }
    void markCanceled(const Uuid& jobID) override { inner_->markCanceled(jobID); }
    void clearCanceled(const Uuid& jobID) override { inner_->clearCanceled(jobID); }
    void removeCachedHistoryItems(const std::set<Uuid>& ids) override { inner_->removeCachedHistoryItems(ids); }

private:
    std::shared_ptr<RecorderProcessor> inner_;
    std::shared_ptr<std::atomic<int>> ended_;
};

class ControllerWithProcessorTest : public RecorderControllerTest {
protected:
    ControllerWithProcessorTest() {
        processing.acceptToken(serviceIdentity->inferenceServiceToken());
        // The scripted exporter writes placeholder bytes, not audio.
        processing.setAudioChecks(false);
        processing.setTranscripts([](int64_t, int64_t) { return std::string("we met at ten"); });
        audioExporter->duration = 3;
        realProcessor = makeRealProcessor();
    }

    // The processor over `store`, as the application wires it, counting the passes that end.
    std::shared_ptr<RecorderProcessor> makeRealProcessor() {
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
        return std::make_shared<PassCounter>(std::make_shared<OutboxProcessorAdapter>(processorUnderTest), passesEnded);
    }

    // The program quits and is started again over the same outbox: a new store, processor and
    // controller, and the launch's recovery. As at the end of the program, the controller goes
    // first, then the store with the last of what holds it, before anything of the next launch.
    // `whileDown` runs between the two, as a person's change to the disk while the program is down.
    void restart(const std::function<void()>& whileDown = {}) {
        controller.reset();
        settle();
        const std::weak_ptr<OutboxStore> ended = store;
        realProcessor.reset();
        outbox.reset();
        saved.reset();
        versions.reset();
        store.reset();
        const bool quit = ended.expired();
        if (whileDown) whileDown();
        store = std::make_shared<OutboxStore>(
            folder / "outbox", [this](const std::filesystem::path&) { return freeBytes; }, clock);
        outbox = std::make_shared<ScriptedRecorderOutbox>(std::make_shared<StoreRecorderOutbox>(store), log);
        saved = std::make_shared<FakeRecorderSaved>(log, store);
        versions = std::make_shared<FakeRecorderTextVersions>(log, store);
        realProcessor = makeRealProcessor();
        ASSERT_TRUE(quit) << "the store of the run that quit is still held";
        start();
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

    // A recording queued before this launch, whose upload the service holds: the first pass of
    // the program is sending it.
    OutboxJob beingSent() {
        const OutboxJob job = queued(clock.now() - 1min);
        processing.hold();
        construct();
        EXPECT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms) && shownUnderWay(job.id); }));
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

    // What the home page's attention card says: the failed state's sentence, else the outbox
    // notice (HomePage.cpp); none while it does not show.
    std::optional<std::string> attentionCard() const {
        if (controller->state().is(StateCase::failed)) return controller->state().text();
        return controller->outboxAttention();
    }

    // Folders the program cannot open, made before the launch; answered in path order.
    std::vector<std::filesystem::path> unreadableFolders(size_t count) {
        std::vector<std::filesystem::path> folders;
        store->ensureRootDirectory();
        for (size_t i = 0; i < count; ++i) {
            folders.push_back(store->rootURL() / Uuid::random().upperString());
            std::filesystem::create_directory(folders.back());
            std::filesystem::permissions(folders.back(), std::filesystem::perms::none);
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // A retry whose folder cannot be read when it comes due, beside a job that is sent: the
    // pass of the wake-up names its folder. Answers the retry.
    OutboxJob retryNamedAsUnreadable() {
        const OutboxJob other = queued(clock.now() - 2min);
        const OutboxJob odd = queued(clock.now() - 1min);
        store->scheduleRetry(odd.id, OutboxJob::FailureStage::upload, clock.now() + 1min);
        const std::filesystem::path oddFolder = store->jobDirectory(odd.id);
        start();
        EXPECT_TRUE(runUntil([&] { return stored(other.id).state == JobState::delivered; }));
        std::filesystem::permissions(oddFolder, std::filesystem::perms::none);
        advance(2min);
        [&] { ASSERT_TRUE(runUntil([&] { return attentionNames(oddFolder); })); }();
        return odd;
    }

    // Time passes a second at a time with nobody acting (no dictation, no panel, no network
    // change) until `done`, for at most `limit`. `done` is asked only while no work is in
    // flight, so nothing it reads is written after it was asked and before the clock moves on.
    bool idleUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        settle();
        for (std::chrono::seconds idle{0}; idle < limit; idle += 1s) {
            if (done()) return true;
            advance(1s);
        }
        return done();
    }

    // Uploads of the job's chunks the service received.
    size_t uploadsOf(const Uuid& id) const {
        const auto uploads = processing.uploads();
        return static_cast<size_t>(std::count_if(uploads.begin(), uploads.end(), [&](const auto& upload) {
            return upload.idempotencyKey.find(id.lowerString()) != std::string::npos;
        }));
    }

    // Activity lists the job as being uploaded, transcribed or cleaned.
    bool shownUnderWay(const Uuid& id) const {
        const auto& jobs = controller->waitingJobs();
        return std::any_of(jobs.begin(), jobs.end(), [&](const OutboxJob& job) {
            return job.id == id && (job.state == JobState::uploading || job.state == JobState::transcribing ||
                                    job.state == JobState::cleaning);
        });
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
    std::shared_ptr<std::atomic<int>> passesEnded = std::make_shared<std::atomic<int>>(0);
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

// The pass a stop starts finds the processor busy with another recording; the recording just
// made waits for no later trigger (none comes while the person only waits for the text).
TEST_F(ControllerWithProcessorTest, ARecordingStoppedWhileAnotherIsBeingSentIsSentRightAfterIt) {
    const OutboxJob older = beingSent();
    const Uuid dictated = recordJob();
    writeAudio(dictated, 4000);
    ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1; })) << "the stop's own pass found the processor busy";
    ASSERT_EQ(stored(dictated).state, JobState::waitingForNetwork);

    processing.release();
    EXPECT_TRUE(runUntil([&] {
        return stored(older.id).state == JobState::delivered && stored(dictated).state == JobState::delivered;
    })) << "older: " << kOutboxJobStateRawValues.raw(stored(older.id).state)
        << ", dictated: " << kOutboxJobStateRawValues.raw(stored(dictated).state);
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
    const OutboxJob odd = retryNamedAsUnreadable();
    if (HasFatalFailure()) return;
    const std::filesystem::path oddFolder = store->jobDirectory(odd.id);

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

// The folder of a job being uploaded is made unusable (a backup tool, a careless chmod) just
// before the service answers: neither the answer nor the failure it becomes can be written, so
// the record keeps saying "uploading". The folder is named while it cannot be written; once its
// owner mends it, the job is taken up again by itself, as an interrupted upload, and sent.
struct FolderMode {
    const char* name;
    std::filesystem::perms mode;
};
void PrintTo(const FolderMode& mode, std::ostream* out) { *out << mode.name; }

class AFolderUnwritableWhenTheAnswerComes : public ControllerWithProcessorTest,
                                            public ::testing::WithParamInterface<FolderMode> {};

TEST_P(AFolderUnwritableWhenTheAnswerComes, IsNamedAndItsUploadIsTakenUpAgainOnceItCanBeWritten) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = queued(clock.now() - 1min);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    processing.hold();
    construct();
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); }));

    std::filesystem::permissions(jobFolder, GetParam().mode);
    processing.release();
    EXPECT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox() && attentionNames(jobFolder); }))
        << "named while it cannot be written";

    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_all);
    ASSERT_EQ(stored(job.id).state, JobState::uploading) << "the failure could not be written either";
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_FALSE(attentionNames(jobFolder));
}

INSTANTIATE_TEST_SUITE_P(Modes, AFolderUnwritableWhenTheAnswerComes,
                         ::testing::Values(FolderMode{"0000", std::filesystem::perms::none},
                                           FolderMode{"0500", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_exec},
                                           FolderMode{"0100", std::filesystem::perms::owner_exec}),
                         [](const ::testing::TestParamInfo<FolderMode>& info) { return std::string("Mode") + info.param.name; });

// A waiting retry whose folder could not be read when it came due: once the folder is mended,
// nobody lists the outbox (no dictation, no panel, no network change), yet the program notices
// within seconds, sends the job and drops the folder from its notice.
TEST_F(ControllerWithProcessorTest, AMendedFolderIsNoticedWithinSecondsWithoutAnyoneActing) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob odd = retryNamedAsUnreadable();
    if (HasFatalFailure()) return;
    const std::filesystem::path oddFolder = store->jobDirectory(odd.id);
    // Long enough unusable for any back-off to have grown.
    advance(10min);

    std::filesystem::permissions(oddFolder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(idleUntil([&] { return stored(odd.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(odd.id).state);
    EXPECT_FALSE(attentionNames(oddFolder));
}

// A folder that can be written and searched but not listed (0300) holds a waiting recording at
// launch: the launch cannot sweep it and names it, though its record can be read by name. Its
// owner mends it, as the notice asks, and a listing follows. The job is sent once: finishing
// the launch's recovery never rewrites a job this run has under way.
TEST_F(ControllerWithProcessorTest, ARecordingInAFolderTheLaunchCouldNotSweepIsSentOnceItIsMended) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = queued(clock.now() - 1min);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    processing.hold();
    construct();
    ASSERT_TRUE(runUntil([&] { return attentionNames(jobFolder); }));
    ASSERT_TRUE(runUntil([&] { return controller->hasRecoveredOutbox() || processing.waitForHeld(1, 0ms); }));

    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_all);
    // Not finish(): it would wait for the held upload as well.
    auto listed = launch(controller->refreshOutbox());
    ASSERT_TRUE(runUntil([&] { return *listed; }));
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); })) << "its upload is under way";
    EXPECT_EQ(stored(job.id).state, JobState::uploading) << "left as this run wrote it";

    processing.release();
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 1u);
    EXPECT_EQ(stored(job.id).retryCount, 0);
    EXPECT_FALSE(attentionNames(jobFolder));
}

// A waiting recording whose audio is another user's file, readable by others (put back from a
// backup with sudo cp): the launch cannot make its folder private, and no try can while the
// file is not the person's own. The folder reads and writes, so the recording is sent all the
// same, once, with nobody acting; the card says what stands in the way of the clean-up, and
// goes once the person has taken the file back.
TEST_F(ControllerWithProcessorTest, ARecordingInAFolderWhoseCleanUpFailsIsSentOnceAndTheCardSaysWhy) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(folder.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    const OutboxJob job = queued(clock.now() - 1min);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    const std::filesystem::path audio = jobFolder / job.audioFilename;
    std::filesystem::permissions(audio, std::filesystem::perms(0644));
    ASSERT_EQ(::chown(audio.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);

    start();
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 1u);
    EXPECT_EQ(attentionCard(), "The audio outbox needs attention. No audio was deleted. Look at the folder " +
                                   jobFolder.string() + " (audio.m4a in it belongs to another user and cannot be made private).");

    ASSERT_EQ(::chown(audio.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(idleUntil([&] { return !attentionCard(); }, 30s)) << attentionCard().value_or("no card");
    EXPECT_EQ(std::filesystem::status(audio).permissions(), std::filesystem::perms(0600));
}

// "Delete recording" on a recording waiting for a retry, its transcript kept, or "Delete" on a
// finished dictation, while its folder holds a folder it cannot empty: one of another user with
// a file in it (copied in with sudo while the program runs), or the audio cut from the recording
// in a folder made read-only. The recording, its audio and its texts go at once, and its row;
// the card says a deleted recording was not removed whole (not that no audio was deleted), names
// what is left with what stands in the way, and goes with it, with nobody acting, once the
// person has mended the folder.
TEST_F(ControllerWithProcessorTest, WhatIsLeftOfADeletedRecordingIsNamedOnTheCardUntilItGoes) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* blocked;
        std::function<void(const fs::path&)> block, mend;
        const char* said;
        bool finished = false;
    } cases[] = {
        {"another user's folder", "extra",
         [](const fs::path& blocked) {
             fs::permissions(blocked, fs::perms(0755));
             for (const fs::path& path : {blocked / "file", blocked})
                 ASSERT_EQ(::chown(path.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);
         },
         [](const fs::path& blocked) {
             for (const fs::path& path : {blocked, blocked / "file"})
                 ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
         },
         "extra in it belongs to another user and cannot be removed"},
        {"the cut audio's folder made read-only", "upload-chunks",
         [](const fs::path& blocked) { fs::permissions(blocked, fs::perms(0500)); },
         [](const fs::path& blocked) { fs::permissions(blocked, fs::perms::owner_all); },
         "upload-chunks/file in it cannot be removed: Permission denied"},
        {"a finished dictation's cut audio folder made read-only", "upload-chunks",
         [](const fs::path& blocked) { fs::permissions(blocked, fs::perms(0500)); },
         [](const fs::path& blocked) { fs::permissions(blocked, fs::perms::owner_all); },
         "upload-chunks/file in it cannot be removed: Permission denied", true},
    };
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(folder.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    std::vector<OutboxJob> jobs;
    for (const auto& c : cases) {
        if (c.finished) {
            jobs.push_back(makeJob(JobState::delivered, clock.now() - 1h));
            continue;
        }
        jobs.push_back(queued(clock.now() - 1min));
        store->scheduleRetry(jobs.back().id, OutboxJob::FailureStage::cleanup, clock.now() + 1h);
        writeFileAtomically(store->jobDirectory(jobs.back().id) / jobs.back().rawTranscriptFilename, "we met at ten");
    }
    const auto shown = [&](const Uuid& id) {
        const auto& results = controller->recentResults();
        return isWaiting(id) || std::any_of(results.begin(), results.end(),
                                            [&](const DeliveredResult& result) { return result.job.id == id; });
    };
    start();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const OutboxJob& job = jobs[i];
        ASSERT_TRUE(runUntil([&] { return shown(job.id); }));
        const fs::path blocked = store->jobDirectory(job.id) / c.blocked;
        fs::create_directory(blocked);
        writeFileAtomically(blocked / "file", "not the person's to remove");
        c.block(blocked);
        finish(c.finished ? controller->deleteResult(job.id) : controller->deleteRecordings({job}));

        EXPECT_FALSE(shown(job.id));
        EXPECT_FALSE(fs::exists(store->jobDirectory(job.id)));
        std::vector<fs::path> asides;
        for (const auto& entry : fs::directory_iterator(store->rootURL()))
            if (entry.path().filename().string().starts_with(".removing-")) asides.push_back(entry.path());
        ASSERT_EQ(asides.size(), 1u) << "set aside";
        const fs::path aside = asides[0];
        std::vector<fs::path> left;
        for (const auto& entry : fs::recursive_directory_iterator(aside)) left.push_back(entry.path());
        EXPECT_EQ(left, (std::vector<fs::path>{aside / c.blocked, aside / c.blocked / "file"}))
            << "only the folder it cannot empty is left";
        const std::string card = "The audio outbox needs attention. Part of a deleted recording could not be "
                                 "removed. Look at the folder " +
                                 aside.string() + " (left of a deleted recording; " + c.said + ").";
        EXPECT_TRUE(runUntil([&] { return attentionCard() == card; })) << attentionCard().value_or("no card");
        EXPECT_TRUE(controller->state().is(StateCase::failed)) << "said, not only noted";

        c.mend(aside / c.blocked);
        EXPECT_TRUE(idleUntil([&] { return !attentionCard(); }, 30s)) << attentionCard().value_or("no card");
        EXPECT_FALSE(fs::exists(aside));
    }
    EXPECT_TRUE(std::filesystem::is_empty(store->rootURL()));
}

// "Delete" on a finished dictation whose folder is read-only (0500): its record cannot go, so
// nothing of it goes. The person reads that the result could not be deleted and nothing was
// removed, and that is so: the row stays, the folder holds everything under its name, and the
// next launch lists the result as it was, with no card.
TEST_F(ControllerWithProcessorTest, DeletingAResultWhoseFolderIsReadOnlySaysSoAndRemovesNothing) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = makeJob(JobState::delivered, clock.now() - 1h);
    const auto listed = [&] {
        const auto& results = controller->recentResults();
        return std::any_of(results.begin(), results.end(),
                           [&](const DeliveredResult& result) { return result.job.id == job.id && result.cleaned == "Clean text."; });
    };
    start();
    ASSERT_TRUE(runUntil(listed));
    std::filesystem::permissions(store->jobDirectory(job.id), std::filesystem::perms(0500));
    const auto before = contentsBelow(store->rootURL());

    finish(controller->deleteResult(job.id));
    EXPECT_EQ(attentionCard(), "This result could not be deleted. Nothing was removed.");
    EXPECT_TRUE(listed());
    EXPECT_EQ(contentsBelow(store->rootURL()), before);

    restart();
    EXPECT_TRUE(runUntil(listed)) << "listed after a launch";
    EXPECT_EQ(attentionCard(), std::nullopt);
    EXPECT_EQ(contentsBelow(store->rootURL()), before);
}

// "Delete selected" on two finished dictations, deleted one after the other as the page does:
// one whose folder is read-only (0500), which cannot go at all, and one whose folder holds a
// folder of another user, which goes leaving that folder. In either order, and whichever of the
// two is said first, the card says both: that a result could not be deleted, and what is left
// of the other, where.
TEST_F(ControllerWithProcessorTest, DeletingTwoResultsWhereOneCannotGoAndOneLeavesAFolderSaysBoth) {
    namespace fs = std::filesystem;
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    ASSERT_TRUE(FileModesHold::checkOwners(folder.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    start();
    for (const bool failingFirst : {true, false}) {
        SCOPED_TRACE(failingFirst ? "the one that cannot go first" : "the one that leaves a folder first");
        const OutboxJob kept = makeJob(JobState::delivered, clock.now() - 2h);
        const OutboxJob left = makeJob(JobState::delivered, clock.now() - 1h);
        finish(controller->refreshRecentResults());
        fs::permissions(store->jobDirectory(kept.id), fs::perms(0500));
        const fs::path blocked = store->jobDirectory(left.id) / "extra";
        fs::create_directory(blocked);
        writeFileAtomically(blocked / "file", "not the person's to remove");
        fs::permissions(blocked, fs::perms(0755));
        for (const fs::path& path : {blocked / "file", blocked})
            ASSERT_EQ(::chown(path.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);

        for (const Uuid& id : failingFirst ? std::vector{kept.id, left.id} : std::vector{left.id, kept.id})
            finish(controller->deleteResult(id));
        settle();

        ASSERT_FALSE(fs::exists(store->jobDirectory(left.id)));
        fs::path aside;
        for (const auto& entry : fs::directory_iterator(store->rootURL()))
            if (entry.path().filename().string().starts_with(".removing-")) aside = entry.path();
        ASSERT_FALSE(aside.empty()) << "nothing set aside";
        const std::string notice = "The audio outbox needs attention. Part of a deleted recording could not be "
                                   "removed. Look at the folder " +
                                   aside.string() +
                                   " (left of a deleted recording; extra in it belongs to another user and cannot be "
                                   "removed).";
        EXPECT_EQ(attentionCard(), "This result could not be deleted. Nothing was removed. " + notice);
        // Deleted again, it fails again: said once.
        finish(controller->deleteResult(kept.id));
        settle();
        EXPECT_EQ(attentionCard(), "This result could not be deleted. Nothing was removed. " + notice);

        for (const fs::path& path : {aside / "extra", aside / "extra" / "file"})
            ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_TRUE(idleUntil([&] { return !attentionCard(); }, 30s)) << attentionCard().value_or("no card");
    }
}

// A failure of something else still on the card is not said again in front of what a deletion
// left: the notice takes its place.
TEST_F(ControllerWithProcessorTest, WhatADeletionLeftTakesThePlaceOfAnotherFailureOnTheCard) {
    namespace fs = std::filesystem;
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::checkOwners(folder.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    start();
    const OutboxJob left = makeJob(JobState::delivered, clock.now() - 1h);
    finish(controller->refreshRecentResults());
    const fs::path blocked = store->jobDirectory(left.id) / "extra";
    fs::create_directory(blocked);
    writeFileAtomically(blocked / "file", "not the person's to remove");
    for (const fs::path& path : {blocked / "file", blocked})
        ASSERT_EQ(::chown(path.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);
    controller->setState(RecorderState::failed("The audio could not be played."));

    finish(controller->deleteResult(left.id));
    settle();
    fs::path aside;
    for (const auto& entry : fs::directory_iterator(store->rootURL()))
        if (entry.path().filename().string().starts_with(".removing-")) aside = entry.path();
    ASSERT_FALSE(aside.empty()) << "nothing set aside";
    EXPECT_EQ(attentionCard(), "The audio outbox needs attention. Part of a deleted recording could not be removed. "
                               "Look at the folder " +
                                   aside.string() +
                                   " (left of a deleted recording; extra in it belongs to another user and cannot be "
                                   "removed).");
    for (const fs::path& path : {aside / "extra", aside / "extra" / "file"})
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
}

// A finished dictation whose folder is read-only when its 24 hours are up: the expiry cannot
// remove it, so the result stays listed as it is, and the card names its folder with what stands
// in the way (no audio was deleted). The expiry tries again by itself: once the folder is mended,
// the result goes, and the card with it, with nobody acting.
TEST_F(ControllerWithProcessorTest, AResultTheExpiryCannotRemoveStaysListedIsNamedAndGoesOnceItCan) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = makeJob(JobState::delivered, clock.now() - 1h);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    const auto listed = [&] {
        const auto& results = controller->recentResults();
        return std::any_of(results.begin(), results.end(),
                           [&](const DeliveredResult& result) { return result.job.id == job.id && result.cleaned == "Clean text."; });
    };
    start();
    ASSERT_TRUE(runUntil(listed));
    std::filesystem::permissions(jobFolder, std::filesystem::perms(0500));
    const auto before = contentsBelow(store->rootURL());

    const std::string named = "The audio outbox needs attention. No audio was deleted. Look at the folder " +
                              jobFolder.string() +
                              " (due for removal from this computer; job.json in it cannot be removed: Permission denied).";
    advance(24h);
    EXPECT_TRUE(idleUntil([&] { return attentionCard() == named; }, 30s)) << attentionCard().value_or("no card");
    EXPECT_TRUE(listed());
    EXPECT_EQ(contentsBelow(store->rootURL()), before);

    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(idleUntil([&] { return !attentionCard() && !listed(); }, 120s)) << attentionCard().value_or("no card");
    EXPECT_FALSE(std::filesystem::exists(jobFolder));
}

// Many folders that cannot be read: the notice names the first few, in the order it lists them,
// and counts the rest.
struct ManyFolders {
    size_t count;
    size_t named;
    const char* rest;
};
void PrintTo(const ManyFolders& folders, std::ostream* out) { *out << folders.count << " folders"; }

class ManyUnreadableFolders : public ControllerWithProcessorTest, public ::testing::WithParamInterface<ManyFolders> {};

TEST_P(ManyUnreadableFolders, AreNamedAFewAndCountedInTheNotice) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = queued(clock.now() - 1min);
    const std::vector<std::filesystem::path> folders = unreadableFolders(GetParam().count);
    start();
    ASSERT_TRUE(runUntil([&] { return stored(job.id).state == JobState::delivered; }));

    std::string expected = "The audio outbox needs attention. No audio was deleted. Look at the folder";
    expected += folders.size() == 1 ? " " : "s ";
    for (size_t i = 0; i < GetParam().named; ++i) expected += (i == 0 ? "" : ", ") + folders[i].string();
    expected += GetParam().rest;
    EXPECT_EQ(controller->outboxAttention(), std::optional(expected));
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyUnreadableFolders,
                         ::testing::Values(ManyFolders{1, 1, "."}, ManyFolders{5, 5, "."},
                                           ManyFolders{6, 5, " and 1 more."}, ManyFolders{1006, 5, " and 1,001 more."}),
                         [](const ::testing::TestParamInfo<ManyFolders>& info) {
                             return std::to_string(info.param.count) + "Folders";
                         });

// Folders the card names go by other hands while the program runs: one deleted, replaced by a
// file or by a link, or every one of many removed. With nobody acting, the card names exactly
// the folders still there within the retry's period, and goes with the last of them.
enum class FolderGoes { deleted, replacedByAFile, replacedByALink, allOfManyRemoved };
void PrintTo(FolderGoes goes, std::ostream* out) {
    const char* const names[] = {"deleted", "replaced by a file", "replaced by a link", "all of many removed"};
    *out << names[static_cast<int>(goes)];
}

std::string folderGoesName(const ::testing::TestParamInfo<FolderGoes>& info) {
    const char* const names[] = {"Deleted", "ReplacedByAFile", "ReplacedByALink", "AllOfManyRemoved"};
    return names[static_cast<int>(info.param)];
}

class NamedFoldersGoByOtherHands : public ControllerWithProcessorTest, public ::testing::WithParamInterface<FolderGoes> {};

TEST_P(NamedFoldersGoByOtherHands, TheCardNamesOnlyThoseLeftAndGoesWithTheLast) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const bool all = GetParam() == FolderGoes::allOfManyRemoved;
    const std::vector<std::filesystem::path> folders = unreadableFolders(all ? 1006 : 2);
    start();
    ASSERT_TRUE(runUntil([&] { return attentionCard() && attentionNames(folders[0]) && attentionNames(folders[1]); }))
        << attentionCard().value_or("no card");
    ASSERT_TRUE(controller->state().is(StateCase::failed)) << "the card as the launch shows it: " << describe(controller->state());

    const std::filesystem::path outside = folder / "outside";
    std::filesystem::create_directory(outside);
    const auto remove = [](const std::filesystem::path& gone) {
        std::filesystem::permissions(gone, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(gone);
    };
    switch (GetParam()) {
        case FolderGoes::deleted: remove(folders[0]); break;
        case FolderGoes::replacedByAFile:
            remove(folders[0]);
            writeFileAtomically(folders[0], "not a folder");
            break;
        case FolderGoes::replacedByALink:
            remove(folders[0]);
            std::filesystem::create_directory_symlink(outside, folders[0]);
            break;
        case FolderGoes::allOfManyRemoved:
            for (const std::filesystem::path& gone : folders) remove(gone);
            break;
    }
    if (!all) {
        const std::string left =
            "The audio outbox needs attention. No audio was deleted. Look at the folder " + folders[1].string() + ".";
        EXPECT_TRUE(idleUntil([&] { return attentionCard() == left; }, 30s)) << attentionCard().value_or("no card");
        remove(folders[1]);
    }
    EXPECT_TRUE(idleUntil([&] { return !attentionCard(); }, 30s)) << attentionCard().value_or("no card");
    EXPECT_FALSE(controller->state().is(StateCase::failed)) << describe(controller->state());
}

INSTANTIATE_TEST_SUITE_P(Ways, NamedFoldersGoByOtherHands,
                         ::testing::Values(FolderGoes::deleted, FolderGoes::replacedByAFile, FolderGoes::replacedByALink,
                                           FolderGoes::allOfManyRemoved),
                         folderGoesName);

// A named folder mended by its owner is brought back by a listing other than the notice's
// own (another caller's, or the second listing of the notice's refresh): the card drops it
// within the retry's period and its recording is sent, with nobody acting.
TEST_F(ControllerWithProcessorTest, AFolderAnotherListingBringsBackLeavesTheCardAndItsRecordingIsSent) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob odd = retryNamedAsUnreadable();
    if (HasFatalFailure()) return;
    const std::filesystem::path oddFolder = store->jobDirectory(odd.id);

    std::filesystem::permissions(oddFolder, std::filesystem::perms::owner_all);
    const std::vector<OutboxJob> listed = store->unfinishedJobs();
    ASSERT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const OutboxJob& job) { return job.id == odd.id; }))
        << "that listing brought the folder back";
    EXPECT_TRUE(idleUntil([&] { return !attentionCard(); }, 30s)) << attentionCard().value_or("no card");
    EXPECT_TRUE(idleUntil([&] { return stored(odd.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(odd.id).state);
}

// Outside hands change the modes of the recordings' folders again and again (0000, 0500, 0700)
// while passes run and answers come. Once every folder is usable again, every recording is
// delivered with nobody acting: none is left under way or waiting.
class AStormOfFolderModeChanges : public ControllerWithProcessorTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AStormOfFolderModeChanges, LeavesNoRecordingUnderWayOrWaitingOnceEveryFolderIsUsable) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    std::vector<OutboxJob> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back(queued(clock.now() - std::chrono::minutes(6 - i)));
    const std::filesystem::perms modes[] = {std::filesystem::perms::none,
                                            std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                            std::filesystem::perms::owner_all};
    std::mt19937 random(GetParam());
    const auto storm = [&] {
        for (int change = 0; change < 3; ++change)
            std::filesystem::permissions(store->jobDirectory(jobs[random() % jobs.size()].id), modes[random() % 3]);
    };
    processing.hold();
    construct();
    // The storm is on this run's passes, not on the launch's recovery: the launch's first pass
    // comes after it.
    ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); }));
    for (int round = 0; round < 15; ++round) {
        // Changes while an answer is held, then while the pass goes on with what it got.
        auto pass = launch(controller->runProcessingPass());
        runUntil([&] { return *pass || processing.waitForHeld(1, 0ms); });
        storm();
        processing.release();
        storm();
        runUntil([&] { return *pass; });
        advance(std::chrono::seconds(1 + random() % 20));
        processing.hold();
    }
    processing.release();
    for (const OutboxJob& job : jobs) std::filesystem::permissions(store->jobDirectory(job.id), std::filesystem::perms::owner_all);

    const auto settled = [&] {
        return !controller->outboxAttention() && std::all_of(jobs.begin(), jobs.end(), [&](const OutboxJob& job) {
                   return stored(job.id).state == JobState::delivered;
               });
    };
    EXPECT_TRUE(idleUntil(settled, 600s));
    for (const OutboxJob& job : jobs) EXPECT_EQ(stored(job.id).state, JobState::delivered) << job.id.upperString();
    EXPECT_EQ(controller->outboxAttention(), std::nullopt);
    // Every upload but the one delivered was a try that failed and was counted, so each waited
    // its back-off: none was sent again at once.
    size_t most = 0;
    for (const OutboxJob& job : jobs) {
        EXPECT_LE(uploadsOf(job.id), static_cast<size_t>(stored(job.id).retryCount) + 1) << job.id.upperString();
        most = std::max(most, uploadsOf(job.id));
    }
    RecordProperty("most_uploads_of_one_recording", static_cast<int>(most));
}

INSTANTIATE_TEST_SUITE_P(Seeds, AStormOfFolderModeChanges, ::testing::Values(1u, 2u, 3u));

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


// A job folder that refuses writes as a person's disk can: its mode (0500, for a process
// without the capabilities that override modes), a read-only mount over it, or a full file
// system holding it; or the whole outbox on a full file system. Reads go on. allow() takes the
// refusal away; the mounts go at the end.
enum class Refusal { mode, readOnlyDisk, fullDisk, fullOutboxDisk };
void PrintTo(Refusal refusal, std::ostream* out) {
    switch (refusal) {
        case Refusal::mode: *out << "mode"; return;
        case Refusal::readOnlyDisk: *out << "readOnlyDisk"; return;
        case Refusal::fullDisk: *out << "fullDisk"; return;
        case Refusal::fullOutboxDisk: *out << "fullOutboxDisk"; return;
    }
}

class RefusedWrites {
public:
    RefusedWrites(Refusal how, std::filesystem::path folder, std::filesystem::path scratch)
        : how_(how), folder_(std::move(folder)), scratch_(std::move(scratch)) {}
    ~RefusedWrites() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;

    // Empty when the folder now refuses writes; else why it could not be made to here.
    std::string refuse() {
        namespace fs = std::filesystem;
        switch (how_) {
            case Refusal::mode: fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec); return {};
            case Refusal::readOnlyDisk:
                if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    return std::string("no bind mount here: ") + std::strerror(errno);
                mounted_ = true;
                if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    return std::string("no read-only remount here: ") + std::strerror(errno);
                return {};
            case Refusal::fullDisk:
            case Refusal::fullOutboxDisk: {
                // The folder's files move onto a small file system of their own, which is then filled.
                const fs::path held = scratch_ / "held";
                fs::create_directories(scratch_);
                fs::copy(folder_, held, fs::copy_options::recursive);
                if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
                    return std::string("no tmpfs mount here: ") + std::strerror(errno);
                mounted_ = true;
                for (const fs::directory_entry& entry : fs::directory_iterator(held))
                    fs::copy(entry.path(), folder_ / entry.path().filename(), fs::copy_options::recursive);
                std::ofstream filler(folder_ / "filler", std::ios::binary);
                const std::string block(4096, 'f');
                while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
                }
                return {};
            }
        }
        return "unknown refusal";
    }

    void allow() {
        namespace fs = std::filesystem;
        switch (how_) {
            case Refusal::mode: fs::permissions(folder_, fs::perms::owner_all); break;
            case Refusal::readOnlyDisk:
                ::umount2(folder_.c_str(), MNT_DETACH);
                mounted_ = false;
                break;
            case Refusal::fullDisk:
            case Refusal::fullOutboxDisk: fs::remove(folder_ / "filler"); break;
        }
    }

private:
    Refusal how_;
    std::filesystem::path folder_;
    std::filesystem::path scratch_;
    bool mounted_ = false;
};

// The person stops the recording being uploaded while its folder refuses writes: the stop
// cannot be written, and the pass gives the job up at the answer. Nothing works on it any more,
// so nothing shows it under way; once its record can be written it ends stopped, and a launch
// after that does not send it.
class AStopThatCannotBeWritten : public ControllerWithProcessorTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AStopThatCannotBeWritten, LeavesNothingShownUnderWayAndEndsStoppedOnceItCanBeWritten) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = beingSent();
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == job.id; }));
    RefusedWrites refused(GetParam(), jobFolder, folder / "scratch");
    if (const std::string why = refused.refuse(); !why.empty()) GTEST_SKIP() << why;

    auto stop = launch(controller->stopProcessing(job.id));
    ASSERT_TRUE(runUntil([&] { return *stop; }));
    EXPECT_TRUE(controller->state().is(StateCase::failed)) << describe(controller->state());
    // The work on it ends at the press, as for a stop that is written: nothing shows it at work
    // while the service holds the answer, nor for what the pass still sends of it after that.
    EXPECT_FALSE(headsUpWanted()) << "shown at work after the stop, the answer still held: "
                                  << describe(controller->state());
    std::vector<std::string> shownAtWork;
    const auto look = [&] {
        if (headsUpWanted()) shownAtWork.push_back(describe(controller->state()));
    };
    const QMetaObject::Connection watched[] = {
        QObject::connect(controller.get(), &RecorderController::stateChanged, look),
        QObject::connect(controller.get(), &RecorderController::activeProcessingJobIDChanged, look),
    };
    processing.release();
    EXPECT_TRUE(runUntil([&] { return *passesEnded >= 1; }));
    EXPECT_TRUE(runUntil([&] { return !headsUpWanted() && !shownUnderWay(job.id); }))
        << "shown under way with nothing working on it: " << describe(controller->state());
    for (const QMetaObject::Connection& connection : watched) QObject::disconnect(connection);
    EXPECT_EQ(shownAtWork, std::vector<std::string>{}) << "shown at work again after the stop";

    refused.allow();
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::canceled; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_TRUE(idleUntil([&] { return !attentionNames(jobFolder); }));
    EXPECT_FALSE(headsUpWanted());

    restart();
    idleUntil([] { return false; }, 30s);
    EXPECT_EQ(stored(job.id).state, JobState::canceled);
    EXPECT_EQ(uploadsOf(job.id), 1u) << "sent against the stop";
}

// The same stop until the pass has given the job up, and what the person sees meanwhile.
class AStopKeptUntilItCanBeWritten : public AStopThatCannotBeWritten {
protected:
    // Answers the job, stopped while its folder refuses writes and given up by its pass; the
    // folder is left refusing writes.
    OutboxJob stopKept() {
        [&] {
            ASSERT_TRUE(FileModesHold::check(folder.path()))
                << "a file of mode 0000 is readable here: the test would prove nothing";
        }();
        if (HasFatalFailure()) return {};
        const OutboxJob job = beingSent();
        jobFolder = store->jobDirectory(job.id);
        [&] { ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == job.id; })); }();
        refused = std::make_unique<RefusedWrites>(
            GetParam(), GetParam() == Refusal::fullOutboxDisk ? store->rootURL() : jobFolder, folder / "scratch");
        if (const std::string why = refused->refuse(); !why.empty()) {
            skipped = why;
            return job;
        }
        auto stop = launch(controller->stopProcessing(job.id));
        [&] { ASSERT_TRUE(runUntil([&] { return *stop; })); }();
        cardAfterStop = attentionCard();
        processing.release();
        [&] { ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1 && attentionNames(jobFolder); })); }();
        // Nothing of the program is still at work when the test changes the folder.
        settle();
        return job;
    }

    // Activity lists the job as stopped.
    bool shownStopped(const Uuid& id) const {
        const auto& jobs = controller->waitingJobs();
        return std::any_of(jobs.begin(), jobs.end(),
                           [&](const OutboxJob& job) { return job.id == id && job.state == JobState::canceled; });
    }

    const FileModesHold hold;
    std::filesystem::path jobFolder;
    std::unique_ptr<RefusedWrites> refused;
    std::string skipped;
    std::optional<std::string> cardAfterStop;
};

// The card says what becomes of the recording, both when the stop is pressed and once the pass
// has given the job up and the notice names its folder; Activity lists it as stopped meanwhile.
TEST_P(AStopKeptUntilItCanBeWritten, IsToldAndTheRecordingStaysListedAsStopped) {
    const OutboxJob job = stopKept();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    const auto saysItWillBeStopped = ::testing::Optional(::testing::HasSubstr("will be stopped once"));
    EXPECT_THAT(cardAfterStop, saysItWillBeStopped);
    EXPECT_THAT(attentionCard(), saysItWillBeStopped);
    EXPECT_THAT(attentionCard(), ::testing::Optional(::testing::HasSubstr(jobFolder.string())));
    EXPECT_TRUE(shownStopped(job.id)) << "left out of Activity";
    EXPECT_FALSE(shownUnderWay(job.id));

    refused->allow();
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::canceled && !attentionNames(jobFolder); }));
    EXPECT_TRUE(shownStopped(job.id));
}

// The folder can be written again a moment before the person quits, before the retry came to
// write the stop: the quit writes it, and the next launch does not send the recording.
TEST_P(AStopKeptUntilItCanBeWritten, IsWrittenByAQuitThatComesBeforeTheRetry) {
    const OutboxJob job = stopKept();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    refused->allow();
    ASSERT_EQ(stored(job.id).state, JobState::uploading) << "the retry came before the quit";

    restart();
    if (HasFatalFailure()) return;
    EXPECT_EQ(stored(job.id).state, JobState::canceled) << kOutboxJobStateRawValues.raw(stored(job.id).state);
    idleUntil([] { return false; }, 30s);
    EXPECT_EQ(uploadsOf(job.id), 1u) << "sent against the stop";
}

// Retry, pressed once the folder can be written and before the stop is: the person's later
// choice stands, and the recording is sent.
TEST_P(AStopKeptUntilItCanBeWritten, GivesWayToARetryPressedOnceTheFolderCanBeWritten) {
    const OutboxJob job = stopKept();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    refused->allow();
    ASSERT_EQ(stored(job.id).state, JobState::uploading) << "the retry came before the person";

    finish(controller->queueRecording(job.id));
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 2u);
}

// The person quits while the folder still refuses writes: the stop is kept through the quit and
// the launch. A launch that makes the folder private again (a 0500 folder) writes it at once; a
// folder still refusing writes is named, its recording listed stopped, and it ends stopped once
// it can be written. Either way the recording is not sent again.
TEST_P(AStopKeptUntilItCanBeWritten, HoldsThroughAQuitAndALaunchWhileTheFolderStillRefusesWrites) {
    const OutboxJob job = stopKept();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    ASSERT_EQ(stored(job.id).state, JobState::uploading) << "the stop was written before the quit";

    restart();
    if (HasFatalFailure()) return;
    if (GetParam() != Refusal::mode) {
        EXPECT_TRUE(idleUntil([&] { return shownStopped(job.id) && attentionNames(jobFolder); }))
            << "not listed stopped, or its folder not named";
        EXPECT_EQ(stored(job.id).state, JobState::uploading);
        refused->allow();
    }
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::canceled; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    idleUntil([] { return false; }, 30s);
    EXPECT_EQ(stored(job.id).state, JobState::canceled) << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 1u) << "sent against the stop";
    EXPECT_TRUE(shownStopped(job.id));
    EXPECT_FALSE(attentionNames(jobFolder));
}

INSTANTIATE_TEST_SUITE_P(Refusals, AStopKeptUntilItCanBeWritten,
                         ::testing::Values(Refusal::mode, Refusal::readOnlyDisk, Refusal::fullDisk,
                                           Refusal::fullOutboxDisk),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// The whole outbox on a disk made read-only while a recording is being sent, and the person stops
// it: nothing can be written that keeps the stop past this run. The person is told so beside the
// folder, with what a quit then means for the recording, and the quit's question counts it.
class AStopNothingCanKeep : public ControllerWithProcessorTest {
protected:
    // Answers the job, stopped on the read-only outbox and given up by its pass.
    OutboxJob stopped() {
        const OutboxJob job = beingSent();
        jobFolder = store->jobDirectory(job.id);
        [&] { ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == job.id; })); }();
        refused = std::make_unique<RefusedWrites>(Refusal::readOnlyDisk, store->rootURL(), folder / "scratch");
        if (const std::string why = refused->refuse(); !why.empty()) {
            skipped = why;
            return job;
        }
        auto stop = launch(controller->stopProcessing(job.id));
        [&] { ASSERT_TRUE(runUntil([&] { return *stop; })); }();
        cardAfterStop = attentionCard();
        processing.release();
        [&] { ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1 && attentionNames(jobFolder); })); }();
        settle();
        return job;
    }

    std::filesystem::path jobFolder;
    std::unique_ptr<RefusedWrites> refused;
    std::string skipped;
    std::optional<std::string> cardAfterStop;
};

// The person quits all the same, and the disk can be written again before the next launch: the
// recording is processed, as the card and the quit's question said.
TEST_F(AStopNothingCanKeep, IsToldAndAQuitLetsTheRecordingBeProcessedAfterTheLaunch) {
    const OutboxJob job = stopped();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    const auto saysWhatAQuitDoes = ::testing::Optional(::testing::HasSubstr(
        "the stop could not be saved, so if orvane quits first, the recording will be processed after it opens again"));
    EXPECT_THAT(cardAfterStop, saysWhatAQuitDoes);
    EXPECT_THAT(attentionCard(), saysWhatAQuitDoes);
    EXPECT_THAT(controller->outboxAttention(), saysWhatAQuitDoes);
    EXPECT_EQ(controller->stopsLostByAQuit(), 1);
    EXPECT_EQ(controller->quitProtectionSnapshot().stopsLostByAQuit, 1);
    ASSERT_EQ(stored(job.id).state, JobState::uploading);

    restart([&] { refused->allow(); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 2u);
}

// The disk can be written again before the quit: the stop is written, nothing is lost any more,
// and the next launch does not send the recording.
TEST_F(AStopNothingCanKeep, IsWrittenOnceTheDiskCanBeWrittenAgainAndTheQuitLosesNothing) {
    const OutboxJob job = stopped();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (HasFatalFailure()) return;
    ASSERT_EQ(controller->stopsLostByAQuit(), 1);
    refused->allow();
    EXPECT_TRUE(idleUntil([&] {
        return stored(job.id).state == JobState::canceled && controller->stopsLostByAQuit() == 0 &&
               !attentionNames(jobFolder);
    })) << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(controller->quitProtectionSnapshot().stopsLostByAQuit, 0);

    restart();
    if (HasFatalFailure()) return;
    idleUntil([] { return false; }, 30s);
    EXPECT_EQ(stored(job.id).state, JobState::canceled) << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 1u) << "sent against the stop";
}

INSTANTIATE_TEST_SUITE_P(Refusals, AStopThatCannotBeWritten,
                         ::testing::Values(Refusal::mode, Refusal::readOnlyDisk, Refusal::fullDisk),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// A waiting recording whose folder reads but cannot be written: another user's folder (0755)
// holding the person's files, or a read-only disk holding a file not yet private. Its clean-up
// cannot be done, its record reads, so it is listed and a pass takes it, and no try can write
// that it began. Each is a failed try that waits its back-off, and costs nothing between tries:
// with nobody acting, the program uses hardly more of the processor than over an empty outbox,
// and no pass follows another while the clock stands still. Once the folder is the person's
// again, the recording is sent once.
enum class ReadOnlyFolder { ofAnotherUser, onAReadOnlyDisk };
void PrintTo(ReadOnlyFolder kind, std::ostream* out) {
    *out << (kind == ReadOnlyFolder::ofAnotherUser ? "OfAnotherUser" : "OnAReadOnlyDisk");
}

class AFolderThatReadsButCannotBeWritten : public ControllerWithProcessorTest,
                                           public ::testing::WithParamInterface<ReadOnlyFolder> {
protected:
    // Processor time of this whole program (every thread), which load on the machine does not
    // add to.
    static std::chrono::nanoseconds processorTime() {
        timespec used{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }

    // The processor time `idle` of the clock takes with nobody acting; it stops early once it
    // took more than `most`.
    std::chrono::nanoseconds idleFor(std::chrono::seconds idle, std::chrono::nanoseconds most) {
        const std::chrono::nanoseconds before = processorTime();
        idleUntil([&] { return processorTime() - before > most; }, idle);
        return processorTime() - before;
    }
};

TEST_P(AFolderThatReadsButCannotBeWritten, CostsNothingBetweenItsTriesAndIsSentOnceItCanBeWritten) {
    const bool ofAnotherUser = GetParam() == ReadOnlyFolder::ofAnotherUser;
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    ASSERT_TRUE(FileModesHold::checkOwners(folder.path()))
        << "a file of another user can be changed here: the test would prove nothing";
    start();
    // Far more than the program needs over an empty outbox, far less than a pass after pass.
    const std::chrono::nanoseconds emptyOutbox = idleFor(30s, 60s);
    const std::chrono::nanoseconds most = 2 * emptyOutbox + 2s;

    const OutboxJob job = queued(clock.now() - 1min);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    RefusedWrites readOnlyDisk(Refusal::readOnlyDisk, jobFolder, folder / "scratch");
    if (ofAnotherUser) {
        std::filesystem::permissions(jobFolder, std::filesystem::perms(0755));
        ASSERT_EQ(::chown(jobFolder.c_str(), FileModesHold::kOtherUser, FileModesHold::kOtherUser), 0);
    } else {
        std::filesystem::permissions(jobFolder / job.audioFilename, std::filesystem::perms(0644));
        if (const std::string why = readOnlyDisk.refuse(); !why.empty()) GTEST_SKIP() << why;
    }
    const int passesBefore = *passesEnded;
    restart();
    EXPECT_TRUE(attentionNames(jobFolder));
    const int passesAtLaunch = *passesEnded - passesBefore;
    settle();
    EXPECT_LE(*passesEnded - passesBefore, passesAtLaunch + 2) << "passes follow one another while the clock stands still";

    const std::chrono::nanoseconds unwritable = idleFor(30s, most);
    EXPECT_LE(unwritable, most) << "over an empty outbox: " << emptyOutbox.count() << " ns";
    EXPECT_LE(*passesEnded - passesBefore, passesAtLaunch + 12) << "30 s of back-off from 5 s on";
    EXPECT_EQ(uploadsOf(job.id), 0u);
    EXPECT_TRUE(attentionNames(jobFolder));

    if (ofAnotherUser) {
        ASSERT_EQ(::chown(jobFolder.c_str(), ::geteuid(), ::getegid()), 0);
    } else {
        readOnlyDisk.allow();
    }
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }, 400s))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(uploadsOf(job.id), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AFolderThatReadsButCannotBeWritten,
                         ::testing::Values(ReadOnlyFolder::ofAnotherUser, ReadOnlyFolder::onAReadOnlyDisk),
                         [](const ::testing::TestParamInfo<ReadOnlyFolder>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// Delete all data while a recording is being uploaded, when the cloud step answers "still
// finishing" or fails on the network: nothing on this computer is deleted, the upload was ended
// with every request, and the recording is interrupted work: taken up again, not left shown
// under way.
class DeletingAllDataThatDoesNotFinish : public ControllerWithProcessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletingAllDataThatDoesNotFinish, LeavesTheRecordingBeingSentToBeTakenUpAgain) {
    const bool stillFinishing = GetParam();
    saved->setHasAccount(true);
    if (stillFinishing) {
        AccountDeletionReceipt receipt;
        receipt.status = "pending";
        saved->setReceipt(receipt);
    } else {
        saved->failAlways("deleteAccount", std::make_exception_ptr(HttpTransportError(HttpTransportError::Kind::offline,
                                                                                      "no route to the service")));
    }
    const OutboxJob job = beingSent();
    ASSERT_TRUE(runUntil([&] { return controller->activeProcessingJobID() == job.id; }));

    // The cloud step waits until the pass has given the job up.
    saved->hold("deleteAccount");
    saved->gate.close();
    auto deletion = launch(controller->deleteAllData());
    ASSERT_TRUE(runUntil([&] { return saved->gate.waiting() == 1; }));
    ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1; })) << "the pass did not give the job up";
    saved->gate.open();
    processing.release();
    ASSERT_TRUE(runUntil([&] { return *deletion; }));
    EXPECT_TRUE(controller->dataLifecycleError()) << "the deletion did not finish";

    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_TRUE(runUntil([&] { return !headsUpWanted() && !shownUnderWay(job.id); }));
}

INSTANTIATE_TEST_SUITE_P(CloudSteps, DeletingAllDataThatDoesNotFinish, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StillFinishing" : "NetworkFailure";
                         });

// A job folder moved out of the outbox while its answer comes, or at its Stop (a person tidying
// up, a sync tool), then put back 13 s later: nothing wrote what became of the job. With nobody
// acting (no dictation, no listing asked for), the program looks for the folder until it is
// back, and then has the job wait as a failed try, not shown under way, and sends it; or ends
// it stopped.
class AJobFolderMovedOut : public ControllerWithProcessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AJobFolderMovedOut, IsTakenUpOnceItIsBackWithNobodyActing) {
    const bool stopped = GetParam();
    const OutboxJob job = beingSent();
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    const std::filesystem::path away = folder / "away";

    std::filesystem::rename(jobFolder, away);
    if (stopped) {
        auto stop = launch(controller->stopProcessing(job.id));
        ASSERT_TRUE(runUntil([&] { return *stop; }));
    }
    processing.release();
    ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1; }));
    // What is shown under way is what a pass works on: nothing, once the pass let the job go.
    if (stopped) {
        EXPECT_TRUE(runUntil([&] { return !headsUpWanted(); })) << describe(controller->state());
    }
    EXPECT_FALSE(idleUntil([&] { return isWaiting(job.id); }, 13s));

    std::filesystem::rename(away, jobFolder);
    if (stopped) {
        EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::canceled; }, 30s))
            << kOutboxJobStateRawValues.raw(stored(job.id).state);
        EXPECT_FALSE(shownUnderWay(job.id)) << "shown under way with nothing working on it";
        EXPECT_FALSE(headsUpWanted()) << describe(controller->state());
        // The stop written once the folder is back reaches Activity.
        EXPECT_TRUE(idleUntil([&] {
            const auto& jobs = controller->waitingJobs();
            return std::any_of(jobs.begin(), jobs.end(),
                               [&](const OutboxJob& each) { return each.id == job.id && each.state == JobState::canceled; });
        }));
        EXPECT_EQ(uploadsOf(job.id), 1u);
        return;
    }
    EXPECT_TRUE(idleUntil([&] { return isWaiting(job.id) && !shownUnderWay(job.id); }, 30s))
        << "not listed, or shown under way with nothing working on it";
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_EQ(stored(job.id).retryCount, 1);
}

INSTANTIATE_TEST_SUITE_P(AtItsAnswerAndAtItsStop, AJobFolderMovedOut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AtItsStop" : "WhileItsAnswerComes";
                         });

// "Delete recording" on a folder the program cannot empty (0500, for a process without the
// capabilities that override modes): nothing of it goes, and it is still there as the person
// is told, listed after the failure and after the next launch.
TEST_F(ControllerWithProcessorTest, ARecordingWhoseFolderCannotBeEmptiedStaysAsThePersonIsTold) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = makeJob(JobState::actionRequired, clock.now() - 1min);
    writeAudio(job.id, 4000);
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    start();
    ASSERT_TRUE(isWaiting(job.id));

    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    finish(controller->deleteRecordings({job}));
    EXPECT_EQ(controller->state(),
              RecorderState::failed("The recording could not be deleted. It remains safe on this computer."));
    finish(controller->refreshOutbox());
    EXPECT_TRUE(isWaiting(job.id)) << "told it remains, it left Activity";

    std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_all);
    restart();
    EXPECT_TRUE(isWaiting(job.id)) << "told it remains, the next launch removed it";
    EXPECT_EQ(stored(job.id).state, JobState::actionRequired);
}

// Deleting the recording being uploaded, whose removal fails: a pass that met the deletion's
// mark before it was withdrawn gave the job up; the job is interrupted work, taken up again.
TEST_F(ControllerWithProcessorTest, ARecordingWhoseRemovalFailedWhileItWasSentIsTakenUpAgain) {
    const OutboxJob job = beingSent();

    outbox->fail("removeJobDirectory");
    outbox->hold("removeJobDirectory");
    outbox->gate.close();
    auto deleted = launch(controller->deleteRecordings({stored(job.id)}));
    ASSERT_TRUE(runUntil([&] { return outbox->gate.waiting() == 1; }));
    processing.release();
    ASSERT_TRUE(runUntil([&] { return *passesEnded >= 1; })) << "the pass did not give the job up";
    outbox->gate.open();
    ASSERT_TRUE(runUntil([&] { return *deleted; }));
    ASSERT_TRUE(std::filesystem::exists(store->jobDirectory(job.id))) << "its removal failed";

    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }))
        << kOutboxJobStateRawValues.raw(stored(job.id).state);
    EXPECT_FALSE(headsUpWanted());
}

// Each answer of a recording meets its folder unwritable (0500), which its owner mends once the
// notice names it. A recovery after an answer that could not be written is a failed try: the
// job waits the back-off of retries (5, 10, 20 s) before it is sent again, not a moment.
TEST_F(ControllerWithProcessorTest, AnAnswerThatCouldNotBeWrittenIsAFailedTryWithTheBackOffOfRetries) {
    const FileModesHold hold;
    ASSERT_TRUE(FileModesHold::check(folder.path())) << "a file of mode 0000 is readable here: the test would prove nothing";
    const OutboxJob job = beingSent();
    const std::filesystem::path jobFolder = store->jobDirectory(job.id);
    for (int64_t tries = 1; tries <= 3; ++tries) {
        SCOPED_TRACE(tries);
        ASSERT_TRUE(runUntil([&] { return processing.waitForHeld(1, 0ms); })) << "not sent again";
        ASSERT_EQ(uploadsOf(job.id), static_cast<size_t>(tries));
        std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        processing.release();
        ASSERT_TRUE(runUntil([&] { return attentionNames(jobFolder); }));
        processing.hold();
        std::filesystem::permissions(jobFolder, std::filesystem::perms::owner_all);

        ASSERT_TRUE(idleUntil([&] { return stored(job.id).state != JobState::uploading; }, 10s));
        const OutboxJob recovered = stored(job.id);
        EXPECT_EQ(recovered.state, JobState::retryScheduled);
        EXPECT_EQ(recovered.retryCount, tries);
        ASSERT_TRUE(recovered.nextAttemptAt);
        const auto backOff = std::chrono::duration_cast<std::chrono::seconds>(OutboxStore::retryDelay(tries - 1));
        // From the moment the recovery was written, which the clock may have passed since.
        EXPECT_EQ(*recovered.nextAttemptAt - recovered.updatedAt, backOff);
        advance(*recovered.nextAttemptAt - 1s - clock.now());
        EXPECT_EQ(uploadsOf(job.id), static_cast<size_t>(tries)) << "sent again before its back-off";
        scheduler.advance(1s);
    }
    processing.release();
    EXPECT_TRUE(idleUntil([&] { return stored(job.id).state == JobState::delivered; }));
    EXPECT_EQ(uploadsOf(job.id), 4u);
}

}  // namespace
}  // namespace orvane::testing
