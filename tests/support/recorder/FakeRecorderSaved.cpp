/*
 * Stands in for the Saved service and wraps the real export service, so that controller tests
 * decide how a step ends and when it returns. In the Saved fake each step goes through enter(),
 * which logs and counts the call, picks its outcome, waits if the operation is held, and then
 * throws or returns. The step's own answer is read, or its effect recorded, only after that. The
 * export wrapper logs the call, throws a failure if one is set, and otherwise hands the work to
 * the service. Both classes guard their scripted state with a mutex that is free again before a
 * gate is passed.
 */
#include "support/recorder/FakeRecorderSaved.h"

#include <stdexcept>

namespace orvane::testing {

namespace {

// Puts the id in parentheses after the operation name, so one map holds the scripts of single
// items beside those of whole operations.
std::string key(const std::string& operation, const std::optional<Uuid>& id) {
    return id ? operation + "(" + id->upperString() + ")" : operation;
}

}  // namespace

// Saved.

void FakeRecorderSaved::script(const std::string& operation, std::vector<std::exception_ptr> outcomes,
                               std::optional<Uuid> id) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[key(operation, id)];
    // Appends, so outcomes left from an earlier script() are used up first: {E} followed by
    // {nullptr} gives one failure, then one success.
    queue.insert(queue.end(), outcomes.begin(), outcomes.end());
}

// Kept under the bare operation name, so it covers the operation for whichever item is passed.
// Scripted outcomes still come first.
void FakeRecorderSaved::failAlways(const std::string& operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (error)
        failing_[operation] = std::move(error);
    else
        failing_.erase(operation);
}

// Only sends the operation to the gate; a call stops there only while the gate is closed. A second
// hold() replaces the first.
void FakeRecorderSaved::hold(const std::string& operation) {
    std::lock_guard lock(mutex_);
    held_ = operation;
}

void FakeRecorderSaved::setHasAccount(bool stored) {
    std::lock_guard lock(mutex_);
    hasAccount_ = stored;
}

void FakeRecorderSaved::setHistory(DecryptedHistory history) {
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
}

void FakeRecorderSaved::setFlushUploads(bool uploads) {
    std::lock_guard lock(mutex_);
    flushUploads_ = uploads;
}

void FakeRecorderSaved::setReceipt(AccountDeletionReceipt receipt) {
    std::lock_guard lock(mutex_);
    receipt_ = std::move(receipt);
}

void FakeRecorderSaved::setExportItems(std::vector<DecryptedExportItem> items) {
    std::lock_guard lock(mutex_);
    exportItems_ = std::move(items);
}

// Counted on entry, so failed and held calls are included. Calls for one item count under the bare
// operation name.
size_t FakeRecorderSaved::calls(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

// Holds the id sets of successful calls only, since a failing enter() throws before the set is
// stored.
std::vector<std::set<Uuid>> FakeRecorderSaved::uncachedSets() const {
    std::lock_guard lock(mutex_);
    return uncached_;
}

std::vector<Uuid> FakeRecorderSaved::deletedItems() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}

void FakeRecorderSaved::enter(const std::string& operation, std::optional<Uuid> id) {
    log_.add("saved." + operation);
    std::exception_ptr error;
    bool held = false;
    {
        // The outcome is settled here, before the gate, so scripting done while a call is held
        // affects later calls and not the waiting one.
        std::lock_guard lock(mutex_);
        ++calls_[operation];
        held = held_ == operation;
        // The item's own script first, then the operation's, then a lasting failure.
        auto takeScripted = [&](const std::string& name) {
            auto scripted = scripted_.find(name);
            if (scripted == scripted_.end() || scripted->second.empty()) return false;
            // A null entry is taken like an error and also ends the search, so a scripted success
            // overrides a lasting failure for that call. With {nullptr, E} scripted and failAlways
            // set to F, three calls end in success, E and F.
            error = scripted->second.front();
            scripted->second.pop_front();
            return true;
        };
        if (!(id && takeScripted(key(operation, id))) && !takeScripted(operation)) {
            auto found = failing_.find(operation);
            if (found != failing_.end()) error = found->second;
        }
    }
    // The mutex is released by now, so a test can still read counts and change answers while the
    // call waits.
    if (held) gate.pass();
    if (error) std::rethrow_exception(error);
}

bool FakeRecorderSaved::savedAccountDiffers() {
    enter("savedAccountDiffers");
    // Locked only after enter() has returned, because enter() takes the same non-recursive mutex.
    // An answer set while the call was held is therefore the one returned.
    std::lock_guard lock(mutex_);
    return hasAccount_;
}

