// Text versions from the result pages: corrections, Reduce and More literal of local results
// and of Saved items, the Saved sync of a new local version, and the updated Saved item.

#include "recorder/RecorderControllerFixture.h"

#include "common/Cancellation.h"
#include "outbox/OutboxStoreError.h"
#include "pipeline/PipelineClientError.h"
#include "processing/processor/SavedHistoryMutationError.h"

namespace orvane::testing {
namespace {

using Kind = OutboxTextVersion::Kind;
using Retention = OutboxJob::Retention;
using State = RecorderController::State;

// The provenance expected on typed corrections. The fixture also uses it for prepared ones, so
// they look like text that the person entered.
const PipelineVersionProvenance kManualEdit{"orvane-user", "manual-edit", std::nullopt, "manual-edit-v1"};
// Given to the fake together with a transform's answer; it must arrive unchanged on the version
// that is stored or sent.
const PipelineVersionProvenance kModel{"prov", "model-9", "prompt-2", "policy-4"};
const char* const kSyncNeedsRepair =
    "Saved text is safe on this computer, but access needs repair before it can sync. Choose Repair access once; "
    "routine recording will not ask again.";

// Runs a controller task that answers a value; the value, or the error it threw.
template <typename T>
struct Outcome {
    // Empty until the task ends. Afterwards either this or the error is set, so a test can tell a
    // returned false from a throw.
    std::optional<T> value;
    std::exception_ptr error;
};

// Start-up has finished before a test body begins, so its pass and log entries are already there
// and tests count from a baseline or clear the log.
class VersionsTest : public RecorderControllerTest {
protected:
    VersionsTest() { start(); }

    // Drives a task to its end on the event loop and turns a throw into data. The closing settle()
    // lets work that the action started on the side, such as a processor pass, finish before the
    // test counts it.
    template <typename T>
    Outcome<T> run(QCoro::Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        auto done = std::make_shared<bool>(false);
        // Everything is passed as a parameter and nothing captured, because the lambda object is
        // gone after this statement while its coroutine may still be suspended; parameters live in
        // the coroutine frame. The shared pointers keep the outcome and flag alive even if waiting
        // is given up.
        [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> out, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            try {
                out->value.emplace(co_await std::move(inner));
            } catch (...) {
                out->error = std::current_exception();
            }
            *flag = true;
        }(std::move(task), outcome, done);
        EXPECT_TRUE(runUntil([&] { return *done; }));
        settle();
        return *outcome;
    }

    // A delivered result in the store ("raw text" / "Clean text."), optionally with a correction.
    DeliveredResult delivered(Retention retention = Retention::notSaved, bool corrected = false) {
        const OutboxJob job = makeJob(OutboxJob::State::delivered, clock.now(), retention);
        if (corrected) store->addTextVersion("Corrected text.", Kind::correction, kManualEdit, job.id, clock.now());
        // Read back from the store, so the result includes the correction that may just have been
        // added.
        return store->deliveredResult(job.id);
    }

