// Building the export documents from the two sources of history.
#include <algorithm>
#include <chrono>

#include "export/DataExportService.h"

namespace orvane {

namespace {

using Version = ExportDocument::Version;

// Saved times are epoch milliseconds from the service.
Date savedDate(int64_t milliseconds) { return dateFromEpochMillisecondsClamped(milliseconds); }

// The four provenance strings of a local raw or clean text come from its stage's first model.
void takeFirstSnapshot(Version& version, const std::optional<OutboxStageMetadata>& metadata) {
    // Without a stage or a model the four strings stay absent, and their keys are then left out of
    // the JSON.
    if (!metadata || metadata->modelSnapshots.empty()) return;
    const PipelineModelSnapshot& snapshot = metadata->modelSnapshots.front();
    version.provider = snapshot.provider;
    version.model = snapshot.model;
    version.promptVersion = snapshot.promptVersion;
    version.policyVersion = snapshot.policyVersion;
}

// Leaves durationSeconds absent, as nothing is taken for it from the Saved item. The versions stay
// in the order received; they are sorted only if a local job is later laid over this document.
ExportDocument savedDocument(const DecryptedExportItem& item) {
    ExportDocument document;
    document.id = item.id;
    document.createdAt = savedDate(item.createdAtMs);
    document.deliveredAt = savedDate(item.deliveredAtMs);
    document.retention = exportRetentionText(OutboxJob::Retention::saved);
    document.state = kOutboxJobStateRawValues.raw(OutboxJob::State::delivered);
    document.processing =
        ExportDocument::makeProcessing(item.transcriptionProvenance, item.cleanupProvenance, item.cleanupFallback);
    for (const DecryptedExportVersion& saved : item.versions) {
        Version version{saved.id.lowerString(), saved.kind,     savedDate(saved.createdAtMs), saved.text,
                        saved.provider,          saved.model,    saved.promptVersion,         saved.policyVersion,
                        std::nullopt};
        if (saved.parentVersionId) version.parentVersionId = saved.parentVersionId->lowerString();
        document.versions.push_back(std::move(version));
    }
    return document;
}

// The order here matters: raw, cleaned, then the stored versions. Of two candidates with the same
// kind and text the earlier one is kept, so "local-raw" wins over a stored raw version with
// identical text.
std::vector<Version> localCandidates(const LocalExportItem& item) {
    const OutboxJob& job = item.job;
    std::vector<Version> candidates;
    if (item.raw) {
        Version raw{"local-raw", "raw", job.updatedAt, *item.raw, {}, {}, {}, {}, {}};
        takeFirstSnapshot(raw, job.transcriptionMetadata);
        candidates.push_back(std::move(raw));
    }
    if (item.cleaned) {
        // The cleaned text is dated by the delivery, or by the job's last update while there is
        // none. The raw text above uses the last update in both cases.
        Version cleaned{"local-cleaned", "cleaned", job.deliveredAt.value_or(job.updatedAt), *item.cleaned, {}, {}, {}, {}, {}};
        takeFirstSnapshot(cleaned, job.cleanupMetadata);
        candidates.push_back(std::move(cleaned));
    }
    for (const LocalExportVersion& local : item.versions) {
        Version version{local.id.lowerString(), std::string(kOutboxTextVersionKindRawValues.raw(local.kind)),
                        local.createdAt, local.text, {}, {}, {}, {}, {}};
        if (local.provenance) {
            version.provider = local.provenance->provider;
            version.model = local.provenance->model;
            version.promptVersion = local.provenance->promptVersion;
            version.policyVersion = local.provenance->policyVersion;
        }
        candidates.push_back(std::move(version));
    }
    return candidates;
}

// Replaces the document's own fields outright, even with absent values: a job without deliveredAt
// removes the Saved delivery date. The versions are merged instead, so Saved texts remain.
void layLocalJobOver(ExportDocument& document, const LocalExportItem& item) {
    const OutboxJob& job = item.job;
    document.createdAt = job.createdAt;
    document.deliveredAt = job.deliveredAt;
    document.retention = exportRetentionText(job.retention);
    document.state = kOutboxJobStateRawValues.raw(job.state);
    document.durationSeconds = job.durationSeconds;
    document.processing = ExportDocument::makeProcessing(job.transcriptionMetadata, job.cleanupMetadata, job.cleanupFallback);

    // A candidate whose kind and text (exact strings) are already listed adds nothing; the
    // list grows meanwhile, so candidates are compared with each other too.
    for (Version& candidate : localCandidates(item)) {
        bool listed = std::any_of(document.versions.begin(), document.versions.end(), [&](const Version& version) {
            return version.kind == candidate.kind && version.text == candidate.text;
        });
        // The entry already listed keeps its id, date and provenance. If Saved holds a "cleaned"
        // text "Hello", a local "cleaned" "Hello" is dropped, while a "raw" "Hello" is added
        // because its kind differs. The move comes last because the comparison still reads the
        // candidate.
        if (!listed) document.versions.push_back(std::move(candidate));
    }
    // The sort must be stable so that equal times keep the list order, Saved before local and raw
    // before cleaned. An undelivered job dates both its raw and cleaned text by updatedAt, and raw
    // still comes first.
    std::stable_sort(document.versions.begin(), document.versions.end(),
                     [](const Version& a, const Version& b) { return a.createdAt < b.createdAt; });
}

}  // namespace

std::map<Uuid, ExportDocument> DataExportService::makeDocuments(const std::vector<LocalExportItem>& localItems,
                                                                const std::vector<DecryptedExportItem>& savedItems) {
    // Uuid orders by its bytes, which is the order of its upper-case hexadecimal text.
    std::map<Uuid, ExportDocument> documents;
    // Saved items must go first: this assignment replaces the whole document, so running it after
    // the local pass would discard what the jobs added. If an id repeats, the last Saved item
    // wins.
    for (const DecryptedExportItem& item : savedItems) documents[item.id] = savedDocument(item);
    for (const LocalExportItem& item : localItems) {
        // Finds the Saved document or creates an empty one, which needs its id set because laying
        // a job over it does not do so. If two local jobs share an id, the later one's fields win
        // and the versions of both are merged.
        auto [position, isNew] = documents.try_emplace(item.job.id);
        if (isNew) position->second.id = item.job.id;
        layLocalJobOver(position->second, item);
    }
    return documents;
}

}  // namespace orvane
