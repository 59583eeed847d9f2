#pragma once
// The Saved service steps and the readable export as the controller's tests reach them. The
// Saved fake answers what the test scripts (per operation, and per item for deletions and
// syncs), logs every call as "saved.<operation>" and can hold one operation on a gate. The
// export is the real export service writing into a test folder, with failures and a gate.

#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/DataExportService.h"
#include "outbox/OutboxStore.h"
#include "recorder/RecorderDataExport.h"
#include "recorder/RecorderSaved.h"
#include "support/recorder/FakeRecorderServices.h"

namespace orvane::testing {

class FakeRecorderSaved final : public RecorderSaved {
public:
    // With a store, a successful sync marks the result's base and versions synced there.
    FakeRecorderSaved(CallLog& log, std::shared_ptr<OutboxStore> store) : log_(log), store_(std::move(store)) {}

    // The next calls of `operation` (for one item when `id` is given) end as listed, one entry
    // per call: an error, or nullptr for a success. Once the list is used up, calls succeed.
    void script(const std::string& operation, std::vector<std::exception_ptr> outcomes,
                std::optional<Uuid> id = std::nullopt);
    // Every call of `operation` fails with `error` until cleared with nullptr.
    void failAlways(const std::string& operation, std::exception_ptr error);
    // Holds `operation` on `gate` (one operation at a time).
    void hold(const std::string& operation);
    Gate gate;

    void setHasAccount(bool stored);
    void setHistory(DecryptedHistory history);
    void setFlushUploads(bool uploads);
    void setReceipt(AccountDeletionReceipt receipt);
    void setExportItems(std::vector<DecryptedExportItem> items);

    size_t calls(const std::string& operation) const;
    std::vector<std::set<Uuid>> uncachedSets() const;
    std::vector<Uuid> deletedItems() const;

    bool savedAccountDiffers() override;
    void activateSavedEnrollment() override;
    void resetInstallationCredentials() override;
    DecryptedHistory refreshHistory() override;
    void removeCachedHistoryItems(const std::set<Uuid>& ids) override;
    void deleteSavedItem(const Uuid& id) override;
    bool flushPendingSavedVersions() override;
    DeliveredResult syncSavedResult(const DeliveredResult& result) override;
    std::vector<DecryptedExportItem> exportSaved() override;
    AccountDeletionReceipt deleteAccount() override;
    void wipeSavedData() override;

private:
    // Logs the call, waits on the gate when held, and throws the scripted outcome.
    void enter(const std::string& operation, std::optional<Uuid> id = std::nullopt);

    CallLog& log_;
    std::shared_ptr<OutboxStore> store_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::exception_ptr>> scripted_;
    std::map<std::string, std::exception_ptr> failing_;
    std::map<std::string, size_t> calls_;
    std::string held_;
    bool hasAccount_ = false;
    DecryptedHistory history_;
    bool flushUploads_ = false;
    AccountDeletionReceipt receipt_;
    std::vector<DecryptedExportItem> exportItems_;
    std::vector<std::set<Uuid>> uncached_;
    std::vector<Uuid> deleted_;
};

// The real export service over a test folder, logging "export.<operation>".
class ScriptedDataExport final : public RecorderDataExport {
public:
    ScriptedDataExport(std::filesystem::path temporaryDirectory, const Clock& clock, CallLog& log);

    void failExport(std::exception_ptr error);
    void failRemoval(std::exception_ptr error);
    // Holds the next exports after they have reported their progress, before they return.
    Gate gate;

    std::filesystem::path exportArchive(const std::vector<LocalExportItem>& localItems,
                                        const std::vector<DecryptedExportItem>& savedItems,
                                        DataExportProgressSink& owner) override;
    void removeOwnedArchive(const std::filesystem::path& archive) override;
    void removeLeftovers() override;

    std::vector<size_t> exportedSavedCounts() const;
    std::vector<size_t> exportedLocalCounts() const;

private:
    DataExportService service_;
    CallLog& log_;
    mutable std::mutex mutex_;
    std::exception_ptr exportFailure_;
    std::exception_ptr removalFailure_;
    std::vector<size_t> savedCounts_;
    std::vector<size_t> localCounts_;
};

}  // namespace orvane::testing
