#pragma once
// The decrypted Saved history as the export reads it: one item per Saved dictation with its
// versions, times in epoch milliseconds, texts already decrypted.
// The service client hands these over; until its own records are in the tree they are
// declared here with the same names and members.

#if __has_include("pipeline/records/SavedRecords.h")
#include "pipeline/records/SavedRecords.h"
#else
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "outbox/OutboxJob.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

struct DecryptedExportVersion {
    Uuid id;
    std::string kind;  // as the service sent it
    int64_t createdAtMs = 0;
    std::string text;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> promptVersion;
    std::optional<std::string> policyVersion;
    std::optional<Uuid> parentVersionId;
};

struct DecryptedExportItem {
    Uuid id;
    int64_t createdAtMs = 0;
    int64_t deliveredAtMs = 0;
    std::optional<OutboxStageMetadata> transcriptionProvenance;
    std::optional<OutboxStageMetadata> cleanupProvenance;
    std::optional<PipelineCleanupFallback> cleanupFallback;
    std::vector<DecryptedExportVersion> versions;
};

}  // namespace orvane

#endif
