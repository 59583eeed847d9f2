#include "activity/views/RecorderActivityBackend.h"

#include <stdexcept>
#include <utility>

namespace orvane::activity {

namespace {

// The controller's Activity operations arrive one by one; each is called once the controller
// has it, and until then the action does nothing (a sheet's action fails visibly instead of
// reporting success).
[[noreturn]] void unavailable() { throw std::runtime_error("the controller cannot do this yet"); }

template <class C>
QCoro::Task<> checkSavedHistoryOn(C& c) {
    if constexpr (requires { c.checkSavedHistory(); }) co_await c.checkSavedHistory();
    co_return;
}
template <class C>
QCoro::Task<> repairSavedAccessOn(C& c) {
    if constexpr (requires { c.repairSavedAccess(); }) co_await c.repairSavedAccess();
    co_return;
}
template <class C>
QCoro::Task<> refreshHistoryOn(C& c, bool renew) {
    if constexpr (requires { c.refreshHistory(renew); }) co_await c.refreshHistory(renew);
    co_return;
}
template <class C>
QCoro::Task<> queueSelectedOn(C& c, std::vector<OutboxJob> jobs) {
    if constexpr (requires { c.queueSelected(std::move(jobs)); }) co_await c.queueSelected(std::move(jobs));
    co_return;
}
template <class C>
QCoro::Task<> retryAllOn(C& c) {
    if constexpr (requires { c.retryAll(); }) co_await c.retryAll();
    co_return;
}
template <class C>
QCoro::Task<> queueRecordingOn(C& c, Uuid id) {
    if constexpr (requires { c.queueRecording(id); }) co_await c.queueRecording(id);
    co_return;
}
template <class C>
QCoro::Task<> switchToAutomaticOn(C& c, Uuid id) {
    if constexpr (requires { c.switchToAutomatic(id); }) co_await c.switchToAutomatic(id);
    co_return;
}
template <class C>
QCoro::Task<> stopProcessingOn(C& c, Uuid id) {
    if constexpr (requires { c.stopProcessing(id); }) co_await c.stopProcessing(id);
    co_return;
}
template <class C>
QCoro::Task<> playRecordingOn(C& c, Uuid id) {
    if constexpr (requires { c.playRecording(id); }) co_await c.playRecording(id);
    co_return;
}
template <class C>
QCoro::Task<> deleteRecordingsOn(C& c, std::vector<OutboxJob> jobs) {
    if constexpr (requires { c.deleteRecordings(std::move(jobs)); }) co_await c.deleteRecordings(std::move(jobs));
    co_return;
}
template <class C>
QCoro::Task<> deleteResultOn(C& c, DeliveredResult result) {
    if constexpr (requires { c.deleteResult(result.job.id); })
        co_await c.deleteResult(result.job.id);
    else if constexpr (requires { c.deleteResult(std::move(result)); })
        co_await c.deleteResult(std::move(result));
    co_return;
}
template <class C>
QCoro::Task<> deleteHistoryItemOn(C& c, SavedItem item) {
    if constexpr (requires { c.deleteHistoryItem(item.id); })
        co_await c.deleteHistoryItem(item.id);
    else if constexpr (requires { c.deleteHistoryItem(std::move(item)); })
        co_await c.deleteHistoryItem(std::move(item));
    co_return;
}
template <class C>
QCoro::Task<> clearActivityOn(C& c) {
    if constexpr (requires { c.clearActivity(); }) co_await c.clearActivity();
    co_return;
}

template <class C>
QCoro::Task<bool> saveManualEditOn(C& c, std::string text, DeliveredResult result, CancellationToken cancel) {
    if constexpr (requires { c.saveManualEdit(std::move(text), std::move(result), cancel); })
        co_return co_await c.saveManualEdit(std::move(text), std::move(result), cancel);
    else if constexpr (requires { c.saveManualEdit(std::move(text), std::move(result)); })
        co_return co_await c.saveManualEdit(std::move(text), std::move(result));
    else
        unavailable();
}
template <class C>
QCoro::Task<> reduceResultOn(C& c, DeliveredResult result, CancellationToken cancel) {
    if constexpr (requires { c.reduceResult(std::move(result), cancel); })
        co_await c.reduceResult(std::move(result), cancel);
    else if constexpr (requires { c.reduceResult(std::move(result)); })
        co_await c.reduceResult(std::move(result));
    else
        unavailable();
}
template <class C>
QCoro::Task<> moreLiteralResultOn(C& c, DeliveredResult result, CancellationToken cancel) {
    if constexpr (requires { c.moreLiteralResult(std::move(result), cancel); })
        co_await c.moreLiteralResult(std::move(result), cancel);
    else if constexpr (requires { c.moreLiteralResult(std::move(result)); })
        co_await c.moreLiteralResult(std::move(result));
    else
        unavailable();
}
template <class C>
QCoro::Task<std::pair<SavedItem, bool>> saveItemEditOn(C& c, SavedItem item, std::string text,
                                                       CancellationToken cancel) {
    if constexpr (requires { c.saveManualEditForHistoryItem(std::move(item), std::move(text), cancel); }) {
        auto answer = co_await c.saveManualEditForHistoryItem(std::move(item), std::move(text), cancel);
        co_return std::pair<SavedItem, bool>{std::move(answer.first), answer.second};
    } else if constexpr (requires { c.saveManualEditForHistoryItem(std::move(item), std::move(text)); }) {
        auto answer = co_await c.saveManualEditForHistoryItem(std::move(item), std::move(text));
        co_return std::pair<SavedItem, bool>{std::move(answer.first), answer.second};
    } else {
        unavailable();
    }
}
template <class C>
QCoro::Task<SavedItem> reduceItemOn(C& c, SavedItem item, CancellationToken cancel) {
    if constexpr (requires { c.reduceHistoryItem(std::move(item), cancel); })
        co_return co_await c.reduceHistoryItem(std::move(item), cancel);
    else if constexpr (requires { c.reduceHistoryItem(std::move(item)); })
        co_return co_await c.reduceHistoryItem(std::move(item));
    else
        unavailable();
}
template <class C>
QCoro::Task<SavedItem> moreLiteralItemOn(C& c, SavedItem item, CancellationToken cancel) {
    if constexpr (requires { c.moreLiteralHistoryItem(std::move(item), cancel); })
        co_return co_await c.moreLiteralHistoryItem(std::move(item), cancel);
    else if constexpr (requires { c.moreLiteralHistoryItem(std::move(item)); })
        co_return co_await c.moreLiteralHistoryItem(std::move(item));
    else
        unavailable();
}

std::optional<ChunkProgress> progressOf(const RecorderController::OptionalProgress& progress) {
    if (!progress) return std::nullopt;
    return ChunkProgress{progress->completed, progress->total};
}

}  // namespace

RecorderActivityBackend::RecorderActivityBackend(RecorderController& controller, QObject* parent)
    : ActivityBackend(parent), controller_(&controller),
      scheduler_(std::make_unique<SystemScheduler>(SystemClock::shared())) {
    readAll();
    follow();
}

RecorderActivityBackend::~RecorderActivityBackend() = default;

void RecorderActivityBackend::readAll() {
    const RecorderController& c = *controller_;
    auto& s = published_.sources;
    s.waitingJobs = c.waitingJobs();
    s.recentResults = c.recentResults();
    s.historyItems = c.historyItems();
    s.historyError = c.historyError();
    s.historyNeedsAuthorizationRepair = c.historyNeedsAuthorizationRepair();
    s.hasLoadedHistory = c.hasLoadedHistory();
    s.hasRecoveredOutbox = c.hasRecoveredOutbox();
    s.pendingDeletionCount = c.pendingDeletionCount();
    s.retention = c.retention();
    published_.activeProcessingJobID = c.activeProcessingJobID();
    published_.processingProgress = progressOf(c.processingProgress());
    published_.pendingAudioBytes = c.pendingAudioBytes();
    published_.playingJobID = c.playingJobID();
    published_.copyReceipt = c.copyReceipt();
    published_.shortcut = c.shortcut();
    published_.activityCleanupNotice = c.activityCleanupNotice();
    published_.savedSetupError = c.savedSetupError();
    published_.isConfiguringSaved = c.isConfiguringSaved();
    published_.isRetryingAll = c.isRetryingAll();
}

// Each change copies only the value that changed.
void RecorderActivityBackend::follow() {
    RecorderController* c = controller_;
    auto& s = published_.sources;
    const auto on = [this, c](auto signal, auto read) {
        connect(c, signal, this, [this, read] {
            if (!controller_) return;
            read(*controller_);
            emit publishedChanged();
        });
    };
    using RC = RecorderController;
    on(&RC::waitingJobsChanged, [&s](const RC& rc) { s.waitingJobs = rc.waitingJobs(); });
    on(&RC::recentResultsChanged, [&s](const RC& rc) { s.recentResults = rc.recentResults(); });
    on(&RC::historyItemsChanged, [&s](const RC& rc) { s.historyItems = rc.historyItems(); });
    on(&RC::historyErrorChanged, [&s](const RC& rc) { s.historyError = rc.historyError(); });
    on(&RC::historyNeedsAuthorizationRepairChanged,
       [&s](const RC& rc) { s.historyNeedsAuthorizationRepair = rc.historyNeedsAuthorizationRepair(); });
    on(&RC::hasLoadedHistoryChanged, [&s](const RC& rc) { s.hasLoadedHistory = rc.hasLoadedHistory(); });
    on(&RC::hasRecoveredOutboxChanged, [&s](const RC& rc) { s.hasRecoveredOutbox = rc.hasRecoveredOutbox(); });
    on(&RC::pendingDeletionCountChanged, [&s](const RC& rc) { s.pendingDeletionCount = rc.pendingDeletionCount(); });
    on(&RC::retentionChanged, [&s](const RC& rc) { s.retention = rc.retention(); });
    auto& p = published_;
    on(&RC::activeProcessingJobIDChanged, [&p](const RC& rc) { p.activeProcessingJobID = rc.activeProcessingJobID(); });
    on(&RC::processingProgressChanged, [&p](const RC& rc) { p.processingProgress = progressOf(rc.processingProgress()); });
    on(&RC::pendingAudioBytesChanged, [&p](const RC& rc) { p.pendingAudioBytes = rc.pendingAudioBytes(); });
    on(&RC::playingJobIDChanged, [&p](const RC& rc) { p.playingJobID = rc.playingJobID(); });
    on(&RC::copyReceiptChanged, [&p](const RC& rc) { p.copyReceipt = rc.copyReceipt(); });
    on(&RC::shortcutChanged, [&p](const RC& rc) { p.shortcut = rc.shortcut(); });
    on(&RC::activityCleanupNoticeChanged, [&p](const RC& rc) { p.activityCleanupNotice = rc.activityCleanupNotice(); });
    on(&RC::savedSetupErrorChanged, [&p](const RC& rc) { p.savedSetupError = rc.savedSetupError(); });
    on(&RC::isConfiguringSavedChanged, [&p](const RC& rc) { p.isConfiguringSaved = rc.isConfiguringSaved(); });
    on(&RC::isRetryingAllChanged, [&p](const RC& rc) { p.isRetryingAll = rc.isRetryingAll(); });
}

QCoro::Task<> RecorderActivityBackend::toggleRecording(bool reduce, bool incognito) {
    if (controller_) co_await controller_->toggleRecording(reduce, incognito);
}
QCoro::Task<> RecorderActivityBackend::checkSavedHistory() {
    if (controller_) co_await checkSavedHistoryOn(*controller_);
}
QCoro::Task<> RecorderActivityBackend::repairSavedAccess() {
    if (controller_) co_await repairSavedAccessOn(*controller_);
}
QCoro::Task<> RecorderActivityBackend::refreshHistory(bool mayRenewCredentials) {
    if (controller_) co_await refreshHistoryOn(*controller_, mayRenewCredentials);
}
bool RecorderActivityBackend::historyNeedsAuthorizationRepair() const {
    return controller_ && controller_->historyNeedsAuthorizationRepair();
}
QCoro::Task<> RecorderActivityBackend::queueSelected(std::vector<OutboxJob> jobs) {
    if (controller_) co_await queueSelectedOn(*controller_, std::move(jobs));
}
QCoro::Task<> RecorderActivityBackend::retryAll() {
    if (controller_) co_await retryAllOn(*controller_);
}
QCoro::Task<> RecorderActivityBackend::queueRecording(Uuid jobID) {
    if (controller_) co_await queueRecordingOn(*controller_, jobID);
}
QCoro::Task<> RecorderActivityBackend::switchToAutomatic(Uuid jobID) {
    if (controller_) co_await switchToAutomaticOn(*controller_, jobID);
}
QCoro::Task<> RecorderActivityBackend::stopProcessing(Uuid jobID) {
    if (controller_) co_await stopProcessingOn(*controller_, jobID);
}
QCoro::Task<> RecorderActivityBackend::playRecording(Uuid jobID) {
    if (controller_) co_await playRecordingOn(*controller_, jobID);
}
QCoro::Task<> RecorderActivityBackend::deleteRecordings(std::vector<OutboxJob> jobs) {
    if (controller_) co_await deleteRecordingsOn(*controller_, std::move(jobs));
}
QCoro::Task<> RecorderActivityBackend::deleteResult(DeliveredResult result) {
    if (controller_) co_await deleteResultOn(*controller_, std::move(result));
}
QCoro::Task<> RecorderActivityBackend::deleteHistoryItem(SavedItem item) {
    if (controller_) co_await deleteHistoryItemOn(*controller_, std::move(item));
}
QCoro::Task<> RecorderActivityBackend::clearActivity() {
    if (controller_) co_await clearActivityOn(*controller_);
}
void RecorderActivityBackend::setCopyReceipt(Uuid itemID, CopyVariant variant) {
    if (controller_) controller_->setCopyReceipt(itemID, variant);
}

QCoro::Task<bool> RecorderActivityBackend::saveManualEdit(std::string text, DeliveredResult result,
                                                          CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await saveManualEditOn(*controller_, std::move(text), std::move(result), std::move(cancel));
}
QCoro::Task<> RecorderActivityBackend::reduceResult(DeliveredResult result, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_await reduceResultOn(*controller_, std::move(result), std::move(cancel));
}
QCoro::Task<> RecorderActivityBackend::moreLiteralResult(DeliveredResult result, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_await moreLiteralResultOn(*controller_, std::move(result), std::move(cancel));
}
QCoro::Task<std::pair<SavedItem, bool>> RecorderActivityBackend::saveManualEditForHistoryItem(
    SavedItem item, std::string text, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await saveItemEditOn(*controller_, std::move(item), std::move(text), std::move(cancel));
}
QCoro::Task<SavedItem> RecorderActivityBackend::reduceHistoryItem(SavedItem item, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await reduceItemOn(*controller_, std::move(item), std::move(cancel));
}
QCoro::Task<SavedItem> RecorderActivityBackend::moreLiteralHistoryItem(SavedItem item, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await moreLiteralItemOn(*controller_, std::move(item), std::move(cancel));
}

}  // namespace orvane::activity
