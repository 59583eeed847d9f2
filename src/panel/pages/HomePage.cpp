/*
 * Decides which entries the home column shows and in what order, and supplies the texts, symbols,
 * colours and button actions of its cards and controls. homeEntries picks the entries from one
 * input; the other functions build the content of single entries from the few values passed to
 * them. Nothing is stored between calls, so the same input gives the same page. The choice of
 * entries and their content are made separately, so a caller has to feed both from the same input
 * for a card and its text to agree.
 */
#include "panel/pages/HomePage.h"

namespace orvane::panel::pages {

std::vector<HomeEntry> homeEntries(const HomeInput& in) {
    const StateCase state = in.view.state;
    std::vector<HomeEntry> entries{HomeEntry::brandBar};
    if (!in.didShowMenuBarCoach) entries.push_back(HomeEntry::menuBarCoach);
    // Each card needs a different state, so at most one of them shows. The outbox's notice
    // stays in the attention card whatever happened since, until its folders are gone.
    const bool permissionCard = state == StateCase::permissionRequired || state == StateCase::permissionDenied;
    // A failure shows the card by itself, while the outbox's notice gives way to a permission
    // card. With permissionDenied and a notice present, the column holds microphoneCard alone; the
    // notice appears once the state is neither of the two permission cases.
    const bool attention = state == StateCase::failed || (in.outboxAttention && !permissionCard);
    if (state == StateCase::permissionRequired) entries.push_back(HomeEntry::disclosureCard);
    if (state == StateCase::permissionDenied) entries.push_back(HomeEntry::microphoneCard);
    if (attention) entries.push_back(HomeEntry::attentionCard);
    // The attention test matters even when idle, because an outbox notice can raise the attention
    // card in that state. The offer then waits until the notice is gone.
    if (in.shouldOfferLaunchAtLogin && state == StateCase::idle && !attention)
        entries.push_back(HomeEntry::launchAtLoginOffer);
    // Tests that a value is present, not that it has text: an empty string still shows the card,
    // and unreadableSettingsCard then leaves out the name.
    if (in.unreadableSettingsKeptAs) entries.push_back(HomeEntry::unreadableSettingsCard);
    entries.push_back(HomeEntry::instrumentButton);
    if (state == StateCase::recording) {
        entries.push_back(HomeEntry::deliveryTargetStrip);
        entries.push_back(HomeEntry::recordingRow);
    }
    // A one-time Incognito switch has a use only when the retention is saved, and it is hidden
    // during a recording, when the strip and the recording row take this place in the column.
    if (in.view.retention == OutboxJob::Retention::saved && state != StateCase::recording) {
        entries.push_back(HomeEntry::incognitoOnceSwitch);
    }
    if (in.hotKeyConflict) entries.push_back(HomeEntry::shortcutConflictNotice);
    entries.push_back(HomeEntry::activityRow);
    if (in.showsReadyOnly) entries.push_back(HomeEntry::readyCard);
    if (in.recentResultCount > 0) entries.push_back(HomeEntry::recentList);
    if (!in.view.accessibilityEnabled) entries.push_back(HomeEntry::pasteCard);
    // The two endings exclude each other, so the column closes with exactly one status line. The
    // divider belongs to the full line and is left out with the compact one.
    if (in.showsReadyOnly) {
        entries.push_back(HomeEntry::readyStatusLine);
    } else {
        entries.push_back(HomeEntry::divider);
        entries.push_back(HomeEntry::statusLine);
    }
    return entries;
}

// The returned views point at string literals, so they stay valid for the life of the program.
std::string_view homeEntryName(HomeEntry entry) {
    switch (entry) {
        case HomeEntry::brandBar: return "brandBar";
        case HomeEntry::menuBarCoach: return "menuBarCoach";
        case HomeEntry::disclosureCard: return "disclosureCard";
        case HomeEntry::microphoneCard: return "microphoneCard";
        case HomeEntry::attentionCard: return "attentionCard";
        case HomeEntry::launchAtLoginOffer: return "launchAtLoginOffer";
        case HomeEntry::unreadableSettingsCard: return "unreadableSettingsCard";
        case HomeEntry::instrumentButton: return "instrumentButton";
        case HomeEntry::deliveryTargetStrip: return "deliveryTargetStrip";
        case HomeEntry::recordingRow: return "recordingRow";
        case HomeEntry::incognitoOnceSwitch: return "incognitoOnceSwitch";
        case HomeEntry::shortcutConflictNotice: return "shortcutConflictNotice";
        case HomeEntry::activityRow: return "activityRow";
        case HomeEntry::readyCard: return "readyCard";
        case HomeEntry::recentList: return "recentList";
        case HomeEntry::pasteCard: return "pasteCard";
        case HomeEntry::readyStatusLine: return "readyStatusLine";
        case HomeEntry::divider: return "divider";
        case HomeEntry::statusLine: return "statusLine";
    }
    // Reached only by a value without a case above. A new HomeEntry needs its own case, or its
    // part gets an empty name.
    return "";
}

CardFrame cardFrame(HomeEntry card) {
    if (card == HomeEntry::microphoneCard || card == HomeEntry::attentionCard ||
        card == HomeEntry::unreadableSettingsCard) {
        return {{BrandColor::cautionWash}, {BrandColor::caution, 0.35}, 7};
    }
    // Every other entry gets the plain frame, including entries that are not cards, so a new
    // caution card must be added to the test above. Only the disclosure card has the tighter row
    // spacing of 6.
    return {{BrandColor::surface}, {BrandColor::hairline}, card == HomeEntry::disclosureCard ? 6.0 : 7.0};
}

// The title opens a sentence, so it must read as an instruction: "Press Alt+Space" gives "Press
// Alt+Space anywhere".
std::string menuBarHint(const std::string& shortcutTitle) {
    return "orvane lives in the tray. " + shortcutTitle + " anywhere\u2014you don\u2019t need to open this panel.";
}

std::string menuBarHintAccessibilityLabel(const std::string& shortcutTitle) {
    return "orvane lives in the tray. " + shortcutTitle + " from any app to start or stop recording.";
}

// Takes the short title because the shortcut is the subject here: "Alt+Space is already used."
// would not read with "Press " in front.
std::string shortcutConflictNotice(const std::string& shortcutShortTitle) {
    return shortcutShortTitle + " is already used. Choose another shortcut in Saving & settings.";
}

namespace {
// Shared by the disclosure, microphone and attention cards, so the same action keeps the same
// title on all three.
const char* const kOpenMicrophoneSettings = "Open Microphone Settings";
const char* const kMicrophoneSettingsDidNotOpen =
    "The settings did not open. Open your desktop's privacy settings manually, then allow the microphone.";
const char* const kAccessibilitySettingsDidNotOpen =
    "The settings did not open. Open your desktop's accessibility settings manually, then allow orvane.";
}  // namespace

// Has two steps. Until the disclosure is accepted, the card carries its text and no button;
// afterwards it explains the system's request and offers the microphone settings.
CardContent disclosureCard(bool accepted, const std::string& disclosureText) {
    CardContent card;
    card.symbol = "hand.raised.fill";
    if (!accepted) {
        card.title = "Before your first recording";
        card.body = disclosureText;
        // "Continue" is the title that instrumentButtonTitle gives in the permissionRequired
        // state, so the two wordings must change together.
        card.emphasis = "Continue only if this works for you.";
        return card;
    }
    card.title = "Allow microphone access";
    card.body = "The system needs microphone access before orvane can write audio safely to this computer. "
                "Nothing is recording yet.";
    card.emphasis = "Continue to ask the system.";
    card.button = CardButton{kOpenMicrophoneSettings, CardAction::openMicrophoneSettings, true};
    return card;
}

CardContent microphoneCard(std::optional<PrivacyDestination> failedDestination) {
    CardContent card;
    card.title = "Microphone access is off";
    card.symbol = "mic.slash.fill";
    card.body = "No recording was started. Allow orvane to use the microphone in your desktop's privacy settings, "
                "then return here and record.";
    card.button = CardButton{kOpenMicrophoneSettings, CardAction::openMicrophoneSettings, false};
    // An empty optional compares unequal to any destination, so no caution line appears unless
    // opening the microphone settings is what failed.
    if (failedDestination == PrivacyDestination::microphone) card.cautionLine = kMicrophoneSettingsDidNotOpen;
    return card;
}

CardContent attentionCard(const std::string& message, int64_t pendingCount,
                          std::optional<PrivacyDestination> failedDestination) {
    CardContent card;
    card.title = "Needs attention";
    card.symbol = "exclamationmark.triangle.fill";
    card.body = message;
    // Waiting recordings come before a failed settings page: with a count of 2 and a microphone
    // failure the button still opens Activity. With a count of 0 and no failed destination the
    // card has no button.
    if (pendingCount >= 1) {
        card.button = CardButton{"Open Activity", CardAction::openActivity, false};
    } else if (failedDestination == PrivacyDestination::microphone) {
        card.button = CardButton{kOpenMicrophoneSettings, CardAction::openMicrophoneSettings, false};
    } else if (failedDestination == PrivacyDestination::accessibility) {
        card.button = CardButton{"Open Accessibility Settings", CardAction::openAccessibilitySettings, false};
    }
    return card;
}

CardContent unreadableSettingsCard(const std::string& keptAs) {
    CardContent card;
    card.title = "Your settings could not be read";
    card.symbol = "exclamationmark.triangle.fill";
    // The leading space and "as" are part of the inserted piece, so an empty name leaves "set the
    // file aside and started again" without a gap.
    const std::string where = keptAs.empty() ? std::string() : " as " + keptAs;
    card.body = "orvane set the file aside" + where +
                " and started again from its defaults. Check your choices in Saving & settings.";
    card.emphasis = "Until you close this notice or choose otherwise there, recordings are processed on this "
                    "computer only.";
    card.button = CardButton{"Close", CardAction::closeNotice, true};
    return card;
}

std::string attentionMessage(const HomeInput& in) {
    // The failure text wins when both exist. The second test also guards the dereference below,
    // which is reached only when the notice has a value.
    if (in.view.state == StateCase::failed || !in.outboxAttention) return in.view.failureText;
    return *in.outboxAttention;
}

LaunchAtLoginOffer launchAtLoginOffer() {
    return {"Keep orvane ready after sign-in?",
            "Your shortcut works as soon as the computer starts. You can change this later.", "Start automatically",
            "Not now"};
}

std::string instrumentButtonTitle(const ViewInput& in) {
    // Recording is tested first, so work still being processed from an earlier recording does not
    // change the title while a new one runs.
    if (in.state == StateCase::recording) {
        return in.activeRequestedOutput == OutboxJob::RequestedOutput::reduce ? "Listening \u00b7 Reduce"
                                                                              : "Listening";
    }
    if (in.state == StateCase::permissionRequired) return "Continue";
    if (!in.activeProcessingStage) return "Start recording";
    return "Record another";
}

std::string instrumentButtonDetail(const ViewInput& in, bool disclosureAccepted) {
    if (in.state == StateCase::recording) return "Stops safely";
    // A running job is tested before the permission state, so disclosureAccepted affects the text
    // only when no job is active.
    if (in.activeProcessingJobID) return "Work continues in Activity";
    if (in.state == StateCase::permissionRequired) {
        return disclosureAccepted ? "Ask the system for microphone access" : "Review once before recording";
    }
    return "Clean text lands at cursor";
}

std::optional<LabelContent> priorResultNoticeLabel(std::optional<PriorNotice> notice) {
    if (!notice) return std::nullopt;
    if (*notice == PriorNotice::copied) {
        return LabelContent{"Previous text copied", "checkmark.circle.fill", {BrandColor::success}};
    }
    // Any notice other than copied gets this label, so a new PriorNotice value would read as ready
    // text until it has its own branch.
    return LabelContent{"Previous text ready", "tray.full.fill", {BrandColor::success}};
}

LabelContent incognitoOnceLabel(bool incognitoNext) {
    if (incognitoNext) return {"Next recording is Incognito", "eye.slash.fill", {BrandColor::ink}};
    return {"Use Incognito once", "eye.slash", {BrandColor::inkSecondary}};
}

ActivityRowContent activityRow(int64_t pendingCount) {
    ActivityRowContent row;
    // Zero and negative counts both keep the row's default colours and name all recordings instead
    // of a number.
    if (pendingCount < 1) {
        row.countText = "All recordings";
        row.accessibilityLabel = "Open Activity, all recordings";
        return row;
    }
    const std::string count = std::to_string(pendingCount);
    row.countText = count + " waiting";
    // Only the spoken label needs the plural: 1 gives "1 recording waiting" and 3 gives "3
    // recordings waiting", while the visible text stays "3 waiting".
    row.accessibilityLabel =
        "Open Activity, " + count + " recording" + (pendingCount == 1 ? "" : "s") + " waiting";
    row.foreground = {BrandColor::caution};
    row.fill = {BrandColor::cautionWash};
    row.outline = {BrandColor::caution, 0.18};
    return row;
}

// Limits the count to the range 0 to 3, so it can serve as a list length: -1 gives 0, 2 gives 2
// and 7 gives 3.
int64_t visibleRecentCount(int64_t recentResultCount) {
    if (recentResultCount < 0) return 0;
    return recentResultCount < 3 ? recentResultCount : 3;
}

PasteCardContent pasteCard(std::optional<PrivacyDestination> failedDestination) {
    PasteCardContent card;
    card.title = "Paste at the cursor";
    card.body = "Clean text is still copied automatically. Allow Accessibility to also paste it directly where you "
                "were typing.";
    card.buttonTitle = "Open Accessibility Settings";
    // Reacts to the accessibility destination only; a failure to open the microphone settings is
    // left to the microphone card.
    if (failedDestination == PrivacyDestination::accessibility) card.cautionLine = kAccessibilitySettingsDidNotOpen;
    return card;
}

}  // namespace orvane::panel::pages