    // Each call makes an item with a new id, so two items are different even when their texts are
    // the same. It exists only in memory and has no job in the outbox.
    static PipelineHistoryItem savedItem(bool corrected = false) {
        PipelineHistoryItem item;
        item.id = Uuid::random();
        item.raw = "raw text";
        item.cleaned = "Clean text.";
        if (corrected) item.versions.push_back({Uuid::random(), Kind::correction, 1, "Corrected text.", kManualEdit});
        return item;
    }
};

// The error a task threw, as `E`; none when it threw nothing or something else.
template <typename E>
std::optional<E> thrownAs(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        // Rethrowing is the way to inspect an exception_ptr by type. The copy returned from the
        // handler stays valid after the exception is gone.
        std::rethrow_exception(error);
    } catch (const E& thrown) {
        return thrown;
    } catch (...) {
    }
    return std::nullopt;
}

// Local results.

TEST_F(VersionsTest, EachLocalActionStoresOneVersionWithItsProvenanceAndCopiesIt) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<bool>(RecorderController&, DeliveredResult)> action;
        // Empty for the typed correction, which must not call the transform at all.
        std::optional<PipelineTransformMode> mode;
        std::string source;  // what the transform is given
        Kind kind;
        PipelineVersionProvenance provenance;
        // The text expected both in the store and on the clipboard.
        std::string handed;
        CopyVariant variant;
    };
    const Case cases[] = {
        {"correction", [](RecorderController& c, DeliveredResult r) { return c.saveManualEdit("  Typed text. \n", r); },
         std::nullopt, "", Kind::correction, kManualEdit, "Typed text.", CopyVariant::current},
        {"reduce starts from the correction",
         [](RecorderController& c, DeliveredResult r) { return c.reduceResult(r); }, PipelineTransformMode::reduce,
         "Corrected text.", Kind::reduced, kModel, "Raw text.", CopyVariant::reduced},
        {"more literal starts from the raw transcript",
         [](RecorderController& c, DeliveredResult r) { return c.moreLiteralResult(r); },
         PipelineTransformMode::moreLiteral, "raw text", Kind::moreLiteral, kModel, "Raw text.", CopyVariant::moreLiteral},
    };
    // The padding shows that local results are trimmed: " Raw text. " must be kept and copied as
    // "Raw text.".
    versions->setTransformAnswer(" Raw text. ", kModel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a result that already has a correction. Reduce has to pick
        // "Corrected text.", while more literal has to pass over it and send "raw text".
        const DeliveredResult result = delivered(Retention::notSaved, true);
        // The fake collects transforms over all rows, so each row compares with the count before
        // its own action.
        const size_t transforms = versions->transforms().size();
        log.clear();

        const Outcome<bool> outcome = run(c.action(*controller, result));

        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.value, true);
        if (c.mode) {
            ASSERT_EQ(versions->transforms().size(), transforms + 1);
            EXPECT_EQ(versions->transforms().back().mode, *c.mode);
            EXPECT_EQ(versions->transforms().back().text, c.source);
        } else {
            EXPECT_EQ(versions->transforms().size(), transforms);
        }
        const DeliveredResult stored = store->deliveredResult(result.job.id);
        ASSERT_EQ(stored.versions.size(), result.versions.size() + 1);
        const DeliveredTextVersion& added = stored.versions.back();
        EXPECT_EQ(added.metadata.kind, c.kind);
        EXPECT_EQ(added.metadata.provenance, c.provenance);
        EXPECT_EQ(added.text, c.handed) << "kept trimmed";
        EXPECT_EQ(clipboard->contents, c.handed);
        EXPECT_EQ(controller->copyReceipt(), (CopyReceipt{result.job.id, c.variant}));
        // The state has to carry the result as read after the change, with the new version in it,
        // and not the older one that was passed in.
        EXPECT_EQ(controller->state(), State::delivered(stored, DeliveryMethod::copied));
        ASSERT_FALSE(controller->recentResults().empty());
        EXPECT_EQ(controller->recentResults().front(), stored);
        EXPECT_EQ(log.count("saved.syncSavedResult"), 0u) << "a result that is not Saved is never sent";
    }
}

// The version is stored independently of the clipboard. The returned false speaks only of the
// copy, and the state then offers the text as ready instead of copied.
TEST_F(VersionsTest, ACorrectionThatCannotBeCopiedIsStillKeptAndReportedReady) {
    const DeliveredResult result = delivered();
    clipboard->succeeds = false;
    const Outcome<bool> outcome = run(controller->saveManualEdit("New text.", result));
    EXPECT_EQ(outcome.value, false);
    EXPECT_EQ(store->deliveredResult(result.job.id).latestText(Kind::correction), "New text.");
    EXPECT_EQ(controller->state().method(), DeliveryMethod::readyInActivity);
}

// A more literal answer is checked against the raw transcript before it is used. "Raw text."
// passes in the other tests despite its capital and full stop, but the added 5 has no source and
// is refused as an invalid response, for local results and Saved items alike.
TEST_F(VersionsTest, AMoreLiteralTextThatIsNotFaithfulIsNeitherStoredNorSent) {
    versions->setTransformAnswer("Raw text 5.", kModel);  // a number the speaker never said
    // Saved retention matters here, because a version of such a result would otherwise also be
    // sent.
    const DeliveredResult result = delivered(Retention::saved);
    EXPECT_EQ(thrownAs<PipelineClientError>(run(controller->moreLiteralResult(result)).error),
              PipelineClientError::invalidResponse());
    EXPECT_EQ(store->deliveredResult(result.job.id), result);
    EXPECT_EQ(thrownAs<PipelineClientError>(run(controller->moreLiteralHistoryItem(savedItem())).error),
              PipelineClientError::invalidResponse());
    // The checks on the log show that the refusal comes before either way of keeping the text is
    // even tried.
    EXPECT_EQ(log.count("versions.addTextVersion"), 0u);
    EXPECT_EQ(log.count("versions.saveHistoryTextVersion"), 0u);
    EXPECT_TRUE(clipboard->copies.empty());
}

