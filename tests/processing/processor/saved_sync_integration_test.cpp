// Delivered Saved results reach the service over HTTPS: the commit and its versions, each
// marked synced; after a crash between an accepted upload and its marking, the stored bytes
// are sent again and the service keeps one copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "outbox/OutboxStore.h"
#include "pipeline/SavedHttpsFixture.h"
#include "processing/processor/OutboxProcessor.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/FakeSpeechEngine.h"

namespace orvane {
namespace {

using namespace orvane::testing;
using SyncState = OutboxTextVersion::SyncState;

const PipelineVersionProvenance kProvenance{"provider", "model", std::nullopt, "policy-1"};

// Fixture for both tests: one enrolled installation, one outbox folder, and helpers that play the
// application on top of them. The service, its saved items, the identity and the clock come from
// the harness base, which is constructed before the members below.
class SavedSyncOverHttps : public ::testing::Test, protected SavedServiceHarness {
protected:
    // Enrolment happens in the constructor body, when account and installation already exist, so
    // each test starts with a client ready to commit.
    SavedSyncOverHttps() { installation.enrol(identity, account, true); }

    void TearDown() override {
        auto violations = service.violations();
        // The streamed front() is evaluated only when the expectation fails, that is when the list
        // has an entry, so a run without violations never reads from an empty list.
        EXPECT_TRUE(violations.empty()) << violations.front();
        service.stop();
    }

    // The application as it starts: a store over the outbox folder and a processor.
    struct Run {
        Run(const std::filesystem::path& outbox, std::shared_ptr<PipelineClient> client, FakeClock& clock)
            : store(std::make_shared<OutboxStore>(outbox, [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock)),
              processor(store, std::move(client), std::make_shared<AudioChunker>(),
                        std::make_shared<OnDeviceSpeechAdapter>(std::make_shared<FakeSpeechEngine>(), clock),
                        std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock) {}
        // Declaration order matters here: members are initialised in this order whatever the
        // initialiser list says, and processor is built from both model and store, so it has to
        // stay last.
        std::shared_ptr<FakeLanguageModel> model = std::make_shared<FakeLanguageModel>();
        std::shared_ptr<OutboxStore> store;
        OutboxProcessor processor;
    };

    // Walks a new job through the store's stages in order: prepared, waiting, transcribing, raw
    // text, delivered with its sync state pending. Versions are added after delivery, and the
    // result is read back at the end so that it includes them. With versions = 2 the texts are
    // "Version 0." and "Version 1."; with 0 only the base result exists.
    DeliveredResult deliveredSavedJob(OutboxStore& store, int versions) {
        PreparedRecording prepared = store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::clean,
                                                            ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        store.markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store.markTranscribingOnDevice(id);
        store.saveRawTranscript("we agreed on the budget", OutboxStageMetadata{}, id);
        store.markDelivered("We agreed on the budget.", std::nullopt, std::nullopt, std::nullopt, SyncState::pending,
                            OutboxStageMetadata{}, PipelineCleanupFallback::none, id);
        for (int i = 0; i < versions; ++i)
            store.addTextVersion("Version " + std::to_string(i) + ".", OutboxTextVersion::Kind::correction, kProvenance, id,
                                 clock.now());
        return store.deliveredResult(id);
    }

    const Uuid account = Uuid::random();
    SavedInstallation installation{service, clock};
    TemporaryDirectory outbox;
};

}  // namespace

TEST_F(SavedSyncOverHttps, ADeliveredSavedJobIsCommittedWithItsVersionsAndMarkedSynced) {
    Run run(outbox.path(), installation.client, clock);
    DeliveredResult result = deliveredSavedJob(*run.store, 2);

    DeliveredResult synced = run.processor.syncSavedResult(result);

    EXPECT_EQ(synced.job.baseSyncState, SyncState::synced);
    // This loop would also pass on an empty list; the stored count of 2 checked below shows that
    // both versions reached the service.
    for (const auto& version : synced.versions) EXPECT_EQ(version.metadata.syncState, SyncState::synced);
    EXPECT_TRUE(run.store->pendingSavedSyncResults().empty());
    auto stored = saved.items(account.lowerString());
    // A fatal assertion, because the lines below index into the list.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, result.job.id.lowerString());
    ASSERT_EQ(stored[0].versions.size(), 2u);
    EXPECT_EQ(stored[0].versions[0].id, result.versions[0].metadata.id.lowerString());
    // The word occurs in both the raw and the cleaned text, so one search covers both; the next
    // line does the same for a version's text.
    EXPECT_FALSE(saved.stores("budget"));
    EXPECT_FALSE(saved.stores("Version 1."));

    // Another installation of the account reads it back.
    SavedInstallation other{service, clock};
    other.receiveSynchronisedItems(installation);
    other.enrol(identity, account, false);
    PipelineHistoryItem item = other.client->refreshHistory().items.at(0);
    EXPECT_EQ(item.cleaned, "We agreed on the budget.");
    // Both versions are corrections, and the one added last is expected to win.
    EXPECT_EQ(item.latestText(OutboxTextVersionKind::correction), "Version 1.");
}

TEST_F(SavedSyncOverHttps, ACrashBetweenUploadAndMarkingResendsTheSameBytesAndKeepsOneCopy) {
    // Declared outside the block because they must outlive the first Run, which is destroyed at
    // its end before a second one opens the same folder.
    Uuid id;
    std::string uploaded;
    {
        Run before(outbox.path(), installation.client, clock);
        DeliveredResult result = deliveredSavedJob(*before.store, 0);
        id = result.job.id;
        // The sync's own first steps: the body built, stored with the job and accepted by the
        // service; the process ends before the store marks it.
        SavedCommitSource source{id, result.job.createdAt, result.job.transcriptionMetadata, result.job.cleanupMetadata,
                                 result.job.cleanupFallback};
        // The body is stored before it is sent, and what goes out is what the store returned, so
        // the copy on disk and the upload can be compared byte for byte later.
        Bytes body = before.store->storeBaseMutation(toBytes(installation.client->makeSavedCommitPayload(result.raw, result.cleaned, source)), id);
        uploaded.assign(body.begin(), body.end());
        installation.client->commitSaved(uploaded, id);
    }
    ASSERT_EQ(saved.commitsReceived(), 1u);

    Run after(outbox.path(), installation.client, clock);
    DeliveredResult resumed = after.store->deliveredResult(id);
    // The direct commitSaved call went past the store, so the reopened store still holds the job
    // as pending, which is the state a crash leaves.
    ASSERT_EQ(resumed.job.baseSyncState, SyncState::pending);
    DeliveredResult synced = after.processor.syncSavedResult(resumed);

    EXPECT_EQ(synced.job.baseSyncState, SyncState::synced);
    auto commits = service.requests(TestSavedService::kCommitPath);
    ASSERT_EQ(commits.size(), 2u);
    // Entry 0 is the upload made inside the block and entry 1 the processor's resend, which must
    // repeat the stored body exactly.
    EXPECT_EQ(commits[1].body, uploaded);
    // Two commits received but one item stored: the repeat did reach the service and added no
    // second copy.
    EXPECT_EQ(saved.commitsReceived(), 2u);
    auto stored = saved.items(account.lowerString());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].commitBody, uploaded);
}

}  // namespace orvane
