/*
 * Turns a ViewInput snapshot into the short texts and tints of the home page: the status line, the
 * Activity pill, the retention chip and the processing disclosure. The functions keep no state and
 * work from their arguments alone. activityPill builds a pill record first; isExpanded, the spoken
 * label and the colours are then derived from that record, so they agree on whether a label or a
 * count is showing. statusText leaves the wording of a processing stage to progressText, whichever
 * field of the input names the stage.
 */
#include "panel/pages/StatusLines.h"

#include "panel/Presentation.h"

namespace orvane::panel::pages {

// The stage decides first and the chunk counts second, so counts are ignored while cleaning or
// waiting for the model. Uploading with 1 of 3 chunks completed reads "Transcribing 1 of 3", not
// "Sending securely".
std::string progressText(OutboxJob::State stage, std::optional<ChunkProgress> progress,
                         std::optional<double> modelPreparationProgress) {
    using S = OutboxJob::State;
    if (stage == S::cleaning) return "Cleaning";
    if (stage == S::waitingForModel) {
        // A missing fraction and one that wholePercent gives no value for end in the same wording,
        // so the line never shows a percent sign without a number.
        if (!modelPreparationProgress) return "Getting on-device processing ready";
        const auto percent = wholePercent(*modelPreparationProgress);
        if (!percent) return "Getting on-device processing ready";
        return "Preparing on device " + std::to_string(*percent) + "%";
    }
    // A total of 0 or 1 falls through to the plain wording, because a count says nothing useful
    // about a single chunk.
    if (progress && progress->total >= 2) {
        return "Transcribing " + std::to_string(progress->completed) + " of " + std::to_string(progress->total);
    }
    return stage == S::uploading ? "Sending securely" : "Transcribing";
}

std::string statusText(const ViewInput& in) {
    // Tested before the active stage: a new recording may run while an earlier job is still
    // processed, and the line must then speak of the recording.
    if (in.state == StateCase::recording) return "Audio is writing to this computer";
    // An active stage outranks the state below. With state delivered and an active stage of
    // cleaning the line reads "Cleaning", not "Pasted".
    if (in.activeProcessingStage) {
        return progressText(*in.activeProcessingStage, in.processingProgress, in.modelPreparationProgress);
    }
    switch (in.state) {
        case StateCase::processing:
            return progressText(in.stage, in.processingProgress, in.modelPreparationProgress);
        case StateCase::delivered:
            switch (in.delivery) {
                case Delivery::insertedAtCursor:
                case Delivery::insertedOnly:
                    return "Pasted";
                case Delivery::copied:
                    return "Copied because paste was unavailable";
                case Delivery::readyInActivity:
                    return "Text is ready \u00b7 open Activity to copy";
            }
            // Reached only when the delivery matches none of the cases above; the text is then the
            // "Ready" after the switch.
            break;
        case StateCase::failed:
            return "Needs attention \u00b7 audio stays safe";
        case StateCase::idle:
            return "Ready";
        case StateCase::permissionRequired:
            return "Review processing and microphone access";
        case StateCase::permissionDenied:
            return "Microphone access is off";
        case StateCase::safeOnMac:
            return "Starting processing";
        // Already answered at the top of the function; the case is listed so that the switch names
        // it without a default.
        case StateCase::recording:
            break;
    }
    return "Ready";
}

ActivityPill activityPill(const ViewInput& in, bool anyJobNeedsAction, bool historyNeedsAuthorizationRepair,
                          const std::string& stageTitle) {
    ActivityPill pill;
    // This flag changes the tints only. It adds neither label nor count, so a pill can ask for
    // attention and still be unexpanded.
    pill.requiresAction = anyJobNeedsAction || historyNeedsAuthorizationRepair;
    // A running job outranks the waiting ones: with a job active and pendingCount 3, the pill
    // shows the stage title and its count stays empty.
    if (in.activeProcessingJobID) {
        pill.label = stageTitle;
        pill.symbol = "waveform";
        pill.isWorking = true;
    } else if (in.pendingCount >= 1) {
        pill.symbol = "tray.full.fill";
        pill.count = in.pendingCount;
    } else {
        pill.symbol = "tray";
    }
    return pill;
}

// The optional is tested, not its text, so a label holding an empty string still expands the pill.
bool isExpanded(const ActivityPill& pill) { return pill.label || (pill.count && *pill.count >= 1); }

// Follows the same precedence as the pill itself, label before count. A count of 1 gives
// "Activity: 1 recording waiting", 2 gives "Activity: 2 recordings waiting", and an absent count
// or one below 1 gives plain "Activity".
std::string activityPillAccessibilityLabel(const ActivityPill& pill) {
    if (pill.label) return "Activity: " + *pill.label;
    if (!pill.count || *pill.count < 1) return "Activity";
    return "Activity: " + std::to_string(*pill.count) + " recording" + (*pill.count == 1 ? "" : "s") + " waiting";
}

ActivityPillColours activityPillColours(const ActivityPill& pill) {
    ActivityPillColours colours;
    colours.foreground = {pill.requiresAction ? BrandColor::caution : BrandColor::inkSecondary};
    colours.badgeFill = {pill.requiresAction ? BrandColor::caution : BrandColor::inkSecondary};
    // An unexpanded pill leaves fill at its default TokenColor, even when it requires action.
    if (isExpanded(pill)) colours.fill = {pill.requiresAction ? BrandColor::cautionWash : BrandColor::surfaceMuted};
    return colours;
}

std::optional<std::string> retentionChipSymbol(const std::string& retentionLabel) {
    if (retentionLabel == "Incognito") return "eye.slash";
    return std::nullopt;
}

std::string retentionChipAccessibilityLabel(const std::string& retentionLabel) {
    return "Retention: " + retentionLabel;
}

std::string panelRetentionLabel(const ViewInput& in, bool incognitoNext) {
    // The active retention counts only while something is being recorded or processed; at other
    // times it is ignored, even if set. While it counts, it beats the switch for the next
    // recording: active saved with incognitoNext on still reads "Saved".
    if (in.activeRetention && (in.state == StateCase::recording || in.activeProcessingJobID)) {
        switch (*in.activeRetention) {
            case OutboxJob::Retention::incognito:
                return "Incognito";
            case OutboxJob::Retention::saved:
                return "Saved";
            case OutboxJob::Retention::notSaved:
                return "Not saved";
        }
    }
    // The one-time switch outranks the general setting, so a stored choice of saved still reads
    // "Incognito" here.
    if (incognitoNext) return "Incognito";
    if (in.retention == OutboxJob::Retention::saved) return "Saved";
    return "Not saved";
}

std::string processingDisclosure(ProcessingPrivacy privacy) {
    if (privacy == ProcessingPrivacy::onDeviceOnly) {
        return "Audio writes safely to this computer only after you continue. On device only keeps audio and "
               "transcript processing on this computer.";
    }
    // The first piece is made a std::string because two string literals cannot be joined with +.
    return std::string("Audio writes safely to this computer only after you continue. Automatic processing sends audio "
                       "to an outside speech-to-text provider and the transcript to an outside language-model "
                       "provider through orvane\u2019s service. ") +
           "Not saved to your history. Audio is processed by our AI providers and deleted per the disclosed "
           "provider policy." +
           " Incognito uses the same stateless path and is not saved or synced by orvane.";
}

}  // namespace orvane::panel::pages
