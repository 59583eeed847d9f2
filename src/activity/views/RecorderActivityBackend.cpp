/*
 * Mirrors a RecorderController for the Activity page: a full read at construction, then one
 * connection per controller signal that renews the matching part of the published values and
 * announces it. Actions go the other way, forwarded to the controller without touching the
 * published values, so their effects show up here through the controller's signals. Without a
 * controller, plain actions do nothing, while the cancellable edits throw CancellationError.
 */
#include "activity/views/RecorderActivityBackend.h"

#include <utility>


namespace orvane::activity {

namespace {

// Keeps "no progress" apart from "nothing done yet": an empty optional stays empty, while 0 of 8
// becomes a ChunkProgress of 0 and 8.
std::optional<ChunkProgress> progressOf(const RecorderController::OptionalProgress& progress) {
    if (!progress) return std::nullopt;
    return ChunkProgress{progress->completed, progress->total};
}

}  // namespace

// The values are read in full before the signals are followed, so the page has a complete starting
// state even if the controller never changes again. This first read emits nothing; whoever creates
// the backend reads the published values directly.
RecorderActivityBackend::RecorderActivityBackend(RecorderController& controller, QObject* parent)
    : ActivityBackend(parent), controller_(&controller),
      scheduler_(std::make_unique<SystemScheduler>(SystemClock::shared())) {
    readAll();
    follow();
}

RecorderActivityBackend::~RecorderActivityBackend() = default;

// A value added here also needs a connection in follow(), or it would keep its first reading.
// Nothing is checked for null, so this may run only while the controller exists, as it does in the
// constructor.
void RecorderActivityBackend::readAll() {
    const RecorderController& c = *controller_;
    auto& s = published_.sources;
    s.waitingJobs = c.waitingJobs();
    lookAtFinishedLists();
    s.historyError = c.historyError();
    s.historyNeedsAuthorizationRepair = c.historyNeedsAuthorizationRepair();
    s.hasLoadedHistory = c.hasLoadedHistory();
    s.hasRecoveredOutbox = c.hasRecoveredOutbox();
    s.pendingDeletionCount = c.pendingDeletionCount();
    s.retention = c.retention();
    published_.activeProcessingJobID = c.activeProcessingJobID();
    published_.processingProgress = progressOf(c.processingProgress());
    published_.pendingAudioBytes = c.pendingAudioBytes();
    published_.jobsMissingAudio = c.jobsMissingAudio();
    published_.jobsWithStopHeldUntilQuit = c.jobsWithStopHeldUntilQuit();
    published_.playingJobID = c.playingJobID();
    published_.copyReceipt = c.copyReceipt();
    published_.shortcut = c.shortcut();
    published_.activityCleanupNotice = c.activityCleanupNotice();
    published_.savedSetupError = c.savedSetupError();
    published_.isConfiguringSaved = c.isConfiguringSaved();
    published_.isRetryingAll = c.isRetryingAll();
}

// Both lists and both sets of stamps are taken again together, whichever list changed, so entries
// and their stamps come from the same moment. The entries stay in the controller's storage, which
// is why a change there has to lead back here before the page reads them.
void RecorderActivityBackend::lookAtFinishedLists() {
    auto& s = published_.sources;
    const RecorderController& c = *controller_;
    s.recentResults = ActivityList<DeliveredResult>::lookingAt(c.recentResults());
    s.recentResultStamps = ActivityList<uint64_t>::lookingAt(c.recentResultStamps());
    s.historyItems = ActivityList<SavedItem>::lookingAt(c.historyItems());
    s.historyItemStamps = ActivityList<uint64_t>::lookingAt(c.historyItemStamps());
}

// Each change copies only the value that changed.
void RecorderActivityBackend::follow() {
    RecorderController* c = controller_;
    auto& s = published_.sources;
    // Connects one controller signal to one reader. The slot takes no arguments, so it fits a
    // signal whatever it carries, and the reader fetches the current value from the controller
    // instead. Having this object as the context ends the connection when either side is
    // destroyed. The reader is copied into the slot because this helper is gone once follow()
    // returns; the references the readers hold point to members, which outlive it.
    const auto on = [this, c](auto signal, auto read, bool finishedList = false) {
        connect(c, signal, this, [this, read, finishedList] {
            if (!controller_) return;
            // The value is stored before any signal goes out, so a directly connected listener
            // already sees it. For the finished lists the more specific signal comes first, which
            // lets its listeners react before those of the general one.
            read(*controller_);
            if (finishedList) emit finishedListsChanged();
            emit publishedChanged();
        });
    };
    using RC = RecorderController;
    on(&RC::waitingJobsChanged, [&s](const RC& rc) { s.waitingJobs = rc.waitingJobs(); });
    // The finished lists are read where the controller keeps them, with the stamps it gives
    // each entry, so a change costs neither a copy nor a comparison of every text here, and the
    // page's search index reads only the entries that changed.
    on(&RC::recentResultsChanged, [this](const RC&) { lookAtFinishedLists(); }, true);
    on(&RC::historyItemsChanged, [this](const RC&) { lookAtFinishedLists(); }, true);
    on(&RC::historyErrorChanged, [&s](const RC& rc) { s.historyError = rc.historyError(); });
    on(&RC::historyNeedsAuthorizationRepairChanged,
       [&s](const RC& rc) { s.historyNeedsAuthorizationRepair = rc.historyNeedsAuthorizationRepair(); });
    on(&RC::hasLoadedHistoryChanged, [&s](const RC& rc) { s.hasLoadedHistory = rc.hasLoadedHistory(); });
    on(&RC::hasRecoveredOutboxChanged, [&s](const RC& rc) { s.hasRecoveredOutbox = rc.hasRecoveredOutbox(); });
    on(&RC::pendingDeletionCountChanged, [&s](const RC& rc) { s.pendingDeletionCount = rc.pendingDeletionCount(); });
    on(&RC::retentionChanged, [&s](const RC& rc) { s.retention = rc.retention(); });
    auto& p = published_;
    on(&RC::activeProcessingJobIDChanged, [&p](const RC& rc) { p.activeProcessingJobID = rc.activeProcessingJobID(); });
    // Converted as in the first read, so an ended run clears the published progress instead of
    // leaving its last count.
    on(&RC::processingProgressChanged, [&p](const RC& rc) { p.processingProgress = progressOf(rc.processingProgress()); });
    on(&RC::pendingAudioBytesChanged, [&p](const RC& rc) { p.pendingAudioBytes = rc.pendingAudioBytes(); });
    on(&RC::jobsMissingAudioChanged, [&p](const RC& rc) { p.jobsMissingAudio = rc.jobsMissingAudio(); });
    on(&RC::jobsWithStopHeldUntilQuitChanged,
       [&p](const RC& rc) { p.jobsWithStopHeldUntilQuit = rc.jobsWithStopHeldUntilQuit(); });
    on(&RC::playingJobIDChanged, [&p](const RC& rc) { p.playingJobID = rc.playingJobID(); });
    on(&RC::copyReceiptChanged, [&p](const RC& rc) { p.copyReceipt = rc.copyReceipt(); });
    on(&RC::shortcutChanged, [&p](const RC& rc) { p.shortcut = rc.shortcut(); });
    on(&RC::activityCleanupNoticeChanged, [&p](const RC& rc) { p.activityCleanupNotice = rc.activityCleanupNotice(); });
    on(&RC::savedSetupErrorChanged, [&p](const RC& rc) { p.savedSetupError = rc.savedSetupError(); });
    on(&RC::isConfiguringSavedChanged, [&p](const RC& rc) { p.isConfiguringSaved = rc.isConfiguringSaved(); });
    on(&RC::isRetryingAllChanged, [&p](const RC& rc) { p.isRetryingAll = rc.isRetryingAll(); });
}

// Like the other plain actions below, this finishes normally when there is no controller, so a
// caller that awaits it cannot tell a skipped action from a completed one. The task otherwise ends
// when the controller's own task does.
QCoro::Task<> RecorderActivityBackend::toggleRecording(bool reduce, bool incognito) {
    if (controller_) co_await controller_->toggleRecording(reduce, incognito);
}
QCoro::Task<> RecorderActivityBackend::checkSavedHistory() {
    if (controller_) co_await controller_->checkSavedHistory();
}
QCoro::Task<> RecorderActivityBackend::repairSavedAccess() {
    if (controller_) co_await controller_->repairSavedAccess();
}
QCoro::Task<> RecorderActivityBackend::refreshHistory(bool mayRenewCredentials) {
    if (controller_) co_await controller_->refreshHistory(mayRenewCredentials);
}
// Asks the controller at the moment of the call rather than returning the published copy, and
// answers false without a controller.
bool RecorderActivityBackend::historyNeedsAuthorizationRepair() const {
    return controller_ && controller_->historyNeedsAuthorizationRepair();
}
// The jobs are taken by value so that the coroutine owns them for as long as it is suspended, then
// moved on to spare a second copy.
QCoro::Task<> RecorderActivityBackend::queueSelected(std::vector<OutboxJob> jobs) {
    if (controller_) co_await controller_->queueSelected(std::move(jobs));
}
QCoro::Task<> RecorderActivityBackend::retryAll() {
    if (controller_) co_await controller_->retryAll();
}
QCoro::Task<> RecorderActivityBackend::queueRecording(Uuid jobID) {
    if (controller_) co_await controller_->queueRecording(jobID);
}
QCoro::Task<> RecorderActivityBackend::switchToAutomatic(Uuid jobID) {
    if (controller_) co_await controller_->switchToAutomatic(jobID);
}
QCoro::Task<> RecorderActivityBackend::stopProcessing(Uuid jobID) {
    if (controller_) co_await controller_->stopProcessing(jobID);
}
QCoro::Task<> RecorderActivityBackend::playRecording(Uuid jobID) {
    if (controller_) co_await controller_->playRecording(jobID);
}
QCoro::Task<> RecorderActivityBackend::deleteRecordings(std::vector<OutboxJob> jobs) {
    if (controller_) co_await controller_->deleteRecordings(std::move(jobs));
}
// The controller is given only the job's id, so the other fields of the result passed in have no
// influence on what is deleted.
QCoro::Task<> RecorderActivityBackend::deleteResult(DeliveredResult result) {
    if (controller_) co_await controller_->deleteResult(result.job.id);
}
QCoro::Task<> RecorderActivityBackend::deleteHistoryItem(SavedItem item) {
    if (controller_) co_await controller_->deleteHistoryItem(item.id);
}
QCoro::Task<> RecorderActivityBackend::clearActivity() {
    if (controller_) co_await controller_->clearActivity();
}
// Does not write the published receipt itself; the page sees the new one when the controller
// signals copyReceiptChanged.
void RecorderActivityBackend::setCopyReceipt(Uuid itemID, CopyVariant variant) {
    if (controller_) controller_->setCopyReceipt(itemID, variant);
}

// From here on, a missing controller is reported as a cancellation instead of being passed over.
// The caller waits for an outcome, and a bool returned without a controller would claim a result
// that was never reached. The throw happens inside the coroutine, so it reaches whoever awaits the
// task, not the line that makes the call.
QCoro::Task<bool> RecorderActivityBackend::saveManualEdit(std::string text, DeliveredResult result,
                                                          CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await controller_->saveManualEdit(std::move(text), std::move(result), std::move(cancel));
}
// Has no value to return, yet it throws too, so that a normal finish means the controller's task
// really ran to its end.
QCoro::Task<> RecorderActivityBackend::reduceResult(DeliveredResult result, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_await controller_->reduceResult(std::move(result), std::move(cancel));
}
QCoro::Task<> RecorderActivityBackend::moreLiteralResult(DeliveredResult result, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_await controller_->moreLiteralResult(std::move(result), std::move(cancel));
}
// The controller takes the text first and the item second, the reverse of the order here. The pair
// it returns is handed back unchanged.
QCoro::Task<std::pair<SavedItem, bool>> RecorderActivityBackend::saveManualEditForHistoryItem(
    SavedItem item, std::string text, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await controller_->saveManualEditForHistoryItem(std::move(text), std::move(item), std::move(cancel));
}
QCoro::Task<SavedItem> RecorderActivityBackend::reduceHistoryItem(SavedItem item, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await controller_->reduceHistoryItem(std::move(item), std::move(cancel));
}
// Returns the item the controller produces; the one passed in is moved away, so the caller has to
// go on with the returned one.
QCoro::Task<SavedItem> RecorderActivityBackend::moreLiteralHistoryItem(SavedItem item, CancellationToken cancel) {
    if (!controller_) throw CancellationError();
    co_return co_await controller_->moreLiteralHistoryItem(std::move(item), std::move(cancel));
}

}  // namespace orvane::activity
