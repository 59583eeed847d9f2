/*
 * Turns the controller's values into the words and colours on screen. livingState reduces them to
 * one of five moods, from which livingStateColor and livingStateGlow pick a token and an opacity.
 * The title and detail functions test the same record from the most urgent case down, so the order
 * of their checks decides what wins when several values are set. The retention colours are chosen
 * by the label text that retentionLabel returns.
 */
#include "panel/Presentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::panel {

using Stage = OutboxJob::State;

// Recording wins over a job running in the background, and that job wins over a delivered or
// failed state. A denied permission falls through to idle here.
LivingState livingState(const ViewInput& in) {
    if (in.state == StateCase::recording) return LivingState::listening;
    if (in.activeProcessingJobID) return LivingState::working;
    if (in.state == StateCase::processing) return LivingState::working;
    if (in.state == StateCase::delivered) return LivingState::delivered;
    if (in.state == StateCase::failed) return LivingState::attention;
    return LivingState::idle;
}

std::optional<long long> wholePercent(double fraction) {
    const double value = fraction * 100;
    // Checked after the multiplication, so a product that overflows to infinity is caught too. The
    // bound keeps llround within the range of its result type.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return std::nullopt;
    // 0.125 gives 13 and -0.125 gives -13. The result is not limited to 0 to 100: 1.5 gives 150.
    return std::llround(value);  // halves away from zero
}

std::string processingStageTitle(std::optional<Stage> stage, std::optional<ChunkProgress> progress,
                                 std::optional<double> modelPreparationProgress) {
    // A preparation progress wins over every stage, even when it cannot be shown as a percentage.
    if (modelPreparationProgress) {
        if (auto percent = wholePercent(*modelPreparationProgress))
            return "Preparing " + std::to_string(*percent) + "%";
        return "Preparing";
    }
    if (!stage) return "Working";
    // A count is shown only from two chunks up; with a total of 1 the title stays plain
    // "Transcribing".
    if (*stage == Stage::transcribing && progress && progress->total >= 2)
        return "Transcribing " + std::to_string(progress->completed) + "/" + std::to_string(progress->total);
    switch (*stage) {
        case Stage::waitingForModel: return "Preparing";
        case Stage::uploading: return "Sending";
        case Stage::transcribing: return "Transcribing";
        case Stage::cleaning: return "Cleaning";
        default: return "Working";
    }
}

// Unlike processingStageTitle, this uses the preparation progress only while waiting for the
// model, shows no chunk count, and calls the remaining stages "Transcribing" instead of "Working".
std::string instrumentStageTitle(Stage stage, const ViewInput& in) {
    switch (stage) {
        case Stage::cleaning: return "Cleaning";
        case Stage::uploading: return "Sending";
        case Stage::waitingForModel:
            if (in.modelPreparationProgress)
                if (auto percent = wholePercent(*in.modelPreparationProgress))
                    return "Preparing " + std::to_string(*percent) + "%";
            return "Preparing";
        default: return "Transcribing";
    }
}

std::string instrumentTitle(const ViewInput& in) {
    if (in.state == StateCase::recording)
        return in.activeRequestedOutput == OutboxJob::RequestedOutput::reduce ? "Listening \u00B7 Reduce" : "Listening";
    // An active job's stage is read before the state, so a job still running hides the title of a
    // result already delivered. in.stage is used only when no active stage is set and the state is
    // processing.
    if (in.activeProcessingStage) return instrumentStageTitle(*in.activeProcessingStage, in);
    if (in.state == StateCase::processing) return instrumentStageTitle(in.stage, in);
    if (in.state == StateCase::delivered) {
        switch (in.delivery) {
            case Delivery::insertedAtCursor:
            case Delivery::insertedOnly: return "Pasted";
            case Delivery::copied: return "Copied";
            case Delivery::readyInActivity: return "Ready";
        }
    }
    if (in.state == StateCase::safeOnMac) return "Starting processing";
    return "Working";
}

