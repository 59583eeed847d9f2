#pragma once
// The records of the export archive: one document per dictation ("dictations/<id>.json") and
// the manifest ("manifest.json"). Keys are the member names; an absent optional leaves its
// key out entirely. The one null of a document is a model snapshot's absent promptVersion,
// written by the snapshot's own encoding. Nothing reads an export back; the readers only
// mirror the writers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Date.h"
#include "common/Json.h"
#include "common/Uuid.h"
#include "outbox/OutboxJob.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

struct ExportDocument {
    // One text of a dictation.
    struct Version {
        std::string id;    // lower-case UUID, or "local-raw" / "local-cleaned"
        std::string kind;  // "raw", "cleaned", a text version's kind, or a Saved kind as received
        Date createdAt;
        std::string text;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> promptVersion;
        std::optional<std::string> policyVersion;
        std::optional<std::string> parentVersionId;  // lower-case UUID; Saved versions only

        friend bool operator==(const Version&, const Version&) = default;
        Json toJson() const;
        static Version fromJson(const Json& json);
    };

    // One processing stage; every key is always written.
    struct Stage {
        std::string executionLocation;  // "onDevice" or "cloud"
        std::vector<PipelineModelSnapshot> modelSnapshots;
        int64_t providerMilliseconds = 0;
        int64_t totalMilliseconds = 0;

        static Stage from(const OutboxStageMetadata& metadata);

        friend bool operator==(const Stage&, const Stage&) = default;
        Json toJson() const;
        static Stage fromJson(const Json& json);
    };

    // Where and how the dictation was processed; every key is omitted when absent.
    struct Processing {
        std::optional<Stage> transcription;
        std::optional<Stage> cleanup;
        std::optional<std::string> cleanupFallback;  // a PipelineCleanupFallback case name
        std::optional<int64_t> totalMilliseconds;    // both stages' totals, when both are present

        friend bool operator==(const Processing&, const Processing&) = default;
        Json toJson() const;
        static Processing fromJson(const Json& json);
    };

    Uuid id;  // written upper case
    Date createdAt;
    std::optional<Date> deliveredAt;
    std::string retention;  // "Not saved", "Saved" or "Incognito"
    std::string state;      // an outbox job state's raw value
    std::optional<double> durationSeconds;
    std::vector<Version> versions;
    std::optional<Processing> processing;
    std::optional<std::string> audioFilename;  // "audio/<id>.m4a", set only when the audio is archived

    // Absent when all three are absent. Otherwise the stages that are present, the fallback's
    // case name, and the sum of both stages' totals when both are present. The sum stops at
    // the ends of the 64-bit range instead of wrapping.
    static std::optional<Processing> makeProcessing(const std::optional<OutboxStageMetadata>& transcription,
                                                    const std::optional<OutboxStageMetadata>& cleanup,
                                                    const std::optional<PipelineCleanupFallback>& fallback);

    friend bool operator==(const ExportDocument&, const ExportDocument&) = default;
    // Throws std::invalid_argument when written out with a non-finite durationSeconds.
    Json toJson() const;
    // Throws JsonDecodeError.
    static ExportDocument fromJson(const Json& json);
};

struct ExportArchiveManifest {
    int64_t schemaVersion = 2;
    Date exportedAt;
    bool containsReadablePlaintext = true;
    std::vector<std::string> dictationFiles;  // archive paths of the documents, in archive order
    // What the archive lacks, as sentences; written only when there is something to say.
    std::vector<std::string> notes;

    friend bool operator==(const ExportArchiveManifest&, const ExportArchiveManifest&) = default;
    Json toJson() const;
    static ExportArchiveManifest fromJson(const Json& json);
};

// The export's file form: pretty-printed, keys sorted at every level, slashes as written.
std::string encodeExportJson(const Json& value);

// The retention's text in a document: "Not saved", "Saved" or "Incognito".
std::string_view exportRetentionText(OutboxJob::Retention retention);

}  // namespace orvane
