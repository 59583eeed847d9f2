#pragma once
// What the Activity page and its sheets ask of the recorder controller: one operation per user
// action. The application implements it over RecorderController; tests use a fake that records
// the calls. Main thread only. The page's operations report their own failures through the
// controller's published state and never throw; the sheets' result operations throw when
// nothing was stored (a CancellationError when they were cancelled).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/Cancellation.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/presentation/ActivityValues.h"

namespace orvane {

template <class SavedItem>
class ActivityController {
public:
    virtual ~ActivityController() = default;

    virtual QCoro::Task<> toggleRecording(bool reduce, bool incognito) = 0;
    virtual QCoro::Task<> checkSavedHistory() = 0;
    virtual QCoro::Task<> repairSavedAccess() = 0;
    virtual QCoro::Task<> refreshHistory(bool mayRenewCredentials) = 0;
    virtual bool historyNeedsAuthorizationRepair() const = 0;

    virtual QCoro::Task<> queueSelected(std::vector<OutboxJob> jobs) = 0;
    virtual QCoro::Task<> retryAll() = 0;
    virtual QCoro::Task<> queueRecording(Uuid jobID) = 0;
    virtual QCoro::Task<> switchToAutomatic(Uuid jobID) = 0;
    virtual QCoro::Task<> stopProcessing(Uuid jobID) = 0;
    virtual QCoro::Task<> playRecording(Uuid jobID) = 0;
    virtual QCoro::Task<> deleteRecordings(std::vector<OutboxJob> jobs) = 0;
    virtual QCoro::Task<> deleteResult(DeliveredResult result) = 0;
    virtual QCoro::Task<> deleteHistoryItem(SavedItem item) = 0;
    virtual QCoro::Task<> clearActivity() = 0;
    virtual void setCopyReceipt(Uuid itemID, CopyVariant variant) = 0;

    // The result sheets' operations; they throw. The token is the sheet's Cancel: the operation
    // decides whether it still stops, and throws CancellationError when it does.
    virtual QCoro::Task<bool> saveManualEdit(std::string text, DeliveredResult result, CancellationToken cancel) = 0;
    virtual QCoro::Task<> reduceResult(DeliveredResult result, CancellationToken cancel) = 0;
    virtual QCoro::Task<> moreLiteralResult(DeliveredResult result, CancellationToken cancel) = 0;
    // The updated item and whether the clipboard took its new Clean text.
    virtual QCoro::Task<std::pair<SavedItem, bool>> saveManualEditForHistoryItem(SavedItem item, std::string text,
                                                                                 CancellationToken cancel) = 0;
    virtual QCoro::Task<SavedItem> reduceHistoryItem(SavedItem item, CancellationToken cancel) = 0;
    virtual QCoro::Task<SavedItem> moreLiteralHistoryItem(SavedItem item, CancellationToken cancel) = 0;
};

}  // namespace orvane
