// The job state machine: every operation from every state, and what each move changes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;
using std::chrono::seconds;

namespace {

// Listed by hand, so a new state has to be added here too: allBut and the move-by-state test both
// iterate this array, and a state left out would go untested without any failure.
const State kAllStates[] = {State::recording,    State::waitingForNetwork, State::waitingForModel, State::retryScheduled,
                            State::uploading,    State::transcribing,      State::cleaning,        State::delivered,
                            State::actionRequired, State::canceled};

// One operation with its expected rule. `run` gets a time for the operations that take the
// caller's time; the other rows ignore it. `target` serves twice: as the state expected after an
// allowed move, and as the destination named in the invalidTransition error when the move is
// refused.
struct Move {
    const char* name;
    std::function<void(OutboxStore&, const Uuid&, Date)> run;
    std::set<State> allowed;
    State target;
};

// Complement within kAllStates. For example, allBut({delivered}) gives nine states, which for
// markWaitingForNetwork include waitingForNetwork itself, so repeating that move is allowed.
std::set<State> allBut(std::set<State> refused) {
    std::set<State> out;
    for (State s : kAllStates)
        if (!refused.count(s)) out.insert(s);
    return out;
}

// The states from which processing may start, shared by markUploading and
// markTranscribingOnDevice. Recording, working, delivered and canceled jobs are refused by both.
const std::set<State> kWaiting = {State::waitingForNetwork, State::waitingForModel, State::retryScheduled,
                                  State::actionRequired};

// The expected transition table. Its ten rows against ten states give 100 pairs, 59 of them
// allowed. markTranscribing accepts a job from uploading alone, while the on-device variant starts
// from the waiting states because it has no upload before it. A canceled job can still go to
// waitingForNetwork or actionRequired, but a delivered job is refused by every row.
std::vector<Move> moves() {
    return {
        {"markWaitingForNetwork", [](OutboxStore& s, const Uuid& id, Date) { s.markWaitingForNetwork(id, std::nullopt, std::nullopt, Reason::queued); },
         allBut({State::delivered}), State::waitingForNetwork},
        {"markWaitingForModel", [](OutboxStore& s, const Uuid& id, Date now) { s.markWaitingForModel(id, std::nullopt, Reason::modelDownload, now); },
         {State::waitingForNetwork, State::waitingForModel, State::retryScheduled, State::uploading, State::transcribing,
          State::cleaning, State::actionRequired},
         State::waitingForModel},
        {"markUploading", [](OutboxStore& s, const Uuid& id, Date) { s.markUploading(id); }, kWaiting, State::uploading},
        {"markTranscribing", [](OutboxStore& s, const Uuid& id, Date) { s.markTranscribing(id); }, {State::uploading}, State::transcribing},
        {"markTranscribingOnDevice", [](OutboxStore& s, const Uuid& id, Date) { s.markTranscribingOnDevice(id); }, kWaiting, State::transcribing},
        {"markActionRequired", [](OutboxStore& s, const Uuid& id, Date) { s.markActionRequired(id, Stage::upload, std::nullopt); },
         allBut({State::delivered}), State::actionRequired},
        {"markEmptyCapture", [](OutboxStore& s, const Uuid& id, Date) { s.markEmptyCapture(id, 0.2); }, {State::recording}, State::actionRequired},
        {"scheduleRetry", [](OutboxStore& s, const Uuid& id, Date now) { s.scheduleRetry(id, Stage::upload, now); },
         allBut({State::delivered, State::canceled}), State::retryScheduled},
        {"scheduleAuthorizationRetry", [](OutboxStore& s, const Uuid& id, Date now) { s.scheduleAuthorizationRetry(id, now); },
         allBut({State::delivered, State::canceled}), State::retryScheduled},
        {"cancel", [](OutboxStore& s, const Uuid& id, Date) { s.cancel(id); }, allBut({State::delivered, State::canceled}), State::canceled},
    };
}

}  // namespace

