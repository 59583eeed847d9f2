// Saved sync of delivered results: the base before the versions, each body stored with the job
// before it is sent and sent again unchanged until it is accepted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Cancellation.h"
#include "outbox/OutboxStore.h"
#include "pipeline/PipelineClient.h"
#include "processing/processor/OutboxProcessor.h"
#include "processing/processor/SavedHistoryMutationError.h"
#include "support/common/CaughtError.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/FakeSpeechEngine.h"
#include "support/pipeline/FakePipelineIdentity.h"

namespace orvane {
namespace {

using testing::caught;
using testing::FakeClock;
using testing::FakePipelineIdentity;
using SyncState = OutboxTextVersion::SyncState;

const PipelineVersionProvenance kProvenance{"provider", "model", std::nullopt, "policy-1"};

// Stored bodies are Bytes while requests carry a string; this lets the two be compared byte for
// byte.
std::string bodyOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Syncs against a real store, with a scripted service and an identity that records its calls.
// Tests steer the service through `answers` and `onRequest`, then read the outcome from three
// places: the paths requested, the sync states and pending bodies in the store, and the identity's
// calls.
class SavedSyncTest : public ::testing::Test {
protected:
    SavedSyncTest() {
        // A saved body cannot be built without an account, so the fixture starts with one; tests
        // of the other case reset it.
        identity->enrolAccount();
        store = std::make_shared<OutboxStore>(directory / "outbox",
                                              [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock);
        client = std::make_shared<PipelineClient>(
            identity, PipelineClientSettings{*parseServiceURL("https://service.invalid/"), "1.0.0", directory / "support"},
            session);
        processor = std::make_unique<OutboxProcessor>(store, client, std::make_shared<AudioChunker>(),
                                                      std::make_shared<OnDeviceSpeechAdapter>(speechEngine, clock),
                                                      std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
        session->setHandler([this](const HttpRequest& request) {
            std::string path = request.url.substr(std::string("https://service.invalid/").size());
            paths.push_back(path);
            if (onRequest) onRequest(path);
            // The body is the same for every status; only the code tells acceptance from refusal.
            return HttpResponse{answers.contains(path) ? answers[path] : 200, {}, R"({"apiVersion":"v1"})"};
        });
    }

    // A delivered Saved job with `versions` later texts, everything still to be synced.
    DeliveredResult deliveredSavedJob(int versions) {
        // The job is walked through the store's own steps as an on-device one. The client takes no
        // part, so `paths` is still empty when a test begins its sync.
        PreparedRecording prepared = store->prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::clean,
                                                             ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store->markTranscribingOnDevice(id);
        store->saveRawTranscript("we agreed on the budget", OutboxStageMetadata{}, id);
        // Pending marks the base as still to be sent.
        store->markDelivered("We agreed on the budget.", std::nullopt, std::nullopt, std::nullopt, SyncState::pending,
                             OutboxStageMetadata{}, PipelineCleanupFallback::none, id);
        for (int i = 0; i < versions; ++i)
            store->addTextVersion("Version " + std::to_string(i) + ".", OutboxTextVersion::Kind::correction, kProvenance, id,
                                  clock.now());
        return store->deliveredResult(id);
    }

    // Each comparison adds 0 or 1, so this counts the recorded calls named exactly "encrypt".
    // Tests compare two readings to show that a stored body was reused.
    size_t encryptions() const {
        size_t count = 0;
        for (const auto& call : identity->calls) count += call == "encrypt";
        return count;
    }

    testing::TemporaryDirectory directory;
    FakeClock clock;
    std::shared_ptr<FakePipelineIdentity> identity = std::make_shared<FakePipelineIdentity>();
    std::shared_ptr<testing::FakeHttpSession> session = std::make_shared<testing::FakeHttpSession>();
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<PipelineClient> client;
    std::shared_ptr<testing::FakeSpeechEngine> speechEngine = std::make_shared<testing::FakeSpeechEngine>();
    std::shared_ptr<testing::FakeLanguageModel> model = std::make_shared<testing::FakeLanguageModel>();
    std::unique_ptr<OutboxProcessor> processor;
    std::vector<std::string> paths;
    // Status by path. A path without an entry gets 200, so clearing the map makes the service
    // accept everything.
    std::map<std::string, int> answers;
    // Runs while a request is being answered, which lets a test interfere with a sync under way.
    // Empty means no hook.
    std::function<void(const std::string&)> onRequest;
};

TEST_F(SavedSyncTest, SendsTheBaseThenEachVersionAndMarksEachSynced) {
    DeliveredResult result = deliveredSavedJob(2);
    const Uuid id = result.job.id;

    DeliveredResult synced = processor->syncSavedResult(result);

    EXPECT_EQ(paths, (std::vector<std::string>{"v1/saved/commit", "v1/saved/version", "v1/saved/version"}));
    EXPECT_EQ(synced.job.baseSyncState, SyncState::synced);
    for (const auto& version : synced.versions) EXPECT_EQ(version.metadata.syncState, SyncState::synced);
    // The returned result must match the store's own copy, so a caller can go on with it without
    // loading again.
    EXPECT_EQ(synced, store->deliveredResult(id));
    // A pending body is dropped once its part is synced; one left behind would look like
    // unfinished work.
    EXPECT_FALSE(store->pendingBaseMutation(id));
    EXPECT_FALSE(store->pendingVersionMutation(synced.versions[0].metadata.id, id));
    // The commit names this job; each version names its own id.
    auto requests = session->requests();
    // Request 0 is the commit and requests 1 and 2 are the versions in order, so request 2 belongs
    // to versions[1]. The ids travel in lower case.
    EXPECT_EQ(SavedCommitPayload::fromJson(parseJson(requests[0].body)).dictationId, id.lowerString());
    EXPECT_EQ(SavedVersionPayload::fromJson(parseJson(requests[2].body)).versionId, synced.versions[1].metadata.id.lowerString());

    // Nothing pending: no store or service work, the result comes back as given.
    identity->calls.clear();
    EXPECT_EQ(processor->syncSavedResult(synced), synced);
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_TRUE(identity->calls.empty());
}

TEST_F(SavedSyncTest, AStoredBodyIsSentAgainUnchangedAndNothingIsEncryptedAgain) {
    DeliveredResult result = deliveredSavedJob(1);
    const Uuid id = result.job.id;
    // An earlier attempt stored and sent both bodies, then stopped before marking them.
    answers["v1/saved/commit"] = 503;
    // The refused commit ends this sync before the version is tried, and its body stays in the
    // store.
    EXPECT_THROW(processor->syncSavedResult(result), PipelineClientError);
    // value() throws when nothing is stored, so a missing body fails the test here and not in a
    // later comparison.
    const Bytes storedBase = store->pendingBaseMutation(id).value();
    answers.erase("v1/saved/commit");
    answers["v1/saved/version"] = 503;
    // This time the base is sent again and accepted, and the version is the part refused.
    EXPECT_THROW(processor->syncSavedResult(result), PipelineClientError);
    const Uuid versionID = result.versions[0].metadata.id;
    const Bytes storedVersion = store->pendingVersionMutation(versionID, id).value();
    // Read once both bodies exist, so any later rise would mean that one of them was built again.
    const size_t encrypted = encryptions();

    answers.clear();
    // The job is read afresh, with its base already synced, so only the version goes out.
    DeliveredResult synced = processor->syncSavedResult(store->deliveredResult(id));

    EXPECT_EQ(encryptions(), encrypted);
    auto requests = session->requests();
    // The four requests are the commit refused, the commit accepted, the version refused and the
    // version accepted. Each pair must carry the same stored bytes.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, bodyOf(storedBase));
    EXPECT_EQ(requests[1].body, bodyOf(storedBase));
    EXPECT_EQ(requests[2].body, bodyOf(storedVersion));
    EXPECT_EQ(requests[3].body, bodyOf(storedVersion));
    EXPECT_EQ(synced.versions[0].metadata.syncState, SyncState::synced);
}

// Versions go out strictly in order, and a refusal leaves the later ones untouched. The accepted
// base keeps its synced mark, so the failure does not undo finished work.
TEST_F(SavedSyncTest, TheFirstRejectedVersionStopsTheSync) {
    DeliveredResult result = deliveredSavedJob(2);
    const Uuid id = result.job.id;
    answers["v1/saved/version"] = 400;

    EXPECT_EQ(caught<PipelineClientError>([&] { processor->syncSavedResult(result); }),
              PipelineClientError::server(std::nullopt, false));

    DeliveredResult stored = store->deliveredResult(id);
    EXPECT_EQ(stored.job.baseSyncState, SyncState::synced);
    EXPECT_EQ(stored.versions[0].metadata.syncState, SyncState::pending);
    // The refused version keeps its body for another attempt, while the second has none because
    // its turn never came.
    EXPECT_TRUE(store->pendingVersionMutation(stored.versions[0].metadata.id, id));
    EXPECT_EQ(stored.versions[1].metadata.syncState, SyncState::pending);
    EXPECT_FALSE(store->pendingVersionMutation(stored.versions[1].metadata.id, id));
    EXPECT_EQ(paths, (std::vector<std::string>{"v1/saved/commit", "v1/saved/version"}));
}

TEST_F(SavedSyncTest, ADeletionOfAllDataEndsTheSyncAndLeavesThePartPending) {
    DeliveredResult result = deliveredSavedJob(0);
    const Uuid id = result.job.id;
    // The deletion begins while the commit is being answered, after its body was stored and before
    // the base could be marked.
    onRequest = [&](const std::string&) { processor->prepareForLocalDeletion(); };

    EXPECT_THROW(processor->syncSavedResult(result), CancellationError);
    EXPECT_EQ(paths.size(), 1u);
    EXPECT_EQ(store->loadJob(id).baseSyncState, SyncState::pending);
    // The kept body lets the commit be sent again if the job outlives the deletion.
    EXPECT_TRUE(store->pendingBaseMutation(id));

    // While it lasts nothing starts.
    onRequest = nullptr;
    EXPECT_THROW(processor->syncSavedResult(result), CancellationError);
    // Still one request, so the second call was stopped before it reached the service.
    EXPECT_EQ(paths.size(), 1u);
    // Ending the deletion lifts the block, and the same job can then be synced to the end.
    processor->finishLocalDeletion();
    EXPECT_EQ(processor->syncSavedResult(store->deliveredResult(id)).job.baseSyncState, SyncState::synced);
}

TEST_F(SavedSyncTest, ABodyThatCannotBeBuiltStopsTheSyncBeforeAnythingIsStored) {
    DeliveredResult result = deliveredSavedJob(0);
    // Without an account the body cannot be built. The failure comes before the store and the
    // service are touched, so no half-made body is left to be sent later.
    identity->savedAccount.reset();
    EXPECT_EQ(caught<IdentityClientError>([&] { processor->syncSavedResult(result); }),
              IdentityClientError::savedAccountRequired());
    EXPECT_FALSE(store->pendingBaseMutation(result.job.id));
    EXPECT_TRUE(paths.empty());
}

// Covers activation without an account, with one that is accepted, and with two kinds of failure.
// The recorded calls show which way each of the first two went.
TEST_F(SavedSyncTest, ActivatingSavedRepairsTheAccountOrDropsTheSessions) {
    identity->savedAccount.reset();
    // Earlier calls are dropped because the comparison below is with the whole list.
    identity->calls.clear();
    processor->activateSavedEnrollment();
    // Without an account there is nothing to repair, so activation only drops the service
    // sessions.
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"hasSavedAccount", "invalidateServiceSessions"}));

