// Text versions asked for from a result page: the service's transform, and a new version of a
// Saved item, refused while everything is being deleted or while the item's deletion waits.
#include <algorithm>

#include "common/Cancellation.h"
#include "processing/processor/OutboxProcessor.h"
#include "processing/processor/SavedHistoryMutationError.h"

namespace orvane {

VersionedTextTransformation OutboxProcessor::transformText(PipelineTransformMode mode, const std::string& text,
                                                           const CancellationToken& cancellation) {
    PipelineTransformResult response = client_->transform(text, mode, cancellation);
    const PipelineModelSnapshot& snapshot = response.modelSnapshot;
    return {std::move(response.text),
            PipelineVersionProvenance{snapshot.provider, snapshot.model, snapshot.promptVersion, snapshot.policyVersion}};
}

PipelineHistoryItem OutboxProcessor::saveHistoryTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                                            OutboxTextVersion::Kind kind,
                                                            const PipelineVersionProvenance& provenance,
                                                            const CancellationToken& cancellation) {
    throwIfDeletingLocalData();
    cancellation.throwIfCancelled();
    const std::vector<PendingSavedDeletion> queued = outbox_->pendingSavedDeletions();
    if (std::any_of(queued.begin(), queued.end(), [&](const PendingSavedDeletion& d) { return d.id == item.id; }))
        throw SavedHistoryMutationError::itemQueuedForDeletion();
    return client_->saveTextVersion(item, text, kind, provenance, cancellation);
}

}  // namespace orvane