// Walks the full table with a fresh job for each pair, so one move cannot influence the next.
// Allowed pairs must reach the target; refused pairs must throw and leave the record alone.
TEST_F(OutboxStoreTest, EveryMoveFromEveryState) {
    for (const Move& move : moves()) {
        for (State state : kAllStates) {
            // These fields are filled in so that a refused move that cleared or reset them would
            // show up in the byte comparison below.
            OutboxJob job = place(state, [](OutboxJob& j) {
                j.failureStage = Stage::transcription;
                j.processingReason = Reason::connection;
                j.nextAttemptAt = at("2027-01-15T07:59:00Z");
                j.retryCount = 3;
            });
            // Taken as raw bytes rather than a decoded job, so even a rewrite that changed nothing
            // but updatedAt would be noticed.
            std::string before = fileIn(job, "job.json");
            std::string context = std::string(move.name) + " from " + std::string(kOutboxJobStateRawValues.raw(state));
            if (move.allowed.count(state)) {
                EXPECT_NO_THROW(move.run(store, job.id, clock.now())) << context;
                EXPECT_EQ(store.loadJob(job.id).state, move.target) << context;
            } else {
                // The error must match in both states, not just in kind: cancel from delivered has
                // to report delivered as the source and canceled as the destination.
                expectStoreError([&] { move.run(store, job.id, clock.now()); },
                                 OutboxStoreError::invalidTransition(state, move.target), context);
                // Refusal has to come before the write; a record saved first and rejected
                // afterwards would fail here.
                EXPECT_EQ(fileIn(job, "job.json"), before) << context;
            }
        }
    }
}

// A duration is stored when it is finite and not negative. Otherwise the one already in the record
// survives, so a bad measurement cannot erase a good one.
TEST_F(OutboxStoreTest, WaitingForNetworkStoresOnlyValidDurations) {
    struct Case { std::optional<double> given; std::optional<double> stored; };
    // Zero is the lowest value accepted. -1, infinity, NaN and a missing value all leave the 7.0
    // that the job is placed with.
    const Case cases[] = {
        {3.2, 3.2},
        {0.0, 0.0},
        {-1.0, 7.0},
        {std::numeric_limits<double>::infinity(), 7.0},
        {std::numeric_limits<double>::quiet_NaN(), 7.0},
        {std::nullopt, 7.0},
    };
    for (const auto& c : cases) {
        // The stage, reason and attempt time start out set, so the checks below prove that the
        // move clears them rather than finding them empty from the start.
        OutboxJob job = place(State::recording, [](OutboxJob& j) {
            j.durationSeconds = 7.0;
            j.failureStage = Stage::upload;
            j.processingReason = Reason::connection;
            j.nextAttemptAt = at("2027-01-15T09:00:00Z");
        });
        // Gives each case its own time, 08:00:03 for the first and 08:00:06 for the second, so
        // updatedAt has to come from the clock at the moment of the call.
        clock.advance(seconds(3));
        // A missing stage or reason means "clear it", unlike a missing duration, which means "keep
        // the old one".
        store.markWaitingForNetwork(job.id, c.given, std::nullopt, std::nullopt);
        OutboxJob after = store.loadJob(job.id);
        EXPECT_EQ(after.durationSeconds, c.stored) << c.given.value_or(-99);
        EXPECT_EQ(after.failureStage, std::nullopt);
        EXPECT_EQ(after.processingReason, std::nullopt);
        EXPECT_EQ(after.nextAttemptAt, std::nullopt);
        EXPECT_EQ(after.updatedAt, clock.now());
        // Going back to wait for the network is not a failed attempt, so the back-off does not
        // grow.
        EXPECT_EQ(after.retryCount, job.retryCount);
    }
    // Cancellation is not final for this move: the job is queued again, and the stage and reason
    // passed in are stored as given.
    OutboxJob canceled = place(State::canceled);
    store.markWaitingForNetwork(canceled.id, std::nullopt, Stage::cleanup, Reason::connection);
    OutboxJob requeued = store.loadJob(canceled.id);
    EXPECT_EQ(requeued.state, State::waitingForNetwork);
    EXPECT_EQ(requeued.failureStage, Stage::cleanup);
    EXPECT_EQ(requeued.processingReason, Reason::connection);
}

