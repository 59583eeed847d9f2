// The processor's steps behind the result pages' versions: the service's transform with the
// provenance of its model snapshot, and a Saved item's new version, refused while everything
// is being deleted or while the item's own deletion waits to be sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

using testing::FakeClock;
using testing::FakePipelineIdentity;

// Joins a real OutboxStore, PipelineClient and OutboxProcessor over a scripted HTTP session, with
// fake speech and model engines behind them. A request that gets through is logged in `paths` and
// answered with `response`, so a test can tell a refusal inside the processor or the client from
// an answer of the service.
class TextVersionStepsTest : public ::testing::Test {
protected:
    TextVersionStepsTest() {
        account = identity->enrolAccount();
        store = std::make_shared<OutboxStore>(directory / "outbox",
                                              [](const std::filesystem::path&) { return int64_t{1} << 40; }, clock);
        client = std::make_shared<PipelineClient>(
            identity, PipelineClientSettings{*parseServiceURL("https://service.invalid/"), "1.0.0", directory / "support"},
            session);
        processor = std::make_unique<OutboxProcessor>(store, client, std::make_shared<AudioChunker>(),
                                                      std::make_shared<OnDeviceSpeechAdapter>(speechEngine, clock),
                                                      std::make_shared<OnDeviceLanguageModelAdapter>(model), model, clock);
        // The handler reads `response` when a request arrives, so a test may change the body
        // between calls. The service address is cut off the front, which leaves entries such as
        // v1/transform in `paths`.
        session->setHandler([this](const HttpRequest& request) {
            paths.push_back(request.url.substr(std::string("https://service.invalid/").size()));
            return response;
        });
        item.id = Uuid::random();
        item.raw = "we met at ten";
        item.cleaned = "We met at ten.";
        // The probe goes straight to the cipher to learn the key id that belongs to the account.
        // It must not show up in identity->calls, where the last test counts encryptions from
        // zero.
        item.encryptionKeyId = identity->cipher.encrypt("probe", account).keyIdentifier;
    }

    // Members are destroyed in reverse order, so the processor goes first and the folder last,
    // after the store that writes in it.
    testing::TemporaryDirectory directory;
    FakeClock clock;
    std::shared_ptr<FakePipelineIdentity> identity = std::make_shared<FakePipelineIdentity>();
    std::shared_ptr<testing::FakeHttpSession> session = std::make_shared<testing::FakeHttpSession>();
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<PipelineClient> client;
    std::shared_ptr<testing::FakeSpeechEngine> speechEngine = std::make_shared<testing::FakeSpeechEngine>();
    std::shared_ptr<testing::FakeLanguageModel> model = std::make_shared<testing::FakeLanguageModel>();
    std::unique_ptr<OutboxProcessor> processor;
    Uuid account;
    PipelineHistoryItem item;
    HttpResponse response{200, {}, "{}"};
    std::vector<std::string> paths;
};

TEST_F(TextVersionStepsTest, ATransformAnswersTheServiceTextWithTheProvenanceOfItsModelSnapshot) {
    struct Case {
        const char* name;
        const char* promptVersion;  // JSON
        std::optional<std::string> expected;
    };
    for (const Case& c : {Case{"with a prompt version", R"("p-7")", "p-7"}, Case{"without one", "null", std::nullopt}}) {
        // promptVersion is spliced in as raw JSON, so its quotes belong to the value: "p-7" must
        // come back as a string, and null as an empty optional, not as a text.
        response.body = std::string(R"({"apiVersion":"v1","mode":"reduce","text":"  Shorter.  ","modelSnapshot":{"provider":"prov","model":"m-2",)") +
                        R"("policyVersion":"pol-3","promptVersion":)" + c.promptVersion + R"(},"timing":{"providerMs":5,"totalMs":9}})";
        VersionedTextTransformation made = processor->transformText(PipelineTransformMode::reduce, "A long text.");
        EXPECT_EQ(made.text, "  Shorter.  ") << c.name << ": the text as the service sent it";
        EXPECT_EQ(made.provenance, (PipelineVersionProvenance{"prov", "m-2", c.expected, "pol-3"})) << c.name;
    }
    // One request per case, with no repeat. This is checked before the call below, which adds a
    // third path.
    EXPECT_EQ(paths, (std::vector<std::string>{"v1/transform", "v1/transform"}));

    // An answer in another mode is the client's invalidResponse, unchanged.
    response.body = R"({"apiVersion":"v1","mode":"moreLiteral","text":"x","modelSnapshot":{"provider":"p","model":"m","policyVersion":"v"},)"
                    R"("timing":{"providerMs":1,"totalMs":1}})";
    EXPECT_EQ(testing::caught<PipelineClientError>([&] { processor->transformText(PipelineTransformMode::reduce, "A."); }),
              PipelineClientError::invalidResponse());
}

