// Job creation, listing and scheduling queries of the outbox store.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "OutboxStoreTestSupport.h"

using namespace orvane;
using namespace orvane::testing;
using State = OutboxJob::State;
namespace fs = std::filesystem;

namespace {

// Masks off the file-type bits so the result compares directly with values such as 0700. The
// zeroed struct means a failed stat is reported by the check and then yields 0 rather than
// garbage.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Counts direct children only, hidden names included, so a leftover dot-file would show up. A
// missing directory throws instead of counting as 0, which makes an expected 0 also prove that the
// directory exists.
size_t entriesIn(const fs::path& directory) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

// Checks one new job from three sides: the object handed back, the record on disk, and the
// permissions and number of files around it.
TEST_F(OutboxStoreTest, CreatesAJobInItsOwnPrivateDirectory) {
    EXPECT_FALSE(fs::exists(root));  // construction touches nothing
    PipelineRoutingPolicy policy{"cloud-v2", {"de"}, 50};
    PreparedRecording prepared = store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::reduce,
                                                        ProcessingPrivacy::automatic, "de_DE", policy);
    const OutboxJob& job = prepared.job;
    EXPECT_EQ(job.createdAt, clock.now());
    EXPECT_EQ(job.updatedAt, job.createdAt);
    EXPECT_EQ(job.state, State::recording);
    EXPECT_EQ(job.retryCount, 0);
    EXPECT_EQ(job.audioFilename, "audio.m4a");
    EXPECT_EQ(job.rawTranscriptFilename, "raw.txt");
    EXPECT_EQ(job.cleanedTextFilename, "cleaned.txt");
    EXPECT_EQ(job.retention, OutboxJob::Retention::saved);
    EXPECT_EQ(job.requestedOutput, OutboxJob::RequestedOutput::reduce);
    EXPECT_EQ(job.processingPrivacy, ProcessingPrivacy::automatic);
    EXPECT_EQ(job.localeIdentifier, "de_DE");
    EXPECT_EQ(job.routingPolicyVersion, "cloud-v2");
    EXPECT_EQ(job.routingPolicy, policy);
    EXPECT_EQ(job.baseSyncState, OutboxTextVersion::SyncState::notApplicable);
    EXPECT_TRUE(job.textVersions.empty());
    EXPECT_FALSE(job.allowsExpensiveNetworkUpload);

    fs::path directory = root / job.id.upperString();
    EXPECT_EQ(prepared.audioURL, directory / "audio.m4a");
    // The audio path is only handed out for the recorder to fill; creating the job makes no audio
    // file, which is also why the directory holds a single entry below.
    EXPECT_FALSE(fs::exists(prepared.audioURL));
    EXPECT_EQ(store.loadJob(job.id), job);
    EXPECT_EQ(store.audioURL(job.id), prepared.audioURL);

    // Unset optional values must be absent as keys, so the raw JSON is inspected: comparing loaded
    // jobs could not tell a missing key from one written as empty.
    Json written = parseJson(readFile(directory / "job.json"));
    for (const char* key : {"nextAttemptAt", "deliveredAt", "localAudioPurgedAt", "failureStage", "processingReason",
                            "durationSeconds", "transcriptionMetadata", "cleanupMetadata", "cleanupFallback"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_TRUE(written.contains("routingPolicy"));

    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root.parent_path()), 0700u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(directory / "job.json"), 0600u);
    EXPECT_EQ(entriesIn(directory), 1u);  // no temporary file left beside the record
}

// The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes is enough and one byte less is not.
// The -1 case guards against a negative amount being taken for a huge unsigned one, and 2^50
// against narrowing to 32 bits.
TEST_F(OutboxStoreTest, NeedsSixteenMebibytesFree) {
    struct Case { int64_t available; bool created; };
    const Case cases[] = {{16777216, true}, {16777215, false}, {0, false}, {-1, false}, {int64_t{1} << 50, true}};
    for (const auto& c : cases) {
        capacity = c.available;
        // Jobs from earlier cases stay in the same root, so each case compares with its own
        // starting count: 0 grows to 1, the three refusals leave 1, and the last case makes it 2.
        size_t before = store.allJobs().size();
        if (c.created) {
            EXPECT_NO_THROW(store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                   ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn()));
            EXPECT_EQ(store.allJobs().size(), before + 1) << c.available;
        } else {
            expectStoreError(
                [&] {
                    store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                           ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
                },
                OutboxStoreError::insufficientStorage(c.available, 16777216), std::to_string(c.available));
            EXPECT_EQ(store.allJobs().size(), before) << c.available;
        }
    }
}