std::string instrumentDetail(const ViewInput& in) {
    if (in.state == StateCase::recording) {
        // A known target name is enough for this text; accessibilityEnabled is consulted only when
        // there is no name.
        if (in.pasteAtCursorEnabled && in.activeDeliveryTargetName) return "Will paste into " + *in.activeDeliveryTargetName;
        if (in.pasteAtCursorEnabled && in.accessibilityEnabled) return "Will paste when done";
        if (in.pasteAtCursorEnabled) return "Will copy when done \u00B7 enable Accessibility to paste";
        return "Will copy when done";
    }
    // Chunk progress comes before the job and the delivery, so it shows in any state but
    // recording. Progress with fewer than two chunks falls through to the lines below.
    if (in.processingProgress && in.processingProgress->total >= 2)
        return "Chunk " + std::to_string(in.processingProgress->completed) + " of " +
               std::to_string(in.processingProgress->total) + " \u00B7 audio remains safe";
    if (in.activeProcessingJobID) return "Finishing in the background";
    if (in.state == StateCase::delivered) {
        switch (in.delivery) {
            case Delivery::insertedAtCursor:
            case Delivery::insertedOnly: return "Text landed at the cursor";
            case Delivery::copied: return "Paste was unavailable, so clean text is on the clipboard";
            case Delivery::readyInActivity: return "Open Activity to copy clean text";
        }
    }
    if (in.state == StateCase::safeOnMac) return "Starting automatically";
    return "Audio remains safe on this computer";
}

// Drops the fraction and does not split off hours: 65.9 reads "1:05" and 7200 reads "120:00".
std::string formatElapsedTime(double seconds) {
    long long whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        const double floored = std::floor(seconds);
        // Capped before the cast, because converting a double that does not fit in a long long is
        // undefined behaviour.
        whole = floored > 9.0e15 ? 9000000000000000LL : static_cast<long long>(floored);
    }
    char rest[8];
    // whole is never negative, so the remainder is 0 to 59 and always takes two digits, well
    // within the buffer.
    std::snprintf(rest, sizeof rest, "%02lld", whole % 60);
    return std::to_string(whole / 60) + ":" + rest;
}

std::optional<std::string> elapsedTimeText(const ViewInput& in) {
    if (in.state != StateCase::recording) return std::nullopt;
    return formatElapsedTime(in.elapsedTime);
}

// The retention of the active recording wins over the general setting. Incognito is named only
// through the active value; as the general setting it reads "Not saved".
std::string retentionLabel(const ViewInput& in) {
    if (in.activeRetention) {
        switch (*in.activeRetention) {
            case OutboxJob::Retention::notSaved: return "Not saved";
            case OutboxJob::Retention::saved: return "Saved";
            case OutboxJob::Retention::incognito: return "Incognito";
        }
    }
    return in.retention == OutboxJob::Retention::saved ? "Saved" : "Not saved";
}

// Compares with the exact strings of retentionLabel. A label reworded there but not here and in
// retentionBackground would silently take the "Not saved" colours.
TokenColor retentionForeground(const std::string& label) {
    if (label == "Incognito") return {BrandColor::canvas};
    if (label == "Saved") return {BrandColor::success};
    return {BrandColor::inkSecondary};
}

TokenColor retentionBackground(const std::string& label) {
    if (label == "Incognito") return {BrandColor::ink};
    if (label == "Saved") return {BrandColor::successWash};
    return {BrandColor::surfaceMuted};
}

// Working and attention share the caution token and differ only in opacity, 0.24 against 0.38.
TokenColor livingStateColor(const ViewInput& in) {
    switch (livingState(in)) {
        case LivingState::idle: return {BrandColor::hairline, 1};
        case LivingState::listening: return {BrandColor::accent, 0.38};
        case LivingState::working: return {BrandColor::caution, 0.24};
        case LivingState::delivered: return {BrandColor::success, 0.28};
        case LivingState::attention: return {BrandColor::caution, 0.38};
    }
    return {BrandColor::hairline, 1};
}

TokenColor livingStateGlow(const ViewInput& in) {
    switch (livingState(in)) {
        case LivingState::idle: return {BrandColor::clear, 0};
        case LivingState::listening: {
            // A level that is not a number draws as the quietest level.
            const double e = std::isnan(in.acousticEnvelope) ? 0.08 : std::clamp(in.acousticEnvelope, 0.08, 1.0);
            // The glow follows the voice level: 0.2312 at the floor of 0.08 and 0.36 at full
            // level. The other states use fixed opacities.
            return {BrandColor::accent, 0.22 + 0.14 * e};
        }
        case LivingState::working: return {BrandColor::caution, 0.13};
        case LivingState::delivered: return {BrandColor::success, 0.15};
        case LivingState::attention: return {BrandColor::caution, 0.18};
    }
    return {BrandColor::clear, 0};
}

}  // namespace orvane::panel
