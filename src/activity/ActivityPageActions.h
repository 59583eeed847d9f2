#pragma once
// The Activity page's actions: selection, bulk retry and delete, Retry all with its feedback,
// the rows' copy and job actions. Each data-changing action captures what it concerns when
// pressed, marks the page busy and starts a detached main-thread task that awaits the
// controller. The tasks hold the page state weakly: when the page is gone by the time they
// resume, they touch nothing of it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "activity/ActivityController.h"
#include "activity/ActivityPage.h"
#include "activity/ActivityPageTypes.h"
#include "async/Scheduler.h"
#include "outbox/presentation/ActivityQueueSummaryPresentation.h"
#include "outbox/presentation/OutboxActivityPresentation.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/HapticFeedback.h"

namespace orvane {

// What the selection counts and acts on: only the visible items that are selected.
template <class SavedItem>
struct ActivitySelection {
    std::vector<OutboxJob> jobs;
    std::vector<DeliveredResult> results;
    std::vector<SavedItem> savedItems;
    std::vector<OutboxJob> retryableJobs;

    int64_t count() const { return static_cast<int64_t>(jobs.size() + results.size() + savedItems.size()); }
    int64_t retryableCount() const { return static_cast<int64_t>(retryableJobs.size()); }

    static ActivitySelection of(const ActivityPage<SavedItem>& page, const ActivityPageState& state) {
        ActivitySelection selection;
        for (const auto& job : page.visibleWaitingJobs())
            if (state.selectedActivityIDs.contains(job.id)) {
                selection.jobs.push_back(job);
                if (needsAttention(job)) selection.retryableJobs.push_back(job);
            }
        for (const auto& item : page.visibleFinishedItems()) {
            if (!state.selectedActivityIDs.contains(item.id())) continue;
            if (item.isLocal())
                selection.results.push_back(item.local());
            else
                selection.savedItems.push_back(item.remote());
        }
        return selection;
    }
};

template <class SavedItem>
class ActivityPageActions {
public:
    using Page = ActivityPage<SavedItem>;
    using Controller = ActivityController<SavedItem>;

    // `controller`, `scheduler`, `clipboard` and `haptics` outlive every task started here
    // (they live as long as the application); the page state may not.
    ActivityPageActions(std::shared_ptr<ActivityPageState> state, Controller& controller, Scheduler& scheduler,
                        ClipboardWriting& clipboard, HapticFeedback& haptics)
        : state_(std::move(state)), controller_(controller), scheduler_(scheduler), clipboard_(clipboard),
          haptics_(haptics) {}

    ActivityPageState& state() { return *state_; }

    // --- Selection ---

    void toggleSelecting() {
        state_->isSelectingActivity = !state_->isSelectingActivity;
        if (!state_->isSelectingActivity) state_->selectedActivityIDs.clear();
    }
    void toggleSelected(const Uuid& id) {
        if (!state_->selectedActivityIDs.erase(id)) state_->selectedActivityIDs.insert(id);
    }
    void toggleSelectionIfSelecting(const Uuid& id) {
        if (state_->isSelectingActivity) toggleSelected(id);
    }
    void clearSelection() { state_->selectedActivityIDs.clear(); }
    void selectVisible(const Page& page) {
        for (const auto& job : page.visibleWaitingJobs()) state_->selectedActivityIDs.insert(job.id);
        for (const auto& item : page.visibleFinishedItems()) state_->selectedActivityIDs.insert(item.id());
    }

    // --- Bulk actions ---

    void retrySelected(const Page& page) {
        auto selection = ActivitySelection<SavedItem>::of(page, *state_);
        if (selection.retryableJobs.empty()) return;
        for (const auto& job : selection.retryableJobs) state_->selectedActivityIDs.erase(job.id);
        if (ActivitySelection<SavedItem>::of(page, *state_).count() == 0) state_->isSelectingActivity = false;
        state_->activityMutation = ActivityMutation::retrying(selection.retryableCount());
        retrySelectedTask(state_, controller_, std::move(selection.retryableJobs));
    }

    void deleteSelected(const Page& page) {
        auto selection = ActivitySelection<SavedItem>::of(page, *state_);
        const int64_t total = selection.count();
        if (total == 0) return;
        state_->selectedActivityIDs.clear();
        state_->isSelectingActivity = false;
        state_->activityMutation = ActivityMutation::deleting(total);
        deleteListsTask(state_, controller_, std::move(selection.jobs), std::move(selection.results),
                        std::move(selection.savedItems));
    }

    // The toolbar's delete button. Whether it clears all Activity or deletes the matching
    // items is decided by the filters as they stand at the press, so a filter edited while the
    // task waits to run can never widen the delete to everything.
    void deleteMatching(const Page& page) {
        const int64_t n = static_cast<int64_t>(page.filteredJobs().size() + page.finishedItems().size());
        if (n == 0) return;
        std::vector<OutboxJob> jobs = page.filteredJobs();
        std::vector<DeliveredResult> results;
        std::vector<SavedItem> savedItems;
        for (const auto& item : page.finishedItems()) {
            if (item.isLocal())
                results.push_back(item.local());
            else
                savedItems.push_back(item.remote());
        }
        const bool filtersActive = page.filtersActive();
        state_->exitSelection();
        state_->activityMutation = ActivityMutation::deleting(n);
        if (filtersActive)
            deleteListsTask(state_, controller_, std::move(jobs), std::move(results), std::move(savedItems));
        else
            clearActivityTask(state_, controller_);
    }