// Both kinds of error reach the caller with their own type and value. The store still holds the
// same result, and neither the clipboard nor the copy receipt has changed.
TEST_F(VersionsTest, AFailedTransformOrARefusedVersionIsThrownUnchangedAndNothingIsHandedOver) {
    const DeliveredResult result = delivered();
    versions->fail("transformText", std::make_exception_ptr(PipelineClientError::unauthorized()));
    EXPECT_EQ(thrownAs<PipelineClientError>(run(controller->reduceResult(result)).error),
              PipelineClientError::unauthorized());
    versions->fail("transformText", nullptr);

    // The store refuses an empty correction.
    EXPECT_EQ(thrownAs<OutboxStoreError>(run(controller->saveManualEdit(" \n ", result)).error),
              OutboxStoreError(OutboxStoreError::Code::emptyTextVersion));
    EXPECT_EQ(store->deliveredResult(result.job.id), result);
    EXPECT_TRUE(clipboard->copies.empty());
    EXPECT_FALSE(controller->copyReceipt());
}

// The fake's answer lacks the version that was asked for. The controller must look for it in the
// returned result and report resultNotDelivered, not copy some older text in its place.
TEST_F(VersionsTest, AStoredResultWithoutTheNewVersionIsNotHandedOver) {
    versions->addAnswersWithoutTheVersion = true;
    const DeliveredResult result = delivered();
    for (bool reduce : {true, false}) {
        SCOPED_TRACE(reduce ? "reduce" : "more literal");
        versions->setTransformAnswer("Raw text.", kModel);
        auto outcome = run(reduce ? controller->reduceResult(result) : controller->moreLiteralResult(result));
        EXPECT_EQ(thrownAs<OutboxStoreError>(outcome.error), OutboxStoreError(OutboxStoreError::Code::resultNotDelivered));
    }
    EXPECT_TRUE(clipboard->copies.empty());
}

// Saved sync of a new local version.

TEST_F(VersionsTest, ASavedLocalVersionIsSentAtOnceWithOneRenewalAfterAnAuthorizationFailure) {
    // Each call makes a new exception, so scripted failures do not share one object.
    const auto unauthorized = [] { return std::make_exception_ptr(PipelineClientError::unauthorized()); };
    const auto offline = [] { return std::make_exception_ptr(std::runtime_error("the network is down")); };
    struct Case {
        const char* name;
        // Errors for successive calls, used in order; calls beyond the end succeed. With one
        // unauthorized error the first sync fails and the second goes through.
        std::vector<std::exception_ptr> syncs;
        // The same kind of script for the renewal of the credentials.
        std::vector<std::exception_ptr> renewals;
        // At most two, since a sync is repeated only after a renewal that worked. With two
        // unauthorized errors, the first leads to a renewal, the second ends the attempt and shows
        // the repair notice, and there is no third call.
        size_t syncCalls;
        size_t renewalCalls;
        bool synced;
        bool repairNotice;
    };
    const Case cases[] = {
        {"sent at once", {}, {}, 1, 0, true, false},
        {"renewed, then sent", {unauthorized()}, {}, 2, 1, true, false},
        {"the renewal fails", {unauthorized()}, {offline()}, 1, 1, false, true},
        {"unauthorized again after the renewal", {unauthorized(), unauthorized()}, {}, 2, 1, false, true},
        {"another failure is silent", {offline()}, {}, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeliveredResult result = delivered(Retention::saved);
        saved->script("syncSavedResult", c.syncs);
        saved->script("resetInstallationCredentials", c.renewals);
        // Clears the notice of the row before, so a repair state found afterwards comes from this
        // row.
        controller->setHistoryNeedsAuthorizationRepair(false);
        controller->setHistoryError(std::nullopt);
        log.clear();

        const Outcome<bool> outcome = run(controller->saveManualEdit("Fixed text.", result));

        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.value, true) << "the text is handed over whatever the sync did";
        EXPECT_EQ(clipboard->contents, "Fixed text.");
        EXPECT_EQ(log.count("saved.syncSavedResult"), c.syncCalls);
        EXPECT_EQ(log.count("saved.resetInstallationCredentials"), c.renewalCalls);
        const DeliveredResult stored = store->deliveredResult(result.job.id);
        // A version whose sync failed stays pending in the store; its text is not lost.
        EXPECT_EQ(stored.versions.back().metadata.syncState,
                  c.synced ? OutboxTextVersion::SyncState::synced : OutboxTextVersion::SyncState::pending);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repairNotice);
        // Only authorization trouble produces the sentence. Being offline leaves the error empty,
        // as the version is simply still unsent.
        EXPECT_EQ(controller->historyError(), c.repairNotice ? std::optional<std::string>(kSyncNeedsRepair) : std::nullopt);
        EXPECT_EQ(controller->recentResults().front(), stored) << "the result as the sync left it";
    }
}

