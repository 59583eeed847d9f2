#pragma once
// What the controller uses to make a new text version: the store's local versions, and the
// processor's transform and Saved-item version steps (which go through the same service client
// as every other Saved call). Blocking calls, made from worker threads; failures are the
// services' own exceptions. A cancellation reaches the service requests; a request it ends
// fails with the transport's cancellation.

#include <memory>
#include <string>

#include "common/Cancellation.h"
#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/OutboxStore.h"
#include "pipeline/records/PipelineProvenance.h"
#include "pipeline/records/SavedRecords.h"
#include "processing/processor/OutboxProcessor.h"

namespace orvane {

class RecorderTextVersions {
public:
    virtual ~RecorderTextVersions() = default;

    // A later text of a delivered job, stored trimmed; answers the result as now stored.
    virtual DeliveredResult addTextVersion(const std::string& text, OutboxTextVersion::Kind kind,
                                           const PipelineVersionProvenance& provenance, const Uuid& id, Date now) = 0;
    virtual VersionedTextTransformation transformText(PipelineTransformMode mode, const std::string& text,
                                                      const CancellationToken& cancel) = 0;
    // Refused while everything is deleted or once cancelled (CancellationError) or while the
    // item's deletion waits (SavedHistoryMutationError); answers the item with its new version,
    // pending when its upload failed or was cancelled.
    virtual PipelineHistoryItem saveHistoryTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                                       OutboxTextVersion::Kind kind,
                                                       const PipelineVersionProvenance& provenance,
                                                       const CancellationToken& cancel) = 0;
};

class ProcessorRecorderTextVersions final : public RecorderTextVersions {
public:
    ProcessorRecorderTextVersions(std::shared_ptr<OutboxStore> store, std::shared_ptr<OutboxProcessor> processor)
        : store_(std::move(store)), processor_(std::move(processor)) {}

    DeliveredResult addTextVersion(const std::string& text, OutboxTextVersion::Kind kind,
                                   const PipelineVersionProvenance& provenance, const Uuid& id, Date now) override {
        return store_->addTextVersion(text, kind, provenance, id, now);
    }
    VersionedTextTransformation transformText(PipelineTransformMode mode, const std::string& text,
                                              const CancellationToken& cancel) override {
        return processor_->transformText(mode, text, cancel);
    }
    PipelineHistoryItem saveHistoryTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                               OutboxTextVersion::Kind kind, const PipelineVersionProvenance& provenance,
                                               const CancellationToken& cancel) override {
        return processor_->saveHistoryTextVersion(item, text, kind, provenance, cancel);
    }

private:
    std::shared_ptr<OutboxStore> store_;
    std::shared_ptr<OutboxProcessor> processor_;
};

}  // namespace orvane
