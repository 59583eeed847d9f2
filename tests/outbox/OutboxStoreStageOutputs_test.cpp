// Chunk checkpoints, the raw transcript, cleanup resumption and delivery.
#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;
using Kind = OutboxTextVersion::Kind;
using SyncState = OutboxTextVersion::SyncState;
namespace fs = std::filesystem;

namespace {

// One value used throughout, so that metadata given to a step can be compared as a whole with what
// the record or checkpoint gives back.
const OutboxStageMetadata kCloudStage{PipelineExecutionLocation::cloud, {{"acme", "stt", "p1", std::nullopt}}, {10, 20}};
// All four members are set here, so the comparison after delivery also covers the optional third
// one.
const PipelineVersionProvenance kProvenance{"acme", "small", std::string("r2"), "p1"};

// Counts the direct entries of a directory. A freshly placed job has exactly one, its record, so
// any other number shows that a step wrote something.
size_t filesIn(const fs::path& directory) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

}  // namespace

// A checkpoint is identified by chunk index and chunk count together, and its text is trimmed on
// saving.
TEST_F(OutboxStoreTest, ChunkCheckpointsAreNamedByCountAndIndexAndTrimmed) {
    OutboxJob job = place(State::uploading);
    // The call takes the index first and the count second, while the filename has the count first:
    // index 0 of 1 ends in "1-0", and index 2 of 4 below ends in "4-2".
    store.saveChunkCheckpoint({"  first chunk\n", kCloudStage}, job.id, 0, 1);
    EXPECT_TRUE(existsIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-1-0.json"));
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 0, 1), (OutboxChunkCheckpoint{"first chunk", kCloudStage}));

    store.saveChunkCheckpoint({"b", std::nullopt}, job.id, 2, 4);
    EXPECT_TRUE(existsIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-4-2.json"));
    // With no stage metadata the key is left out altogether instead of being written as null.
    EXPECT_EQ(fileIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-4-2.json"), "{\n  \"raw\": \"b\"\n}");

    store.saveChunkCheckpoint({"other cut", std::nullopt}, job.id, 0, 2);
    // A checkpoint for chunk 0 of 2 does not answer for chunk 0 of 3. The same index covers a
    // different stretch of audio when the recording is cut differently, so texts from two cuts
    // must not be mixed.
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 0, 3), std::nullopt);
    // Saving again replaces; the record is not touched.
    std::string record = fileIn(job, "job.json");
    store.saveChunkCheckpoint({"replaced", std::nullopt}, job.id, 0, 2);
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 0, 2)->raw, "replaced");
    EXPECT_EQ(fileIn(job, "job.json"), record);

    // A stored raw of spaces comes back empty, without failure.
    writeIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-5-1.json", R"({"raw":"   "})");
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 1, 5), (OutboxChunkCheckpoint{"", std::nullopt}));
}

TEST_F(OutboxStoreTest, OlderTextCheckpointsAreStillRead) {
    OutboxJob job = place(State::transcribing);
    // The older plain form also names count before index, so this file is chunk 1 of 3. It holds
    // no metadata, and its text is trimmed when read.
    writeIn(job, "chunk-transcript-overlap-45s-v1-3-1.txt", " word ");
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 1, 3), (OutboxChunkCheckpoint{"word", std::nullopt}));
    writeIn(job, "chunk-transcript-overlap-45s-v1-3-2.txt", " \n\t ");
    // A blank text is an error in the older form, whereas the JSON form gives it back as an empty
    // string.
    expectStoreError([&] { store.loadChunkCheckpoint(job.id, 2, 3); },
                     OutboxStoreError(OutboxStoreError::Code::emptyTextVersion));
    // The JSON form wins when both exist.
    store.saveChunkCheckpoint({"newer", std::nullopt}, job.id, 1, 3);
    // Both files for chunk 1 of 3 exist now, and saving did not need to remove the older one,
    // because the load looks to the JSON form first.
    EXPECT_EQ(store.loadChunkCheckpoint(job.id, 1, 3)->raw, "newer");
    writeIn(job, "chunk-checkpoint-metadata-v1-overlap-45s-v1-3-0.json", "{");
    // A damaged JSON checkpoint is reported, not treated as missing. std::nullopt is kept for a
    // chunk that was never saved.
    EXPECT_THROW(store.loadChunkCheckpoint(job.id, 0, 3), JsonDecodeError);
}

