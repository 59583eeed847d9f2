// Every kind of failure a job's step can throw, recorded on a real outbox on disk.

// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/audio/AudioMediaError.h"
#include "platform/http/HttpSession.h"
#include "processing/chunker/AudioChunkerError.h"
#include "processing/ondevice/OnDevicePipelineError.h"
#include "processing/processor/ProcessorUnitFixture.h"
#include "processing/processor/RecordedAudioUnavailable.h"

namespace orvane {
namespace {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;
// What must be on disk after a failure. The rows fill it by position, so a new member belongs at
// the end.
struct Expected {
    State state;
    std::optional<Stage> stage;
    std::optional<Reason> reason;
    // Waiting for the network or a model leaves this at 0; a scheduled retry or a need for the
    // person raises it to 1.
    int64_t retryCount = 0;
    // Seconds from now to the next attempt; nullopt: none.
    std::optional<int64_t> nextAttemptIn;
};

struct Case {
    const char* name;
    // Holds errors of unrelated types in one table, in the form that recordFailure takes.
    std::exception_ptr error;
    JobSetup setup;
    // Compared with the job read back from the store.
    Expected expected;
    // How many times the credentials must be reset while this failure is recorded.
    int resets = 0;
};

template <class E>
std::exception_ptr error(E e) {
    // The error keeps its concrete type inside the pointer, so it can still be told apart by type
    // when it is thrown again.
    return std::make_exception_ptr(std::move(e));
}

// The job as stored after a failure recorded at `now`.
void expectStored(const OutboxJob& stored, const Expected& expected, Date now) {
    // These checks do not stop at a mismatch, so one run shows each field that is wrong.
    EXPECT_EQ(stored.state, expected.state);
    EXPECT_EQ(stored.failureStage, expected.stage);
    EXPECT_EQ(stored.processingReason, expected.reason);
    EXPECT_EQ(stored.retryCount, expected.retryCount);
    if (expected.nextAttemptIn) {
        // The time is read on the next line, so its absence must end this function. ASSERT macros
        // can only do that in a function that returns void.
        ASSERT_TRUE(stored.nextAttemptAt);
        // The expected time is cut to whole seconds, the precision in which the stored time is
        // compared.
        EXPECT_EQ(*stored.nextAttemptAt, wholeSeconds(now + std::chrono::seconds{*expected.nextAttemptIn}));
    } else {
        // A time left over here would mean a retry for a job that should wait for an event or for
        // the person.
        EXPECT_FALSE(stored.nextAttemptAt);
    }
}

// Each row puts a new job into a given state, records one error and compares what the store then
// holds. The result depends on the error and also on the job's step, privacy, retention and
// earlier failure, which is why several errors appear more than once.
TEST_F(ProcessorUnitTest, EachFailureLeavesItsState) {
    using Client = PipelineClientError;
    using Local = OnDevicePipelineError;
    using Transport = HttpTransportError;
    // With this setting a local model that cannot do the work sends the job to waitingForNetwork,
    // keeping the reason, as the work can then go on elsewhere.
    const auto automatic = ProcessingPrivacy::automatic;
    // Such a job has no other way, so the same failures end differently: a model still to be
    // downloaded is tried again after 15 seconds, while an unsupported locale, a text that is too
    // long or a missing model needs the person.
    const auto onDevice = ProcessingPrivacy::onDeviceOnly;
    // Retention matters only for failed credentials: with a missing credential a saved job goes
    // straight to the person, without a reset.
    const auto saved = OutboxJob::Retention::saved;
    // For these jobs a credential that cannot be read is worth one reset, and the next attempt is
    // due at once.
    const auto notSaved = OutboxJob::Retention::notSaved;
    // The default setup is a job in the middle of its upload.
    const JobSetup uploading{};
    // The step often decides the stage recorded: a lost connection counts as transcription during
    // the upload and as cleanup here.
    const JobSetup cleaning{At::cleaning};

    // The state decides the other numbers. waitingForNetwork has no retry and no time,
    // waitingForModel no retry and 15 seconds, actionRequired one retry and no time,
    // retryScheduled one retry and 5 seconds, or 0 after a reset. Credentials are reset once at
    // most: a job already marked authorizationRefreshing, or a saved one whose last failure was
    // authorization, goes to the person. The step does not always give the stage: an empty result
    // during cleanup is recorded under transcription, and an unnamed error under upload.
    const std::vector<Case> cases = {
        {"wait_connection", error(PipelineWaitingFailure(PipelineWaitingReason::connection, Stage::transcription)),
         {At::waiting}, {State::waitingForNetwork, Stage::transcription, Reason::connection}},
        {"wait_model_download_automatic",
         error(PipelineWaitingFailure(PipelineWaitingReason::modelDownload, Stage::transcription)), {At::waiting},
         {State::waitingForNetwork, Stage::transcription, Reason::modelDownload}},
        {"wait_model_download_on_device",
         error(PipelineWaitingFailure(PipelineWaitingReason::modelDownload, Stage::transcription)),
         {At::waiting, notSaved, onDevice}, {State::waitingForModel, Stage::transcription, Reason::modelDownload, 0, 15}},
        {"wait_model_preparing", error(PipelineWaitingFailure(PipelineWaitingReason::modelPreparing, Stage::cleanup)),
         {At::cleaning}, {State::waitingForModel, Stage::cleanup, Reason::modelPreparing, 0, 15}},
        {"wait_unsupported_locale_on_device",
         error(PipelineWaitingFailure(PipelineWaitingReason::unsupportedLocale, Stage::transcription)),
         {At::waiting, notSaved, onDevice}, {State::actionRequired, Stage::transcription, Reason::unsupportedLocale, 1}},
        {"wait_unsupported_locale_automatic",
         error(PipelineWaitingFailure(PipelineWaitingReason::unsupportedLocale, Stage::transcription)), {At::waiting},
         {State::waitingForNetwork, Stage::transcription, Reason::unsupportedLocale}},
        {"wait_client_update", error(PipelineWaitingFailure(PipelineWaitingReason::clientUpdateRequired, Stage::transcription)),
         {At::waiting}, {State::actionRequired, Stage::clientCompatibility, Reason::clientUpdateRequired, 1}},
        {"assets_not_installed_on_device", error(Local::assetsNotInstalled()), {At::waiting, notSaved, onDevice},
         {State::waitingForModel, Stage::transcription, Reason::modelDownload, 0, 15}},
        {"context_too_large_on_device", error(Local::contextTooLarge()), {At::cleaning, notSaved, onDevice},
         {State::actionRequired, Stage::cleanup, Reason::transcriptTooLong, 1}},
        {"context_too_large_automatic", error(Local::contextTooLarge()), cleaning,
         {State::waitingForNetwork, Stage::cleanup, Reason::transcriptTooLong}},
        {"empty_result_during_cleanup", error(Local::emptyResult()), cleaning,
         {State::actionRequired, Stage::transcription, Reason::noSpeechDetected, 1}},
        {"empty_audio", error(Local::emptyAudio()), uploading,
         {State::actionRequired, Stage::transcription, Reason::noSpeechDetected, 1}},
        {"model_unavailable_in_cleanup_on_device", error(Local::modelUnavailable()), {At::cleaning, notSaved, onDevice},
         {State::actionRequired, Stage::cleanup, Reason::onDeviceUnavailable, 1}},
        {"model_unavailable_in_cleanup_automatic", error(Local::modelUnavailable()), cleaning,
         {State::waitingForNetwork, Stage::cleanup, Reason::onDeviceUnavailable}},
        {"export_unavailable", error(AudioChunkerError(AudioChunkerError::Case::exportUnavailable)), uploading,
         {State::actionRequired, Stage::transcription, std::nullopt, 1}},
        {"exported_chunk_too_large", error(AudioChunkerError(AudioChunkerError::Case::exportedChunkTooLarge)), uploading,
         {State::actionRequired, Stage::transcription, Reason::audioChunkTooLarge, 1}},
        {"invalid_duration", error(AudioChunkerError(AudioChunkerError::Case::invalidDuration)), uploading,
         {State::actionRequired, Stage::emptyCapture, std::nullopt, 1}},
        {"offline_while_uploading", error(Transport(Transport::Kind::offline, "no route")), uploading,
         {State::waitingForNetwork, Stage::transcription, Reason::connection}},
        {"offline_during_cleanup", error(Transport(Transport::Kind::offline, "no route")), cleaning,
         {State::waitingForNetwork, Stage::cleanup, Reason::connection}},
        // The service is down while the network works: no network change would ever wake the
        // job, so it is retried with back-off.
        {"refused_by_the_service_host", error(Transport(Transport::Kind::refused, "refused")), uploading,
         {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"timed_out", error(Transport(Transport::Kind::timedOut, "slow")), uploading,
         {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        // The host was reached, so the network works: no change of it would wake the job.
        {"connection_lost_while_uploading", error(Transport(Transport::Kind::connectionLost, "dropped")), uploading,
         {State::retryScheduled, Stage::transcription, std::nullopt, 1, 5}},
        {"connection_lost_during_cleanup", error(Transport(Transport::Kind::connectionLost, "dropped")), cleaning,
         {State::retryScheduled, Stage::cleanup, std::nullopt, 1, 5}},
        {"recording_not_a_regular_file", error(RecordedAudioUnavailable("audio.m4a")), uploading,
         {State::actionRequired, Stage::capture, std::nullopt, 1}},
        {"other_transport_failure", error(Transport(Transport::Kind::other, "certificate not trusted")), uploading,
         {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"unnamed_error", error(std::runtime_error("disk")), cleaning,
         {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"store_error_of_a_step", error(OutboxStoreError(OutboxStoreError::Code::emptyTextVersion)), cleaning,
         {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"server_cleanup_retryable", error(Client::server("cleanup", true)), cleaning,
         {State::retryScheduled, Stage::cleanup, std::nullopt, 1, 5}},
        {"server_identity_retryable", error(Client::server("identity", true)), uploading,
         {State::retryScheduled, Stage::authorization, std::nullopt, 1, 5}},
        {"server_no_stage_final", error(Client::server(std::nullopt, false)), uploading,
         {State::actionRequired, Stage::transcription, std::nullopt, 1}},
        {"audio_chunk_too_large", error(Client::audioChunkTooLarge()), uploading,
         {State::actionRequired, Stage::transcription, Reason::audioChunkTooLarge, 1}},
        {"no_speech", error(Client::noSpeechDetected()), uploading,
         {State::actionRequired, Stage::transcription, Reason::noSpeechDetected, 1}},
        {"client_update", error(Client::clientUpdateRequired()), uploading,
         {State::actionRequired, Stage::clientCompatibility, std::nullopt, 1}},
        {"encryption_unavailable", error(Client::encryptionUnavailable()), uploading,
         {State::actionRequired, Stage::cleanup, std::nullopt, 1}},
        {"invalid_response_in_cleanup", error(Client::invalidResponse()), cleaning,
         {State::actionRequired, Stage::cleanup, std::nullopt, 1}},
        {"invalid_response_uploading", error(Client::invalidResponse()), uploading,
         {State::actionRequired, Stage::transcription, std::nullopt, 1}},
        {"unauthorized_refreshes", error(Client::unauthorized()), uploading,
         {State::retryScheduled, Stage::authorization, Reason::authorizationRefreshing, 1, 0}, 1},
        {"unauthorized_after_refresh_needs_user", error(Client::unauthorized()),
         {At::uploading, notSaved, automatic, Reason::authorizationRefreshing, Stage::authorization},
         {State::actionRequired, Stage::authorization, std::nullopt, 1}, 0},
        {"unauthorized_saved_after_authorization_failure", error(Client::unauthorized()),
         {At::uploading, saved, automatic, Reason::queued, Stage::authorization},
         {State::actionRequired, Stage::authorization, std::nullopt, 1}, 0},
        {"unauthorized_saved_first_time_refreshes", error(Client::unauthorized()), {At::uploading, saved},
         {State::retryScheduled, Stage::authorization, Reason::authorizationRefreshing, 1, 0}, 1},
        {"missing_credential_saved", error(Client::missingCredential()), {At::uploading, saved},
         {State::actionRequired, Stage::authorization, std::nullopt, 1}, 0},
        {"credential_store_not_saved_refreshes", error(Client::credentialStore(-25308)), uploading,
         {State::retryScheduled, Stage::authorization, Reason::authorizationRefreshing, 1, 0}, 1},
        {"missing_credential_after_refresh", error(Client::missingCredential()),
         {At::uploading, notSaved, automatic, Reason::authorizationRefreshing},
         {State::actionRequired, Stage::authorization, std::nullopt, 1}, 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture serves all the rows, so the count of the row before must not carry over.
        identity->resets = 0;
        // A new job for each row, since a recorded failure changes the state and the retry count
        // that the next one would start from.
        OutboxJob job = makeJob(c.setup);
        // The due time is compared for equality, so the clock must not move on between this
        // reading and the recording.
        const Date now = clock.now();
        processor->recordFailure(c.error, job);
        // Read from the store again, because the job in memory does not show what was saved.
        expectStored(store->loadJob(job.id), c.expected, now);
        EXPECT_EQ(identity->resets, c.resets);
    }
}

// The media library's failures name the file they were reading or writing.
TEST_F(ProcessorUnitTest, AMediaFailureNeedsThePersonOnlyWhenTheRecordingItselfCannotBeRead) {
    const struct {
        const char* name;
        // Chooses the path given to the error: the job's own recording or a chunk made from it.
        bool ofTheRecording;
        // A negative errno value, or 0 when the file could be read but held no usable audio.
        int code;
        Expected expected;
    } cases[] = {
        {"recording_without_usable_audio", true, 0, {State::actionRequired, Stage::capture, std::nullopt, 1}},
        {"recording_we_may_not_read", true, -EACCES, {State::actionRequired, Stage::capture, std::nullopt, 1}},
        // Faults of the moment: another try may read it.
        {"recording_while_out_of_descriptors", true, -EMFILE, {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"recording_on_a_failing_disk", true, -EIO, {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"chunk_on_a_full_disk", false, -ENOSPC, {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
        {"chunk_without_audio", false, 0, {State::retryScheduled, Stage::upload, std::nullopt, 1, 5}},
    };
    // Only the recording with code 0 or -EACCES needs the person, as trying again would not change
    // it. The same code 0 on a chunk is retried, because a chunk can be made again from the
    // recording.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboxJob job = makeJob({});
        const std::filesystem::path audio = store->audioURL(job.id);
        // The chunk lies below the recording's own directory, so the two must be told apart by the
        // full path and not by the directory.
        const std::filesystem::path file = c.ofTheRecording ? audio : audio.parent_path() / "upload-chunks" / "chunk-000.m4a";
        const Date now = clock.now();
        // The action name "open" is the same in all rows; only the file and the code may decide.
        processor->recordFailure(error(AudioMediaError("open", file, c.code)), job);
        expectStored(store->loadJob(job.id), c.expected, now);
    }
}

TEST_F(ProcessorUnitTest, RetryBackOffIsCappedAtFiveMinutes) {
    OutboxJob job = makeJob({});
    // The first wait is 5 seconds. Doubled each time it would be 320 at the seventh failure, just
    // past the cap of 300.
    for (int i = 0; i < 7; ++i) {
        // makeJob already returns an uploading job. After each failure the job waits for its retry
        // and has to be marked as uploading before it can fail again.
        if (i > 0) store->markUploading(job.id);
        processor->recordFailure(error(HttpTransportError(HttpTransportError::Kind::timedOut, "slow")), job);
    }
    const Date now = clock.now();
    OutboxJob stored = store->loadJob(job.id);
    // The cap holds for the wait only; the count goes on rising.
    EXPECT_EQ(stored.retryCount, 7);
    EXPECT_EQ(*stored.nextAttemptAt, wholeSeconds(now + std::chrono::seconds{300}));
}

TEST_F(ProcessorUnitTest, AFailedCredentialResetNeedsTheUserWithoutShowingItsError) {
    // The reset itself now fails, so the job cannot take the path of one refresh and an immediate
    // retry.
    identity->failReset = true;
    OutboxJob job = makeJob({});
    processor->recordFailure(error(PipelineClientError::unauthorized()), job);
    OutboxJob stored = store->loadJob(job.id);
    EXPECT_EQ(stored.state, State::actionRequired);
    EXPECT_EQ(stored.failureStage, Stage::authorization);
    // The reason authorizationRefreshing must not stay behind, as no refresh took place.
    EXPECT_FALSE(stored.processingReason);
}

TEST_F(ProcessorUnitTest, CancellationRecordsNothing) {
    OutboxJob job = makeJob({});
    // Taken from the store, so that the comparison below is between two stored forms and covers
    // the whole job.
    const OutboxJob before = store->loadJob(job.id);
    // A cancelled step is no failure of the job: state, retry count and times stay as they were.
    processor->recordFailure(error(CancellationError()), job);
    EXPECT_EQ(store->loadJob(job.id), before);
}

TEST_F(ProcessorUnitTest, ADeliveredOrMissingJobMakesRecordingThrow) {
    OutboxJob job = makeJob({At::cleaning});
    // Delivery ends the job. A failure that arrives afterwards must not turn it back into one that
    // waits or needs the person.
    store->markDelivered("clean", std::nullopt, std::nullopt, std::nullopt, OutboxTextVersion::SyncState::notApplicable,
                         OutboxStageMetadata{}, PipelineCleanupFallback::none, job.id);
    // The store refuses the change and recordFailure passes that error on, so callers have to
    // expect it.
    EXPECT_THROW(processor->recordFailure(error(PipelineClientError::server("cleanup", false)), job), OutboxStoreError);

    OutboxJob gone = makeJob({});
    // Removes the job behind the store's back, as if its files had been deleted while a step was
    // running.
    std::filesystem::remove_all(store->jobDirectory(gone.id));
    // Any exception will do here: what counts is that the loss is reported, not its type.
    EXPECT_ANY_THROW(processor->recordFailure(error(std::runtime_error("x")), gone));
}

}  // namespace
}  // namespace orvane