    // Retry all: the feedback shows from the press until the controller's retry returned and
    // at least 2 s have passed.
    void retryAll(const ActivityQueueSummaryPresentation& summary) {
        state_->retryAllFeedbackVisible = true;
        state_->retryAllFeedbackCount = summary.retryableCount < 2 ? 1 : summary.retryableCount;
        retryAllTask(state_, controller_, scheduler_, scheduler_.clock().monotonicNow());
    }

    // --- Rows ---

    void play(const OutboxJob& job) { detach(controller_.playRecording(job.id)); }
    void deleteJob(const OutboxJob& job) { detach(controller_.deleteRecordings({job})); }
    void useAutomatic(const OutboxJob& job) { detach(controller_.switchToAutomatic(job.id)); }
    void retryJob(const OutboxJob& job) { detach(controller_.queueRecording(job.id)); }
    void stopProcessing(const OutboxJob& job) { detach(controller_.stopProcessing(job.id)); }
    void deleteResult(const DeliveredResult& result) { detach(controller_.deleteResult(result)); }
    void deleteSavedItem(const SavedItem& item) { detach(controller_.deleteHistoryItem(item)); }
    void repairAccess() { detach(controller_.repairSavedAccess()); }
    void retryOrRepairHistory() { retryOrRepairTask(controller_); }

    void openResult(const Uuid& id) { state_->reviewedResultID = id; }
    void openSavedResult(const Uuid& id) { state_->reviewedHistoryItemID = id; }

    // Copy writes the clipboard itself; only a copy that took gets the receipt and the haptic.
    bool copyFinishedText(const DeliveredResult& result) {
        // Without its texts there is nothing to copy.
        if (result.textsUnreadable) return false;
        return copy(result.currentText(), result.job.id, CopyVariant::delivery);
    }
    bool copySavedText(const SavedItem& item) {
        return copy(item.latestText(OutboxTextVersion::Kind::correction).value_or(item.cleaned), item.id,
                    CopyVariant::clean);
    }

private:
    static void detach(QCoro::Task<> task) { (void)task; }  // a dropped task runs to its end

    bool copy(const std::string& text, const Uuid& id, CopyVariant variant) {
        if (!clipboard_.copy(text)) return false;
        controller_.setCopyReceipt(id, variant);
        haptics_.perform(HapticPattern::alignment);
        return true;
    }

    static void clearMutation(const std::weak_ptr<ActivityPageState>& page) {
        if (auto state = page.lock()) {
            state->activityMutation.reset();
            state->notifyChanged();
        }
    }

    static QCoro::Task<> retrySelectedTask(std::weak_ptr<ActivityPageState> page, Controller& controller,
                                           std::vector<OutboxJob> jobs) {
        co_await controller.queueSelected(std::move(jobs));
        clearMutation(page);
    }

    // Recordings in one call, then results one by one, then Saved items one by one.
    static QCoro::Task<> deleteListsTask(std::weak_ptr<ActivityPageState> page, Controller& controller,
                                         std::vector<OutboxJob> jobs, std::vector<DeliveredResult> results,
                                         std::vector<SavedItem> savedItems) {
        co_await controller.deleteRecordings(std::move(jobs));
        for (auto& result : results) co_await controller.deleteResult(std::move(result));
        for (auto& item : savedItems) co_await controller.deleteHistoryItem(std::move(item));
        clearMutation(page);
    }

    static QCoro::Task<> clearActivityTask(std::weak_ptr<ActivityPageState> page, Controller& controller) {
        co_await controller.clearActivity();
        clearMutation(page);
    }

    static QCoro::Task<> retryAllTask(std::weak_ptr<ActivityPageState> page, Controller& controller,
                                      Scheduler& scheduler, Clock::MonotonicTime startedAt) {
        co_await scheduler.sleepFor(std::chrono::nanoseconds::zero());  // yield once
        co_await controller.retryAll();
        const auto remaining = std::chrono::seconds(2) - (scheduler.clock().monotonicNow() - startedAt);
        if (remaining > std::chrono::nanoseconds::zero()) co_await scheduler.sleepFor(remaining);
        if (auto state = page.lock()) {
            state->retryAllFeedbackVisible = false;
            state->retryAllFeedbackCount.reset();
            state->notifyChanged();
        }
    }

    static QCoro::Task<> retryOrRepairTask(Controller& controller) {
        if (controller.historyNeedsAuthorizationRepair())
            co_await controller.repairSavedAccess();
        else
            co_await controller.refreshHistory(true);
    }

    std::shared_ptr<ActivityPageState> state_;
    Controller& controller_;
    Scheduler& scheduler_;
    ClipboardWriting& clipboard_;
    HapticFeedback& haptics_;
};

}  // namespace orvane