    const Uuid account = identity->enrolAccount();
    identity->enrollment = {SavedEnrollment::Kind::existing, account};
    identity->calls.clear();
    processor->activateSavedEnrollment();
    // With an account the sessions are kept: invalidateServiceSessions is absent from the list.
    // The enrolment names the account just enrolled here, and the check of its key passes.
    EXPECT_EQ(identity->calls, (std::vector<std::string>{"hasSavedAccount", "enableSaved(immediate)", "hasContentKey",
                                                         "isPendingContentKeyAccount"}));

    // The account's key is on no computer yet and this one did not register it.
    identity->enrollment = {SavedEnrollment::Kind::existing, Uuid::random()};
    EXPECT_EQ(caught<PipelineClientError>([&] { processor->activateSavedEnrollment(); }),
              PipelineClientError::encryptionUnavailable());
    // The step's name carries its argument, as in enableSaved(immediate), so only the beginning is
    // compared. The identity's error must reach the caller unchanged, not turned into a client
    // error.
    identity->failure = [](const std::string& step) {
        if (step.starts_with("enableSaved")) throw IdentityClientError::noAvailablePasskey();
    };
    EXPECT_EQ(caught<IdentityClientError>([&] { processor->activateSavedEnrollment(); }),
              IdentityClientError::noAvailablePasskey());
}

// Equal values must have equal hashes for use as keys in unordered containers, so two separately
// made errors are compared both ways.
TEST(SavedHistoryMutationErrorTest, ComparesAndHashesByItsCase) {
    auto error = SavedHistoryMutationError::itemQueuedForDeletion();
    EXPECT_EQ(error, SavedHistoryMutationError::itemQueuedForDeletion());
    EXPECT_EQ(std::hash<SavedHistoryMutationError>{}(error),
              std::hash<SavedHistoryMutationError>{}(SavedHistoryMutationError::itemQueuedForDeletion()));
}

}  // namespace
}  // namespace orvane
