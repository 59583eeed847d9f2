#pragma once
// The records of Saved, the history the service keeps encrypted for the user: the two upload
// bodies, a history page (also the whole local history cache), an export page, and the
// decrypted forms handed to the views and to data export.
//
// Reading is strict: a missing or null required member, an identifier that is not a canonical
// UUID, an unknown kind or fallback, or a number that is not a whole signed 64-bit value fails
// the whole document with a JsonDecodeError; unknown members are ignored. Identifiers typed
// UUID are written in upper case and read in either case; times are epoch milliseconds.

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/Uuid.h"
#include "pipeline/records/OutboxStageMetadata.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

// The body of a POST to v1/saved/commit: one delivered dictation, its texts encrypted.
struct SavedCommitPayload {
    std::string dictationId;  // lower-case canonical text
    int64_t createdAtMs = 0;
    std::string rawCiphertext;
    std::string cleanedCiphertext;
    std::string encryptionKeyId;
    OutboxStageMetadata transcriptionProvenance;
    OutboxStageMetadata cleanupProvenance;
    PipelineCleanupFallback cleanupFallback = PipelineCleanupFallback::none;

    OrderedJson toJson() const;
    static SavedCommitPayload fromJson(const Json& json);
};

// The body of a POST to v1/saved/version, and the whole content of a pending version file.
struct SavedVersionPayload {
    std::string dictationId;  // lower-case canonical text
    std::string versionId;    // lower-case canonical text
    OutboxTextVersionKind kind = OutboxTextVersionKind::correction;
    int64_t createdAtMs = 0;
    std::string ciphertext;
    std::string encryptionKeyId;
    PipelineVersionProvenance provenance;

    OrderedJson toJson() const;
    static SavedVersionPayload fromJson(const Json& json);
};

// A later text version of a Saved dictation, encrypted with its item's key.
struct EncryptedHistoryTextVersion {
    Uuid id;
    OutboxTextVersionKind kind = OutboxTextVersionKind::correction;
    int64_t createdAtMs = 0;
    std::string ciphertext;
    PipelineVersionProvenance provenance;

    friend bool operator==(const EncryptedHistoryTextVersion&, const EncryptedHistoryTextVersion&);

    OrderedJson toJson() const;
    static EncryptedHistoryTextVersion fromJson(const Json& json);
};

// One Saved dictation as the service stores it.
struct EncryptedHistoryItem {
    Uuid id;
    int64_t createdAtMs = 0;
    int64_t deliveredAtMs = 0;
    std::string rawCiphertext;
    std::string cleanedCiphertext;
    std::string encryptionKeyId;
    std::optional<OutboxStageMetadata> transcriptionProvenance;
    std::optional<OutboxStageMetadata> cleanupProvenance;
    std::optional<PipelineCleanupFallback> cleanupFallback;
    std::vector<EncryptedHistoryTextVersion> versions;

    friend bool operator==(const EncryptedHistoryItem&, const EncryptedHistoryItem&);
    // Every member but the versions.
    bool sameHeader(const EncryptedHistoryItem& other) const;

    OrderedJson toJson() const;
    static EncryptedHistoryItem fromJson(const Json& json);
    // The compact form, the bytes of toCompactJson(toJson()), appended without building the
    // tree (the ciphertexts are most of a history and need no escaping).
    void encode(std::string& out) const;

    // Frees what the item holds, leaving it empty. Assigning an empty item would not: a
    // string assigned a short one keeps its buffer, and the ciphertexts are most of a history.
    void release();
};

// The mark of a Saved dictation deleted on the service.
struct EncryptedHistoryTombstone {
    Uuid dictationId;
    int64_t deletedAtMs = 0;

    OrderedJson toJson() const;
    static EncryptedHistoryTombstone fromJson(const Json& json);
};

// One page of v1/history, and the local history cache (which never has a cursor).
struct PipelineHistoryResponse {
    std::vector<EncryptedHistoryItem> items;
    std::vector<EncryptedHistoryTombstone> tombstones;
    std::optional<std::string> nextCursor;

    OrderedJson toJson() const;
    static PipelineHistoryResponse fromJson(const Json& json);
    // The compact wire and cache form.
    std::string encode() const;
    // Strict as fromJson, but record by record: each item and tombstone is decoded as soon as
    // its object closes and dropped from the JSON tree, so a long history never exists as a
    // whole tree beside its records. `eachItem`, when given, sees every item as it is stored.
    static PipelineHistoryResponse decode(std::string_view text,
                                          const std::function<void(EncryptedHistoryItem&)>& eachItem = {});
    static PipelineHistoryResponse decode(std::istream& input,
                                          const std::function<void(EncryptedHistoryItem&)>& eachItem = {});
    // A service page: decoded as above, with its "apiVersion" member (nullopt when it is
    // missing or no string) read in the same pass.
    static PipelineHistoryResponse decode(std::string_view text, std::optional<std::string>& apiVersion);
    // Reads a document in exactly the form encode() writes without a cursor (the local copy),
    // item by item. Each item's stored text is first offered to `recognise` with the id it
    // begins with: an item it accepts is not decoded and is kept as its id alone. Any other
    // item is decoded as decode() would and handed to `eachItem`. nullopt when the input is not
    // in that form; the caller reads it again with decode().
    static std::optional<PipelineHistoryResponse> decodeCompact(
        std::istream& input, const std::function<bool(const Uuid&, std::string_view)>& recognise,
        const std::function<void(EncryptedHistoryItem&)>& eachItem);
};

