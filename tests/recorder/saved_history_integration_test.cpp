// The controller's Saved history over HTTPS, with the real service client, the real processor
// and the real store: what items deleted on another computer of the account do to the folders
// this computer keeps of them.

#include "recorder/RecorderControllerFixture.h"

#include <set>

#include "common/AtomicFile.h"
#include "pipeline/SavedHttpsFixture.h"
#include "processing/processor/OutboxProcessor.h"
#include "recorder/RecorderSaved.h"
#include "support/common/FolderContents.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/FakeSpeechEngine.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Retention = OutboxJob::Retention;
using SyncState = OutboxTextVersion::SyncState;

class SavedHistoryOverHttps : public RecorderControllerTest {
protected:
    SavedHistoryOverHttps() {
        here.enrol(harness.identity, account, true);
        elsewhere.receiveSynchronisedItems(here);
        elsewhere.enrol(harness.identity, account, false);
        auto model = std::make_shared<FakeLanguageModel>();
        auto processorUnderTest = std::make_shared<OutboxProcessor>(
            store, here.client, std::make_shared<AudioChunker>(),
            std::make_shared<OnDeviceSpeechAdapter>(std::make_shared<FakeSpeechEngine>(), clock),
            std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
        realSaved = std::make_shared<ProcessorRecorderSaved>(processorUnderTest, here.client);
        // The controller's own Saved steps, none scripted away.
        makeController = [](RecorderServices services, RecorderPlatform platform) {
            return std::make_unique<RecorderController>(std::move(services), std::move(platform));
        };
    }

    ~SavedHistoryOverHttps() override {
        controller.reset();
        settle();
        realSaved.reset();
        auto violations = harness.service.violations();
        EXPECT_TRUE(violations.empty()) << violations.front();
        harness.service.stop();
    }

    // A Saved dictation of this computer, transcribed here and delivered two days ago: its audio
    // goes at the launch's purge, and the launch's pass sends it to the service.
    OutboxJob savedDictation(const std::string& text) {
        const Date now = clock.now();
        clock.set(now - 48h);
        const Uuid id = store->prepareRecording(Retention::saved, OutboxJob::RequestedOutput::clean,
                                                ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn())
                            .job.id;
        store->markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store->markTranscribingOnDevice(id);
        store->saveRawTranscript(text, OutboxStageMetadata{}, id);
        store->markDelivered(text, std::nullopt, std::nullopt, std::nullopt, SyncState::pending, OutboxStageMetadata{},
                             PipelineCleanupFallback::none, id);
        clock.set(now);
        return store->loadJob(id);
    }

    std::set<Uuid> historyIDs() const {
        std::set<Uuid> ids;
        for (const PipelineHistoryItem& item : controller->historyItems()) ids.insert(item.id);
        return ids;
    }

    std::set<Uuid> resultIDs() const {
        std::set<Uuid> ids;
        for (const DeliveredResult& result : controller->recentResults()) ids.insert(result.job.id);
        return ids;
    }

    SavedServiceHarness harness;
    const Uuid account = Uuid::random();
    SavedInstallation here{harness.service, clock};
    SavedInstallation elsewhere{harness.service, clock};
};

}  // namespace

TEST_F(SavedHistoryOverHttps, AFolderDeletedElsewhereWhoseRecordIsDamagedIsLeftNamedAndEveryRefreshGoesOn) {
    const OutboxJob kept = savedDictation("Kept.");
    const OutboxJob gone = savedDictation("Gone.");
    const OutboxJob damaged = savedDictation("Damaged.");
    start();
    ASSERT_EQ(harness.saved.items(account.lowerString()).size(), 3u) << "the launch's pass sent all three";
    for (const OutboxJob& job : {kept, gone, damaged})
        ASSERT_EQ(stored(job.id).baseSyncState, SyncState::synced);
    ASSERT_EQ(resultIDs(), (std::set<Uuid>{kept.id, gone.id, damaged.id}));
    ASSERT_EQ(historyIDs(), (std::set<Uuid>{kept.id, gone.id, damaged.id})) << "the sync's own refresh shows them";

    // Another computer of the account deletes two of them; this computer's record of one of
    // those is damaged meanwhile (a half-written file).
    elsewhere.client->deleteSavedItem(gone.id);
    elsewhere.client->deleteSavedItem(damaged.id);
    const std::filesystem::path folder = store->jobDirectory(damaged.id);
    const std::string record = readFile(folder / "job.json");
    writeFileAtomically(folder / "job.json", record.substr(0, record.size() / 2));
    const auto before = contentsBelow(folder);

    // Every refresh while the folder lies there: the first one names it.
    for (int refresh = 1; refresh <= 2; ++refresh) {
        SCOPED_TRACE("refresh " + std::to_string(refresh));
        finish(controller->checkSavedHistory());
        EXPECT_EQ(controller->historyError(), std::nullopt);
        EXPECT_EQ(historyIDs(), std::set<Uuid>{kept.id});
        EXPECT_FALSE(std::filesystem::exists(store->jobDirectory(gone.id))) << "the other deleted item's folder went";
        EXPECT_EQ(resultIDs(), std::set<Uuid>{kept.id});
        EXPECT_EQ(contentsBelow(folder), before) << "the damaged folder is left as it was";
        const auto& notice = controller->outboxAttention();
        EXPECT_TRUE(notice && notice->find(folder.string()) != std::string::npos)
            << notice.value_or("no notice");
    }
}

}  // namespace orvane::testing