TEST_F(TextVersionStepsTest, ASavedVersionIsRefusedDuringADeletionOfEverythingAndForAnItemQueuedForDeletion) {
    enum class Outcome { cancelled, queuedForDeletion, reachedTheClient };
    struct Case {
        const char* name;
        bool deletingEverything;
        bool queueThisItem;
        bool queueAnotherItem;
        Outcome outcome;
    };
    // The first case also queues the item's deletion, so two refusals apply at once and the
    // cancellation must win. The third queues an unrelated id, which shows that the queue is
    // matched by item and does not block saving as a whole.
    const Case cases[] = {
        {"deleting everything", true, true, false, Outcome::cancelled},
        {"this item's deletion queued", false, true, false, Outcome::queuedForDeletion},
        {"another item's deletion queued", false, false, true, Outcome::reachedTheClient},
        {"nothing queued", false, false, false, Outcome::reachedTheClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store and one item id. Without this, the deletion queued in the
        // first two cases would still refuse the item in the last two.
        store->removeAllData();
        if (c.queueThisItem) store->queueSavedDeletion(item.id, clock.now());
        if (c.queueAnotherItem) store->queueSavedDeletion(Uuid::random(), clock.now());
        if (c.deletingEverything) processor->prepareForLocalDeletion();
        identity->calls.clear();

        // A blank text: the client refuses it as invalidResponse before it encrypts anything,
        // which shows whether the call got that far.
        auto save = [&] { processor->saveHistoryTextVersion(item, " \n ", OutboxTextVersion::Kind::correction, {}); };
        switch (c.outcome) {
            case Outcome::cancelled: EXPECT_THROW(save(), CancellationError); break;
            case Outcome::queuedForDeletion:
                EXPECT_EQ(testing::caught<SavedHistoryMutationError>(save), SavedHistoryMutationError::itemQueuedForDeletion());
                break;
            case Outcome::reachedTheClient:
                EXPECT_EQ(testing::caught<PipelineClientError>(save), PipelineClientError::invalidResponse());
                break;
        }
        // Holds for reachedTheClient too, since the client throws on the blank text before a
        // request goes out.
        EXPECT_TRUE(paths.empty());
        // Lifts the block set by prepareForLocalDeletion. Left in place, it would turn the later
        // cases into cancellations.
        processor->finishLocalDeletion();
    }
}

TEST_F(TextVersionStepsTest, AnUnreadableDeletionQueueFailsTheSavedVersionBeforeTheClient) {
    // An ofstream creates no folders, and a failed open would pass unnoticed here, so a real
    // deletion is queued before the broken file is put beside it. Its id is random, so a match
    // with the item cannot be what refuses the save.
    store->queueSavedDeletion(Uuid::random(), clock.now());
    // The temporary stream closes at the end of the statement, so the lone brace is on disk before
    // the save reads the queue.
    std::ofstream(directory / "outbox" / ".deletions" / "broken.json") << "{";
    // The text is not blank, which rules out the client's own refusal as the cause. An entry that
    // cannot be read might name this very item, so the save has to fail rather than go on.
    EXPECT_ANY_THROW(processor->saveHistoryTextVersion(item, "Fixed.", OutboxTextVersion::Kind::correction, {}));
    EXPECT_EQ(std::count(identity->calls.begin(), identity->calls.end(), "encrypt"), 0);
}

}  // namespace
}  // namespace orvane