// Two time sources meet in this move: the due time is counted from the caller's time, while
// updatedAt comes from the store's clock.
TEST_F(OutboxStoreTest, WaitingForModelIsDueFifteenSecondsAfterTheCallersTime) {
    OutboxJob job = place(State::uploading);
    Date callerNow = at("2027-01-15T09:30:00Z");  // differs from the clock on purpose
    store.markWaitingForModel(job.id, Stage::transcription, Reason::modelPreparing, callerNow);
    OutboxJob after = store.loadJob(job.id);
    // 09:30:00 plus 15 seconds gives 09:30:15, although the store's clock still reads 08:00:00.
    EXPECT_EQ(after.nextAttemptAt, callerNow + seconds(15));
    EXPECT_EQ(after.updatedAt, clock.now());
    EXPECT_EQ(after.failureStage, Stage::transcription);
    EXPECT_EQ(after.processingReason, Reason::modelPreparing);
    // Waiting for the model does not count as a failure, so the next real retry still starts at
    // the shortest delay.
    EXPECT_EQ(after.retryCount, 0);
}

// The delay depends on the count before this failure: 5 seconds doubled once per earlier failure,
// capped at 300.
TEST_F(OutboxStoreTest, RetryBackOffDoublesFromFiveSecondsUpToFiveMinutes) {
    struct Case { int64_t before; int64_t delay; };
    // A count of 5 gives 5 * 32 = 160 seconds; a count of 6 would give 320 and is cut to 300. The
    // last two rows make sure that a huge count reaches the cap instead of overflowing the
    // doubling.
    const Case cases[] = {{0, 5}, {1, 10}, {2, 20}, {3, 40}, {4, 80}, {5, 160}, {6, 300}, {40, 300},
                          {std::numeric_limits<int64_t>::max(), 300}};
    const Date now = at("2027-01-15T10:00:00Z");
    for (const auto& c : cases) {
        OutboxJob job = place(State::uploading, [&](OutboxJob& j) {
            j.retryCount = c.before;
            j.processingReason = Reason::connection;
        });
        store.scheduleRetry(job.id, Stage::upload, now);
        OutboxJob after = store.loadJob(job.id);
        EXPECT_EQ(after.nextAttemptAt, now + seconds(c.delay)) << c.before;
        // The count saturates instead of overflowing.
        EXPECT_EQ(after.retryCount, c.before == std::numeric_limits<int64_t>::max() ? c.before : c.before + 1);
        // scheduleRetry takes no reason, so the old one has to go; otherwise the record would keep
        // explaining an earlier wait.
        EXPECT_EQ(after.processingReason, std::nullopt);
        EXPECT_EQ(after.failureStage, Stage::upload);
        // Here updatedAt is the caller's time, two hours ahead of the store's clock, in contrast
        // to markWaitingForModel.
        EXPECT_EQ(after.updatedAt, now);
    }
}

// An authorization retry skips the back-off: with a count of 2, scheduleRetry would wait 20
// seconds, but this job is due at `now`.
TEST_F(OutboxStoreTest, AuthorizationRetryIsDueAtOnce) {
    const Date now = at("2027-01-15T10:00:00Z");
    OutboxJob job = place(State::transcribing, [](OutboxJob& j) { j.retryCount = 2; });
    store.scheduleAuthorizationRetry(job.id, now);
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::retryScheduled);
    // The caller passes neither stage nor reason; the method sets both itself.
    EXPECT_EQ(after.failureStage, Stage::authorization);
    EXPECT_EQ(after.processingReason, Reason::authorizationRefreshing);
    EXPECT_EQ(after.nextAttemptAt, now);
    EXPECT_EQ(after.updatedAt, now);
    // The attempt is counted even though it did not wait, so an ordinary failure after this one
    // would be delayed by 40 seconds.
    EXPECT_EQ(after.retryCount, 3);
}

