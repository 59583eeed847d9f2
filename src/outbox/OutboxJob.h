#pragma once
// The record of one recording, stored as "job.json" in the job's own outbox directory, and
// the small records kept inside it. Only the outbox store writes these; everyone reads them.
//
// Reading is strict (a missing required key, a wrong type or an unknown enumeration value
// fails the whole document) except where old files must keep loading: absent keys take
// defaults, the legacy failure stage "noSpeech" is understood, and a processing reason this
// version does not know is kept as text and written back unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Date.h"
#include "common/Json.h"
#include "common/RawValues.h"
#include "common/Uuid.h"
#include "pipeline/records/OutboxStageMetadata.h"
#include "pipeline/records/PipelineProvenance.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane {

// A later text of a delivered job; its text lives in the file `filename` of the job directory.
struct OutboxTextVersion {
    using Kind = OutboxTextVersionKind;
    enum class SyncState { notApplicable, localOnly, pending, synced };

    Uuid id;
    Kind kind = Kind::correction;
    Date createdAt;
    std::string filename;
    std::optional<PipelineVersionProvenance> provenance;
    SyncState syncState = SyncState::notApplicable;

    // Strings compare canonically (precomposed equals decomposed).
    friend bool operator==(const OutboxTextVersion&, const OutboxTextVersion&);

    // A version without provenance reads as localOnly whatever is stored; with provenance it
    // takes the stored state, pending when none is stored.
    OrderedJson toJson() const;
    static OutboxTextVersion fromJson(const Json& json);
};

inline constexpr RawValues<OutboxTextVersion::SyncState, 4> kOutboxTextVersionSyncStateRawValues{{{
    {OutboxTextVersion::SyncState::notApplicable, "notApplicable"},
    {OutboxTextVersion::SyncState::localOnly, "localOnly"},
    {OutboxTextVersion::SyncState::pending, "pending"},
    {OutboxTextVersion::SyncState::synced, "synced"},
}}};

// The stored transcript of one audio chunk of a cloud transcription.
struct OutboxChunkCheckpoint {
    std::string raw;
    std::optional<OutboxStageMetadata> metadata;

    friend bool operator==(const OutboxChunkCheckpoint&, const OutboxChunkCheckpoint&);

    OrderedJson toJson() const;
    static OutboxChunkCheckpoint fromJson(const Json& json);

    // The stored file form (sorted keys, pretty-printed) and its reader.
    std::string encodeJson() const;
    static OutboxChunkCheckpoint decodeJson(std::string_view text);
};

struct OutboxJob {
    enum class State {
        recording,
        waitingForNetwork,
        waitingForModel,
        retryScheduled,
        uploading,
        transcribing,
        cleaning,
        delivered,
        actionRequired,
        canceled,
    };
    enum class Retention { notSaved, saved, incognito };
    enum class RequestedOutput { clean, reduce };
    enum class FailureStage { capture, emptyCapture, authorization, upload, transcription, cleanup, clientCompatibility };

    // Why a job waits or needs attention. Stored as a versioned string; a string this version
    // does not know is kept as `unknown` so that a rewrite preserves it.
    class ProcessingReason {
    public:
        enum class Named {
            queued,
            connection,
            wifiPreference,
            modelDownload,
            modelPreparing,
            preservationFailed,
            onDeviceUnavailable,
            transcriptTooLong,
            audioChunkTooLarge,
            noSpeechDetected,
            unsupportedLocale,
            clientUpdateRequired,
            authorizationRefreshing,
        };
        static constexpr Named queued = Named::queued;
        static constexpr Named connection = Named::connection;
        static constexpr Named wifiPreference = Named::wifiPreference;
        static constexpr Named modelDownload = Named::modelDownload;
        static constexpr Named modelPreparing = Named::modelPreparing;
        static constexpr Named preservationFailed = Named::preservationFailed;
        static constexpr Named onDeviceUnavailable = Named::onDeviceUnavailable;
        static constexpr Named transcriptTooLong = Named::transcriptTooLong;
        static constexpr Named audioChunkTooLarge = Named::audioChunkTooLarge;
        static constexpr Named noSpeechDetected = Named::noSpeechDetected;
        static constexpr Named unsupportedLocale = Named::unsupportedLocale;
        static constexpr Named clientUpdateRequired = Named::clientUpdateRequired;
        static constexpr Named authorizationRefreshing = Named::authorizationRefreshing;

        ProcessingReason(Named named) : named_(named) {}  // NOLINT: implicit on purpose
        static ProcessingReason unknown(std::string text);

        // An exact match of one of the thirteen stored strings gives that case; anything else,
        // the empty string included, gives `unknown` with that text.
        static ProcessingReason fromStoredString(std::string_view text);
        std::string storedString() const;

        // The named case, or nullopt for `unknown`.
        std::optional<Named> named() const { return named_; }
        bool isUnknown() const { return !named_.has_value(); }
        // The held text of an `unknown` reason (empty for a named case).
        const std::string& unknownText() const { return unknownText_; }

        // `unknown` equals only `unknown` with canonically equal text, never a named case.
        friend bool operator==(const ProcessingReason&, const ProcessingReason&);

    private:
        ProcessingReason() = default;
        std::optional<Named> named_;
        std::string unknownText_;
    };

