#pragma once
// The brand bar's Activity pill and the home page's status line and disclosure texts.

#include <cstdint>
#include <optional>
#include <string>

#include "outbox/OutboxJob.h"
#include "panel/BrandTokens.h"
#include "panel/ViewInput.h"

namespace orvane::panel::pages {

// The stage as the status line words it.
std::string progressText(OutboxJob::State stage, std::optional<ChunkProgress> progress,
                         std::optional<double> modelPreparationProgress);
std::string statusText(const ViewInput& in);

struct ActivityPill {
    std::optional<std::string> label;
    std::string symbol;
    std::optional<int64_t> count;
    bool isWorking = false;
    bool requiresAction = false;
};

// `stageTitle` is the processing stage title shown while a job is processed.
ActivityPill activityPill(const ViewInput& in, bool anyJobNeedsAction, bool historyNeedsAuthorizationRepair,
                          const std::string& stageTitle);
bool isExpanded(const ActivityPill& pill);
std::string activityPillAccessibilityLabel(const ActivityPill& pill);

// The pill's tints: caution when something needs the user; a backdrop only when expanded.
struct ActivityPillColours {
    TokenColor foreground;
    TokenColor fill;
    TokenColor badgeFill;
};
ActivityPillColours activityPillColours(const ActivityPill& pill);

// The retention chip's leading symbol ("eye.slash" for exactly "Incognito") and its label.
std::optional<std::string> retentionChipSymbol(const std::string& retentionLabel);
std::string retentionChipAccessibilityLabel(const std::string& retentionLabel);

std::string panelRetentionLabel(const ViewInput& in, bool incognitoNext);
std::string processingDisclosure(ProcessingPrivacy privacy);

}  // namespace orvane::panel::pages
