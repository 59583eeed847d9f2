/*
 * Turns a job and the records inside it into JSON and back, and compares them. encodeJson goes
 * through toJson to sorted text; decodeJson parses text and hands it to fromJson, which reads
 * nested versions, metadata and policy through their own fromJson. A bad value throws, so a caller
 * gets a complete job or an exception. Reading also fills in defaults and normalizes, so a record
 * read and written again can differ from the text it came from. Equality treats precomposed and
 * decomposed strings alike, and the hash of a processing reason follows the same rule.
 */
#include "outbox/OutboxJob.h"

#include <functional>

#include "common/UnicodeText.h"
#include "outbox/OutboxJsonFields.h"

namespace orvane {

namespace {

using Kind = JsonDecodeError::Kind;
using outbox_json::optionalDate;
using outbox_json::requireDate;
using outbox_json::requireUuid;

// An absent record gives nullopt; one that is present but malformed still fails the whole read,
// because what T::fromJson throws is not caught here.
template <class T>
std::optional<T> optionalRecord(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    if (!value) return std::nullopt;
    return T::fromJson(*value);
}

// An unset date leaves its key out altogether, which optionalDate reads back as nullopt.
void putDate(Json& out, const char* key, const std::optional<Date>& date) {
    if (date) out[key] = formatIso8601(*date);
}

}  // namespace

// OutboxTextVersion.

bool operator==(const OutboxTextVersion& a, const OutboxTextVersion& b) {
    // The provenance and sync state count too, so two versions of the same id and file differ once
    // one of them has been synced.
    return a.id == b.id && a.kind == b.kind && a.createdAt == b.createdAt && canonicallyEqual(a.filename, b.filename) &&
           a.provenance == b.provenance && a.syncState == b.syncState;
}

OrderedJson OutboxTextVersion::toJson() const {
    OrderedJson j;
    j["id"] = id.upperString();
    j["kind"] = kOutboxTextVersionKindRawValues.raw(kind);
    j["createdAt"] = formatIso8601(createdAt);
    j["filename"] = filename;
    if (provenance) j["provenance"] = provenance->toJson();
    j["syncState"] = kOutboxTextVersionSyncStateRawValues.raw(syncState);
    return j;
}

OutboxTextVersion OutboxTextVersion::fromJson(const Json& j) {
    requireObject(j, "OutboxTextVersion");
    OutboxTextVersion version;
    version.id = requireUuid(j, "id");
    version.kind = json::requireEnum<Kind>(j, "kind", [](std::string_view raw) { return kOutboxTextVersionKindRawValues.parse(raw); });
    version.createdAt = requireDate(j, "createdAt");
    version.filename = json::requireString(j, "filename");
    version.provenance = optionalRecord<PipelineVersionProvenance>(j, "provenance");
    // A stored state must still be a valid one, even where the provenance overrides it.
    auto stored = json::optionalEnum<SyncState>(
        j, "syncState", [](std::string_view raw) { return kOutboxTextVersionSyncStateRawValues.parse(raw); });
    // Reading does not mirror toJson here: a version without provenance that was written as
    // "synced" comes back as localOnly, and so no longer equals the one written.
    if (!version.provenance)
        version.syncState = SyncState::localOnly;
    else
        version.syncState = stored.value_or(SyncState::pending);
    return version;
}

// OutboxChunkCheckpoint.

bool operator==(const OutboxChunkCheckpoint& a, const OutboxChunkCheckpoint& b) {
    return canonicallyEqual(a.raw, b.raw) && a.metadata == b.metadata;
}

OrderedJson OutboxChunkCheckpoint::toJson() const {
    OrderedJson j;
    j["raw"] = raw;
    if (metadata) j["metadata"] = metadata->toJson();
    return j;
}

OutboxChunkCheckpoint OutboxChunkCheckpoint::fromJson(const Json& j) {
    requireObject(j, "OutboxChunkCheckpoint");
    // Braces evaluate left to right, so a missing "raw" is reported before a malformed "metadata".
    return {json::requireString(j, "raw"), optionalRecord<OutboxStageMetadata>(j, "metadata")};
}

// toJson keeps insertion order at its own level, so the sorting conversion has to come before the
// text is made.
std::string OutboxChunkCheckpoint::encodeJson() const { return toSortedPrettyJson(toSortedJson(toJson())); }

OutboxChunkCheckpoint OutboxChunkCheckpoint::decodeJson(std::string_view text) { return fromJson(parseJson(text)); }

// OutboxJob::ProcessingReason.

OutboxJob::ProcessingReason OutboxJob::ProcessingReason::unknown(std::string text) {
    // named_ stays empty, and that alone marks the reason as unknown. The text is not looked up:
    // unknown("v1.queued") differs from queued, although both are stored as the same string and
    // would read back as queued.
    ProcessingReason reason;
    reason.unknownText_ = std::move(text);
    return reason;
}

OutboxJob::ProcessingReason OutboxJob::ProcessingReason::fromStoredString(std::string_view text) {
    // "v1.queued" becomes Named::queued and converts implicitly; a string outside the table, say
    // "v9.other", is held as it is and storedString returns it unchanged.
    if (auto named = kOutboxJobProcessingReasonStoredStrings.parse(text)) return *named;
    return unknown(std::string(text));
}

std::string OutboxJob::ProcessingReason::storedString() const {
    if (named_) return std::string(kOutboxJobProcessingReasonStoredStrings.raw(*named_));
    return unknownText_;
}

bool operator==(const OutboxJob::ProcessingReason& a, const OutboxJob::ProcessingReason& b) {
    // With at least one side named, comparing the optionals settles it: queued against an unknown
    // is a set optional against an empty one, hence unequal. Texts are compared only when both are
    // unknown.
    if (a.named_ || b.named_) return a.named_ == b.named_;
    return canonicallyEqual(a.unknownText_, b.unknownText_);
}

// OutboxJob.

bool operator==(const OutboxJob& a, const OutboxJob& b) {
    // A field added to OutboxJob must be added here too, or jobs differing only in it compare
    // equal. textVersions compares in order, so the same versions in another order are unequal. A
    // NaN durationSeconds makes a job unequal even to its own copy.
    return a.id == b.id && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
           canonicallyEqual(a.audioFilename, b.audioFilename) &&
           canonicallyEqual(a.rawTranscriptFilename, b.rawTranscriptFilename) &&
           canonicallyEqual(a.cleanedTextFilename, b.cleanedTextFilename) && a.retention == b.retention &&
           a.requestedOutput == b.requestedOutput && a.processingPrivacy == b.processingPrivacy &&
           canonicallyEqual(a.localeIdentifier, b.localeIdentifier) &&
           canonicallyEqual(a.routingPolicyVersion, b.routingPolicyVersion) && a.routingPolicy == b.routingPolicy &&
           a.state == b.state && a.retryCount == b.retryCount && a.nextAttemptAt == b.nextAttemptAt &&
           a.deliveredAt == b.deliveredAt && a.localAudioPurgedAt == b.localAudioPurgedAt &&
           a.failureStage == b.failureStage && a.processingReason == b.processingReason &&
           a.allowsExpensiveNetworkUpload == b.allowsExpensiveNetworkUpload && a.durationSeconds == b.durationSeconds &&
           a.baseSyncState == b.baseSyncState && a.textVersions == b.textVersions &&
           a.transcriptionMetadata == b.transcriptionMetadata && a.cleanupMetadata == b.cleanupMetadata &&
           a.cleanupFallback == b.cleanupFallback;
}

Json OutboxJob::toJson() const {
    Json j = Json::object();
    j["id"] = id.upperString();
    // Dates are written in whole seconds, so a job whose dates carry fractions does not equal
    // itself after being stored and reread.
    j["createdAt"] = formatIso8601(createdAt);
    j["updatedAt"] = formatIso8601(updatedAt);
    j["audioFilename"] = audioFilename;
    j["rawTranscriptFilename"] = rawTranscriptFilename;
    j["cleanedTextFilename"] = cleanedTextFilename;
    j["retention"] = kOutboxJobRetentionRawValues.raw(retention);
    j["requestedOutput"] = kOutboxJobRequestedOutputRawValues.raw(requestedOutput);
    j["processingPrivacy"] = kProcessingPrivacyRawValues.raw(processingPrivacy);
    j["localeIdentifier"] = localeIdentifier;
    j["routingPolicyVersion"] = routingPolicyVersion;
    if (routingPolicy) j["routingPolicy"] = toSortedJson(routingPolicy->toJson());
    j["state"] = kOutboxJobStateRawValues.raw(state);
    j["retryCount"] = retryCount;
    putDate(j, "nextAttemptAt", nextAttemptAt);
    putDate(j, "deliveredAt", deliveredAt);
    putDate(j, "localAudioPurgedAt", localAudioPurgedAt);
    if (failureStage) j["failureStage"] = kOutboxJobFailureStageRawValues.raw(*failureStage);
    if (processingReason) j["processingReason"] = processingReason->storedString();
    j["allowsExpensiveNetworkUpload"] = allowsExpensiveNetworkUpload;
    if (durationSeconds) j["durationSeconds"] = *durationSeconds;
    j["baseSyncState"] = kOutboxTextVersionSyncStateRawValues.raw(baseSyncState);
    // Set before the loop so that a job without versions stores an empty array; the loop alone
    // would leave the key out.
    j["textVersions"] = Json::array();
    for (const auto& version : textVersions) j["textVersions"].push_back(toSortedJson(version.toJson()));
    if (transcriptionMetadata) j["transcriptionMetadata"] = toSortedJson(transcriptionMetadata->toJson());
    if (cleanupMetadata) j["cleanupMetadata"] = toSortedJson(cleanupMetadata->toJson());
    if (cleanupFallback) j["cleanupFallback"] = kPipelineCleanupFallbackRawValues.raw(*cleanupFallback);
    return j;
}

OutboxJob OutboxJob::fromJson(const Json& j) {
    requireObject(j, "OutboxJob");
    // The order of some reads below matters: the policy version comes before the policy, the
    // processing reason before the failure stage, and retention and state before the base sync
    // state, since each later one consults the earlier.
    OutboxJob job;
    job.id = requireUuid(j, "id");
    job.createdAt = requireDate(j, "createdAt");
    job.updatedAt = requireDate(j, "updatedAt");
    job.audioFilename = json::requireString(j, "audioFilename");
    job.rawTranscriptFilename = json::requireString(j, "rawTranscriptFilename");
    job.cleanedTextFilename = json::requireString(j, "cleanedTextFilename");

    // The defaults here and in the next two fields cover an absent key only; an unknown value
    // throws instead of falling back. They match the initializers in the struct.
    job.retention = json::optionalEnum<Retention>(j, "retention", [](std::string_view raw) {
                        return kOutboxJobRetentionRawValues.parse(raw);
                    }).value_or(Retention::notSaved);
    job.requestedOutput = json::optionalEnum<RequestedOutput>(j, "requestedOutput", [](std::string_view raw) {
                              return kOutboxJobRequestedOutputRawValues.parse(raw);
                          }).value_or(RequestedOutput::clean);
    job.processingPrivacy = json::optionalEnum<ProcessingPrivacy>(j, "processingPrivacy", [](std::string_view raw) {
                                return kProcessingPrivacyRawValues.parse(raw);
                            }).value_or(ProcessingPrivacy::onDeviceOnly);

    // The fallback is the locale at the time of reading, so a record without this key may read
    // differently on another run until it is rewritten with the value filled in.
    if (auto locale = json::optionalString(j, "localeIdentifier"))
        job.localeIdentifier = std::move(*locale);
    else
        job.localeIdentifier = currentLocaleIdentifier();

    const PipelineRoutingPolicy& builtIn = PipelineRoutingPolicy::builtIn();
    // Without a stored version the job takes the built-in one, so the choice below then ends with
    // the built-in policy unless a valid stored policy carries that same version.
    job.routingPolicyVersion = json::optionalString(j, "routingPolicyVersion").value_or(builtIn.version);
    // A stored policy stands only for its own version and only when valid; otherwise the
    // built-in policy stands in where its version is the job's. The version text is kept.
    auto stored = optionalRecord<PipelineRoutingPolicy>(j, "routingPolicy");
    // If the job names version "A", the stored policy is invalid and the built-in one is "B",
    // neither branch applies: routingPolicy stays empty while "A" is kept, and users of the job
    // must handle that.
    if (stored && canonicallyEqual(stored->version, job.routingPolicyVersion) && PipelineRoutingPolicy::isValid(*stored))
        job.routingPolicy = std::move(*stored);
    else if (canonicallyEqual(builtIn.version, job.routingPolicyVersion))
        job.routingPolicy = builtIn;

    job.state = json::requireEnum<State>(j, "state", [](std::string_view raw) { return kOutboxJobStateRawValues.parse(raw); });
    job.retryCount = json::requireInt64(j, "retryCount");

    job.nextAttemptAt = optionalDate(j, "nextAttemptAt");
    job.deliveredAt = optionalDate(j, "deliveredAt");
    job.localAudioPurgedAt = optionalDate(j, "localAudioPurgedAt");

    if (auto reason = json::optionalString(j, "processingReason"))
        job.processingReason = ProcessingReason::fromStoredString(*reason);

    if (auto stage = json::optionalString(j, "failureStage")) {
        // The legacy value is split in two: "noSpeech" alone reads as stage transcription with
        // reason noSpeechDetected, and is written back in that form. A reason stored beside it
        // wins, which is why it was read first.
        if (*stage == "noSpeech") {
            job.failureStage = FailureStage::transcription;
            if (!job.processingReason) job.processingReason = ProcessingReason::noSpeechDetected;
        } else if (auto parsed = kOutboxJobFailureStageRawValues.parse(*stage)) {
            job.failureStage = *parsed;
        } else {
            throw JsonDecodeError(Kind::dataCorrupted, "failureStage", "Unknown outbox failure stage: " + *stage);
        }
    }

    job.allowsExpensiveNetworkUpload = json::optionalBool(j, "allowsExpensiveNetworkUpload").value_or(false);
    job.durationSeconds = json::optionalDouble(j, "durationSeconds");

    // A stored state is taken as it is. Without one, a delivered and saved job counts as synced,
    // so it is not taken for one waiting to be sent; a delivered notSaved job, or a saved one
    // still transcribing, gets notApplicable.
    if (auto base = json::optionalEnum<OutboxTextVersion::SyncState>(
            j, "baseSyncState", [](std::string_view raw) { return kOutboxTextVersionSyncStateRawValues.parse(raw); }))
        job.baseSyncState = *base;
    else
        job.baseSyncState = job.state == State::delivered && job.retention == Retention::saved
                                ? OutboxTextVersion::SyncState::synced
                                : OutboxTextVersion::SyncState::notApplicable;

    if (const Json* versions = json::member(j, "textVersions")) {
        // Checked explicitly because other JSON types can be iterated as well: an empty object
        // would otherwise pass as an empty list.
        if (!versions->is_array())
            throw JsonDecodeError(Kind::typeMismatch, "textVersions",
                                  std::string("Expected an array but found ") + versions->type_name());
        job.textVersions.reserve(versions->size());
        // Array order is kept, and one malformed version fails the whole job instead of being
        // dropped.
        for (const Json& version : *versions) job.textVersions.push_back(OutboxTextVersion::fromJson(version));
    }

    job.transcriptionMetadata = optionalRecord<OutboxStageMetadata>(j, "transcriptionMetadata");
    job.cleanupMetadata = optionalRecord<OutboxStageMetadata>(j, "cleanupMetadata");
    // No default here: an absent key leaves the field empty.
    job.cleanupFallback = json::optionalEnum<PipelineCleanupFallback>(
        j, "cleanupFallback", [](std::string_view raw) { return kPipelineCleanupFallbackRawValues.parse(raw); });
    return job;
}

// Unlike the checkpoint's, this toJson already builds a sorted Json and converts nested records as
// it adds them, so no further conversion is needed.
std::string OutboxJob::encodeJson() const { return toSortedPrettyJson(toJson()); }

OutboxJob OutboxJob::decodeJson(std::string_view text) { return fromJson(parseJson(text)); }

}  // namespace orvane

// Equal reasons must hash alike, so this has to change together with operator==. A named case
// hashes by its enumerator's number, which shifts if the enumeration is reordered; the hash is
// therefore unfit for storing.
size_t std::hash<orvane::OutboxJob::ProcessingReason>::operator()(
    const orvane::OutboxJob::ProcessingReason& reason) const noexcept {
    if (auto named = reason.named()) return std::hash<int>{}(static_cast<int>(*named));
    try {
        // Hashing the canonical form gives a precomposed and a decomposed spelling of one text the
        // same value, as equality demands.
        return std::hash<std::string>{}(orvane::canonicalForm(reason.unknownText())) ^ 0x5bd1e995u;
    } catch (...) {
        // The operator is noexcept, so an exception escaping from the canonical form would end the
        // program; the text is hashed as it stands instead.
        return std::hash<std::string>{}(reason.unknownText());
    }
}