    Uuid id;
    Date createdAt;
    Date updatedAt;
    std::string audioFilename;
    std::string rawTranscriptFilename;
    std::string cleanedTextFilename;
    Retention retention = Retention::notSaved;
    RequestedOutput requestedOutput = RequestedOutput::clean;
    ProcessingPrivacy processingPrivacy = ProcessingPrivacy::onDeviceOnly;
    std::string localeIdentifier;
    std::string routingPolicyVersion;
    std::optional<PipelineRoutingPolicy> routingPolicy;
    State state = State::recording;
    int64_t retryCount = 0;
    std::optional<Date> nextAttemptAt;
    std::optional<Date> deliveredAt;
    std::optional<Date> localAudioPurgedAt;
    std::optional<FailureStage> failureStage;
    std::optional<ProcessingReason> processingReason;
    bool allowsExpensiveNetworkUpload = false;
    std::optional<double> durationSeconds;
    OutboxTextVersion::SyncState baseSyncState = OutboxTextVersion::SyncState::notApplicable;
    std::vector<OutboxTextVersion> textVersions;
    std::optional<OutboxStageMetadata> transcriptionMetadata;
    std::optional<OutboxStageMetadata> cleanupMetadata;
    std::optional<PipelineCleanupFallback> cleanupFallback;

    // Field by field; strings compare canonically, the policy's language codes as a set.
    friend bool operator==(const OutboxJob&, const OutboxJob&);

    // The stored object (keys sorted at every level, absent optionals omitted). Throws
    // std::invalid_argument only when written out with a non-finite durationSeconds.
    Json toJson() const;
    // Applies the reading rules: defaults for absent keys, the legacy failure stage, the
    // routing-policy replacement and the derived base sync state. Throws JsonDecodeError.
    static OutboxJob fromJson(const Json& json);

    // The bytes of "job.json" (sorted keys, pretty-printed, whole-second ISO-8601 dates);
    // throws std::invalid_argument for a non-finite durationSeconds.
    std::string encodeJson() const;
    // Parses and reads "job.json"; throws JsonDecodeError.
    static OutboxJob decodeJson(std::string_view text);
};

inline constexpr RawValues<OutboxJob::State, 10> kOutboxJobStateRawValues{{{
    {OutboxJob::State::recording, "recording"},
    {OutboxJob::State::waitingForNetwork, "waitingForNetwork"},
    {OutboxJob::State::waitingForModel, "waitingForModel"},
    {OutboxJob::State::retryScheduled, "retryScheduled"},
    {OutboxJob::State::uploading, "uploading"},
    {OutboxJob::State::transcribing, "transcribing"},
    {OutboxJob::State::cleaning, "cleaning"},
    {OutboxJob::State::delivered, "delivered"},
    {OutboxJob::State::actionRequired, "actionRequired"},
    {OutboxJob::State::canceled, "canceled"},
}}};

inline constexpr RawValues<OutboxJob::Retention, 3> kOutboxJobRetentionRawValues{{{
    {OutboxJob::Retention::notSaved, "notSaved"},
    {OutboxJob::Retention::saved, "saved"},
    {OutboxJob::Retention::incognito, "incognito"},
}}};

inline constexpr RawValues<OutboxJob::RequestedOutput, 2> kOutboxJobRequestedOutputRawValues{{{
    {OutboxJob::RequestedOutput::clean, "clean"},
    {OutboxJob::RequestedOutput::reduce, "reduce"},
}}};

inline constexpr RawValues<OutboxJob::FailureStage, 7> kOutboxJobFailureStageRawValues{{{
    {OutboxJob::FailureStage::capture, "capture"},
    {OutboxJob::FailureStage::emptyCapture, "emptyCapture"},
    {OutboxJob::FailureStage::authorization, "authorization"},
    {OutboxJob::FailureStage::upload, "upload"},
    {OutboxJob::FailureStage::transcription, "transcription"},
    {OutboxJob::FailureStage::cleanup, "cleanup"},
    {OutboxJob::FailureStage::clientCompatibility, "clientCompatibility"},
}}};

inline constexpr RawValues<OutboxJob::ProcessingReason::Named, 13> kOutboxJobProcessingReasonStoredStrings{{{
    {OutboxJob::ProcessingReason::queued, "v1.queued"},
    {OutboxJob::ProcessingReason::connection, "v1.connection"},
    {OutboxJob::ProcessingReason::wifiPreference, "v1.wifi-preference"},
    {OutboxJob::ProcessingReason::modelDownload, "v1.model-download"},
    {OutboxJob::ProcessingReason::modelPreparing, "v1.model-preparing"},
    {OutboxJob::ProcessingReason::preservationFailed, "v1.preservation-failed"},
    {OutboxJob::ProcessingReason::onDeviceUnavailable, "v1.on-device-unavailable"},
    {OutboxJob::ProcessingReason::transcriptTooLong, "v1.transcript-too-long"},
    {OutboxJob::ProcessingReason::audioChunkTooLarge, "v1.audio-chunk-too-large"},
    {OutboxJob::ProcessingReason::noSpeechDetected, "v1.no-speech-detected"},
    {OutboxJob::ProcessingReason::unsupportedLocale, "v1.unsupported-locale"},
    {OutboxJob::ProcessingReason::clientUpdateRequired, "v1.client-update-required"},
    {OutboxJob::ProcessingReason::authorizationRefreshing, "v1.authorization-refreshing"},
}}};

}  // namespace orvane

template <>
struct std::hash<orvane::OutboxJob::ProcessingReason> {
    size_t operator()(const orvane::OutboxJob::ProcessingReason& reason) const noexcept;
};