// A late result must not be stored for a job that was canceled or has moved on. Uploading also
// counts as transcribing here, as the first test saves in that state.
TEST_F(OutboxStoreTest, CheckpointsOnlyWhileTranscribing) {
    for (State state : {State::retryScheduled, State::canceled, State::cleaning, State::waitingForNetwork}) {
        OutboxJob job = place(state);
        expectStoreError([&] { store.saveChunkCheckpoint({"x", std::nullopt}, job.id, 0, 1); },
                         OutboxStoreError::invalidTransition(state, State::transcribing));
        // The single entry is the record, so the refusal came before any checkpoint file was
        // written.
        EXPECT_EQ(filesIn(store.jobDirectory(job.id)), 1u);
    }
    OutboxJob job = place(State::transcribing);
    // Indexes start at 0 and must stay below the count, so index 1 of 1 is already out of range.
    EXPECT_THROW(store.saveChunkCheckpoint({"x", std::nullopt}, job.id, 1, 1), std::invalid_argument);
    EXPECT_THROW(store.loadChunkCheckpoint(job.id, -1, 1), std::invalid_argument);
    // An unknown job is a file error and not std::nullopt, which would read as a known job whose
    // chunk still has to be transcribed.
    EXPECT_THROW(store.loadChunkCheckpoint(Uuid::random(), 0, 1), fs::filesystem_error);
}

TEST_F(OutboxStoreTest, RawTranscriptEndsTranscription) {
    // Uploading is enough for saving a checkpoint but not for ending transcription, so the job
    // must be marked as transcribing first.
    OutboxJob uploading = place(State::uploading);
    expectStoreError([&] { store.saveRawTranscript("text", kCloudStage, uploading.id); },
                     OutboxStoreError::invalidTransition(State::uploading, State::cleaning));
    EXPECT_FALSE(existsIn(uploading, "raw.txt"));

    // Leaves traces of an earlier failure in the record, so the test can show which of them the
    // step clears and which it keeps.
    OutboxJob job = place(State::transcribing, [](OutboxJob& j) {
        j.failureStage = Stage::transcription;
        j.processingReason = Reason::connection;
        j.retryCount = 2;
    });
    clock.advance(std::chrono::seconds(5));
    // The outer spaces, the newline and the non-ASCII letter would each show any trimming or
    // recoding on the way to disk.
    const std::string raw = "  caf\u00e9 au lait\n";
    store.saveRawTranscript(raw, kCloudStage, job.id);
    EXPECT_EQ(fileIn(job, "raw.txt"), raw);  // byte for byte
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::cleaning);
    EXPECT_EQ(after.failureStage, std::nullopt);
    EXPECT_EQ(after.processingReason, std::nullopt);
    EXPECT_EQ(after.transcriptionMetadata, kCloudStage);
    // The failure stage and reason are cleared, but the count of earlier attempts stays with the
    // job.
    EXPECT_EQ(after.retryCount, 2);
    EXPECT_EQ(after.updatedAt, clock.now());
}