// Canceling changes the state and drops the reason but leaves the rest of the retry history, which
// later moves build on.
TEST_F(OutboxStoreTest, CancelKeepsStageAttemptAndCountButClearsReason) {
    OutboxJob job = place(State::retryScheduled, [](OutboxJob& j) {
        j.failureStage = Stage::upload;
        j.processingReason = Reason::connection;
        j.nextAttemptAt = at("2027-01-15T09:00:00Z");
        j.retryCount = 4;
    });
    store.cancel(job.id);
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::canceled);
    EXPECT_EQ(after.failureStage, Stage::upload);
    // The attempt time stays in the record, so a set nextAttemptAt does not by itself mean that a
    // job is waiting to run.
    EXPECT_EQ(after.nextAttemptAt, at("2027-01-15T09:00:00Z"));
    EXPECT_EQ(after.retryCount, 4);
    EXPECT_EQ(after.processingReason, std::nullopt);
    // A canceled job can still need the user, which counts as a failure.
    store.markActionRequired(job.id, Stage::capture, Reason::unsupportedLocale);
    // The count goes on from the 4 kept through cancellation, and this move, unlike cancel, clears
    // the attempt time.
    after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::actionRequired);
    EXPECT_EQ(after.retryCount, 5);
    EXPECT_EQ(after.nextAttemptAt, std::nullopt);
    EXPECT_EQ(after.processingReason, Reason::unsupportedLocale);
}

// An empty capture ends in actionRequired under its own stage and counts as a failure, taking the
// count from 0 to 1.
TEST_F(OutboxStoreTest, EmptyCaptureStoresTheMeasuredDuration) {
    OutboxJob job = place(State::recording);
    store.markEmptyCapture(job.id, 0.3);
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::actionRequired);
    EXPECT_EQ(after.failureStage, Stage::emptyCapture);
    EXPECT_EQ(after.durationSeconds, 0.3);
    EXPECT_EQ(after.retryCount, 1);
    // A non-finite duration cannot be written; the record stays as it was.
    OutboxJob other = place(State::recording);
    std::string before = fileIn(other, "job.json");
    // NaN is an error here, whereas markWaitingForNetwork ignores it and keeps the old duration.
    // The exception is std::invalid_argument, so a handler for OutboxStoreError alone would not
    // catch it.
    EXPECT_THROW(store.markEmptyCapture(other.id, std::nan("")), std::invalid_argument);
    EXPECT_EQ(fileIn(other, "job.json"), before);
}

// The two calls must come in this order, because markTranscribing refuses a job that is not
// uploading. What the earlier failure left behind must be gone by the end.
TEST_F(OutboxStoreTest, UploadThenTranscribeKeepsEverythingCleared) {
    OutboxJob job = place(State::retryScheduled, [](OutboxJob& j) {
        j.failureStage = Stage::upload;
        j.processingReason = Reason::connection;
        j.nextAttemptAt = at("2027-01-15T07:00:00Z");
    });
    store.markUploading(job.id);
    store.markTranscribing(job.id);
    OutboxJob after = store.loadJob(job.id);
    EXPECT_EQ(after.state, State::transcribing);
    EXPECT_EQ(after.failureStage, std::nullopt);
    EXPECT_EQ(after.processingReason, std::nullopt);
    EXPECT_EQ(after.nextAttemptAt, std::nullopt);
}

