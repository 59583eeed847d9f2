/*
 * Converts the export's documents and manifest to JSON values and back, and condenses outbox stage
 * metadata into a document's processing block. Each toJson builds an object and calls the toJson
 * of the parts nested in it, so one call on a document covers its versions, stages and snapshots.
 * The fromJson functions walk the same tree, check for an object first, and let the first bad
 * value throw out of the whole read. Turning a finished value into text is a separate last step,
 * encodeExportJson. No state is shared between calls.
 */
#include "export/ExportDocument.h"

#include <limits>

namespace orvane {

namespace {

// The key is touched only when there is a value. An empty string counts as a value and is written,
// so empty text stays distinct from absent text.
void putOptional(Json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

// Fails in two ways: requireString rejects a value that is not a string, and text that does not
// parse becomes a dataCorrupted error carrying the key and the text itself.
Date requireDate(const Json& j, std::string_view key) {
    std::string text = json::requireString(j, key);
    if (auto date = parseIso8601(text)) return *date;
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key), "Expected an ISO-8601 date: " + text);
}

// Only a key that is not found gives nullopt. A key that is there but holds no valid date still
// throws, so damaged data is not taken for an absent date.
std::optional<Date> optionalDate(const Json& j, std::string_view key) {
    if (!json::member(j, key)) return std::nullopt;
    return requireDate(j, key);
}

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which end was passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays the
// minimum. The builtin reports the overflow without the undefined behaviour of a plain signed
// addition.
int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

std::string_view exportRetentionText(OutboxJob::Retention retention) {
    switch (retention) {
        case OutboxJob::Retention::notSaved: return "Not saved";
        case OutboxJob::Retention::saved: return "Saved";
        case OutboxJob::Retention::incognito: return "Incognito";
    }
    // Reached only by a value outside the three cases. With no default label, the compiler can
    // warn when a new retention is left out of the switch.
    return "Not saved";
}

std::string encodeExportJson(const Json& value) { return toSortedPrettyJson(value); }

// Version.

Json ExportDocument::Version::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["createdAt"] = formatIso8601(createdAt);
    j["text"] = text;
    putOptional(j, "provider", provider);
    putOptional(j, "model", model);
    putOptional(j, "promptVersion", promptVersion);
    putOptional(j, "policyVersion", policyVersion);
    putOptional(j, "parentVersionId", parentVersionId);
    return j;
}

ExportDocument::Version ExportDocument::Version::fromJson(const Json& j) {
    requireObject(j, "ExportDocument.Version");
    // The braces fill the members in declaration order and are evaluated left to right, so the
    // first bad key in this order is the one reported. The trailing five are all optional strings:
    // swapping two of them would still compile and silently mix up the provenance.
    return {json::requireString(j, "id"),
            json::requireString(j, "kind"),
            requireDate(j, "createdAt"),
            json::requireString(j, "text"),
            json::optionalString(j, "provider"),
            json::optionalString(j, "model"),
            json::optionalString(j, "promptVersion"),
            json::optionalString(j, "policyVersion"),
            json::optionalString(j, "parentVersionId")};
}

// Stage.

ExportDocument::Stage ExportDocument::Stage::from(const OutboxStageMetadata& metadata) {
    // Any location other than onDevice is written as "cloud". The provider time must come before
    // the total, because both are plain integers and a swap would go unnoticed.
    return {metadata.executionLocation == PipelineExecutionLocation::onDevice ? "onDevice" : "cloud",
            metadata.modelSnapshots, metadata.timing.providerMs, metadata.timing.totalMs};
}

Json ExportDocument::Stage::toJson() const {
    Json j = Json::object();
    j["executionLocation"] = executionLocation;
    // Written as an empty array when there are no snapshots, because fromJson requires the key.
    Json snapshots = Json::array();
    for (const PipelineModelSnapshot& snapshot : modelSnapshots) snapshots.push_back(toSortedJson(snapshot.toJson()));
    j["modelSnapshots"] = std::move(snapshots);
    j["providerMilliseconds"] = providerMilliseconds;
    j["totalMilliseconds"] = totalMilliseconds;
    return j;
}

ExportDocument::Stage ExportDocument::Stage::fromJson(const Json& j) {
    requireObject(j, "ExportDocument.Stage");
    Stage stage;
    stage.executionLocation = json::requireString(j, "executionLocation");
    for (const Json& element : json::requireArray(j, "modelSnapshots"))
        stage.modelSnapshots.push_back(PipelineModelSnapshot::fromJson(element));
    stage.providerMilliseconds = json::requireInt64(j, "providerMilliseconds");
    stage.totalMilliseconds = json::requireInt64(j, "totalMilliseconds");
    return stage;
}

// Processing.