void FakeRecorderSaved::activateSavedEnrollment() { enter("activateSavedEnrollment"); }

void FakeRecorderSaved::resetInstallationCredentials() { enter("resetInstallationCredentials"); }

DecryptedHistory FakeRecorderSaved::refreshHistory() {
    enter("refreshHistory");
    std::lock_guard lock(mutex_);
    return history_;
}

void FakeRecorderSaved::removeCachedHistoryItems(const std::set<Uuid>& ids) {
    enter("removeCachedHistoryItems");
    std::lock_guard lock(mutex_);
    uncached_.push_back(ids);
}

void FakeRecorderSaved::deleteSavedItem(const Uuid& id) {
    enter("deleteSavedItem", id);
    std::lock_guard lock(mutex_);
    deleted_.push_back(id);
}

bool FakeRecorderSaved::flushPendingSavedVersions() {
    enter("flushPendingSavedVersions");
    std::lock_guard lock(mutex_);
    // Answers true once per setFlushUploads(true), then false. A call that fails in enter() leaves
    // the flag set for the next one.
    return std::exchange(flushUploads_, false);
}

DeliveredResult FakeRecorderSaved::syncSavedResult(const DeliveredResult& result) {
    enter("syncSavedResult", result.job.id);
    if (!store_) return result;
    DeliveredResult synced = result;
    // Each store call replaces `synced`, so the caller gets the result of the last update. With a
    // pending base and one pending version of two, the store is called twice and the second answer
    // is returned; with nothing pending, the input comes back unchanged.
    if (result.job.baseSyncState == OutboxTextVersion::SyncState::pending) synced = store_->markBaseSynced(result.job.id);
    for (const DeliveredTextVersion& version : result.versions)
        if (version.metadata.syncState == OutboxTextVersion::SyncState::pending)
            synced = store_->markTextVersionSynced(version.metadata.id, result.job.id);
    return synced;
}

std::vector<DecryptedExportItem> FakeRecorderSaved::exportSaved() {
    enter("exportSaved");
    std::lock_guard lock(mutex_);
    return exportItems_;
}

AccountDeletionReceipt FakeRecorderSaved::deleteAccount() {
    enter("deleteAccount");
    std::lock_guard lock(mutex_);
    return receipt_;
}

void FakeRecorderSaved::wipeSavedData() { enter("wipeSavedData"); }

// Export.

ScriptedDataExport::ScriptedDataExport(std::filesystem::path temporaryDirectory, const Clock& clock, CallLog& log)
    : service_(std::make_shared<ExportFileManager>(std::move(temporaryDirectory)), clock), log_(log) {}

// Lasts for later exports too, until it is cleared with nullptr.
void ScriptedDataExport::failExport(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    exportFailure_ = std::move(error);
}

void ScriptedDataExport::failRemoval(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    removalFailure_ = std::move(error);
}

std::filesystem::path ScriptedDataExport::exportArchive(const std::vector<LocalExportItem>& localItems,
                                                        const std::vector<DecryptedExportItem>& savedItems,
                                                        DataExportProgressSink& owner) {
    log_.add("export.exportArchive");
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the failure is thrown, so the counts include exports that were made to
        // fail.
        localCounts_.push_back(localItems.size());
        savedCounts_.push_back(savedItems.size());
        failure = exportFailure_;
    }
    if (failure) std::rethrow_exception(failure);
    std::filesystem::path archive = service_.exportArchive(localItems, savedItems, owner);
    // The service has finished by now, so an export held here already has its archive written.
    gate.pass();
    return archive;
}

void ScriptedDataExport::removeOwnedArchive(const std::filesystem::path& archive) {
    log_.add("export.removeOwnedArchive");
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = removalFailure_;
    }
    // Thrown before the service is asked, so a failed removal leaves the archive where it is.
    if (failure) std::rethrow_exception(failure);
    service_.removeOwnedArchive(archive);
}

void ScriptedDataExport::removeLeftovers() {
    log_.add("export.removeLeftovers");
    service_.removeLeftovers();
}

std::vector<size_t> ScriptedDataExport::exportedSavedCounts() const {
    std::lock_guard lock(mutex_);
    return savedCounts_;
}

std::vector<size_t> ScriptedDataExport::exportedLocalCounts() const {
    std::lock_guard lock(mutex_);
    return localCounts_;
}

}  // namespace orvane::testing
