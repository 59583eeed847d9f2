#pragma once
// The routing question and its answer: for each stage, run it in the cloud, on the device, or
// wait for a reason. The decision itself is PipelineRoutingPolicy::route.

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane {

// Why a stage cannot run now. Never stored: the failure classification turns each case into
// the job's processing reason of the same name.
enum class PipelineWaitingReason {
    connection,
    wifiPreference,
    modelDownload,
    modelPreparing,
    preservationFailed,
    onDeviceUnavailable,
    transcriptTooLong,
    unsupportedLocale,
    clientUpdateRequired,
};

// The case name, for messages and test output.
std::string_view describe(PipelineWaitingReason reason);

// What an on-device adapter can do for a locale right now.
struct LocalStageAvailability {
    enum class Kind { available, assetRequired, preparing, unavailable };

    Kind kind = Kind::unavailable;
    // The model that would run; set only for `available`.
    std::string snapshot;

    static LocalStageAvailability available(std::string snapshot) { return {Kind::available, std::move(snapshot)}; }
    static LocalStageAvailability assetRequired() { return {Kind::assetRequired, {}}; }
    static LocalStageAvailability preparing() { return {Kind::preparing, {}}; }
    static LocalStageAvailability unavailable() { return {Kind::unavailable, {}}; }

    friend bool operator==(const LocalStageAvailability&, const LocalStageAvailability&) = default;
};

// The answer for one stage: execute at a location with a model snapshot, or wait.
struct PipelineStageRoute {
    enum class Kind { execute, wait };

    Kind kind = Kind::wait;
    PipelineExecutionLocation location = PipelineExecutionLocation::cloud;  // execute only
    std::string snapshot;                                                   // execute only
    PipelineWaitingReason reason = PipelineWaitingReason::connection;       // wait only

    // The snapshot recorded for a stage that runs in the cloud.
    static constexpr std::string_view kCloudSnapshot = "server-policy";

    static PipelineStageRoute execute(PipelineExecutionLocation location, std::string snapshot) {
        return {Kind::execute, location, std::move(snapshot), PipelineWaitingReason::connection};
    }
    static PipelineStageRoute wait(PipelineWaitingReason reason) {
        return {Kind::wait, PipelineExecutionLocation::cloud, {}, reason};
    }

    bool isExecute() const { return kind == Kind::execute; }
    bool isWait() const { return kind == Kind::wait; }

    // Both execute with equal location and snapshot, or both wait with the same reason.
    friend bool operator==(const PipelineStageRoute& a, const PipelineStageRoute& b);
};

struct PipelineRoutingInput {
    ProcessingPrivacy privacy = ProcessingPrivacy::automatic;
    bool isConnected = false;
    std::string localeIdentifier;
    // Carried along; takes no part in the decision.
    std::optional<double> durationSeconds;
    // The transcript's estimated size in model tokens, absent before the estimate exists.
    std::optional<int64_t> estimatedCleanupTokens;
    LocalStageAvailability localTranscription;
    LocalStageAvailability localCleanup;

    friend bool operator==(const PipelineRoutingInput&, const PipelineRoutingInput&) = default;
};

struct PipelineRoutingDecision {
    PipelineStageRoute transcription;
    PipelineStageRoute cleanup;
    // The version of the policy that decided (or the job's recorded one when it has none).
    std::string policyVersion;
    // The on-device cleanup must work segment by segment.
    bool cleanupRequiresSegmentation = false;

    friend bool operator==(const PipelineRoutingDecision&, const PipelineRoutingDecision&) = default;
};

// The language code of a locale identifier ("en" for "en_US", "pt" for "pt-BR"), or nullopt
// when none can be made from it.
std::optional<std::string> languageCodeOfLocale(std::string_view localeIdentifier);

}  // namespace orvane