// Resuming needs a failure in the cleanup stage, a state that may go back to cleaning, and a raw
// transcript that is not blank. Each of the first jobs breaks one of these conditions.
TEST_F(OutboxStoreTest, CleanupResumesFromTheStoredTranscript) {
    OutboxJob wrongStage = place(State::retryScheduled, [](OutboxJob& j) { j.failureStage = Stage::transcription; });
    expectStoreError([&] { store.resumeCleanup(wrongStage.id); },
                     OutboxStoreError::invalidTransition(State::retryScheduled, State::cleaning));
    // The stage is right here, so the refusal comes from the state alone: actionRequired does not
    // lead straight back to cleaning.
    OutboxJob wrongState = place(State::actionRequired, [](OutboxJob& j) { j.failureStage = Stage::cleanup; });
    expectStoreError([&] { store.resumeCleanup(wrongState.id); },
                     OutboxStoreError::invalidTransition(State::actionRequired, State::cleaning));

    OutboxJob blank = place(State::waitingForModel, [](OutboxJob& j) { j.failureStage = Stage::cleanup; });
    writeIn(blank, "raw.txt", " \n ");
    expectStoreError([&] { store.resumeCleanup(blank.id); }, OutboxStoreError(OutboxStoreError::Code::emptyTextVersion));
    // The transcript is checked before the record changes, so a job with nothing to clean stays in
    // its waiting state.
    EXPECT_EQ(store.loadJob(blank.id).state, State::waitingForModel);

    OutboxJob missing = place(State::waitingForNetwork, [](OutboxJob& j) { j.failureStage = Stage::cleanup; });
    // A missing transcript is a file error, kept apart from the store's own error for one that
    // exists but is blank.
    EXPECT_THROW(store.resumeCleanup(missing.id), fs::filesystem_error);

    OutboxJob job = place(State::waitingForNetwork, [](OutboxJob& j) {
        j.failureStage = Stage::cleanup;
        j.processingReason = Reason::connection;
        j.nextAttemptAt = at("2027-01-15T07:00:00Z");
    });
    writeIn(job, "raw.txt", "a line of text\n");
    // Returned exactly as stored, with its final newline; trimming serves only to decide whether
    // the text is blank.
    EXPECT_EQ(store.resumeCleanup(job.id), "a line of text\n");
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::cleaning);
    // The stage outlives the resumption, although the reason and the next attempt time are
    // cleared. Delivery is what removes it.
    EXPECT_EQ(after.failureStage, Stage::cleanup);
    EXPECT_EQ(after.processingReason, std::nullopt);
    EXPECT_EQ(after.nextAttemptAt, std::nullopt);
}

// Text, kind and provenance describe one version and must be given all together or not at all.
TEST_F(OutboxStoreTest, DeliveryRefusesPartialVersionsBeforeWriting) {
    OutboxJob job = place(State::cleaning);
    struct Case { std::optional<std::string> text; std::optional<Kind> kind; std::optional<PipelineVersionProvenance> provenance; };
    // The first three rows give one part each, the last gives two of the three. All of them must
    // fail with the same code.
    const Case cases[] = {
        {"short", std::nullopt, std::nullopt},
        {std::nullopt, Kind::reduced, std::nullopt},
        {std::nullopt, std::nullopt, kProvenance},
        {"short", Kind::reduced, std::nullopt},
    };
    for (const auto& c : cases) {
        expectStoreError(
            [&] { store.markDelivered("clean", c.text, c.kind, c.provenance, SyncState::pending, std::nullopt, std::nullopt, job.id); },
            OutboxStoreError(OutboxStoreError::Code::incompleteTextVersion));
    }
    EXPECT_FALSE(existsIn(job, "cleaned.txt"));

    // The arguments are valid this time, so the state is the sole cause, and it too is checked
    // before the clean text is written.
    OutboxJob waiting = place(State::waitingForNetwork);
    expectStoreError(
        [&] { store.markDelivered("clean", std::nullopt, std::nullopt, std::nullopt, SyncState::pending, std::nullopt, std::nullopt, waiting.id); },
        OutboxStoreError::invalidTransition(State::waitingForNetwork, State::delivered));
    EXPECT_FALSE(existsIn(waiting, "cleaned.txt"));
}

TEST_F(OutboxStoreTest, ABlankFirstVersionFailsAfterTheCleanTextIsWritten) {
    // The version has all three parts and so passes the completeness check. That it is blank shows
    // only when it is trimmed, after cleaned.txt has been written.
    OutboxJob job = place(State::cleaning);
    expectStoreError(
        [&] { store.markDelivered("clean text", " \n", Kind::reduced, kProvenance, SyncState::pending, std::nullopt, std::nullopt, job.id); },
        OutboxStoreError(OutboxStoreError::Code::emptyTextVersion));
    EXPECT_EQ(fileIn(job, "cleaned.txt"), "clean text");
    // The record still says cleaning, the state from which markDelivered is allowed, so the file
    // alone does not make the job delivered.
    EXPECT_EQ(store.loadJob(job.id).state, State::cleaning);
}

