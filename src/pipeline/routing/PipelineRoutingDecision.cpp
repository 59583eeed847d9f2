/*
 * Turns one routing input into a route for each stage, without waiting or keeping state. The
 * locale is first reduced to a language code through ICU and looked up in the policy's set. One of
 * three branches then applies: both stages go to the cloud, both wait for the locale, or each
 * stage is settled by its own local availability.
 */
#include "pipeline/routing/PipelineRoutingDecision.h"

#include <unicode/locid.h>

namespace orvane {

std::string_view describe(PipelineWaitingReason reason) {
    switch (reason) {
        case PipelineWaitingReason::connection: return "connection";
        case PipelineWaitingReason::wifiPreference: return "wifiPreference";
        case PipelineWaitingReason::modelDownload: return "modelDownload";
        case PipelineWaitingReason::modelPreparing: return "modelPreparing";
        case PipelineWaitingReason::preservationFailed: return "preservationFailed";
        case PipelineWaitingReason::onDeviceUnavailable: return "onDeviceUnavailable";
        case PipelineWaitingReason::transcriptTooLong: return "transcriptTooLong";
        case PipelineWaitingReason::unsupportedLocale: return "unsupportedLocale";
        case PipelineWaitingReason::clientUpdateRequired: return "clientUpdateRequired";
    }
    // Reached only by a value outside the enumerators, since each named case returns above.
    return "unknown";
}

// Fields that the kind does not use are skipped: two waits for connection are equal even if their
// snapshots differ.
bool operator==(const PipelineStageRoute& a, const PipelineStageRoute& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == PipelineStageRoute::Kind::execute) return a.location == b.location && a.snapshot == b.snapshot;
    return a.reason == b.reason;
}

std::optional<std::string> languageCodeOfLocale(std::string_view localeIdentifier) {
    // An embedded NUL would silently shorten the identifier ICU sees.
    if (localeIdentifier.find('\0') != std::string_view::npos) return std::nullopt;
    // ICU takes a NUL-terminated string, which a view does not promise, hence the copy.
    const std::string identifier(localeIdentifier);
    icu::Locale locale(identifier.c_str());
    if (locale.isBogus()) return std::nullopt;
    std::string language = locale.getLanguage();
    // An identifier can parse and still name no language, such as "_US".
    if (language.empty()) return std::nullopt;
    return language;
}

namespace {

// Missing or unfinished models give their own reasons; `fallback` is used when the stage is
// unavailable, because that reason depends on why the cloud was ruled out.
PipelineStageRoute onDeviceRoute(const LocalStageAvailability& availability, PipelineWaitingReason fallback) {
    switch (availability.kind) {
        case LocalStageAvailability::Kind::available:
            return PipelineStageRoute::execute(PipelineExecutionLocation::onDevice, availability.snapshot);
        case LocalStageAvailability::Kind::assetRequired:
            return PipelineStageRoute::wait(PipelineWaitingReason::modelDownload);
        case LocalStageAvailability::Kind::preparing:
            return PipelineStageRoute::wait(PipelineWaitingReason::modelPreparing);
        case LocalStageAvailability::Kind::unavailable:
            break;
    }
    return PipelineStageRoute::wait(fallback);
}

}  // namespace

PipelineRoutingDecision PipelineRoutingPolicy::route(const PipelineRoutingInput& input) const {
    const std::optional<std::string> language = languageCodeOfLocale(input.localeIdentifier);
    const bool eligible = language && eligibleLanguageCodes.count(*language) > 0;

    PipelineRoutingDecision decision;
    const bool onDeviceOnly = input.privacy == ProcessingPrivacy::onDeviceOnly;
    // The cloud branch ignores eligibility: with automatic privacy, "fr" under the built-in policy
    // runs in the cloud when connected and waits with unsupportedLocale when not.
    if (!onDeviceOnly && input.isConnected) {
        const auto cloud = PipelineStageRoute::execute(PipelineExecutionLocation::cloud,
                                                       std::string(PipelineStageRoute::kCloudSnapshot));
        decision.transcription = cloud;
        decision.cleanup = cloud;
    } else if (!eligible) {
        decision.transcription = PipelineStageRoute::wait(PipelineWaitingReason::unsupportedLocale);
        decision.cleanup = decision.transcription;
    } else {
        const PipelineWaitingReason fallback =
            onDeviceOnly ? PipelineWaitingReason::onDeviceUnavailable : PipelineWaitingReason::connection;
        // The stages are settled separately, so transcription may execute while cleanup waits for
        // modelDownload.
        decision.transcription = onDeviceRoute(input.localTranscription, fallback);
        decision.cleanup = onDeviceRoute(input.localCleanup, fallback);
    }
    decision.policyVersion = version;
    // Set on every branch, even for cloud cleanup. The limit itself still fits: with 3000, an
    // estimate of 3000 gives false and 3001 gives true; no estimate gives false.
    decision.cleanupRequiresSegmentation =
        input.estimatedCleanupTokens && *input.estimatedCleanupTokens > maximumLocalCleanupTokens;
    return decision;
}

}  // namespace orvane