// One text of an exported dictation; its kind is free text.
struct PipelineExportVersion {
    Uuid id;
    std::string kind;
    int64_t createdAtMs = 0;
    std::string ciphertext;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> promptVersion;
    std::optional<std::string> policyVersion;
    std::optional<Uuid> parentVersionId;

    friend bool operator==(const PipelineExportVersion&, const PipelineExportVersion&);

    static PipelineExportVersion fromJson(const Json& json);
};

// One Saved dictation as the export returns it: every text comes as a version.
struct PipelineExportItem {
    Uuid id;
    int64_t createdAtMs = 0;
    int64_t deliveredAtMs = 0;
    std::string encryptionKeyId;
    std::optional<OutboxStageMetadata> transcriptionProvenance;
    std::optional<OutboxStageMetadata> cleanupProvenance;
    std::optional<PipelineCleanupFallback> cleanupFallback;
    std::vector<PipelineExportVersion> versions;

    friend bool operator==(const PipelineExportItem&, const PipelineExportItem&);

    static PipelineExportItem fromJson(const Json& json);
};

// One page of v1/export.
struct PipelineExportPage {
    std::vector<PipelineExportItem> items;
    std::optional<std::string> nextCursor;

    static PipelineExportPage fromJson(const Json& json);
    static PipelineExportPage decode(std::string_view text);
};

struct DecryptedExportVersion {
    Uuid id;
    std::string kind;
    int64_t createdAtMs = 0;
    std::string text;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> promptVersion;
    std::optional<std::string> policyVersion;
    std::optional<Uuid> parentVersionId;

    friend bool operator==(const DecryptedExportVersion&, const DecryptedExportVersion&);

    // Made from an export version and its decrypted text.
    static DecryptedExportVersion from(const PipelineExportVersion& version, std::string text);

    OrderedJson toJson() const;
    static DecryptedExportVersion fromJson(const Json& json);
};

// An exported dictation with its texts decrypted, as handed to data export.
struct DecryptedExportItem {
    Uuid id;
    int64_t createdAtMs = 0;
    int64_t deliveredAtMs = 0;
    std::optional<OutboxStageMetadata> transcriptionProvenance;
    std::optional<OutboxStageMetadata> cleanupProvenance;
    std::optional<PipelineCleanupFallback> cleanupFallback;
    std::vector<DecryptedExportVersion> versions;

    friend bool operator==(const DecryptedExportItem&, const DecryptedExportItem&);

    OrderedJson toJson() const;
    static DecryptedExportItem fromJson(const Json& json);
};

// A decrypted later version of a Saved dictation, for display.
struct PipelineHistoryTextVersion {
    Uuid id;
    OutboxTextVersionKind kind = OutboxTextVersionKind::correction;
    int64_t createdAtMs = 0;
    std::string text;
    PipelineVersionProvenance provenance;

    friend bool operator==(const PipelineHistoryTextVersion&, const PipelineHistoryTextVersion&);
};

// A decrypted Saved dictation, for display; never written.
struct PipelineHistoryItem {
    Uuid id;
    int64_t createdAtMs = 0;
    int64_t deliveredAtMs = 0;
    std::string encryptionKeyId;
    std::string raw;
    std::string cleaned;
    std::optional<OutboxStageMetadata> transcriptionProvenance;
    std::optional<OutboxStageMetadata> cleanupProvenance;
    std::optional<PipelineCleanupFallback> cleanupFallback;
    std::vector<PipelineHistoryTextVersion> versions;  // stored order, this computer's new ones last
    std::set<Uuid> pendingVersionIDs;                  // versions whose upload still waits

    friend bool operator==(const PipelineHistoryItem&, const PipelineHistoryItem&);

    // The text of the last version of `kind`; never the raw or clean text.
    std::optional<std::string> latestText(OutboxTextVersionKind kind) const;
};

// The orders of Saved lists; ties are broken by the upper-case identifier text, which orders
// as the identifier's 16 bytes read as one unsigned big-endian number.
// Items newest first: createdAtMs descending, then id descending.
bool historyItemPrecedes(const EncryptedHistoryItem& a, const EncryptedHistoryItem& b);
// Tombstones newest first: deletedAtMs descending, then dictationId descending.
bool historyTombstonePrecedes(const EncryptedHistoryTombstone& a, const EncryptedHistoryTombstone& b);
// Versions oldest first: createdAtMs ascending, then id ascending.
bool historyVersionPrecedes(const EncryptedHistoryTextVersion& a, const EncryptedHistoryTextVersion& b);

void sortHistoryItems(std::vector<EncryptedHistoryItem>& items);
void sortHistoryTombstones(std::vector<EncryptedHistoryTombstone>& tombstones);
void sortHistoryVersions(std::vector<EncryptedHistoryTextVersion>& versions);

}  // namespace orvane