Json ExportDocument::Processing::toJson() const {
    Json j = Json::object();
    // With every member absent this gives an empty object. makeProcessing returns nullopt in that
    // case, so the documents it feeds leave out the whole block instead.
    if (transcription) j["transcription"] = transcription->toJson();
    if (cleanup) j["cleanup"] = cleanup->toJson();
    putOptional(j, "cleanupFallback", cleanupFallback);
    if (totalMilliseconds) j["totalMilliseconds"] = *totalMilliseconds;
    return j;
}

ExportDocument::Processing ExportDocument::Processing::fromJson(const Json& j) {
    requireObject(j, "ExportDocument.Processing");
    Processing processing;
    // A stage is decoded only when its key is found, and a malformed one throws instead of being
    // dropped.
    if (const Json* stage = json::member(j, "transcription")) processing.transcription = Stage::fromJson(*stage);
    if (const Json* stage = json::member(j, "cleanup")) processing.cleanup = Stage::fromJson(*stage);
    processing.cleanupFallback = json::optionalString(j, "cleanupFallback");
    processing.totalMilliseconds = json::optionalInt64(j, "totalMilliseconds");
    return processing;
}

std::optional<ExportDocument::Processing> ExportDocument::makeProcessing(
    const std::optional<OutboxStageMetadata>& transcription, const std::optional<OutboxStageMetadata>& cleanup,
    const std::optional<PipelineCleanupFallback>& fallback) {
    // One of the three is enough for a block: a fallback alone gives a block that holds only
    // cleanupFallback.
    if (!transcription && !cleanup && !fallback) return std::nullopt;
    Processing processing;
    if (transcription) processing.transcription = Stage::from(*transcription);
    if (cleanup) processing.cleanup = Stage::from(*cleanup);
    if (fallback) processing.cleanupFallback = std::string(kPipelineCleanupFallbackRawValues.raw(*fallback));
    // A lone stage gets no overall total, as it would look like the time of the whole run. Totals
    // of 1200 and 300 give 1500; with the transcription alone, 1200 appears only inside its stage.
    if (transcription && cleanup)
        processing.totalMilliseconds = saturatingSum(transcription->timing.totalMs, cleanup->timing.totalMs);
    return processing;
}

// Document.

Json ExportDocument::toJson() const {
    Json j = Json::object();
    j["id"] = id.upperString();
    j["createdAt"] = formatIso8601(createdAt);
    if (deliveredAt) j["deliveredAt"] = formatIso8601(*deliveredAt);
    j["retention"] = retention;
    j["state"] = state;
    if (durationSeconds) j["durationSeconds"] = *durationSeconds;
    // The list is written even when empty, since fromJson requires "versions". Its order is kept
    // as it stands; any sorting by time happens earlier, when the documents are built.
    Json list = Json::array();
    for (const Version& version : versions) list.push_back(version.toJson());
    j["versions"] = std::move(list);
    if (processing) j["processing"] = processing->toJson();
    putOptional(j, "audioFilename", audioFilename);
    return j;
}

ExportDocument ExportDocument::fromJson(const Json& j) {
    requireObject(j, "ExportDocument");
    ExportDocument document;
    std::string idText = json::requireString(j, "id");
    auto id = Uuid::parse(idText);
    // Uuid::parse reports failure as an empty optional, so it is turned here into the same kind of
    // error that a bad date gives.
    if (!id) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "id", "Invalid UUID string: " + idText);
    document.id = *id;
    document.createdAt = requireDate(j, "createdAt");
    document.deliveredAt = optionalDate(j, "deliveredAt");
    document.retention = json::requireString(j, "retention");
    document.state = json::requireString(j, "state");
    document.durationSeconds = json::optionalDouble(j, "durationSeconds");
    for (const Json& element : json::requireArray(j, "versions")) document.versions.push_back(Version::fromJson(element));
    if (const Json* processing = json::member(j, "processing")) document.processing = Processing::fromJson(*processing);
    document.audioFilename = json::optionalString(j, "audioFilename");
    return document;
}

// Manifest.

Json ExportArchiveManifest::toJson() const {
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["exportedAt"] = formatIso8601(exportedAt);
    j["containsReadablePlaintext"] = containsReadablePlaintext;
    j["dictationFiles"] = dictationFiles;
    // Left out when empty, and the reader leaves notes empty when the key is missing, so a
    // manifest without notes reads back without them.
    if (!notes.empty()) j["notes"] = notes;
    return j;
}

ExportArchiveManifest ExportArchiveManifest::fromJson(const Json& j) {
    requireObject(j, "ExportArchiveManifest");
    // The schema version is stored as read, without comparing it to the default of 2. The last
    // braces start notes empty until the optional key is looked at below.
    ExportArchiveManifest manifest{json::requireInt64(j, "schemaVersion"), requireDate(j, "exportedAt"),
                                   json::requireBool(j, "containsReadablePlaintext"),
                                   json::requireStringArray(j, "dictationFiles"), {}};
    if (j.contains("notes")) manifest.notes = json::requireStringArray(j, "notes");
    return manifest;
}

}  // namespace orvane
