#pragma once
// What the panel and the heads-up view show, computed from the controller's current values.
// Every function is total: every input gives a value.

#include <optional>
#include <string>

#include "outbox/OutboxJob.h"
#include "panel/BrandTokens.h"
#include "panel/ViewInput.h"

namespace orvane::panel {

// Declaration order matters: working and the cases after it form one group in the heads-up view.
enum class LivingState { idle, listening, working, delivered, attention };

LivingState livingState(const ViewInput& in);

// "Preparing 42%", "Transcribing 2/5", "Sending", ... A preparation progress that is not a
// finite number reads "Preparing" without a percentage.
std::string processingStageTitle(std::optional<OutboxJob::State> stage, std::optional<ChunkProgress> progress,
                                 std::optional<double> modelPreparationProgress);
std::string instrumentStageTitle(OutboxJob::State stage, const ViewInput& in);
std::string instrumentTitle(const ViewInput& in);
std::string instrumentDetail(const ViewInput& in);

// "0:05", "12:34", "120:00"; negative and non-finite values read "0:00".
std::string formatElapsedTime(double seconds);
std::optional<std::string> elapsedTimeText(const ViewInput& in);

std::string retentionLabel(const ViewInput& in);
TokenColor retentionForeground(const std::string& label);
TokenColor retentionBackground(const std::string& label);

TokenColor livingStateColor(const ViewInput& in);
TokenColor livingStateGlow(const ViewInput& in);

// A fraction as a whole percentage, halves away from zero; none when not finite.
std::optional<long long> wholePercent(double fraction);

}  // namespace orvane::panel
