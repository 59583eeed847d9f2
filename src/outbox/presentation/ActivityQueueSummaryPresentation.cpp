/*
 * Condenses the listed jobs into one card by counting them first and then taking the first rule
 * that applies: a retry under way, an empty list, retryable recordings, recordings that need the
 * user, work in progress, then the remainder. The order matters, because a later branch relies on
 * the earlier ones having returned. The retryable count comes from needsAttention, while the
 * attention count looks at the job state alone.
 */
#include "outbox/presentation/ActivityQueueSummaryPresentation.h"

#include <algorithm>

namespace orvane {

namespace {

using State = OutboxJob::State;

// "1 recording", "3 recordings".
std::string recordings(int64_t n) { return std::to_string(n) + (n == 1 ? " recording" : " recordings"); }

// A job waiting for the model is normally retryable, so make gets here with one only when its
// failure stage bars a retry.
bool isWorking(State state) {
    return state == State::recording || state == State::waitingForModel || state == State::uploading ||
           state == State::transcribing || state == State::cleaning;
}

}  // namespace

std::string attentionCountPhrase(int64_t count) {
    return recordings(count) + (count == 1 ? " needs attention" : " need attention");
}

std::optional<ActivityQueueSummaryPresentation> ActivityQueueSummaryPresentation::make(
    const std::vector<OutboxJob>& jobs, bool isRetrying, std::optional<int64_t> retryingCount, bool audioMissing) {
    // Said of all the recordings, so only while none is known to have lost its audio.
    const std::string safe = audioMissing ? "" : "Audio is safe. ";
    const auto total = static_cast<int64_t>(jobs.size());
    // This count and the next overlap, but neither contains the other. A waitingForNetwork job is
    // normally counted here only; an actionRequired job that needs a client update is counted
    // there only.
    const auto retryable = static_cast<int64_t>(std::count_if(jobs.begin(), jobs.end(), needsAttention));
    const auto attention = static_cast<int64_t>(std::count_if(jobs.begin(), jobs.end(), [](const OutboxJob& job) {
        return job.state == State::actionRequired || job.state == State::canceled;
    }));

    ActivityQueueSummaryPresentation summary;
    summary.attentionCount = attention;
    summary.retryableCount = retryable;
    summary.totalCount = total;

    if (isRetrying) {
        // A given count wins even when it is 0, which then yields no card. Without one, the
        // retryable jobs are counted, or the whole list if none is retryable.
        const int64_t m = retryingCount ? *retryingCount : (retryable > 0 ? retryable : total);
        if (m < 1) return std::nullopt;
        // The retry may cover more recordings than are listed: 3 retried with 2 listed gives t =
        // 3, equal to m, so the copy speaks of all of them. With 5 listed and 2 retried, t stays 5
        // and the copy mentions the rest.
        const int64_t t = std::max(m, total);
        summary.title = "Retrying " + recordings(m);
        summary.symbol = "arrow.triangle.2.circlepath";
        summary.isRetrying = true;
        summary.totalCount = t;
        if (t == 1)
            summary.supportingCopy = safe + "Retrying this recording now.";
        else if (m == t)
            summary.supportingCopy = safe + "Retrying these recordings now.";
        else
            summary.supportingCopy = safe + "Retrying " + recordings(m) + " now; the rest keep waiting safely.";
        return summary;
    }

    // Comes after the retry branch, since a retry with a known count keeps its card even when the
    // list is empty.
    if (jobs.empty()) return std::nullopt;

    if (retryable >= 1) {
        summary.title = recordings(retryable) + " can retry";
        summary.symbol = "exclamationmark.triangle";
        summary.tone = OutboxActivityTone::attention;
        if (total == 1)
            summary.supportingCopy = safe + "Retry continues this recording now.";
        else if (retryable == 1)
            summary.supportingCopy = safe + "Retry continues 1 recording now; the rest keep waiting safely.";
        else if (retryable == total)
            summary.supportingCopy = safe + "Retry all continues these recordings now.";
        else
            summary.supportingCopy =
                safe + "Retry all continues " + recordings(retryable) + " now; the rest keep waiting safely.";
        return summary;
    }

    // A single retryable job returns above, so the jobs counted here are ones that Retry does not
    // cover.
    if (attention >= 1) {
        summary.title = attentionCountPhrase(attention);
        summary.symbol = "exclamationmark.triangle";
        summary.tone = OutboxActivityTone::attention;
        if (total == 1)
            summary.supportingCopy =
                audioMissing ? "Open the recording to delete it." : safe + "Open the recording for Play or Delete.";
        else if (attention == total)
            summary.supportingCopy = safe + "Open each recording for the next step.";
        else
            summary.supportingCopy =
                safe + "Open " + recordings(attention) + " for the next step; the rest keep working safely.";
        return summary;
    }

    // Nothing retryable and nothing needing attention: both counts are already 0.
    if (std::any_of(jobs.begin(), jobs.end(), [](const OutboxJob& job) { return isWorking(job.state); })) {
        summary.title = "Working now";
        summary.symbol = "waveform";
        summary.supportingCopy = total == 1 ? "1 recording safe. You can keep recording."
                                            : recordings(total) + " safe. Newest is at the top, and you can keep recording.";
        return summary;
    }
    summary.title = recordings(total) + " safe";
    summary.symbol = "lock.shield";
    summary.supportingCopy = total == 1 ? "It\u2019ll continue automatically."
                                        : "They\u2019ll continue automatically. Newest is at the top.";
    return summary;
}

}  // namespace orvane
