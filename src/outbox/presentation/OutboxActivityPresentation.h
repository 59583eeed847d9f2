#pragma once
// What the Activity page shows for a job, derived from the record alone: whether it can be
// retried, whether it needs attention, when its local audio goes, and its status card.
// Pure functions: no file, clock or service is touched.

#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"
#include "outbox/OutboxJob.h"

namespace orvane {

enum class OutboxActivityTone { working, attention };

// The one extra action a card may offer.
enum class OutboxActivityAction { repairSavedAccess, useAutomatic };

struct OutboxActivityPresentation {
    std::string title;
    std::string supportingCopy;
    // A symbol name; the Activity interface maps it to its icon.
    std::string symbol;
    std::optional<OutboxActivityAction> action;
    OutboxActivityTone tone = OutboxActivityTone::working;

    friend bool operator==(const OutboxActivityPresentation&, const OutboxActivityPresentation&) = default;
};

// The place the Activity page names as where audio is kept.
inline constexpr std::string_view kActivityAudioPlace = "this computer";

// What becomes of a stopped recording whose stop nothing could write that keeps it past this run:
// the answer to its Stop and its card say it alike.
inline constexpr std::string_view kStopHeldUntilQuit =
    "The recording will be stopped once its folder can be written. The stop could not be saved, so if orvane quits "
    "first, the recording will be processed after it opens again.";

// Waiting, scheduled, needing action or stopped, at a stage a retry can fix; an on-device-only
// job that needs action because the device cannot do the work is offered Automatic instead.
bool canRetry(const OutboxJob& job);

// canRetry, or a recording in which no speech was heard (unless a client update is needed).
bool needsAttention(const OutboxJob& job);

// Delivery plus 24 hours while the local audio is still there; none when never delivered or
// already purged.
std::optional<Date> audioPurgeDate(const OutboxJob& job);

// The status card of a job; `place` ends the sentences that say where audio is kept. For a job
// whose audio file is known to be missing (`audioMissing`), those sentences say that its audio
// is not there instead of that it is safe, and no card offers Play. A stopped job whose stop only
// this run holds (`stopHeldUntilQuit`) says what a quit would do to it.
OutboxActivityPresentation detailPresentation(const OutboxJob& job, std::string_view place = kActivityAudioPlace,
                                              bool audioMissing = false, bool stopHeldUntilQuit = false);

}  // namespace orvane
