/*
 * Plays the application's side for an Activity page, wholly in memory. A test edits `values` and
 * calls publish, which replaces the published copy and then signals; the page reads that copy
 * through published(). Edits therefore stay invisible until a publish. The page's operations come
 * back as calls that append to `log` and finish without waiting, and apart from setCopyReceipt
 * they leave the values as they are. Both scheduler accessors hand out the same object, so a test
 * that advances it drives whatever the page scheduled there.
 */
#pragma once
// A backend for the Activity views' tests: published values the test sets, every operation
// recorded as a line of text in one log (shared with the page's close requests), time on a
// manual scheduler, a fake clipboard and haptics.

#include <QObject>

#include <string>
#include <vector>

#include "activity/ActivityListStamps.h"
#include "activity/views/ActivityBackend.h"
#include "support/async/ManualScheduler.h"
#include "support/platform_fakes/FakeDesktop.h"

namespace orvane::activity_test {

class FakeActivityBackend final : public activity::ActivityBackend {
    Q_OBJECT
public:
    using SavedItem = activity::SavedItem;

    explicit FakeActivityBackend(testing::FakeClock& clock) : scheduler_(clock) {}

    std::vector<std::string> log;
    activity::ActivityPublished values;
    testing::FakeClipboard fakeClipboard;
    testing::FakeHapticFeedback fakeHaptics;

    // Publishes `values` as they are now; like the application's backend, it stamps the
    // finished lists and says so first when they are new.
    void publish() {
        // Compared before the moves below empty the published lists; taken later, any list with
        // entries would count as changed.
        const bool listsChanged = values.sources.recentResults != published_.sources.recentResults ||
                                  values.sources.historyItems != published_.sources.historyItems;
        activity::ActivityPublished next = values;
        auto& s = next.sources;
        // The copy takes back the previously published lists with their stamps, so publishStamped
        // receives the old entries and stamps next to the new list. Stamps a test put into
        // `values` are dropped here. Until the assignment below, published_ has lost these lists
        // and must not be read.
        s.recentResults = std::move(published_.sources.recentResults);
        s.historyItems = std::move(published_.sources.historyItems);
        s.recentResultStamps = std::move(published_.sources.recentResultStamps);
        s.historyItemStamps = std::move(published_.sources.historyItemStamps);
        publishStamped(s.recentResults, s.recentResultStamps, values.sources.recentResults);
        publishStamped(s.historyItems, s.historyItemStamps, values.sources.historyItems);
        // Stored before either signal, so a slot that calls published() from them already reads
        // the new values.
        published_ = std::move(next);
        if (listsChanged) emit finishedListsChanged();
        emit publishedChanged();
    }
    testing::ManualScheduler& manualScheduler() { return scheduler_; }

    const activity::ActivityPublished& published() const override { return published_; }
    Scheduler& scheduler() override { return scheduler_; }
    ClipboardWriting& clipboard() override { return fakeClipboard; }
    HapticFeedback& haptics() override { return fakeHaptics; }

    QCoro::Task<> toggleRecording(bool reduce, bool incognito) override {
        log.push_back("toggleRecording(" + std::to_string(reduce) + "," + std::to_string(incognito) + ")");
        co_return;
    }
    QCoro::Task<> checkSavedHistory() override { return note("checkSavedHistory"); }
    QCoro::Task<> repairSavedAccess() override { return note("repairSavedAccess"); }
    QCoro::Task<> refreshHistory(bool renew) override { return note("refreshHistory(" + std::to_string(renew) + ")"); }
    // Answers from the published copy, so a test that sets the flag in `values` must publish
    // before it counts.
    bool historyNeedsAuthorizationRepair() const override {
        return published_.sources.historyNeedsAuthorizationRepair;
    }
    QCoro::Task<> queueSelected(std::vector<OutboxJob> jobs) override { return note("queueSelected" + ids(jobs)); }
    QCoro::Task<> retryAll() override { return note("retryAll"); }
    QCoro::Task<> queueRecording(Uuid) override { return note("queueRecording"); }
    QCoro::Task<> switchToAutomatic(Uuid) override { return note("switchToAutomatic"); }
    QCoro::Task<> stopProcessing(Uuid) override { return note("stopProcessing"); }
    QCoro::Task<> playRecording(Uuid) override { return note("playRecording"); }
    QCoro::Task<> deleteRecordings(std::vector<OutboxJob> jobs) override { return note("deleteRecordings" + ids(jobs)); }
    QCoro::Task<> deleteResult(DeliveredResult) override { return note("deleteResult"); }
    QCoro::Task<> deleteHistoryItem(SavedItem) override { return note("deleteHistoryItem"); }
    QCoro::Task<> clearActivity() override { return note("clearActivity"); }
    // Publishes all of `values`, so other edits a test has made but not yet published go out with
    // the receipt. The log line names neither the id nor the variant.
    void setCopyReceipt(Uuid id, CopyVariant variant) override {
        log.push_back("setCopyReceipt");
        values.copyReceipt = CopyReceipt{id, variant};
        publish();
    }
    QCoro::Task<bool> saveManualEdit(std::string, DeliveredResult, CancellationToken) override {
        log.push_back("saveManualEdit");
        co_return true;
    }
    QCoro::Task<> reduceResult(DeliveredResult, CancellationToken) override { return note("reduceResult"); }
    QCoro::Task<> moreLiteralResult(DeliveredResult, CancellationToken) override { return note("moreLiteralResult"); }
    // The item comes back as it was given: the edited text is not added to it, and the copy is
    // reported as successful.
    QCoro::Task<std::pair<SavedItem, bool>> saveManualEditForHistoryItem(SavedItem item, std::string,
                                                                         CancellationToken) override {
        log.push_back("saveManualEditForHistoryItem");
        co_return std::pair{item, true};
    }
    QCoro::Task<SavedItem> reduceHistoryItem(SavedItem item, CancellationToken) override {
        log.push_back("reduceHistoryItem");
        co_return item;
    }
    QCoro::Task<SavedItem> moreLiteralHistoryItem(SavedItem item, CancellationToken) override {
        log.push_back("moreLiteralHistoryItem");
        co_return item;
    }

private:
    // A QCoro::Task starts running when it is called, so the line is in the log before the caller
    // awaits. The text is taken by value because the coroutine owns its parameters.
    QCoro::Task<> note(std::string call) {
        log.push_back(std::move(call));
        co_return;
    }
    // Writes how many jobs were passed, not which: two jobs give "queueSelected(2)".
    static std::string ids(const std::vector<OutboxJob>& jobs) { return "(" + std::to_string(jobs.size()) + ")"; }

    testing::ManualScheduler scheduler_;
    activity::ActivityPublished published_;
};

}  // namespace orvane::activity_test
