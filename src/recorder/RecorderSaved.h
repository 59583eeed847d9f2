#pragma once
// What the controller uses of Saved: the Saved steps of the processor and of the service client
// it holds (the same client, so every Saved call shares one cached Saved session), and the
// identity question whether a Saved account is stored. Blocking calls, made from worker
// threads; failures are the services' own exceptions (PipelineClientError, the transport's
// and the identity's errors).

#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "common/Uuid.h"
#include "identity/IdentityWireRecords.h"
#include "outbox/DeliveredResult.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/records/SavedRecords.h"
#include "processing/processor/OutboxProcessor.h"

namespace orvane {

// An error that Saved paths answer with a credential renewal and, failing that, the repair
// state: the service client's missingCredential or unauthorized. Every other error, of the
// client or of any other kind, is not.
bool isSavedAuthorizationFailure(const std::exception_ptr& error);

class RecorderSaved {
public:
    virtual ~RecorderSaved() = default;

    // True exactly when a Saved account identifier is stored.
    virtual bool savedAccountDiffers() = 0;
    // Enrols the stored Saved account again and activates its content key; without one, drops
    // the service sessions.
    virtual void activateSavedEnrollment() = 0;
    // Forgets the installation's service credentials so the next request registers anew.
    virtual void resetInstallationCredentials() = 0;

    // The Saved history, from the local copy when the service cannot be reached.
    virtual DecryptedHistory refreshHistory() = 0;
    virtual void removeCachedHistoryItems(const std::set<Uuid>& ids) = 0;
    // A missing item on the service counts as deleted.
    virtual void deleteSavedItem(const Uuid& id) = 0;

    // Uploads the pending Saved versions in order; false when none was pending.
    virtual bool flushPendingSavedVersions() = 0;
    // Sends what is pending of one delivered Saved result; answers the result as now stored.
    virtual DeliveredResult syncSavedResult(const DeliveredResult& result) = 0;

    // The whole Saved history, decrypted, for the readable export.
    virtual std::vector<DecryptedExportItem> exportSaved() = 0;
    // Deletes the Saved account (confirmed with the user's passkey); answers the service's receipt.
    virtual AccountDeletionReceipt deleteAccount() = 0;
    // Every local trace of Saved: history cache, pending versions, content keys, credentials.
    virtual void wipeSavedData() = 0;
};

// The controller's Saved steps over the application's processor and its service client.
class ProcessorRecorderSaved final : public RecorderSaved {
public:
    ProcessorRecorderSaved(std::shared_ptr<OutboxProcessor> processor, std::shared_ptr<PipelineClient> client)
        : processor_(std::move(processor)), client_(std::move(client)) {}

    bool savedAccountDiffers() override { return client_->identity().hasSavedAccount(); }
    void activateSavedEnrollment() override { processor_->activateSavedEnrollment(); }
    void resetInstallationCredentials() override { client_->resetInstallationCredentials(); }
    DecryptedHistory refreshHistory() override { return client_->refreshHistory(); }
    void removeCachedHistoryItems(const std::set<Uuid>& ids) override { client_->removeCachedHistoryItems(ids); }
    void deleteSavedItem(const Uuid& id) override { client_->deleteSavedItem(id); }
    bool flushPendingSavedVersions() override { return client_->flushPendingSavedVersions(); }
    DeliveredResult syncSavedResult(const DeliveredResult& result) override { return processor_->syncSavedResult(result); }
    std::vector<DecryptedExportItem> exportSaved() override { return client_->exportSaved(); }
    AccountDeletionReceipt deleteAccount() override { return client_->deleteAccount(); }
    void wipeSavedData() override { client_->wipeSavedData(); }

private:
    std::shared_ptr<OutboxProcessor> processor_;
    std::shared_ptr<PipelineClient> client_;
};

}  // namespace orvane
