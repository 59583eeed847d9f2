#pragma once
// The Activity views' backend in the application: the recorder controller's published values,
// kept as one snapshot refreshed on each of their change signals, and its operations. Copies
// go through the desktop clipboard writer; the page's own sleeps through the system
// scheduler.

#include <QPointer>

#include <memory>

#include "activity/views/ActivityBackend.h"
#include "platform/desktop/PasteboardClipboard.h"
#include "recorder/RecorderController.h"

namespace orvane::activity {

class RecorderActivityBackend final : public ActivityBackend {
    Q_OBJECT
public:
    // The controller outlives the backend (both live as long as the application).
    explicit RecorderActivityBackend(RecorderController& controller, QObject* parent = nullptr);
    ~RecorderActivityBackend() override;

    const ActivityPublished& published() const override { return published_; }
    Scheduler& scheduler() override { return *scheduler_; }
    ClipboardWriting& clipboard() override { return clipboard_; }
    HapticFeedback& haptics() override { return haptics_; }

    QCoro::Task<> toggleRecording(bool reduce, bool incognito) override;
    QCoro::Task<> checkSavedHistory() override;
    QCoro::Task<> repairSavedAccess() override;
    QCoro::Task<> refreshHistory(bool mayRenewCredentials) override;
    bool historyNeedsAuthorizationRepair() const override;
    QCoro::Task<> queueSelected(std::vector<OutboxJob> jobs) override;
    QCoro::Task<> retryAll() override;
    QCoro::Task<> queueRecording(Uuid jobID) override;
    QCoro::Task<> switchToAutomatic(Uuid jobID) override;
    QCoro::Task<> stopProcessing(Uuid jobID) override;
    QCoro::Task<> playRecording(Uuid jobID) override;
    QCoro::Task<> deleteRecordings(std::vector<OutboxJob> jobs) override;
    QCoro::Task<> deleteResult(DeliveredResult result) override;
    QCoro::Task<> deleteHistoryItem(SavedItem item) override;
    QCoro::Task<> clearActivity() override;
    void setCopyReceipt(Uuid itemID, CopyVariant variant) override;
    QCoro::Task<bool> saveManualEdit(std::string text, DeliveredResult result, CancellationToken cancel) override;
    QCoro::Task<> reduceResult(DeliveredResult result, CancellationToken cancel) override;
    QCoro::Task<> moreLiteralResult(DeliveredResult result, CancellationToken cancel) override;
    QCoro::Task<std::pair<SavedItem, bool>> saveManualEditForHistoryItem(SavedItem item, std::string text,
                                                                         CancellationToken cancel) override;
    QCoro::Task<SavedItem> reduceHistoryItem(SavedItem item, CancellationToken cancel) override;
    QCoro::Task<SavedItem> moreLiteralHistoryItem(SavedItem item, CancellationToken cancel) override;

private:
    void follow();
    void readAll();
    // Points the published finished lists and their stamps at the controller's.
    void lookAtFinishedLists();

    QPointer<RecorderController> controller_;
    ActivityPublished published_;
    std::unique_ptr<Scheduler> scheduler_;
    PasteboardClipboard clipboard_;
    NoHapticFeedback haptics_;
};

}  // namespace orvane::activity
