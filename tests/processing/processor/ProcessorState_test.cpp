// The processor's own state: the cancellation checkpoint, deletion of all data, and the
// routing question for a job without a usable policy.

// Job set-ups leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <fstream>

#include "processing/processor/ProcessorUnitFixture.h"

namespace orvane {
namespace {

using State = OutboxJob::State;

// Reloading a job is also the cancellation checkpoint. It throws CancellationError for three
// separate causes, each tried here on its own: an id given to cancelProcessing, a canceled state
// in the store, and a cancelled task token.
TEST_F(ProcessorUnitTest, CheckpointThrowsForACancelledJobAndForAStoredCancellation) {
    OutboxJob job = makeJob({At::waiting});
    OutboxJob other = makeJob({At::waiting});
    EXPECT_NO_THROW(processor->reloadJob(job.id));

    processor->cancelProcessing(job.id);
    EXPECT_THROW(processor->reloadJob(job.id), CancellationError);
    // The cancellation is held per id, so a neighbouring job still loads.
    EXPECT_NO_THROW(processor->reloadJob(other.id));
    processor->clearCanceled(job.id);  // put back in the queue
    EXPECT_NO_THROW(processor->reloadJob(job.id));

    // The processor is not told of this one; the state in the store is enough to stop the work.
    store->cancel(other.id);
    EXPECT_THROW(processor->reloadJob(other.id), CancellationError);

    // The third job is made only for this check, so neither a cancelled id nor a stored state can
    // account for the throw.
    CancellationSource task;
    task.cancel();
    OutboxJob third = makeJob({At::waiting});
    EXPECT_THROW(processor->reloadJob(third.id, task.token()), CancellationError);

    // A missing record must surface as a file error and not pass for a cancellation. The cancelled
    // token is left out of the call, as it would throw by itself.
    std::filesystem::remove(store->jobDirectory(third.id) / "job.json");
    EXPECT_THROW(processor->reloadJob(third.id), std::filesystem::filesystem_error);
}

TEST_F(ProcessorUnitTest, DeletionCancelsRequestsEvenWhenTheOutboxCannotBeListed) {
    OutboxJob job = makeJob({At::waiting});
    // One unreadable record fails every listing.
    std::filesystem::create_directories(store->rootURL() / "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    std::ofstream(store->rootURL() / "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" / "job.json") << "{ not json";

    // The job ids cannot be collected from a listing here, yet the requests are cancelled and a
    // job that was never listed is stopped too.
    processor->prepareForLocalDeletion();

    EXPECT_EQ(session->cancelAllCount(), 1);
    EXPECT_THROW(processor->reloadJob(job.id), CancellationError);
    // A pass begun during the deletion gives no next date and does not throw over the unreadable
    // record.
    EXPECT_EQ(processor->processPendingJobs(true, [](const OutboxProcessorEvent&) {}), std::nullopt);

    processor->finishLocalDeletion();
    std::filesystem::remove_all(store->rootURL() / "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_NO_THROW(processor->reloadJob(job.id));
}

// Both jobs must load again after the end of the deletion, whatever state they stood in. An id
// left among the cancelled ones would make reloadJob throw here.
TEST_F(ProcessorUnitTest, DeletionCancelsEveryListedJobUntilItEnds) {
    OutboxJob first = makeJob({At::waiting});
    OutboxJob second = makeJob({At::cleaning});
    processor->prepareForLocalDeletion();
    processor->finishLocalDeletion();
    EXPECT_NO_THROW(processor->reloadJob(first.id));
    EXPECT_NO_THROW(processor->reloadJob(second.id));
}

TEST_F(ProcessorUnitTest, AJobWithoutAPolicyWaitsForAClientUpdateWithoutAskingTheAdapters) {
    OutboxJob job = makeJob({At::waiting});
    job.routingPolicy.reset();
    job.routingPolicyVersion = "server-v9";
    // The fakes keep running totals, so the check compares them before and after the routing.
    const int statusCallsBefore = speechEngine->assetStatusCalls();
    const size_t modelsBefore = model->configurations().size();

    PipelineRoutingDecision decision = processor->route(job, true, 1200);

    EXPECT_EQ(decision.transcription, PipelineStageRoute::wait(PipelineWaitingReason::clientUpdateRequired));
    EXPECT_EQ(decision.cleanup, PipelineStageRoute::wait(PipelineWaitingReason::clientUpdateRequired));
    EXPECT_EQ(decision.policyVersion, "server-v9");
    EXPECT_FALSE(decision.cleanupRequiresSegmentation);
    EXPECT_EQ(speechEngine->assetStatusCalls(), statusCallsBefore);
    EXPECT_EQ(model->configurations().size(), modelsBefore);
}

TEST_F(ProcessorUnitTest, AJobWithoutAPolicyNeedsAClientUpdateAfterAPass) {
    OutboxJob job = makeJob({At::waiting});
    // A stored policy of another version than the job's is not used.
    std::string record = store->loadJob(job.id).encodeJson();
    const std::string from = "\"routingPolicyVersion\": \"apple-local-v1\"";
    // The search text must match the encoder's output to the space after the colon. Without this
    // check a changed format would reach replace with npos, which throws out_of_range.
    ASSERT_NE(record.find(from), std::string::npos);
    record.replace(record.find(from), from.size(), "\"routingPolicyVersion\": \"server-v9\"");
    // The temporary stream closes at the end of the statement, so the edited record is complete on
    // disk before the pass reads it.
    std::ofstream(store->jobDirectory(job.id) / "job.json", std::ios::trunc) << record;

    std::vector<OutboxProcessorEvent> events;
    processor->processPendingJobs(true, [&](const OutboxProcessorEvent& e) { events.push_back(e); });

    OutboxJob stored = store->loadJob(job.id);
    EXPECT_EQ(stored.state, State::actionRequired);
    EXPECT_EQ(stored.failureStage, OutboxJob::FailureStage::clientCompatibility);
    EXPECT_EQ(stored.processingReason, OutboxJob::ProcessingReason(OutboxJob::ProcessingReason::clientUpdateRequired));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], OutboxProcessorEvent::changed(job.id));
    // The pass was told that it is connected, so the empty list shows that the job was stopped
    // before any request.
    EXPECT_TRUE(session->requests().empty());
}

}  // namespace
}  // namespace orvane
