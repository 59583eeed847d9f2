/*
 * Checks the card shown for one outbox job and the rules beside it: whether it can be retried,
 * whether it needs attention and when its audio is due to be purged. The card tables go through
 * one parameterized test that compares the whole result of detailPresentation, so a change to a
 * title, a sentence, a symbol, a tone or an action shows up as a failed row. Later tests vary its
 * other arguments: the place named in the copy, audio known to be gone, and a stop held only until
 * a quit. All of them build jobs with the same helper and vary only the fields that matter.
 */
#include "outbox/presentation/OutboxActivityPresentation.h"

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace orvane {

// Placed outside the unnamed namespace so that gtest can find it through the namespace of
// OutboxActivityPresentation. The action is optional and prints as "none" when absent, which tells
// a missing offer from a wrong one in a failure message.
void PrintTo(const OutboxActivityPresentation& p, std::ostream* os) {
    *os << "{\"" << p.title << "\", \"" << p.supportingCopy << "\", " << p.symbol << ", action "
        << (p.action ? (*p.action == OutboxActivityAction::useAutomatic ? "useAutomatic" : "repairSavedAccess")
                     : "none")
        << ", " << (p.tone == OutboxActivityTone::working ? "working" : "attention") << "}";
}

namespace {

using State = OutboxJob::State;
using Stage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;
using Named = OutboxJob::ProcessingReason::Named;
using Retention = OutboxJob::Retention;
constexpr auto automatic = ProcessingPrivacy::automatic;
constexpr auto onDeviceOnly = ProcessingPrivacy::onDeviceOnly;
constexpr auto W = OutboxActivityTone::working;
constexpr auto A = OutboxActivityTone::attention;
// The offer for jobs that are barred from the cloud. In the reason table transcriptTooLong expects
// tone A with this action when the job is on-device-only, but tone W and no action when it is
// automatic, where the copy points to Retry instead. preservationFailed keeps tone A either way
// and differs only in the action.
constexpr auto useAutomatic = OutboxActivityAction::useAutomatic;

// The defaults describe an automatic job that is not saved, with no stage and no reason, so a row
// spells out only what its card depends on. Retention matters to the scheduled authorization rows:
// saved expects "Checking access again", while notSaved and incognito both expect "Recording will
// retry".
OutboxJob job(State state, std::optional<Stage> stage = std::nullopt, std::optional<Reason> reason = std::nullopt,
              ProcessingPrivacy privacy = automatic, Retention retention = Retention::notSaved) {
    OutboxJob j;
    j.state = state;
    j.failureStage = stage;
    j.processingReason = std::move(reason);
    j.processingPrivacy = privacy;
    j.retention = retention;
    return j;
}

// The sentence most cards share, worded for the default place. Rows join it with a following
// sentence that starts with a space, so it must not end in one. The test for missing audio also
// searches the real copy for this exact text, so it has to match what detailPresentation writes,
// down to the full stop.
const std::string S = "Audio is safe on this computer.";

struct CardCase {
    const char* name;
    OutboxJob job;
    OutboxActivityPresentation expected;
};

// Sits in the unnamed namespace because CardCase does, which is where gtest's lookup goes for this
// type. The name is enough to identify a row; the presentations themselves are printed by the
// comparison.
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

// gtest accepts only letters, digits and underscores in a test name, so each other character
// becomes an underscore: "authorization, saved" turns into "authorization__saved", one for the
// comma and one for the space. Names must still differ within one table after this. The same name
// in two tables is fine, as with "empty capture", because the table's prefix is part of the full
// name. The cast is needed because std::isalnum is undefined for negative char values.
std::string caseName(const ::testing::TestParamInfo<CardCase>& info) {
    std::string out;
    for (const char* p = info.param.name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

// Has no state of its own; it exists so that four tables can feed one test body. Put a new row in
// the table for the step that decides its card, because the prefix then tells which rule broke.
class CardTable : public ::testing::TestWithParam<CardCase> {};

// Passes the job alone, so each row also relies on the defaults for place, audio and stop. The
// tables follow the order in which a card is chosen, and the first match wins. With state
// actionRequired and reason noSpeechDetected, stage emptyCapture is settled by the stage and
// expects "Recording too short"; stage transcription falls through to the reason and expects "No
// speech detected". With no reason, or one that decides nothing such as queued, the state decides.
TEST_P(CardTable, Presents) { EXPECT_EQ(detailPresentation(GetParam().job), GetParam().expected); }

// Takes the tone before the action so that rows without an offer can leave the action out. The
// braces below follow the member order of OutboxActivityPresentation instead, where the action
// comes before the tone; keep the two orders apart when adding a field.
OutboxActivityPresentation card(std::string title, std::string copy, std::string symbol, OutboxActivityTone tone,
                                std::optional<OutboxActivityAction> action = std::nullopt) {
    return {std::move(title), std::move(copy), std::move(symbol), action, tone};
}

// Step 1: a job that needs action, by failure stage, whatever its reason.
INSTANTIATE_TEST_SUITE_P(
    ByFailureStage, CardTable,
    ::testing::Values(
        CardCase{"empty capture", job(State::actionRequired, Stage::emptyCapture, Named::noSpeechDetected),
                 card("Recording too short", "Nothing was sent. " + S + " Play it, delete it, or record again.",
                      "mic.slash", A)},
        CardCase{"authorization even while refreshing",
                 job(State::actionRequired, Stage::authorization, Named::authorizationRefreshing),
                 card("Access needs retry",
                      S + " Choose Retry once. orvane recreates recording access without asking for a passkey.",
                      "clock.arrow.circlepath", A)}),
    caseName);

// Shared by four rows: a connection reason while waiting or scheduled, and a network wait with
// reason queued or none. It is built from S during start-up, and objects in one file are
// initialized from top to bottom, so S must stay defined above it. The automatic model-download
// row has the same title and symbol but its own copy, so it is written out in full.
const OutboxActivityPresentation kWaitingForInternet =
    card("Waiting for internet", S + " Processing resumes automatically when this device is online.", "wifi.slash", W);

// Step 2: by processing reason, whatever the state.
INSTANTIATE_TEST_SUITE_P(
    ByReason, CardTable,
    ::testing::Values(
        CardCase{"connection needing action", job(State::actionRequired, Stage::upload, Named::connection),
                 card("Ready to retry", S + " Retry continues this recording now.",
                      "exclamationmark.arrow.triangle.2.circlepath", A)},
        CardCase{"connection while waiting", job(State::waitingForNetwork, std::nullopt, Named::connection),
                 kWaitingForInternet},
        CardCase{"connection while scheduled", job(State::retryScheduled, Stage::upload, Named::connection),
                 kWaitingForInternet},
        CardCase{"wifi preference", job(State::waitingForNetwork, std::nullopt, Named::wifiPreference),
                 card("Ready to send", S + " Retry uses the current connection now.", "arrow.up.circle", A)},
        CardCase{"model download, automatic", job(State::waitingForModel, std::nullopt, Named::modelDownload),
                 card("Waiting for internet", S + " Automatic will finish in the cloud when this device is online.",
                      "wifi.slash", W)},
        CardCase{"model download, on device only",
                 job(State::waitingForModel, std::nullopt, Named::modelDownload, onDeviceOnly),
                 card("Downloading on-device speech",
                      S + " Processing resumes automatically when the download finishes.", "arrow.down.circle", W)},
        CardCase{"model preparing", job(State::waitingForModel, std::nullopt, Named::modelPreparing),
                 card("Preparing on-device speech", S + " Processing resumes automatically when the model is ready.",
                      "apple.intelligence", W)},
        CardCase{"preservation failed, on device only",
                 job(State::actionRequired, Stage::cleanup, Named::preservationFailed, onDeviceOnly),
                 card("Clean needs another try",
                      "The raw transcript is safe on this computer, but Clean could not be verified without losing "
                      "detail.",
                      "checkmark.shield", A, useAutomatic)},
        CardCase{"preservation failed, automatic",
                 job(State::actionRequired, Stage::cleanup, Named::preservationFailed),
                 card("Clean needs another try",
                      "The raw transcript is safe on this computer, but Clean could not be verified without losing "
                      "detail.",
                      "checkmark.shield", A)},
        CardCase{"on-device unavailable, on device only",
                 job(State::actionRequired, Stage::transcription, Named::onDeviceUnavailable, onDeviceOnly),
                 card("On-device speech is unavailable",
                      S + " This device cannot process this recording locally. Use Automatic to finish in the cloud.",
                      "iphone.slash", A, useAutomatic)},
        CardCase{"on-device unavailable, automatic",
                 job(State::retryScheduled, Stage::transcription, Named::onDeviceUnavailable),
                 card("On-device speech is unavailable",
                      S + " This device cannot process this recording locally. Retry can finish it in the cloud now.",
                      "iphone.slash", W)},
        CardCase{"on-device cleanup unavailable, on device only",
                 job(State::actionRequired, Stage::cleanup, Named::onDeviceUnavailable, onDeviceOnly),
                 card("On-device cleanup is unavailable",
                      "The raw transcript is safe on this computer. Use Automatic to finish in the cloud. A local model server can "
                      "clean it here (see README).",
                      "text.quote", A, useAutomatic)},
        CardCase{"on-device cleanup unavailable, automatic",
                 job(State::waitingForNetwork, Stage::cleanup, Named::onDeviceUnavailable),
                 card("On-device cleanup is unavailable",
                      "The raw transcript is safe on this computer. Retry can finish it in the cloud now. A local model server can "
                      "clean it here (see README).",
                      "text.quote", W)},
        CardCase{"transcript too long, on device only",
                 job(State::actionRequired, Stage::cleanup, Named::transcriptTooLong, onDeviceOnly),
                 card("Too long for on-device processing",
                      S + " This recording is larger than the on-device model can finish safely. Use Automatic to "
                          "finish in the cloud.",
                      "text.badge.xmark", A, useAutomatic)},
        CardCase{"transcript too long, automatic",
                 job(State::actionRequired, Stage::cleanup, Named::transcriptTooLong),
                 card("Too long for on-device processing",
                      S + " This recording is larger than the on-device model can finish safely. Retry can finish it "
                          "in the cloud now.",
                      "text.badge.xmark", W)},
        CardCase{"audio chunk too large", job(State::actionRequired, Stage::upload, Named::audioChunkTooLarge),
                 card("Audio needs another pass",
                      S + " Retry tries processing again without deleting the recording. Delete only if you no "
                          "longer need it.",
                      "waveform.badge.exclamationmark", A)},
        CardCase{"no speech detected", job(State::actionRequired, Stage::transcription, Named::noSpeechDetected),
                 card("No speech detected", S + " Play it, retry transcription, or delete it.", "mic.slash", A)},
        CardCase{"unsupported locale, on device only",
                 job(State::actionRequired, Stage::transcription, Named::unsupportedLocale, onDeviceOnly),
                 card("Language unavailable on device",
                      S + " The on-device model does not support this recording's language. Use Automatic to finish "
                          "in the cloud.",
                      "character.bubble", A, useAutomatic)},
        CardCase{"unsupported locale, automatic",
                 job(State::waitingForNetwork, std::nullopt, Named::unsupportedLocale),
                 card("Language unavailable on device",
                      S + " The on-device model does not support this recording's language. Retry can finish it in "
                          "the cloud now.",
                      "character.bubble", W)},
        CardCase{"client update required",
                 job(State::actionRequired, Stage::clientCompatibility, Named::clientUpdateRequired),
                 card("Update orvane", S + " Update orvane to continue this recording.", "arrow.down.app", A)},
        CardCase{"authorization refreshing, scheduled",
                 job(State::retryScheduled, Stage::authorization, Named::authorizationRefreshing),
                 card("Refreshing access", S + " Recording access is being refreshed now, then processing continues.",
                      "key.horizontal", W)}),
    caseName);

// Step 3: by state, for reason queued, none or unknown.
INSTANTIATE_TEST_SUITE_P(
    ByState, CardTable,
    ::testing::Values(
        CardCase{"recording", job(State::recording),
                 card("Recording", "Audio is writing to this computer.", "waveform", W)},
        CardCase{"waiting for network, queued", job(State::waitingForNetwork, std::nullopt, Named::queued),
                 kWaitingForInternet},
        CardCase{"waiting for network, no reason", job(State::waitingForNetwork), kWaitingForInternet},
        CardCase{"waiting for model, unknown reason",
                 job(State::waitingForModel, std::nullopt, Reason::unknown("v2.something-new")),
                 card("Preparing on-device speech", S + " Processing resumes automatically when the model is ready.",
                      "apple.intelligence", W)},
        CardCase{"uploading", job(State::uploading, std::nullopt, Named::queued),
                 card("Uploading", S + " Uploading now.", "arrow.up.circle", W)},
        CardCase{"transcribing", job(State::transcribing),
                 card("Transcribing", S + " Turning speech into text now.", "text.bubble", W)},
        CardCase{"cleaning", job(State::cleaning),
                 card("Cleaning up", "The raw transcript is safe on this computer while Clean finishes.", "text.quote",
                      W)},
        CardCase{"delivered", job(State::delivered),
                 card("Delivered", "The result is safe on this computer.", "checkmark.circle", W)},
        CardCase{"action required", job(State::actionRequired, Stage::upload),
                 card("Needs attention", "The last step did not finish. " + S + " Retry when you are ready.",
                      "exclamationmark.triangle", A)},
        CardCase{"action required, capture stage", job(State::actionRequired, Stage::capture, Named::queued),
                 card("Needs attention", "The last step did not finish. " + S + " Retry when you are ready.",
                      "exclamationmark.triangle", A)},
        CardCase{"canceled", job(State::canceled),
                 card("Processing stopped", S + " Retry to resume processing or delete it.", "pause.circle", A)}),
    caseName);

// The retry card of a scheduled job, by failure stage.
INSTANTIATE_TEST_SUITE_P(
    RetryCard, CardTable,
    ::testing::Values(
        CardCase{"capture", job(State::retryScheduled, Stage::capture),
                 card("Recording needs attention", S + " Open it for Play or Delete.", "clock.arrow.circlepath", A)},
        CardCase{"empty capture", job(State::retryScheduled, Stage::emptyCapture, Named::queued),
                 card("Recording too short", "Nothing was sent. " + S + " Play it, delete it, or record again.",
                      "mic.slash", A)},
        CardCase{"authorization, saved",
                 job(State::retryScheduled, Stage::authorization, std::nullopt, automatic, Retention::saved),
                 card("Checking access again",
                      S + " Recording still works. If access needs you, Repair access will appear here.",
                      "person.badge.key", W)},
        CardCase{"authorization, not saved", job(State::retryScheduled, Stage::authorization),
                 card("Recording will retry", S + " orvane is refreshing recording access silently.",
                      "clock.arrow.circlepath", W)},
        CardCase{"authorization, incognito",
                 job(State::retryScheduled, Stage::authorization, std::nullopt, automatic, Retention::incognito),
                 card("Recording will retry", S + " orvane is refreshing recording access silently.",
                      "clock.arrow.circlepath", W)},
        CardCase{"upload", job(State::retryScheduled, Stage::upload),
                 card("Sending will retry", S + " The next attempt starts automatically.", "arrow.up.circle", W)},
        CardCase{"transcription", job(State::retryScheduled, Stage::transcription),
                 card("Transcription will retry", S + " Speech-to-text starts again automatically.", "text.bubble", W)},
        CardCase{"cleanup", job(State::retryScheduled, Stage::cleanup, Reason::unknown("")),
                 card("Clean will retry", "The raw transcript is safe. Clean starts again automatically.",
                      "text.quote", W)},
        CardCase{"client compatibility", job(State::retryScheduled, Stage::clientCompatibility),
                 card("Update orvane", S + " Update orvane to continue this recording.", "arrow.down.app", A)},
        CardCase{"no stage", job(State::retryScheduled),
                 card("Processing will retry", S + " Processing retries automatically.", "clock.arrow.circlepath",
                      W)}),
    caseName);

// The place is a plain phrase put into the sentence, and it reaches the raw transcript wording as
// well as the audio wording. One card of each sort is checked, since a sentence with "this
// computer" fixed in it would still pass the tables above.
TEST(OutboxActivityPresentation, NamesTheGivenPlace) {
    const auto p = detailPresentation(job(State::cleaning), "the archive disk");
    EXPECT_EQ(p.supportingCopy, "The raw transcript is safe on the archive disk while Clean finishes.");
    EXPECT_EQ(detailPresentation(job(State::uploading), "X").supportingCopy, "Audio is safe on X. Uploading now.");
}

// A stopped job whose stop only this run holds says what a quit would do to it, in the words of
// the answer to its Stop; only a stopped job says so.
TEST(OutboxActivityPresentation, AStopHeldUntilAQuitIsToldOnTheStoppedJobAlone) {
    // Arguments go by position, so the default place and false for missing audio have to be
    // written out to reach the last one. The held stop replaces the whole supporting copy,
    // including the claim that the audio is safe; title, symbol and tone stay those of the
    // ordinary canceled card.
    EXPECT_EQ(detailPresentation(job(State::canceled), kActivityAudioPlace, false, true),
              card("Processing stopped", std::string(kStopHeldUntilQuit), "pause.circle", A));
    // The same flag on an uploading job must change nothing, so the expected value is the card
    // from the call without it.
    EXPECT_EQ(detailPresentation(job(State::uploading), kActivityAudioPlace, false, true),
              detailPresentation(job(State::uploading)));
}

// A job whose audio file is known to be gone is never told safe: every sentence that would say
// so says instead that its audio is not there; the rest of the card stays.
TEST(OutboxActivityPresentation, AJobWithoutItsAudioIsNotToldSafeNorOfferedPlay) {
    const std::string missing = "Its audio is not on this computer.";
    // These jobs reach the claim by different routes: by stage, by reason, by state and through
    // the retry card. Between them they use each of the three offers replaced below. The first and
    // the waiting one have no such offer, so only their claim changes.
    for (const OutboxJob& j :
         {job(State::actionRequired, Stage::capture), job(State::retryScheduled, Stage::capture),
          job(State::waitingForNetwork), job(State::actionRequired, Stage::emptyCapture),
          job(State::actionRequired, Stage::transcription, Reason(Named::noSpeechDetected))}) {
        const auto kept = detailPresentation(j);
        const auto gone = detailPresentation(j, kActivityAudioPlace, true);
        SCOPED_TRACE(kept.title);
        // Has to be fatal. If the sentence were not there, find would give npos and the replace
        // below would throw std::out_of_range instead of reporting which card lost it.
        ASSERT_NE(kept.supportingCopy.find(S), std::string::npos);
        std::string expected = kept.supportingCopy;
        expected.replace(expected.find(S), S.size(), missing);
        // Each pair is an offer that needs the audio and the wording that does without it. An
        // offer not found is skipped, so the loop suits cards with none. For a scheduled capture,
        // "Audio is safe on this computer. Open it for Play or Delete." becomes "Its audio is not
        // on this computer. Open it to delete it."
        for (const auto& [offer, instead] : std::vector<std::pair<std::string, std::string>>{
                 {" Open it for Play or Delete.", " Open it to delete it."},
                 {" Play it, delete it, or record again.", " Delete it, or record again."},
                 {" Play it, retry transcription, or delete it.", " Retry transcription, or delete it."}})
            if (const auto at = expected.find(offer); at != std::string::npos) expected.replace(at, offer.size(), instead);
        EXPECT_EQ(gone.supportingCopy, expected);
        // These two hold whatever the expected text says. They catch a second claim or a Play
        // offer that the replacements above would have carried over unchanged from the ordinary
        // card.
        EXPECT_EQ(gone.supportingCopy.find("safe"), std::string::npos);
        EXPECT_EQ(gone.supportingCopy.find("Play"), std::string::npos);
        EXPECT_EQ(gone.title, kept.title);
        EXPECT_EQ(gone.symbol, kept.symbol);
        EXPECT_EQ(gone.action, kept.action);
        EXPECT_EQ(gone.tone, kept.tone);
    }
    // The expectations in the loop are derived from detailPresentation's own output, so an error
    // common to both calls could pass there. Two full sentences are written out here to anchor the
    // wording, one with the claim in the middle and one with it at the start.
    EXPECT_EQ(detailPresentation(job(State::actionRequired, Stage::capture), kActivityAudioPlace, true).supportingCopy,
              "The last step did not finish. Its audio is not on this computer. Retry when you are ready.");
    EXPECT_EQ(detailPresentation(job(State::retryScheduled, Stage::capture), kActivityAudioPlace, true).supportingCopy,
              "Its audio is not on this computer. Open it to delete it.");
}

TEST(OutboxActivityPresentation, RetryAndAttention) {
    struct Case {
        const char* name;
        OutboxJob job;
        bool canRetry;
        // Kept apart from canRetry because the two answers can differ. In this table they do so in
        // one row: a job in actionRequired with stage emptyCapture and reason noSpeechDetected
        // cannot be retried but still needs attention.
        bool needsAttention;
    };
    // Read the rows as near neighbors that differ in one field. On-device-only with
    // transcriptTooLong expects false for both answers in actionRequired, but true for both in
    // retryScheduled or when privacy is automatic. An unknown reason with a similar spelling does
    // not count as transcriptTooLong, so it stays retryable. Stage clientCompatibility expects
    // false for both in each state listed.
    const Case cases[] = {
        // States.
        {"recording", job(State::recording), false, false},
        {"waiting for network", job(State::waitingForNetwork, std::nullopt, Named::queued), true, true},
        {"waiting for model", job(State::waitingForModel, std::nullopt, Named::modelDownload), true, true},
        {"retry scheduled", job(State::retryScheduled, Stage::upload), true, true},
        {"uploading", job(State::uploading), false, false},
        {"transcribing", job(State::transcribing), false, false},
        {"cleaning", job(State::cleaning), false, false},
        {"delivered", job(State::delivered), false, false},
        {"action required", job(State::actionRequired, Stage::upload), true, true},
        {"canceled with nothing recorded", job(State::canceled), true, true},
        // Stages a retry cannot fix.
        {"scheduled empty capture", job(State::retryScheduled, Stage::emptyCapture), false, false},
        {"scheduled client compatibility", job(State::retryScheduled, Stage::clientCompatibility), false, false},
        {"no speech, empty capture",
         job(State::actionRequired, Stage::emptyCapture, Named::noSpeechDetected), false, true},
        {"no speech, client compatibility",
         job(State::actionRequired, Stage::clientCompatibility, Named::noSpeechDetected), false, false},
        {"no speech, no stage", job(State::actionRequired, std::nullopt, Named::noSpeechDetected), true, true},
        {"no speech while waiting, empty capture",
         job(State::waitingForNetwork, Stage::emptyCapture, Named::noSpeechDetected), false, false},
        // On-device-only jobs the device cannot finish are offered Automatic instead.
        {"on device only, too long", job(State::actionRequired, Stage::cleanup, Named::transcriptTooLong, onDeviceOnly),
         false, false},
        {"on device only, preservation failed",
         job(State::actionRequired, Stage::cleanup, Named::preservationFailed, onDeviceOnly), false, false},
        {"on device only, unavailable",
         job(State::actionRequired, Stage::transcription, Named::onDeviceUnavailable, onDeviceOnly), false, false},
        {"on device only, unsupported locale",
         job(State::actionRequired, Stage::transcription, Named::unsupportedLocale, onDeviceOnly), false, false},
        {"automatic, too long", job(State::actionRequired, Stage::cleanup, Named::transcriptTooLong), true, true},
        {"on device only, too long but only scheduled",
         job(State::retryScheduled, Stage::cleanup, Named::transcriptTooLong, onDeviceOnly), true, true},
        {"on device only, no reason", job(State::actionRequired, Stage::cleanup, std::nullopt, onDeviceOnly), true,
         true},
        {"on device only, unknown reason",
         job(State::actionRequired, Stage::cleanup, Reason::unknown("v1.transcript-too-long-ish"), onDeviceOnly), true,
         true},
        {"on device only, connection", job(State::actionRequired, Stage::upload, Named::connection, onDeviceOnly),
         true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canRetry(c.job), c.canRetry) << c.name;
        EXPECT_EQ(needsAttention(c.job), c.needsAttention) << c.name;
    }
}

// Ties the retry rules to the card: when Retry and attention are both withheld from a job, its
// card must offer Automatic, or the user would be left with nothing to press.
TEST(OutboxActivityPresentation, OnDeviceOnlyTooLongOffersAutomaticInstead) {
    const OutboxJob onDevice = job(State::actionRequired, Stage::cleanup, Named::transcriptTooLong, onDeviceOnly);
    EXPECT_FALSE(canRetry(onDevice));
    EXPECT_FALSE(needsAttention(onDevice));
    EXPECT_EQ(detailPresentation(onDevice).action, useAutomatic);

    // A copy with only the privacy changed, so the different results below can come from nothing
    // else. Retry takes the place of the offer, and the tone drops from attention to working.
    OutboxJob automaticJob = onDevice;
    automaticJob.processingPrivacy = automatic;
    EXPECT_TRUE(canRetry(automaticJob));
    EXPECT_EQ(detailPresentation(automaticJob).action, std::nullopt);
    EXPECT_EQ(detailPresentation(automaticJob).tone, W);
}

// The purge date is worked out from two fields: 24 hours after deliveredAt, or nullopt when
// deliveredAt is unset or localAudioPurgedAt is set. The steps change one job in turn, so their
// order matters: each builds on the fields set before it.
TEST(OutboxActivityPresentation, AudioPurgeDate) {
    const Date delivered = dateFromEpochSeconds(1'800'000'000);
    OutboxJob j = job(State::delivered);
    EXPECT_EQ(audioPurgeDate(j), std::nullopt) << "never delivered";

    j.deliveredAt = delivered;
    EXPECT_EQ(audioPurgeDate(j), delivered + std::chrono::hours(24));

    j.state = State::actionRequired;  // the state is not consulted
    EXPECT_EQ(audioPurgeDate(j), delivered + std::chrono::hours(24));

    // deliveredAt is still set here, so this shows that a recorded purge wins over the computed
    // date.
    j.localAudioPurgedAt = delivered + std::chrono::hours(24);
    EXPECT_EQ(audioPurgeDate(j), std::nullopt) << "audio already gone";

    // A delivery time at the end of a Date's range gives a purge date in the far future,
    // never one wrapped into the past.
    OutboxJob late = job(State::delivered);
    // A signed 64-bit count of nanoseconds from 1970 ends at 23:47:16 on this day, so 24 hours
    // after 23:00 does not fit and a plain addition would overflow. The parse result is used
    // without a check, so the literal must stay valid.
    late.deliveredAt = *parseIso8601("2262-04-11T23:00:00Z");
    ASSERT_TRUE(audioPurgeDate(late).has_value());
    // Asks only for a later time, not an exact one, because delivery plus 24 hours cannot be
    // represented. The assertion before it guards the dereference.
    EXPECT_GT(*audioPurgeDate(late), *late.deliveredAt);
}

}  // namespace
}  // namespace orvane
