#pragma once
// The summary card over the recordings the Activity page lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outbox/OutboxJob.h"
#include "outbox/presentation/OutboxActivityPresentation.h"

namespace orvane {

struct ActivityQueueSummaryPresentation {
    std::string title;
    std::string supportingCopy;
    std::string symbol;
    OutboxActivityTone tone = OutboxActivityTone::working;
    int64_t totalCount = 0;
    int64_t attentionCount = 0;
    int64_t retryableCount = 0;
    bool isRetrying = false;

    friend bool operator==(const ActivityQueueSummaryPresentation&, const ActivityQueueSummaryPresentation&) = default;

    // The summary of the listed jobs (after search and date filter), whether a retry of all
    // is under way and, when known, how many recordings that retry was started for. None for
    // an empty list with no retry under way, or a retry of fewer than one recording. When the
    // audio of a listed job is known to be missing (`audioMissing`), it does not say that
    // audio is safe.
    static std::optional<ActivityQueueSummaryPresentation> make(const std::vector<OutboxJob>& jobs, bool isRetrying,
                                                                std::optional<int64_t> retryingCount = std::nullopt,
                                                                bool audioMissing = false);
};

// "1 recording needs attention", "3 recordings need attention".
std::string attentionCountPhrase(int64_t count);

}  // namespace orvane
