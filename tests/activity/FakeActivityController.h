/*
 * Lets a test script how Activity operations run and end. The coroutine operations go through
 * record, which notes the call first and then, if `hold` is set, waits on the scheduler until the
 * test advances time or the call is cancelled. The operations that take a cancellation token next
 * run `resultFailure`, and only after that produce their outcome. Cancellation during a hold
 * therefore comes before a scripted failure, and the call stays in `calls` either way.
 */
#pragma once
// A controller for Activity tests: records every call as a line of text, can hold calls open
// on the manual scheduler, and can make the result operations throw.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityController.h"
#include "activity/ActivityTestSupport.h"
#include "support/async/ManualScheduler.h"

namespace orvane::activity_test {

// Reads the last two bytes as one number, high byte first: 1 then 2 gives 256 + 2 = 258. Ids that
// differ only in earlier bytes give the same text.
inline std::string shortId(const Uuid& id) { return std::to_string(id.bytes()[15] | (id.bytes()[14] << 8)); }

class FakeActivityController final : public ActivityController<SavedItem> {
public:
    explicit FakeActivityController(testing::ManualScheduler& scheduler) : scheduler_(scheduler) {}

    std::vector<std::string> calls;
    // Read when a call starts, so a change affects later calls and not those already waiting. Zero
    // lets calls run straight through.
    std::chrono::nanoseconds hold{0};       // how long each operation stays open
    // Runs after the hold, in the operations that take a cancellation token; the deletions do not
    // consult it. If it returns without throwing, the operation carries on normally.
    std::function<void()> resultFailure;    // throws for the result operations, when set
    bool copySucceeds = true;               // what the result operations report of their copy
    bool needsRepair = false;
    std::vector<std::pair<Uuid, CopyVariant>> receipts;

    QCoro::Task<> toggleRecording(bool reduce, bool incognito) override {
        co_await record("toggleRecording(" + std::to_string(reduce) + "," + std::to_string(incognito) + ")");
    }
    QCoro::Task<> checkSavedHistory() override { co_await record("checkSavedHistory"); }
    QCoro::Task<> repairSavedAccess() override { co_await record("repairSavedAccess"); }
    QCoro::Task<> refreshHistory(bool renew) override { co_await record("refreshHistory(" + std::to_string(renew) + ")"); }
    bool historyNeedsAuthorizationRepair() const override { return needsRepair; }
    QCoro::Task<> queueSelected(std::vector<OutboxJob> jobs) override { co_await record("queueSelected" + list(jobs)); }
    QCoro::Task<> retryAll() override { co_await record("retryAll"); }
    QCoro::Task<> queueRecording(Uuid id) override { co_await record("queueRecording(" + shortId(id) + ")"); }
    QCoro::Task<> switchToAutomatic(Uuid id) override { co_await record("switchToAutomatic(" + shortId(id) + ")"); }
    QCoro::Task<> stopProcessing(Uuid id) override { co_await record("stopProcessing(" + shortId(id) + ")"); }
    QCoro::Task<> playRecording(Uuid id) override { co_await record("playRecording(" + shortId(id) + ")"); }
    QCoro::Task<> deleteRecordings(std::vector<OutboxJob> jobs) override {
        co_await record("deleteRecordings" + list(jobs));
    }
    QCoro::Task<> deleteResult(DeliveredResult result) override {
        co_await record("deleteResult(" + shortId(result.job.id) + ")");
    }
    QCoro::Task<> deleteHistoryItem(SavedItem item) override {
        co_await record("deleteHistoryItem(" + shortId(item.id) + ")");
    }
    QCoro::Task<> clearActivity() override { co_await record("clearActivity"); }
    // Not a coroutine, so `hold` does not delay it. The variant is kept only in `receipts`; the
    // text in `calls` has just the id.
    void setCopyReceipt(Uuid id, CopyVariant variant) override {
        calls.push_back("setCopyReceipt(" + shortId(id) + ")");
        receipts.emplace_back(id, variant);
    }

    // `copySucceeds` is read after the hold, so a test can still change the answer while the call
    // is open. The text comes before the id here, the reverse of the history item's edit.
    QCoro::Task<bool> saveManualEdit(std::string text, DeliveredResult result, CancellationToken cancel) override {
        co_await record("saveManualEdit(" + text + "," + shortId(result.job.id) + ")", cancel);
        if (resultFailure) resultFailure();
        co_return copySucceeds;
    }
    QCoro::Task<> reduceResult(DeliveredResult result, CancellationToken cancel) override {
        co_await record("reduceResult(" + shortId(result.job.id) + ")", cancel);
        if (resultFailure) resultFailure();
    }
    QCoro::Task<> moreLiteralResult(DeliveredResult result, CancellationToken cancel) override {
        co_await record("moreLiteralResult(" + shortId(result.job.id) + ")", cancel);
        if (resultFailure) resultFailure();
    }
    // The item is this call's own copy. The edit is appended as its last version and reaches the
    // caller only through the returned pair; a failure or cancellation returns no item.
    QCoro::Task<std::pair<SavedItem, bool>> saveManualEditForHistoryItem(SavedItem item, std::string text,
                                                                         CancellationToken cancel) override {
        co_await record("saveManualEditForHistoryItem(" + shortId(item.id) + "," + text + ")", cancel);
        if (resultFailure) resultFailure();
        item.versions.push_back({OutboxTextVersion::Kind::correction, text});
        co_return std::pair{item, copySucceeds};
    }
    // Appends a fixed text whatever the item holds, so a test can expect "short" as the newest
    // version.
    QCoro::Task<SavedItem> reduceHistoryItem(SavedItem item, CancellationToken cancel) override {
        co_await record("reduceHistoryItem(" + shortId(item.id) + ")", cancel);
        if (resultFailure) resultFailure();
        item.versions.push_back({OutboxTextVersion::Kind::reduced, "short"});
        co_return item;
    }
    // The appended version repeats the item's raw text, and the earlier versions stay in front of
    // it.
    QCoro::Task<SavedItem> moreLiteralHistoryItem(SavedItem item, CancellationToken cancel) override {
        co_await record("moreLiteralHistoryItem(" + shortId(item.id) + ")", cancel);
        if (resultFailure) resultFailure();
        item.versions.push_back({OutboxTextVersion::Kind::moreLiteral, item.raw});
        co_return item;
    }

private:
    // Keeps the order the jobs were passed in: short ids 1 and 2 give "(1,2)", and no jobs give
    // "()".
    static std::string list(const std::vector<OutboxJob>& jobs) {
        std::string text = "(";
        for (size_t i = 0; i < jobs.size(); ++i) text += (i ? "," : "") + shortId(jobs[i].id);
        return text + ")";
    }

    // A held call that is cancelled stops with CancellationError.
    QCoro::Task<> record(std::string call, CancellationToken cancel = {}) {
        // Noted before any wait, so a test can see a held call while it is still open.
        calls.push_back(std::move(call));
        // Without a hold the token is not looked at, so an already cancelled call still completes.
        if (hold > std::chrono::nanoseconds::zero()) {
            // Operations that take no token pass a default one here. After the wait the operation
            // goes on to use this object's members, so the controller must outlive its held calls.
            const bool elapsed = co_await scheduler_.sleepFor(hold, cancel);
            if (!elapsed) throw CancellationError();
        }
    }

    // Held by reference: the test owns the scheduler and must keep it alive as long as the
    // controller uses it.
    testing::ManualScheduler& scheduler_;
};

}  // namespace orvane::activity_test