// The notice is set by hand as if an earlier sync had left it. A renewal that works has to remove
// both the flag and the sentence.
TEST_F(VersionsTest, ASuccessfulRenewalClearsAnEarlierRepairState) {
    const DeliveredResult result = delivered(Retention::saved);
    controller->setHistoryNeedsAuthorizationRepair(true);
    controller->setHistoryError(std::string(kSyncNeedsRepair));
    // A missing credential is handled like an unauthorized answer: it leads to a renewal and a
    // second sync. The script holds one error, so that second sync succeeds.
    saved->script("syncSavedResult", {std::make_exception_ptr(PipelineClientError::missingCredential())});
    ASSERT_FALSE(run(controller->saveManualEdit("Fixed text.", result)).error);
    EXPECT_FALSE(controller->historyNeedsAuthorizationRepair());
    EXPECT_FALSE(controller->historyError());
}

// Saved items.

TEST_F(VersionsTest, EachSavedActionKeepsOneVersionCopiesItsTextAndStartsAPass) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<PipelineHistoryItem>(RecorderController&, PipelineHistoryItem)> action;
        std::optional<PipelineTransformMode> mode;
        std::string source;
        // Differs from the copied text for a correction: " Typed text. " is sent with its spaces
        // but copied without them. Transformed texts are both sent and copied exactly as the
        // service answered.
        std::string sentText;  // what the service client is given
        Kind kind;
        PipelineVersionProvenance provenance;
        std::string copied;
        CopyVariant variant;
    };
    const Case cases[] = {
        {"correction",
         [](RecorderController& c, PipelineHistoryItem i) -> QCoro::Task<PipelineHistoryItem> {
             // The task is kept in a named variable so that it stays alive across the await. Its
             // result is a pair, and the copy flag is checked here because the table's common
             // signature returns only the item.
             auto saving = c.saveManualEditForHistoryItem(" Typed text. ", std::move(i));
             auto [updated, copied] = co_await saving;
             EXPECT_TRUE(copied);
             co_return updated;
         },
         std::nullopt, "", " Typed text. ", Kind::correction, kManualEdit, "Typed text.", CopyVariant::current},
        {"reduce starts from the correction",
         [](RecorderController& c, PipelineHistoryItem i) { return c.reduceHistoryItem(std::move(i)); },
         PipelineTransformMode::reduce, "Corrected text.", " Raw text. ", Kind::reduced, kModel, " Raw text. ",
         CopyVariant::reduced},
        {"more literal starts from the raw transcript",
         [](RecorderController& c, PipelineHistoryItem i) { return c.moreLiteralHistoryItem(std::move(i)); },
         PipelineTransformMode::moreLiteral, "raw text", " Raw text. ", Kind::moreLiteral, kModel, " Raw text. ",
         CopyVariant::moreLiteral},
    };
    versions->setTransformAnswer(" Raw text. ", kModel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineHistoryItem item = savedItem(true);
        const PipelineHistoryItem other = savedItem();
        // The item under test is placed second, so replacing it in place can be told apart from
        // moving it to the front.
        controller->setHistoryItems({other, item});
        const size_t passes = processor->passesRun();
        const size_t saves = versions->savedVersions().size();
        // Kept for the last check of the row: unlike a local result, a Saved item must not turn
        // the state into a delivery.
        const State stateBefore = controller->state();

        const Outcome<PipelineHistoryItem> outcome = run(c.action(*controller, item));

        ASSERT_FALSE(outcome.error);
        if (c.mode) {
            EXPECT_EQ(versions->transforms().back().mode, *c.mode);
            EXPECT_EQ(versions->transforms().back().text, c.source);
        }
        ASSERT_EQ(versions->savedVersions().size(), saves + 1);
        const auto sent = versions->savedVersions().back();
        EXPECT_EQ(sent.itemID, item.id);
        EXPECT_EQ(sent.text, c.sentText);
        EXPECT_EQ(sent.kind, c.kind);
        EXPECT_EQ(sent.provenance, c.provenance);
        // Checked before the value is dereferenced in the lines below.
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->versions.size(), item.versions.size() + 1);
        // Replaced in place, the list's order kept.
        ASSERT_EQ(controller->historyItems().size(), 2u);
        EXPECT_EQ(controller->historyItems()[0], other);
        EXPECT_EQ(controller->historyItems()[1], *outcome.value);
        EXPECT_EQ(clipboard->contents, c.copied);
        EXPECT_EQ(controller->copyReceipt(), (CopyReceipt{item.id, c.variant}));
        // The haptic goes with a successful copy; the test of a failed copy expects none.
        EXPECT_EQ(haptics->performed.back(), HapticPattern::alignment);
        EXPECT_EQ(processor->passesRun(), passes + 1);
        EXPECT_EQ(controller->state(), stateBefore) << "a Saved item's version shows nothing else";
    }
    // Checked once after the loop, so it covers all three actions.
    EXPECT_TRUE(announcer->announcements.empty());
}

