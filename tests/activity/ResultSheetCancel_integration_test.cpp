// Cancel in the result sheets, through the application's backend and the real controller, whose
// text versions go through the real processor and service client to the loopback service. The
// service holds its answer, so only the Cancel can end the action.

#include <QCoreApplication>

#include <memory>
#include <string>

#include "activity/views/RecorderActivityBackend.h"
#include "activity/views/ResultSheetModels.h"
#include "processing/processor/ProcessorHarness.h"
#include "recorder/RecorderControllerFixture.h"
#include "recorder/RecorderTextVersions.h"

namespace orvane::testing {
namespace {

enum class Item { local, saved };
enum class Action { reduce, moreLiteral };

struct CancelCase {
    const char* name;
    Item item;
    Action action;
};

// Declared before the controller's fixture, so the service and the processor outlive it.
struct LoopbackProcessor {
    ProcessorHarness harness;
    std::shared_ptr<OutboxProcessor> loopbackProcessor = std::make_shared<OutboxProcessor>(
        harness.store, harness.client, harness.chunker, harness.speech, harness.text, harness.model, harness.clock);
};

class ResultSheetCancel : public LoopbackProcessor,
                          public RecorderControllerTest,
                          public ::testing::WithParamInterface<CancelCase> {
protected:
    ResultSheetCancel() { realVersions = std::make_shared<ProcessorRecorderTextVersions>(store, loopbackProcessor); }
    ~ResultSheetCancel() override { harness.processing.release(); }
};

TEST_P(ResultSheetCancel, endsTheActionAtOnceAndKeepsHandsOffTheResult) {
    const CancelCase& road = GetParam();
    // A delivered dictation, in the store before start-up so the controller lists it.
    const OutboxJob job = makeJob(OutboxJob::State::delivered, clock.now(), OutboxJob::Retention::notSaved,
                                  "Clean text of a longer dictation.");
    start();
    const DeliveredResult before = store->deliveredResult(job.id);
    PipelineHistoryItem item;
    item.id = Uuid::random();
    item.raw = "raw words of a saved dictation";
    item.cleaned = "Clean words of a saved dictation.";
    item.encryptionKeyId = "key-1";
    controller->setCopyReceipt(job.id, CopyVariant::raw);  // what the clipboard holds: not the cancelled text
    const size_t copiesBefore = clipboard->copies.size();
    const size_t announcementsBefore = announcer->announcements.size();

    activity::RecorderActivityBackend backend(*controller);
    std::unique_ptr<activity::ResultSheetBase> sheet;
    if (road.item == Item::local)
        sheet = std::make_unique<activity::ResultSheetModel>(backend, job.id);
    else
        sheet = std::make_unique<activity::SavedResultSheetModel>(backend, item);
    ASSERT_TRUE(sheet->found());

    harness.processing.holdTransforms();
    if (road.action == Action::reduce)
        sheet->reduce();
    else
        sheet->moreLiteral();
    ASSERT_TRUE(sheet->running());
    ASSERT_TRUE(harness.processing.waitForHeld(1)) << "the transform never reached the service";

    sheet->cancelAction();
    EXPECT_TRUE(runUntil([&] { return !sheet->running(); })) << "the sheet waits for the service after Cancel";
    EXPECT_EQ(sheet->actionError(), QString());

    // Whatever the service answers now is not taken.
    harness.processing.release();
    settle();
    EXPECT_FALSE(sheet->running());
    EXPECT_EQ(sheet->actionError(), QString());
    EXPECT_EQ(clipboard->copies.size(), copiesBefore);
    EXPECT_EQ(announcer->announcements.size(), announcementsBefore);
    EXPECT_EQ(store->deliveredResult(job.id).job.textVersions.size(), before.job.textVersions.size());
    EXPECT_TRUE(harness.service.requests("/v1/saved/version").empty());
    for (const PipelineHistoryItem& listed : controller->historyItems()) EXPECT_NE(listed.id, item.id);
    ASSERT_TRUE(controller->copyReceipt());
    EXPECT_EQ(controller->copyReceipt()->variant, CopyVariant::raw);
    ASSERT_EQ(controller->recentResults().size(), 1u);
    EXPECT_EQ(controller->recentResults().front().job.textVersions.size(), before.job.textVersions.size());
}

INSTANTIATE_TEST_SUITE_P(Roads, ResultSheetCancel,
                         ::testing::Values(CancelCase{"localReduce", Item::local, Action::reduce},
                                           CancelCase{"localMoreLiteral", Item::local, Action::moreLiteral},
                                           CancelCase{"savedReduce", Item::saved, Action::reduce},
                                           CancelCase{"savedMoreLiteral", Item::saved, Action::moreLiteral}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::testing
