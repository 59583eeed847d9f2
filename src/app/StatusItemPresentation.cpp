/*
 * Derives the status item's text, dot colour, bar sizes and double-click timing from the values
 * passed in, keeping no state between calls. Text and dot both put recording first, then the
 * active job, then waiting recordings, so the two agree on what matters most.
 */
#include "app/StatusItemPresentation.h"

#include <algorithm>
#include <cmath>

#include "panel/Presentation.h"

namespace orvane::app {

using panel::StateCase;
using Stage = OutboxJob::State;

std::string statusAccessibilityText(const panel::ViewInput& in) {
    if (in.state == StateCase::recording) {
        std::string text = "orvane, ";
        text += in.activeRequestedOutput == OutboxJob::RequestedOutput::reduce ? "recording Reduce" : "recording";
        if (in.priorResultNotice == panel::PriorNotice::copied) text += ", previous text copied";
        if (in.priorResultNotice == panel::PriorNotice::readyInActivity) text += ", previous text ready in Activity";
        return text;
    }
    // With no job running, waiting recordings outrank the state: two pending with the microphone
    // denied reads as "2 recordings waiting".
    if (!in.activeProcessingJobID) {
        if (in.pendingCount >= 1) return "orvane, " + std::to_string(in.pendingCount) + " recordings waiting";
        switch (in.state) {
            case StateCase::permissionRequired: return "orvane, microphone setup needed";
            case StateCase::permissionDenied: return "orvane, microphone access off";
            case StateCase::failed: return "orvane, needs attention";
            default: return "orvane";
        }
    }
    if (in.modelPreparationProgress) {
        // Without a usable percentage the text falls through to the same wording with no number.
        if (auto percent = panel::wholePercent(*in.modelPreparationProgress))
            return "orvane, preparing on device " + std::to_string(*percent) + " percent";
        return "orvane, preparing on device";
    }
    // A job of a single part skips this and is described by its stage.
    if (in.processingProgress && in.processingProgress->total >= 2)
        return "orvane, transcribing part " + std::to_string(in.processingProgress->completed) + " of " +
               std::to_string(in.processingProgress->total);
    if (in.activeProcessingStage) {
        switch (*in.activeProcessingStage) {
            case Stage::waitingForModel: return "orvane, preparing on device";
            case Stage::uploading: return "orvane, sending securely";
            case Stage::transcribing: return "orvane, transcribing";
            case Stage::cleaning: return "orvane, cleaning up";
            default: break;
        }
    }
    return "orvane, working";
}

StatusDotColor statusDotColor(const panel::ViewInput& in) {
    if (in.state == StateCase::recording) return StatusDotColor::red;
    if (in.activeProcessingJobID) return StatusDotColor::orange;
    if (in.pendingCount >= 1) return StatusDotColor::orange;
    if (in.priorResultNotice) return StatusDotColor::green;
    // Red also stands for rest, so the colour alone does not tell recording from idle.
    return StatusDotColor::red;
}

std::array<double, 3> statusBarHeights(bool recording, double envelope) {
    // Replaced before the arithmetic, because a NaN would pass through the later clamp unchanged.
    const double e = std::isfinite(envelope) ? envelope : 0;
    if (!recording) return {15, 11, 7};
    return {15, 11 + 5 * e, 7 + 4 * e};
}

std::array<StatusBar, 3> statusBars(bool recording, double envelope) {
    const auto heights = statusBarHeights(recording, envelope);
    const std::array<double, 3> xs{2, 7.5, 13};
    std::array<StatusBar, 3> bars{};
    // Only the height depends on the arguments; position and width are fixed. While recording, a
    // level of 1 gives 15, 16 and 11, and a level of 2 would give 21 for the second bar, which is
    // cut to 16.
    for (size_t i = 0; i < 3; ++i) bars[i] = {xs[i], 1.5, 3.2, std::clamp(heights[i], 5.0, 16.0)};
    return bars;
}

double doubleClickWindowSeconds(double systemInterval) {
    // std::clamp would hand a NaN back, and every comparison with it fails, so no double click
    // would be recognised.
    if (std::isnan(systemInterval)) return 0.25;
    return std::clamp(systemInterval, 0.25, 0.6);
}

std::chrono::milliseconds doubleClickWindowSleep(double systemInterval) {
    if (std::isnan(systemInterval) || systemInterval <= 0.25) return std::chrono::milliseconds(250);
    // Rounded up so the sleep is not shorter than the window: 0.3335 s becomes 334 ms. The cap
    // comes before the cast, which keeps a huge or infinite interval within the integer's range.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(systemInterval, 0.6) * 1000)));
}

}  // namespace orvane::app