// The edited item is not in the list, so it is inserted at the front. The version was kept despite
// the failed copy, which is why the pass still runs while the receipt and the haptic are left out.
TEST_F(VersionsTest, ASavedItemMissingFromTheListIsPutFirstAndAFailedCopyReturnsFalse) {
    const PipelineHistoryItem listed = savedItem();
    controller->setHistoryItems({listed});
    clipboard->succeeds = false;
    const size_t haptics0 = haptics->performed.size();
    const size_t passes = processor->passesRun();

    // The value is a pair of the updated item and whether its text was copied.
    const auto outcome = run(controller->saveManualEditForHistoryItem("Typed.", savedItem()));

    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->second);
    ASSERT_EQ(controller->historyItems().size(), 2u);
    EXPECT_EQ(controller->historyItems()[0], outcome.value->first);
    EXPECT_EQ(controller->historyItems()[1], listed);
    EXPECT_FALSE(controller->copyReceipt());
    EXPECT_EQ(haptics->performed.size(), haptics0);
    EXPECT_EQ(processor->passesRun(), passes + 1);
}

// The refusal comes from the call that would keep the version. It has to stop the action before
// the list, the clipboard or the processor is touched, for typed and transformed texts alike.
TEST_F(VersionsTest, ASavedItemWhoseDeletionWaitsOrADeletionOfEverythingSendsNothing) {
    struct Case {
        const char* name;
        std::exception_ptr refusal;
    };
    const Case cases[] = {
        {"deletion queued", std::make_exception_ptr(SavedHistoryMutationError::itemQueuedForDeletion())},
        {"everything being deleted", std::make_exception_ptr(CancellationError())},
    };
    versions->setTransformAnswer("Raw text.", kModel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        versions->fail("saveHistoryTextVersion", c.refusal);
        const PipelineHistoryItem item = savedItem();
        controller->setHistoryItems({item});
        const size_t passes = processor->passesRun();
        // Elements of a braced list are evaluated from left to right, so the three actions run one
        // after another, each settled before the next begins.
        std::vector<std::exception_ptr> errors{
            run(controller->saveManualEditForHistoryItem("Typed.", item)).error,
            run(controller->reduceHistoryItem(item)).error,
            run(controller->moreLiteralHistoryItem(item)).error,
        };
        for (const auto& error : errors) {
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (...) {
                // Comparing exception pointers compares the exception object itself, not its type
                // or text, so an error that was wrapped or rebuilt on the way would fail here.
                EXPECT_TRUE(std::current_exception() == c.refusal) << "thrown unchanged";
            }
        }
        EXPECT_EQ(controller->historyItems(), std::vector<PipelineHistoryItem>{item});
        EXPECT_TRUE(clipboard->copies.empty());
        // No pass was started by any of the three refused actions.
        EXPECT_EQ(processor->passesRun(), passes);
    }
}

}  // namespace
}  // namespace orvane::testing