TEST_F(OutboxStoreTest, CapacityProviderFailurePassesThroughAndCreatesNothing) {
    // A second store on the same root, whose capacity callback throws; the store's own error must
    // reach the caller unchanged.
    OutboxStore failing(root, [](const fs::path&) -> int64_t {
        throw OutboxStoreError(OutboxStoreError::Code::storageCapacityUnavailable);
    }, clock);
    expectStoreError(
        [&] {
            failing.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                     ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        },
        OutboxStoreError(OutboxStoreError::Code::storageCapacityUnavailable));
    // The root itself exists by now, since counting in a missing directory would throw; what must
    // not be there is a job directory.
    EXPECT_EQ(entriesIn(root), 0u);
}

// A path that cannot be measured raises an error rather than reporting 0, which would look like a
// full disk.
TEST_F(OutboxStoreTest, DefaultCapacityProviderReportsTheVolume) {
    EXPECT_GT(OutboxStore::defaultCapacityProvider(temp.path()), 0);
    EXPECT_THROW(OutboxStore::defaultCapacityProvider(temp / "missing"), fs::filesystem_error);
}

TEST_F(OutboxStoreTest, AFailedFirstWriteRemovesTheNewDirectory) {
    // Made before the limit applies, so that the failure strikes the new job's own files and not
    // the setup of the root.
    store.ensureRootDirectory();
    // A file-size limit makes the record's write fail after its directory was made.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ ends the process by default; while it is ignored, a write past the limit fails with
    // an error the store can handle. The old limit is kept because it applies to the whole
    // process, later tests included.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again afterwards. Sixteen bytes are fewer than any job record needs.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // A non-fatal check, so the limit and the signal handler are restored below even when the
    // expectation fails.
    EXPECT_THROW(store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                        ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn()),
                 fs::filesystem_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(entriesIn(root), 0u);
    EXPECT_NO_THROW(store.allJobs());
    // The same store object must work again once writing is possible; the failed attempt leaves no
    // state that blocks it.
    EXPECT_NO_THROW(store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                           ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn()));
}

TEST_F(OutboxStoreTest, EnsureRootDirectoryCreatesTheWholePathAndKeepsAnExistingRoot) {
    store.ensureRootDirectory();
    EXPECT_TRUE(fs::is_directory(root));
    // A marker file shows that the second call keeps the existing contents instead of recreating
    // the root.
    writeFileAtomically(root / "keep", "x");
    store.ensureRootDirectory();
    EXPECT_EQ(readFile(root / "keep"), "x");
}

TEST_F(OutboxStoreTest, ListingSkipsFilesAndHiddenEntriesAndSortsByCreation) {
    // Placed out of order, 07:30, 07:10, 07:20, so that neither insertion order nor its reverse
    // gives the expected oldest-first result.
    OutboxJob newer = place(makeJob(State::waitingForNetwork, at("2027-01-15T07:30:00Z")));
    OutboxJob older = place(makeJob(State::delivered, at("2027-01-15T07:10:00Z")));
    OutboxJob middle = place(makeJob(State::cleaning, at("2027-01-15T07:20:00Z")));
    // A directory whose name differs from the record's id holds no job that any operation
    // reaches: it is left out and named.
    createPrivateDirectories(root / "renamed");
    writeFileAtomically(root / "renamed" / "job.json", makeJob(State::cleaning).encodeJson());
    writeFileAtomically(root / "stray-file", "not a job");
    createPrivateDirectories(root / ".deletions");
    createPrivateDirectories(root / ".hidden-job");
    // Following this link would list the newest job twice.
    fs::create_directory_symlink(store.jobDirectory(newer.id), root / "link-to-job");

    std::vector<Uuid> ids;
    for (const OutboxJob& job : store.allJobs()) ids.push_back(job.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{older.id, middle.id, newer.id}));
    // Only the mismatched directory is reported; the stray file, the hidden directories and the
    // link are passed over silently.
    EXPECT_EQ(store.unreadableEntries(), std::vector<fs::path>{root / "renamed"});
}