// The given sync state holds only for Saved jobs. For the others both the base and the first
// version become notApplicable, whatever was passed.
TEST_F(OutboxStoreTest, DeliveryStoresTextsAndSyncStatesByRetention) {
    struct Case { OutboxJob::Retention retention; SyncState given; SyncState base; SyncState version; };
    // The last row passes synced for an incognito job to show that even this value is replaced.
    const Case cases[] = {
        {OutboxJob::Retention::saved, SyncState::pending, SyncState::pending, SyncState::pending},
        {OutboxJob::Retention::notSaved, SyncState::pending, SyncState::notApplicable, SyncState::notApplicable},
        {OutboxJob::Retention::incognito, SyncState::synced, SyncState::notApplicable, SyncState::notApplicable},
    };
    for (const auto& c : cases) {
        // Fills the record with leftovers of a failed attempt and a fallback, so that each field
        // cleared or kept by delivery has something to lose.
        OutboxJob job = place(State::cleaning, [&](OutboxJob& j) {
            j.retention = c.retention;
            j.failureStage = Stage::cleanup;
            j.processingReason = Reason::connection;
            j.nextAttemptAt = at("2027-01-15T07:00:00Z");
            j.retryCount = 1;
            j.transcriptionMetadata = kCloudStage;
            j.cleanupFallback = PipelineCleanupFallback::raw;
        });
        writeIn(job, "raw.txt", "raw words");
        clock.advance(std::chrono::seconds(7));
        // The two texts are treated differently: the clean text keeps its newline on disk, while
        // the version is trimmed to "Short."
        store.markDelivered("Clean words.\n", "  Short.\n", Kind::reduced, kProvenance, c.given, std::nullopt,
                            std::nullopt, job.id);
        OutboxJob after = store.loadJob(job.id);
        EXPECT_EQ(after.state, State::delivered);
        EXPECT_EQ(after.deliveredAt, clock.now());
        // Both times come from one reading of the clock, so a job just delivered has equal values
        // until a later change moves updatedAt.
        EXPECT_EQ(after.updatedAt, after.deliveredAt);
        EXPECT_EQ(after.baseSyncState, c.base);
        EXPECT_EQ(after.failureStage, std::nullopt);
        EXPECT_EQ(after.processingReason, std::nullopt);
        EXPECT_EQ(after.nextAttemptAt, std::nullopt);
        EXPECT_EQ(after.cleanupMetadata, std::nullopt);
        EXPECT_EQ(after.cleanupFallback, std::nullopt);  // absent arguments clear the fields
        // Delivery replaces the cleanup fields only; what transcription recorded, and the retry
        // count, stay as they were.
        EXPECT_EQ(after.transcriptionMetadata, kCloudStage);
        EXPECT_EQ(after.retryCount, 1);
        ASSERT_EQ(after.textVersions.size(), 1u);
        const OutboxTextVersion& version = after.textVersions.back();
        EXPECT_EQ(version.filename, "version-" + version.id.lowerString() + ".txt");
        EXPECT_EQ(version.kind, Kind::reduced);
        EXPECT_EQ(version.provenance, kProvenance);
        EXPECT_EQ(version.syncState, c.version);
        EXPECT_EQ(version.createdAt, clock.now());
        EXPECT_EQ(fileIn(job, "cleaned.txt"), "Clean words.\n");
        EXPECT_EQ(fileIn(job, version.filename), "Short.");

        DeliveredResult result = store.deliveredResult(job.id);
        // The result carries the record as stored, so reading it neither changes the job nor loses
        // fields.
        EXPECT_EQ(result.job, after);
        EXPECT_EQ(result.raw, "raw words");
        EXPECT_EQ(result.cleaned, "Clean words.\n");
        ASSERT_EQ(result.versions.size(), 1u);
        EXPECT_EQ(result.versions[0].text, "Short.");
    }
}

