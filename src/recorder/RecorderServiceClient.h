#pragma once
// What the controller uses of the service client and of the identity client, and the
// adapters over the real ones. Blocking calls, made from worker threads; failures are the
// clients' own exceptions.

#include <memory>
#include <optional>

#include "identity/IdentityClient.h"
#include "identity/IdentityWireRecords.h"
#include "pipeline/PipelineClient.h"

namespace orvane {

class RecorderPipeline {
public:
    virtual ~RecorderPipeline() = default;
    // Asks the service for the routing policy (which the client caches); only success counts.
    virtual void fetchRoutingPolicy() = 0;
};

class RecorderIdentity {
public:
    virtual ~RecorderIdentity() = default;
    // The receipt of an account deletion the service reports complete; none otherwise.
    virtual std::optional<AccountDeletionReceipt> resumeAccountDeletion() = 0;
    // Whether a deletion of the stored account was begun and awaits its receipt; local only.
    virtual bool hasPendingAccountDeletion() = 0;
};

class PipelineClientAdapter final : public RecorderPipeline {
public:
    explicit PipelineClientAdapter(std::shared_ptr<PipelineClient> client) : client_(std::move(client)) {}
    void fetchRoutingPolicy() override { client_->fetchRoutingPolicy(); }

private:
    std::shared_ptr<PipelineClient> client_;
};

class IdentityClientAdapter final : public RecorderIdentity {
public:
    explicit IdentityClientAdapter(std::shared_ptr<IdentityClient> client) : client_(std::move(client)) {}
    std::optional<AccountDeletionReceipt> resumeAccountDeletion() override { return client_->resumeAccountDeletion(); }
    bool hasPendingAccountDeletion() override { return client_->hasPendingAccountDeletion(); }

private:
    std::shared_ptr<IdentityClient> client_;
};

}  // namespace orvane