// Reading, changing state and asking for the audio path all fail alike for an id without a
// directory: the file system's error comes through.
TEST_F(OutboxStoreTest, MissingJobIsAFileErrorNotJobNotFound) {
    Uuid missing = Uuid::random();
    EXPECT_THROW(store.loadJob(missing), fs::filesystem_error);
    EXPECT_THROW(store.markUploading(missing), fs::filesystem_error);
    EXPECT_THROW(store.audioURL(missing), fs::filesystem_error);
}

// Waiting for the network is runnable whatever the attempt date. A scheduled retry or a wait for
// the model needs a date that is not after now, so a missing date keeps it back. The other states
// are not runnable even when their date is due, yet all but recording and delivered count as
// unfinished.
TEST_F(OutboxStoreTest, RunnableJobsAndNextAttempt) {
    const Date now = at("2027-01-15T08:00:00Z");
    const Date later = now + std::chrono::seconds(1);
    struct Case {
        const char* name;
        State state;
        std::optional<Date> nextAttemptAt;
        bool runnable;
        bool unfinished;
    };
    const Case cases[] = {
        {"network, no attempt", State::waitingForNetwork, std::nullopt, true, true},
        {"network, future attempt", State::waitingForNetwork, later, true, true},
        {"retry due now", State::retryScheduled, now, true, true},
        {"retry a second later", State::retryScheduled, later, false, true},
        {"retry without attempt", State::retryScheduled, std::nullopt, false, true},
        {"model due", State::waitingForModel, now - std::chrono::seconds(5), true, true},
        {"model without attempt", State::waitingForModel, std::nullopt, false, true},
        {"action required", State::actionRequired, now, false, true},
        {"canceled", State::canceled, now, false, true},
        {"uploading", State::uploading, now, false, true},
        {"transcribing", State::transcribing, now, false, true},
        {"cleaning", State::cleaning, now, false, true},
        {"recording", State::recording, now, false, false},
        {"delivered", State::delivered, now, false, false},
    };
    std::vector<Uuid> runnable, unfinished;
    int minute = 0;
    for (const auto& c : cases) {
        // Each job is created a minute after the previous one, from 06:00 to 06:13, so the
        // creation order of the listings equals the table order and the id lists can be compared
        // directly.
        OutboxJob job = makeJob(c.state, at("2027-01-15T06:00:00Z") + std::chrono::minutes(minute++));
        job.nextAttemptAt = c.nextAttemptAt;
        place(job);
        if (c.runnable) runnable.push_back(job.id);
        if (c.unfinished) unfinished.push_back(job.id);
    }
    auto ids = [](const std::vector<OutboxJob>& jobs) {
        std::vector<Uuid> out;
        for (const auto& job : jobs) out.push_back(job.id);
        return out;
    };
    EXPECT_EQ(ids(store.runnableJobs(now)), runnable);
    EXPECT_EQ(ids(store.unfinishedJobs()), unfinished);
    // The overdue model job at 07:59:55 wins; a date in the past is returned as it is, not raised
    // to now.
    EXPECT_EQ(store.earliestNextAttempt(), now - std::chrono::seconds(5));
}

TEST_F(OutboxStoreTest, EarliestNextAttemptCountsCanceledAndIgnoresFinishedJobs) {
    EXPECT_EQ(store.earliestNextAttempt(), std::nullopt);
    // Delivered and recording jobs get the earliest dates of the test, so counting either one
    // would change the results below.
    place(State::delivered, [&](OutboxJob& j) { j.nextAttemptAt = at("2027-01-01T00:00:00Z"); });
    place(State::recording, [&](OutboxJob& j) { j.nextAttemptAt = at("2027-01-01T00:00:00Z"); });
    place(State::waitingForNetwork);
    EXPECT_EQ(store.earliestNextAttempt(), std::nullopt);
    // A canceled job still takes part: its 10 January comes before the retry's 12 January and is
    // the answer.
    place(State::canceled, [&](OutboxJob& j) { j.nextAttemptAt = at("2027-01-10T00:00:00Z"); });
    place(State::retryScheduled, [&](OutboxJob& j) { j.nextAttemptAt = at("2027-01-12T00:00:00Z"); });
    EXPECT_EQ(store.earliestNextAttempt(), at("2027-01-10T00:00:00Z"));
}
