/*
 * Compares and orders delivered results, picks the text to show from their versions, and converts
 * export versions and queued deletions to and from JSON. A result holds a base text in cleaned
 * plus a list of later versions, and the text lookups rely on that list running from oldest to
 * newest. Reading JSON checks for an object first and then takes the members one by one, with the
 * same key names that writing uses.
 */
#include "outbox/DeliveredResult.h"

#include "common/UnicodeText.h"
#include "outbox/OutboxJsonFields.h"

namespace orvane {

using Kind = OutboxTextVersion::Kind;
using SyncState = OutboxTextVersion::SyncState;

// Text goes through canonicallyEqual instead of the plain string comparison, whereas the metadata
// must match by its own ==.
bool operator==(const DeliveredTextVersion& a, const DeliveredTextVersion& b) {
    return a.metadata == b.metadata && canonicallyEqual(a.text, b.text);
}

bool operator==(const DeliveredResult& a, const DeliveredResult& b) {
    return a.job == b.job && canonicallyEqual(a.raw, b.raw) && canonicallyEqual(a.cleaned, b.cleaned) &&
           a.versions == b.versions && a.textsUnreadable == b.textsUnreadable;
}

// Latest means last in the list; no date is compared. With correction A, reduced B, correction C,
// asking for a correction gives C and asking for reduced gives B.
std::optional<std::string> DeliveredResult::latestText(Kind kind) const {
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        if (it->metadata.kind == kind) return it->text;
    return std::nullopt;
}

// A reduced text wins when the job asked for one, even if a correction was added after it. Without
// such a request reduced versions are ignored, and with neither kind present the cleaned text
// remains. A version with an empty text still counts, as the optional is tested and not the
// string.
std::string DeliveredResult::currentText() const {
    if (job.requestedOutput == OutboxJob::RequestedOutput::reduce)
        if (auto reduced = latestText(Kind::reduced)) return *reduced;
    if (auto correction = latestText(Kind::correction)) return *correction;
    return cleaned;
}

// One pending part is enough, be it the base or a single version.
bool DeliveredResult::hasPendingSavedSync() const {
    // Without its texts there is nothing that could be sent.
    if (textsUnreadable || job.retention != OutboxJob::Retention::saved) return false;
    if (job.baseSyncState == SyncState::pending) return true;
    for (const auto& version : versions)
        if (version.metadata.syncState == SyncState::pending) return true;
    return false;
}

// Sorts the latest delivery first, with updatedAt standing in where deliveredAt is absent: 10:00
// comes before 09:00. On a tie the earlier created job leads, the opposite direction, and the id
// then gives distinct jobs a fixed order.
bool deliveredBefore(const OutboxJob& a, const OutboxJob& b) {
    const Date aDate = a.deliveredAt.value_or(a.updatedAt), bDate = b.deliveredAt.value_or(b.updatedAt);
    if (aDate != bDate) return aDate > bDate;
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    return a.id < b.id;
}

bool deliveredBefore(const DeliveredResult& a, const DeliveredResult& b) { return deliveredBefore(a.job, b.job); }

bool operator==(const LocalExportVersion& a, const LocalExportVersion& b) {
    return a.id == b.id && a.kind == b.kind && a.createdAt == b.createdAt && canonicallyEqual(a.text, b.text) &&
           a.provenance == b.provenance;
}

Json LocalExportVersion::toJson() const {
    Json j = Json::object();
    j["id"] = id.upperString();
    j["kind"] = kOutboxTextVersionKindRawValues.raw(kind);
    j["createdAt"] = formatIso8601(createdAt);
    j["text"] = text;
    // The key is left out when there is no provenance, and fromJson then leaves the optional
    // empty.
    if (provenance) j["provenance"] = toSortedJson(provenance->toJson());
    return j;
}

LocalExportVersion LocalExportVersion::fromJson(const Json& j) {
    requireObject(j, "LocalExportVersion");
    LocalExportVersion version;
    version.id = outbox_json::requireUuid(j, "id");
    // Parses with the table toJson writes from, so a new kind needs its entry there to survive a
    // round trip.
    version.kind = json::requireEnum<Kind>(j, "kind", [](std::string_view raw) { return kOutboxTextVersionKindRawValues.parse(raw); });
    version.createdAt = outbox_json::requireDate(j, "createdAt");
    version.text = json::requireString(j, "text");
    if (const Json* provenance = json::member(j, "provenance"))
        version.provenance = PipelineVersionProvenance::fromJson(*provenance);
    return version;
}

Json PendingSavedDeletion::toJson() const {
    return Json{{"id", id.upperString()}, {"queuedAt", formatIso8601(queuedAt)}};
}

PendingSavedDeletion PendingSavedDeletion::fromJson(const Json& j) {
    requireObject(j, "PendingSavedDeletion");
    return {outbox_json::requireUuid(j, "id"), outbox_json::requireDate(j, "queuedAt")};
}

std::string PendingSavedDeletion::encodeJson() const { return toSortedPrettyJson(toJson()); }

PendingSavedDeletion PendingSavedDeletion::decodeJson(std::string_view text) {
    return fromJson(parseJson(text));
}

}  // namespace orvane
