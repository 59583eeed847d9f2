/*
 * Decides which page the panel shows, how large it wants to be and which text marks a change in
 * its content. panelPage is the root of these choices: surfaceSize picks a size for its page,
 * refined by the predicates for empty and quiet pages, and surfaceIdentity starts with its name.
 * stateIdentifier supplies the state part of that identity. The confirmation functions stand apart
 * and only build dialog texts. Everything is computed from the record passed in, so calls can come
 * in any order.
 */
#include "panel/PanelSurface.h"

namespace orvane::panel {

// The order is the priority: the outbox flag beats settings, and both beat a reviewed result, so
// an open result stays hidden while either flag is set.
PanelPage panelPage(const PanelInput& in) {
    if (in.showingOutbox) return PanelPage::activity;
    if (in.showingSettings) return PanelPage::settings;
    if (!in.reviewedResultID) return PanelPage::home;
    return PanelPage::detail;
}

std::string_view pageName(PanelPage page) {
    switch (page) {
        case PanelPage::activity: return "activity";
        case PanelPage::settings: return "settings";
        // The home page is called "main" here, unlike its enumerator; the fallback below uses the
        // same name.
        case PanelPage::home: return "main";
        case PanelPage::detail: return "detail";
    }
    return "main";
}

// Differs from livingState in two cases: a denied permission counts as attention here, and a
// processing state without an active job ID reads as idle instead of working.
LivingState panelLivingState(const ViewInput& in) {
    if (in.state == StateCase::recording) return LivingState::listening;
    if (in.activeProcessingJobID) return LivingState::working;
    if (in.state == StateCase::delivered) return LivingState::delivered;
    if (in.state == StateCase::failed || in.state == StateCase::permissionDenied) return LivingState::attention;
    return LivingState::idle;
}

// True only when the state is idle and there is nothing to list, warn about or offer. It does not
// look at the page flags or the reviewed result; callers must settle those.
bool showsReadyOnly(const PanelInput& in) {
    return in.view.state == StateCase::idle && in.view.pendingCount == 0 && in.recentResultCount == 0 &&
           in.view.accessibilityEnabled && !in.hotKeyConflict && !in.shouldOfferLaunchAtLogin && !in.outboxAttention &&
           !in.unreadableSettingsNotice;
}

// Leaves showingOutbox and showingSettings untested, so it is meaningful only once panelPage has
// answered home, as in surfaceSize.
bool isReadyOnlyHome(const PanelInput& in) { return !in.reviewedResultID && showsReadyOnly(in); }

// Needs the safeOnMac state where isReadyOnlyHome needs idle, so the two can never both be true.
// It also needs the coach to have been shown and no job to be active.
bool isQuietSafeHome(const PanelInput& in) {
    return !in.reviewedResultID && !in.showingOutbox && !in.showingSettings && in.didShowMenuBarCoach &&
           !in.view.activeProcessingJobID && in.view.pendingCount == 0 && in.recentResultCount == 0 &&
           in.view.accessibilityEnabled && !in.hotKeyConflict && !in.shouldOfferLaunchAtLogin &&
           !in.outboxAttention && !in.unreadableSettingsNotice && in.view.state == StateCase::safeOnMac;
}

// A history error counts as content, because the page then has something to show even with all
// three counts at zero.
bool activityPageIsEmpty(const PanelInput& in) {
    return in.showingOutbox && in.waitingJobCount == 0 && in.recentResultCount == 0 && in.historyItemCount == 0 &&
           !in.historyError;
}

// Scrolls unless the page is quiet, and a quiet page still scrolls for a shortcut conflict. One
// recent result is enough to end quiet, and so is a coach that has not been shown yet.
bool homeShowsScroll(const PanelInput& in) {
    const auto s = in.view.state;
    const bool quiet = in.didShowMenuBarCoach && s != StateCase::permissionRequired &&
                       s != StateCase::permissionDenied && s != StateCase::failed && !in.shouldOfferLaunchAtLogin &&
                       !in.outboxAttention && !in.unreadableSettingsNotice && in.recentResultCount == 0 &&
                       in.view.accessibilityEnabled;
    return quiet ? in.hotKeyConflict : true;
}

SurfaceSize surfaceSize(const PanelInput& in) {
    // Width and maximum are the same for every page; only the minimum and ideal heights vary.
    // Equal values, as in sized(285, 285), make the ideal height also the smallest one.
    const auto sized = [](double minimum, double ideal) { return SurfaceSize{540, minimum, ideal, 520}; };
    switch (panelPage(in)) {
        case PanelPage::activity: return activityPageIsEmpty(in) ? sized(220, 220) : sized(320, 420);
        case PanelPage::settings: return sized(340, 420);
        case PanelPage::home:
            if (isQuietSafeHome(in)) return sized(285, 285);
            if (isReadyOnlyHome(in)) return sized(360, 360);
            return sized(430, 430);
        case PanelPage::detail: return sized(320, 430);
    }
    return sized(430, 430);
}

namespace {
std::string_view deliveryCaseName(Delivery d) {
    switch (d) {
        case Delivery::insertedAtCursor: return "insertedAtCursor";
        case Delivery::insertedOnly: return "insertedOnly";
        case Delivery::copied: return "copied";
        case Delivery::readyInActivity: return "readyInActivity";
    }
    return "readyInActivity";
}
}  // namespace

// Adds the detail that tells two occurrences of one state apart: the stage, the job and delivery,
// or the failure text. A delivery without a job ID keeps both dashes, as in "delivered--copied".
std::string stateIdentifier(const ViewInput& in) {
    switch (in.state) {
        case StateCase::processing: return "processing-" + std::string(kOutboxJobStateRawValues.raw(in.stage));
        case StateCase::delivered:
            return "delivered-" + (in.deliveredJobID ? in.deliveredJobID->upperString() : std::string()) + "-" +
                   std::string(deliveryCaseName(in.delivery));
        case StateCase::failed: return "failed-" + in.failureText;
        case StateCase::idle: return "idle";
        case StateCase::permissionRequired: return "permission-required";
        case StateCase::permissionDenied: return "permission-denied";
        case StateCase::recording: return "recording";
        case StateCase::safeOnMac: return "safe-on-mac";
    }
    return "idle";
}

// A default PanelInput gives
// "main|0|0|0|0|ok|no-history-error|outbox-loading|history-loading|coach-visible|idle". Elapsed
// time and the acoustic level are left out, so their steady changes during a recording do not
// alter the identity.
std::string surfaceIdentity(const PanelInput& in) {
    std::string id;
    const auto add = [&](std::string_view part) {
        if (!id.empty()) id += '|';
        id += part;
    };
    add(pageName(panelPage(in)));
    add(std::to_string(in.waitingJobCount));
    add(std::to_string(in.recentResultCount));
    add(std::to_string(in.historyItemCount));
    add(std::to_string(in.pendingDeletionCount));
    add(in.historyNeedsAuthorizationRepair ? "repair" : "ok");
    add(in.historyError ? *in.historyError : "no-history-error");
    add(in.hasRecoveredOutbox ? "outbox-ready" : "outbox-loading");
    add(in.hasLoadedHistory ? "history-ready" : "history-loading");
    add(in.didShowMenuBarCoach ? "coach-seen" : "coach-visible");
    add(stateIdentifier(in.view));
    // These two parts are appended only when present, so a notice that appears or goes away
    // changes the length of the identity as well as its text.
    if (in.outboxAttention) add(*in.outboxAttention);
    if (in.unreadableSettingsNotice) add("settings-set-aside");
    return id;
}

ConfirmationTexts quitConfirmation(bool recording, int64_t stopsLostByAQuit) {
    std::string message =
        "Audio and text already on this computer stay safe. Unfinished work resumes automatically next time orvane "
        "opens.";
    // Zero or a negative count adds nothing. Each added sentence begins with a space because it is
    // joined straight onto the base message.
    if (stopsLostByAQuit == 1)
        message += " A recording you stopped could not be saved as stopped: if you quit now, it will be processed "
                   "after orvane opens again.";
    else if (stopsLostByAQuit > 1)
        message += " " + std::to_string(stopsLostByAQuit) +
                   " recordings you stopped could not be saved as stopped: if you quit now, they will be processed "
                   "after orvane opens again.";
    // A running recording changes the title and the first button; the message, including any lost
    // stops, is shared by both forms.
    if (recording)
        return {"Finish this recording before quitting?", message, "Finish recording and quit safely",
                "Keep orvane running"};
    return {"Work is still finishing", message, "Quit with work safely waiting", "Keep orvane running"};
}

ConfirmationTexts discardConfirmation() {
    return {"Discard this recording?",
            "This permanently removes the current audio from this computer. This cannot be undone.",
            "Discard recording", "Keep recording"};
}

}  // namespace orvane::panel