// The switch to automatic processing needs three things at once: the job is in actionRequired, its
// privacy is onDeviceOnly, and its reason is one of the four allowed in the table.
TEST_F(OutboxStoreTest, AutomaticProcessingOnlyForReasonsItCanOvercome) {
    struct Case {
        const char* name;
        State state;
        ProcessingPrivacy privacy;
        std::optional<Reason> reason;
        bool allowed;
    };
    // The last two rows each break one condition while keeping a reason that would otherwise pass,
    // so state and privacy are tested separately from the reason. A missing or unknown reason is
    // refused.
    const Case cases[] = {
        {"too long", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::transcriptTooLong, true},
        {"preservation", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::preservationFailed, true},
        {"unavailable", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::onDeviceUnavailable, true},
        {"locale", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::unsupportedLocale, true},
        {"no speech", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::noSpeechDetected, false},
        {"update", State::actionRequired, ProcessingPrivacy::onDeviceOnly, Reason::clientUpdateRequired, false},
        {"no reason", State::actionRequired, ProcessingPrivacy::onDeviceOnly, std::nullopt, false},
        {"unknown with a known text", State::actionRequired, ProcessingPrivacy::onDeviceOnly,
         Reason::unknown("v1.transcript-too-long-x"), false},
        {"already automatic", State::actionRequired, ProcessingPrivacy::automatic, Reason::transcriptTooLong, false},
        {"not waiting for the user", State::retryScheduled, ProcessingPrivacy::onDeviceOnly, Reason::transcriptTooLong, false},
    };
    for (const auto& c : cases) {
        OutboxJob job = place(c.state, [&](OutboxJob& j) {
            j.processingPrivacy = c.privacy;
            j.processingReason = c.reason;
            j.failureStage = Stage::transcription;
        });
        clock.advance(seconds(1));
        if (!c.allowed) {
            std::string before = fileIn(job, "job.json");
            // The same error code covers each refusal, including the wrong state, which is not
            // reported as invalidTransition here.
            expectStoreError([&] { store.useAutomaticProcessing(job.id); },
                             OutboxStoreError(OutboxStoreError::Code::invalidAutomaticProcessingOverride), c.name);
            EXPECT_EQ(fileIn(job, "job.json"), before) << c.name;
            continue;
        }
        // Privacy and scheduling change together, so the job can be picked up again without a
        // further call.
        store.useAutomaticProcessing(job.id);
        OutboxJob after = store.loadJob(job.id);
        EXPECT_EQ(after.state, State::retryScheduled) << c.name;
        EXPECT_EQ(after.processingPrivacy, ProcessingPrivacy::automatic);
        EXPECT_EQ(after.failureStage, std::nullopt);
        EXPECT_EQ(after.processingReason, Reason::queued);
        EXPECT_EQ(after.nextAttemptAt, clock.now());
        EXPECT_EQ(after.updatedAt, clock.now());
        // Asked at the very instant stored in nextAttemptAt, so a job counts as due when the two
        // times are equal. The search goes by id because jobs from earlier rows are still in the
        // store.
        auto runnable = store.runnableJobs(clock.now());
        EXPECT_TRUE(std::any_of(runnable.begin(), runnable.end(), [&](const OutboxJob& j) { return j.id == job.id; }));
    }
}

// After a restart nothing is working on jobs left in a working state, so recovery queues those
// again, hands an interrupted recording to the user and leaves the other states alone.
TEST_F(OutboxStoreTest, RecoveryAtLaunch) {
    const Date future = at("2027-01-16T00:00:00Z");
    OutboxJob cleaning = place(State::cleaning, [](OutboxJob& j) { j.nextAttemptAt = at("2027-01-15T07:00:00Z"); });
    OutboxJob uploading = place(State::uploading, [](OutboxJob& j) { j.failureStage = Stage::upload; });
    OutboxJob transcribing = place(State::transcribing);
    OutboxJob recording = place(State::recording, [&](OutboxJob& j) {
        j.processingReason = Reason::queued;
        j.nextAttemptAt = future;
    });
    // One job for each of the six states that recovery must not touch.
    std::vector<OutboxJob> untouched = {
        place(State::retryScheduled, [&](OutboxJob& j) { j.nextAttemptAt = future; }),
        place(State::waitingForNetwork), place(State::waitingForModel), place(State::delivered),
        place(State::actionRequired), place(State::canceled)};
    std::vector<std::string> before;
    for (const auto& job : untouched) before.push_back(fileIn(job, "job.json"));

    // Moves time on so that a record rewritten with nothing but a new updatedAt would differ from
    // its saved bytes.
    clock.advance(seconds(30));
    store.recoverInterruptedJobs();

    OutboxJob c = store.loadJob(cleaning.id);
    EXPECT_EQ(c.state, State::waitingForNetwork);
    // A job interrupted in cleaning is queued with the cleanup stage, which sets it apart from the
    // uploading and transcribing jobs below, whose stage ends up empty.
    EXPECT_EQ(c.failureStage, Stage::cleanup);
    EXPECT_EQ(c.processingReason, Reason::queued);
    EXPECT_EQ(c.nextAttemptAt, std::nullopt);
    EXPECT_EQ(c.updatedAt, clock.now());
    for (const OutboxJob& working : {uploading, transcribing}) {
        OutboxJob w = store.loadJob(working.id);
        EXPECT_EQ(w.state, State::waitingForNetwork);
        // The uploading job started with the upload stage, so for that one this shows the stage
        // being cleared.
        EXPECT_EQ(w.failureStage, std::nullopt);
        EXPECT_EQ(w.processingReason, Reason::queued);
    }
    OutboxJob r = store.loadJob(recording.id);
    EXPECT_EQ(r.state, State::actionRequired);
    EXPECT_EQ(r.failureStage, Stage::capture);
    EXPECT_EQ(r.processingReason, std::nullopt);
    // Recovery is not the same as markActionRequired: the attempt time stays and the count is not
    // raised, though the reason is cleared.
    EXPECT_EQ(r.nextAttemptAt, future);
    EXPECT_EQ(r.retryCount, 0);
    for (size_t i = 0; i < untouched.size(); ++i) EXPECT_EQ(fileIn(untouched[i], "job.json"), before[i]) << i;
}

