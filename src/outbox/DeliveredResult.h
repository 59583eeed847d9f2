#pragma once
// The records a delivered job is handed around as: the job with its texts (DeliveredResult),
// every job with whatever texts it has for export (LocalExportItem), and a queued deletion of
// a Saved item (PendingSavedDeletion).

#include <filesystem>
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

struct DeliveredTextVersion {
    OutboxTextVersion metadata;
    std::string text;

    friend bool operator==(const DeliveredTextVersion&, const DeliveredTextVersion&);
};

// A delivered job with the texts read from its files; held in memory only.
struct DeliveredResult {
    OutboxJob job;
    std::string raw;
    std::string cleaned;
    std::vector<DeliveredTextVersion> versions;  // as job.textVersions, newest last
    // A listing of results could not read its texts (one missing, not UTF-8, or another kind of
    // entry or a link in a file's place): raw, cleaned and versions are empty. It is listed all
    // the same, so one such entry hides no other result, but it has no text to show or act on.
    bool textsUnreadable = false;

    friend bool operator==(const DeliveredResult&, const DeliveredResult&);

    // The text of the newest version of `kind`, if any.
    std::optional<std::string> latestText(OutboxTextVersion::Kind kind) const;
    // The text that stands for the result: the newest reduced version of a Reduce job, else
    // the newest correction, else the clean text. A more literal version never is.
    std::string currentText() const;
    // A Saved result whose base or one of whose versions still waits to be synced; never one
    // whose texts could not be read, which cannot be sent.
    bool hasPendingSavedSync() const;
};

// The order of the delivered results: latest delivery (a record without one by its last
// update) first; equal dates by creation, then by id, each ascending.
bool deliveredBefore(const DeliveredResult& a, const DeliveredResult& b);
bool deliveredBefore(const OutboxJob& a, const OutboxJob& b);

struct LocalExportVersion {
    Uuid id;
    OutboxTextVersion::Kind kind = OutboxTextVersion::Kind::correction;
    Date createdAt;
    std::string text;
    std::optional<PipelineVersionProvenance> provenance;

    friend bool operator==(const LocalExportVersion&, const LocalExportVersion&);

    // Keys id, kind, createdAt, text and provenance (omitted when absent), sorted.
    Json toJson() const;
    static LocalExportVersion fromJson(const Json& json);
};

// One job of the outbox for data export, whatever its state; texts may be missing.
struct LocalExportItem {
    OutboxJob job;
    std::optional<std::string> raw;
    std::optional<std::string> cleaned;
    std::vector<LocalExportVersion> versions;
    std::optional<std::filesystem::path> audioURL;
    // The texts the record names that could not be read (their file names), left out above.
    std::vector<std::string> unreadableTexts;
};

// A Saved item whose deletion on the service is still to be done.
struct PendingSavedDeletion {
    Uuid id;
    Date queuedAt;

    friend bool operator==(const PendingSavedDeletion&, const PendingSavedDeletion&) = default;

    Json toJson() const;
    static PendingSavedDeletion fromJson(const Json& json);
    // The stored file form (sorted keys, pretty-printed) and its reader.
    std::string encodeJson() const;
    static PendingSavedDeletion decodeJson(std::string_view text);
};

}  // namespace orvane