TEST_F(OutboxStoreTest, DeliveryWithoutVersionKeepsMetadataAndFallback) {
    OutboxJob job = place(State::cleaning);
    writeIn(job, "raw.txt", "raw");
    // The empty list in the middle checks that a stage without entries there survives writing and
    // reading as well.
    OutboxStageMetadata device{PipelineExecutionLocation::onDevice, {}, {0, 5}};
    // The counterpart to the test above: here metadata and fallback are given and must be stored,
    // and three absent version parts mean a delivery without any version, not an error.
    store.markDelivered("clean", std::nullopt, std::nullopt, std::nullopt, SyncState::pending, device,
                        PipelineCleanupFallback::moreLiteral, job.id);
    DeliveredResult result = store.deliveredResult(job.id);
    EXPECT_TRUE(result.versions.empty());
    EXPECT_EQ(result.job.cleanupMetadata, device);
    EXPECT_EQ(result.job.cleanupFallback, PipelineCleanupFallback::moreLiteral);
    // Delivered is final.
    expectStoreError([&] { store.markDelivered("again", std::nullopt, std::nullopt, std::nullopt, SyncState::pending, std::nullopt, std::nullopt, job.id); },
                     OutboxStoreError::invalidTransition(State::delivered, State::delivered));
}

TEST_F(OutboxStoreTest, DeliveredResultNeedsADeliveredJobAndReadableTexts) {
    OutboxJob waiting = place(State::waitingForNetwork);
    expectStoreError([&] { store.deliveredResult(waiting.id); }, OutboxStoreError(OutboxStoreError::Code::resultNotDelivered));
    OutboxJob job = place(State::delivered);
    // Only the raw text is added at first, so the next failure comes from the clean text. The one
    // after that has both files and fails on content.
    writeIn(job, "raw.txt", "raw");
    EXPECT_THROW(store.deliveredResult(job.id), fs::filesystem_error);  // no clean text
    // The byte 0xff cannot occur in UTF-8. The space after it is needed, as a hex escape takes in
    // every hex digit that follows.
    writeIn(job, "cleaned.txt", "bad \xff utf-8");
    EXPECT_THROW(store.deliveredResult(job.id), fs::filesystem_error);
    // A record naming a file outside its directory is refused, not followed.
    OutboxJob escaping = place(State::delivered, [](OutboxJob& j) { j.rawTranscriptFilename = "../../escape.txt"; });
    // The outside file really exists and is readable, so the failure does not come from a missing
    // target.
    writeFileAtomically(root.parent_path() / "escape.txt", "outside");
    EXPECT_THROW(store.deliveredResult(escaping.id), fs::filesystem_error);
}

// A dictation's road through the store: what only says a transcription is under way leaves its
// directory to the next synced write (a power failure puts the job back to waiting, as the
// launch recovery does); the queued job and everything the steps produce are synced at once.
TEST_F(OutboxStoreTest, OnlyWhatAStepProducesIsMadeDurableAtOnce) {
    // Starts from a real recording job instead of a placed record, because the steps below must
    // run through the same transitions as a dictation.
    const OutboxJob job = store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::clean,
                                                 ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn())
                              .job;
    const Uuid id = job.id;
    struct Step {
        const char* name;
        std::function<void()> run;
        // The number of directory syncs this step alone may cause, not a running total.
        uint64_t directorySyncs;
    };
    // The order matters, since every step needs the state left by the one before it. Queuing costs
    // one sync, and the two steps that store a text along with the new state cost two each. The
    // chunk is saved while the job is still uploading, which is allowed.
    const Step steps[] = {
        {"queued", [&] { store.markWaitingForNetwork(id, 60.0, std::nullopt, Reason::queued); }, 1},
        {"uploading", [&] { store.markUploading(id); }, 0},
        {"a chunk's transcript", [&] { store.saveChunkCheckpoint({"first", kCloudStage}, id, 0, 2); }, 0},
        {"transcribing", [&] { store.markTranscribing(id); }, 0},
        {"the raw transcript", [&] { store.saveRawTranscript("first second", kCloudStage, id); }, 2},
        {"delivered", [&] {
             store.markDelivered("First second.", std::nullopt, std::nullopt, std::nullopt, SyncState::pending,
                                 std::nullopt, std::nullopt, id);
         }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The counter only grows and already includes the preparation of the job, so each step is
        // measured as a difference.
        const uint64_t before = directorySyncCount();
        step.run();
        // An exact match fails in both directions: a missing sync would risk losing a result, and
        // an extra one would slow a step that can be repeated.
        EXPECT_EQ(directorySyncCount() - before, step.directorySyncs);
    }
    // Confirms that the steps did their work, so the zeros above cannot come from calls that did
    // nothing.
    EXPECT_EQ(store.loadJob(id).state, State::delivered);
}