// Both bulk moves select jobs that are in actionRequired and have the authorization stage. Each of
// the two bystanders meets just one of these conditions.
TEST_F(OutboxStoreTest, AuthorizationBulkMovesSelectOnlyAuthorizationFailures) {
    // Shared by the matching jobs and the bystander in retryScheduled, so that bystander differs
    // from them by its state alone.
    auto authorizationFailure = [](OutboxJob& j) {
        j.failureStage = Stage::authorization;
        j.processingReason = Reason::clientUpdateRequired;
        j.nextAttemptAt = at("2027-01-15T07:00:00Z");
    };
    OutboxJob first = place(State::actionRequired, authorizationFailure);
    OutboxJob otherStage = place(State::actionRequired, [](OutboxJob& j) { j.failureStage = Stage::transcription; });
    OutboxJob otherState = place(State::retryScheduled, authorizationFailure);
    std::string otherStageBefore = fileIn(otherStage, "job.json"), otherStateBefore = fileIn(otherState, "job.json");

    clock.advance(seconds(10));
    store.scheduleAuthorizationRefresh();
    OutboxJob refreshed = store.loadJob(first.id);
    EXPECT_EQ(refreshed.state, State::retryScheduled);
    EXPECT_EQ(refreshed.failureStage, Stage::authorization);
    EXPECT_EQ(refreshed.processingReason, Reason::authorizationRefreshing);
    EXPECT_EQ(refreshed.nextAttemptAt, clock.now());
    EXPECT_EQ(refreshed.updatedAt, clock.now());

    // Placed after the refresh on purpose: had it existed earlier, scheduleAuthorizationRefresh
    // would have moved it to retryScheduled and the requeue would have passed it over.
    OutboxJob second = place(State::actionRequired, authorizationFailure);
    clock.advance(seconds(10));
    store.requeueAuthorizationFailures();
    OutboxJob requeued = store.loadJob(second.id);
    EXPECT_EQ(requeued.state, State::waitingForNetwork);
    // The stage survives the requeue, so the record still shows where the job failed while its
    // reason says that it is queued.
    EXPECT_EQ(requeued.failureStage, Stage::authorization);
    EXPECT_EQ(requeued.processingReason, Reason::queued);
    EXPECT_EQ(requeued.nextAttemptAt, std::nullopt);
    EXPECT_EQ(requeued.updatedAt, clock.now());
    EXPECT_EQ(store.loadJob(first.id), refreshed);  // no longer actionRequired, so not selected

    // Compared after both bulk moves have run, so one check on each bystander covers the two of
    // them.
    EXPECT_EQ(fileIn(otherStage, "job.json"), otherStageBefore);
    EXPECT_EQ(fileIn(otherState, "job.json"), otherStateBefore);
}
