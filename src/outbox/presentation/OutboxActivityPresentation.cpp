/*
 * Builds a job's status card and decides retry, attention and purge time from the job's own
 * fields. A card is chosen by precedence: a stop held until quit, two failure stages of an
 * actionRequired job, the named processing reason, and last the state, which for a scheduled retry
 * is refined by the failure stage. The sentence about the audio is made once and handed down, and
 * offers to play are swapped at the end, so the helpers need not know whether the audio is there.
 * canRetry and needsAttention are decided apart from the cards, so a changed rule may need changes
 * on both sides.
 */
#include "outbox/presentation/OutboxActivityPresentation.h"

#include <chrono>

#include "outbox/OutboxDates.h"

namespace orvane {

namespace {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason::Named;
using Tone = OutboxActivityTone;

constexpr Tone W = Tone::working;
constexpr Tone A = Tone::attention;

// A job without a reason and one whose reason has no named value both give an empty result. An
// empty optional compares unequal to every Reason, so callers can compare without checking first.
std::optional<Reason> namedReason(const OutboxJob& job) {
    return job.processingReason ? job.processingReason->named() : std::nullopt;
}

// Reasons for which an on-device-only job is offered Automatic processing instead of a retry.
bool isOnDeviceLimit(std::optional<Reason> reason) {
    // Keep this list in step with the reasons for which byReason offers useAutomatic. canRetry
    // refuses these for an on-device-only job that needs action, so a reason listed here without
    // that offer would leave the job with neither way on.
    return reason == Reason::preservationFailed || reason == Reason::onDeviceUnavailable ||
           reason == Reason::transcriptTooLong || reason == Reason::unsupportedLocale;
}

OutboxActivityPresentation card(std::string title, std::string copy, std::string symbol, Tone tone,
                                std::optional<OutboxActivityAction> action = std::nullopt) {
    // The struct declares action before tone, while the parameters take tone first so that action
    // can be left out.
    return {std::move(title), std::move(copy), std::move(symbol), action, tone};
}

// The sentences of the cards that offer Play, and what each says instead when the recording's
// audio is not there.
struct PlayOffer {
    // Each text starts with a space because it is appended directly to a finished sentence.
    // withAudio is also the exact text detailPresentation searches for, so a card offering Play
    // must append it from here; a differently worded copy would keep its offer when the audio is
    // missing.
    const char* withAudio;
    const char* withoutAudio;
};
constexpr PlayOffer kOpenForPlay{" Open it for Play or Delete.", " Open it to delete it."};
constexpr PlayOffer kTooShortOffer{" Play it, delete it, or record again.", " Delete it, or record again."};
constexpr PlayOffer kNoSpeechOffer{" Play it, retry transcription, or delete it.", " Retry transcription, or delete it."};

// The cards that several rules lead to.
OutboxActivityPresentation waitingForInternet(const std::string& safe) {
    return card("Waiting for internet", safe + " Processing resumes automatically when this device is online.",
                "wifi.slash", W);
}

OutboxActivityPresentation preparingOnDeviceSpeech(const std::string& safe) {
    return card("Preparing on-device speech", safe + " Processing resumes automatically when the model is ready.",
                "apple.intelligence", W);
}

OutboxActivityPresentation recordingTooShort(const std::string& safe) {
    return card("Recording too short", "Nothing was sent. " + safe + kTooShortOffer.withAudio,
                "mic.slash", A);
}

OutboxActivityPresentation updateRequired(const std::string& safe) {
    return card("Update orvane", safe + " Update orvane to continue this recording.", "arrow.down.app", A);
}

OutboxActivityPresentation processingWillRetry(const std::string& safe) {
    return card("Processing will retry", safe + " Processing retries automatically.", "clock.arrow.circlepath", W);
}

OutboxActivityPresentation lastStepDidNotFinish(const std::string& safe) {
    return card("Needs attention", "The last step did not finish. " + safe + " Retry when you are ready.",
                "exclamationmark.triangle", A);
}

// The cards that differ between on-device-only jobs (offered Automatic) and automatic ones
// (whose retry can use the cloud). `after` follows the way on.
OutboxActivityPresentation onDeviceLimit(const OutboxJob& job, const std::string& safe, std::string title,
                                         std::string_view sentence, std::string symbol,
                                         std::string_view after = {}) {
    // An empty sentence adds nothing, not even a space. For an on-device-only job stopped at
    // cleanup the copy becomes "The raw transcript is safe on this computer. Use Automatic to
    // finish in the cloud. A local model server can clean it here (see README)."
    std::string copy = sentence.empty() ? safe : safe + " " + std::string(sentence);
    if (job.processingPrivacy == ProcessingPrivacy::onDeviceOnly)
        return card(std::move(title), copy + " Use Automatic to finish in the cloud." + std::string(after),
                    std::move(symbol), A, OutboxActivityAction::useAutomatic);
    // An automatic job needs no switch of privacy, so its card carries no action and keeps the
    // working tone.
    return card(std::move(title), copy + " Retry can finish it in the cloud now." + std::string(after),
                std::move(symbol), W);
}

std::optional<OutboxActivityPresentation> byReason(const OutboxJob& job, Reason reason, const std::string& safe,
                                                   const std::string& place) {
    const bool onDeviceOnly = job.processingPrivacy == ProcessingPrivacy::onDeviceOnly;
    switch (reason) {
        // Being queued says nothing beyond the state, so an empty result lets the caller fall
        // through to byState.
        case Reason::queued:
            return std::nullopt;
        case Reason::connection:
            // Only in actionRequired does a connection problem wait for the user; in other states
            // the card promises that processing resumes by itself.
            if (job.state == State::actionRequired)
                return card("Ready to retry", safe + " Retry continues this recording now.",
                            "exclamationmark.arrow.triangle.2.circlepath", A);
            return waitingForInternet(safe);
        case Reason::wifiPreference:
            return card("Ready to send", safe + " Retry uses the current connection now.", "arrow.up.circle", A);
        case Reason::modelDownload:
            // The wait differs by privacy: an on-device-only job depends on the download itself,
            // while an automatic one can finish in the cloud and so waits for a connection.
            if (onDeviceOnly)
                return card("Downloading on-device speech",
                            safe + " Processing resumes automatically when the download finishes.",
                            "arrow.down.circle", W);
            return card("Waiting for internet",
                        safe + " Automatic will finish in the cloud when this device is online.", "wifi.slash", W);
        case Reason::modelPreparing:
            return preparingOnDeviceSpeech(safe);
        case Reason::preservationFailed:
            // The copy speaks of the transcript and not of the audio, so it leaves out the safe
            // sentence and reads the same when the audio is missing. Both privacy modes get the
            // attention tone, but only an on-device-only job gets the action.
            return card("Clean needs another try",
                        "The raw transcript is safe on " + place +
                            ", but Clean could not be verified without losing detail.",
                        "checkmark.shield", A,
                        onDeviceOnly ? std::optional(OutboxActivityAction::useAutomatic) : std::nullopt);
        case Reason::onDeviceUnavailable:
            // Stopped at cleanup, the speech was transcribed here: what is missing is the
            // language model, which on this platform is a local model server of the user's.
            // The row shows two lines, so the way on comes first and the README tells the rest.
            if (job.failureStage == Stage::cleanup)
                return onDeviceLimit(job, "The raw transcript is safe on " + place + ".",
                                     "On-device cleanup is unavailable", {}, "text.quote",
                                     " A local model server can clean it here (see README).");
            return onDeviceLimit(job, safe, "On-device speech is unavailable",
                                 "This device cannot process this recording locally.", "iphone.slash");
        case Reason::transcriptTooLong:
            return onDeviceLimit(job, safe, "Too long for on-device processing",
                                 "This recording is larger than the on-device model can finish safely.",
                                 "text.badge.xmark");
        case Reason::audioChunkTooLarge:
            return card("Audio needs another pass",
                        safe + " Retry tries processing again without deleting the recording. Delete only if you no "
                               "longer need it.",
                        "waveform.badge.exclamationmark", A);
        case Reason::noSpeechDetected:
            return card("No speech detected", safe + kNoSpeechOffer.withAudio, "mic.slash", A);
        case Reason::unsupportedLocale:
            return onDeviceLimit(job, safe, "Language unavailable on device",
                                 "The on-device model does not support this recording's language.",
                                 "character.bubble");
        case Reason::clientUpdateRequired:
            return updateRequired(safe);
        case Reason::authorizationRefreshing:
            return card("Refreshing access",
                        safe + " Recording access is being refreshed now, then processing continues.",
                        "key.horizontal", W);
    }
    // Every case returns, so this is reached only by a value that no case lists; the card then
    // comes from the state.
    return std::nullopt;
}

OutboxActivityPresentation retryCard(const OutboxJob& job, const std::string& safe) {
    // A scheduled retry may carry no failure stage, and the optional must not be read in that
    // case.
    if (!job.failureStage) return processingWillRetry(safe);
    switch (*job.failureStage) {
        case Stage::capture:
            return card("Recording needs attention", safe + kOpenForPlay.withAudio, "clock.arrow.circlepath",
                        A);
        case Stage::emptyCapture:
            return recordingTooShort(safe);
        case Stage::authorization:
            // Only a job with saved retention is told that Repair access may appear; others hear
            // that access is being refreshed silently.
            if (job.retention == OutboxJob::Retention::saved)
                return card("Checking access again",
                            safe + " Recording still works. If access needs you, Repair access will appear here.",
                            "person.badge.key", W);
            return card("Recording will retry", safe + " orvane is refreshing recording access silently.",
                        "clock.arrow.circlepath", W);
        case Stage::upload:
            return card("Sending will retry", safe + " The next attempt starts automatically.", "arrow.up.circle", W);
        case Stage::transcription:
            return card("Transcription will retry", safe + " Speech-to-text starts again automatically.",
                        "text.bubble", W);
        // Cleanup works on the transcript, so the copy does not depend on the audio still being
        // there.
        case Stage::cleanup:
            return card("Clean will retry", "The raw transcript is safe. Clean starts again automatically.",
                        "text.quote", W);
        case Stage::clientCompatibility:
            return updateRequired(safe);
    }
    return processingWillRetry(safe);
}

// The last source of a card, used when no earlier rule gave one. Recording, cleaning and delivered
// name the place directly instead of using the safe sentence, so a missing audio file does not
// change their text.
OutboxActivityPresentation byState(const OutboxJob& job, const std::string& safe, const std::string& place) {
    switch (job.state) {
        case State::recording:
            return card("Recording", "Audio is writing to " + place + ".", "waveform", W);
        case State::waitingForNetwork:
            return waitingForInternet(safe);
        case State::waitingForModel:
            return preparingOnDeviceSpeech(safe);
        case State::retryScheduled:
            return retryCard(job, safe);
        case State::uploading:
            return card("Uploading", safe + " Uploading now.", "arrow.up.circle", W);
        case State::transcribing:
            return card("Transcribing", safe + " Turning speech into text now.", "text.bubble", W);
        case State::cleaning:
            return card("Cleaning up", "The raw transcript is safe on " + place + " while Clean finishes.",
                        "text.quote", W);
        case State::delivered:
            return card("Delivered", "The result is safe on " + place + ".", "checkmark.circle", W);
        case State::actionRequired:
            return lastStepDidNotFinish(safe);
        case State::canceled:
            return card("Processing stopped", safe + " Retry to resume processing or delete it.", "pause.circle", A);
    }
    return lastStepDidNotFinish(safe);
}

}  // namespace

// Works by exclusion: the state must be one that is waiting or stopped, and then the failure stage
// and the on-device limits may still rule a retry out.
bool canRetry(const OutboxJob& job) {
    switch (job.state) {
        case State::waitingForNetwork:
        case State::waitingForModel:
        case State::retryScheduled:
        case State::actionRequired:
        case State::canceled:
            break;
        // Covers jobs that are being recorded or processed and delivered ones; a state added later
        // is not retryable until it is listed above.
        default:
            return false;
    }
    // These stages bar a retry in whichever state the job is. A job without a failure stage
    // passes, since an empty optional equals neither.
    if (job.failureStage == Stage::emptyCapture || job.failureStage == Stage::clientCompatibility) return false;
    // All three conditions must hold. The same reason on an automatic job, or on an on-device-only
    // job whose retry is still scheduled, leaves the job retryable.
    if (job.state == State::actionRequired && job.processingPrivacy == ProcessingPrivacy::onDeviceOnly &&
        isOnDeviceLimit(namedReason(job)))
        return false;
    return true;
}

bool needsAttention(const OutboxJob& job) {
    if (canRetry(job)) return true;
    // Since canRetry was false, the job that passes here is an actionRequired one with the
    // emptyCapture stage whose reason is noSpeechDetected. Without this line it would not be
    // counted at all.
    return job.state == State::actionRequired && job.failureStage != Stage::clientCompatibility &&
           namedReason(job) == Reason::noSpeechDetected;
}

std::optional<Date> audioPurgeDate(const OutboxJob& job) {
    // A recorded purge wins over the delivery date, so a delivered job whose audio is gone has no
    // date left to show.
    if (job.localAudioPurgedAt || !job.deliveredAt) return std::nullopt;
    return addingClamped(*job.deliveredAt, std::chrono::seconds(86400));
}

OutboxActivityPresentation detailPresentation(const OutboxJob& job, std::string_view placeName, bool audioMissing,
                                              bool stopHeldUntilQuit) {
    const std::string place(placeName);
    // Both forms are complete sentences ending in a full stop, because the cards append further
    // sentences after a space.
    const std::string safe = audioMissing ? "Its audio is not on " + place + "." : "Audio is safe on " + place + ".";

    OutboxActivityPresentation presentation = [&] {
        // Checked before the reason and the state, as either would give a card that leaves out
        // what happens to the stop if orvane quits.
        if (job.state == State::canceled && stopHeldUntilQuit)
            return card("Processing stopped", std::string(kStopHeldUntilQuit), "pause.circle", A);
        // In this state these two stages outrank the named reason: emptyCapture together with
        // noSpeechDetected reads "Recording too short", not "No speech detected". In other states
        // the reason is looked at first.
        if (job.state == State::actionRequired) {
            if (job.failureStage == Stage::emptyCapture) return recordingTooShort(safe);
            if (job.failureStage == Stage::authorization)
                return card("Access needs retry",
                            safe + " Choose Retry once. orvane recreates recording access without asking for a passkey.",
                            "clock.arrow.circlepath", A);
        }
        // The reason is more specific than the state, so it goes first: a waitingForNetwork job
        // with the wifiPreference reason reads "Ready to send", not "Waiting for internet".
        if (auto reason = namedReason(job))
            if (auto byItsReason = byReason(job, *reason, safe, place)) return *byItsReason;
        return byState(job, safe, place);
    }();
    // Without its audio there is nothing to play: the card offers what can still be done.
    if (audioMissing)
        for (const PlayOffer& offer : {kOpenForPlay, kTooShortOffer, kNoSpeechOffer}) {
            std::string& copy = presentation.supportingCopy;
            // A card that holds none of the offers is left as it is. With kOpenForPlay, "Its audio
            // is not on this computer. Open it for Play or Delete." becomes "Its audio is not on
            // this computer. Open it to delete it."
            if (const auto at = copy.find(offer.withAudio); at != std::string::npos)
                copy.replace(at, std::char_traits<char>::length(offer.withAudio), offer.withoutAudio);
        }
    return presentation;
}

}  // namespace orvane
