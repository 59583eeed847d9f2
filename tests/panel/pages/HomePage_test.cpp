/*
 * Pins the home page as data: which entries appear in which order, and what each card, button and
 * row says. Scenario inputs mostly start from quietIdle and change a few fields, then homeEntries
 * is compared with the full expected list, so a missing, extra or misplaced entry fails. The
 * remaining tests call the content functions directly and check texts, colours and the rule that
 * decides whether a card gets a button or a caution line. Nothing is rendered, and no state is
 * shared between tests.
 */
#include "panel/pages/HomePage.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

using E = HomeEntry;

// Baseline with as few entries as possible: idle, the menu bar coach already shown, and the
// ready-only layout on. Scenarios that need the ordinary bottom part, a divider and status line in
// place of the ready card and its line, must switch showsReadyOnly off.
HomeInput quietIdle() {
    HomeInput in;
    in.view.state = StateCase::idle;
    in.didShowMenuBarCoach = true;
    in.showsReadyOnly = true;
    return in;
}

// One scenario; name is printed on failure, and expected is the complete list from top to bottom.
struct EntriesCase {
    const char* name;
    HomeInput input;
    std::vector<HomeEntry> expected;
};

// Builds the scenario table in code rather than as a constant array, because several rows come
// from loops over states. Each block has its own input, so a change made for one row can't leak
// into the next.
std::vector<EntriesCase> entriesCases() {
    std::vector<EntriesCase> cases;
    {
        // Starts from a default input instead of quietIdle, so the coach has not been shown yet
        // and its entry appears. The missing permission brings the disclosure card, and
        // accessibility being off brings the paste card.
        HomeInput in;
        in.view.state = StateCase::permissionRequired;
        in.view.accessibilityEnabled = false;
        cases.push_back({"first use", in,
                         {E::brandBar, E::menuBarCoach, E::disclosureCard, E::instrumentButton, E::activityRow,
                          E::pasteCard, E::divider, E::statusLine}});
    }
    cases.push_back({"ready only", quietIdle(), {E::brandBar, E::instrumentButton, E::activityRow, E::readyCard,
                                                 E::readyStatusLine}});
    {
        HomeInput in = quietIdle();
        // The once-only Incognito switch appears under the instrument button when results are
        // being saved; the row above, without this setting, has no switch.
        in.view.retention = OutboxJob::Retention::saved;
        cases.push_back({"saved on", in,
                         {E::brandBar, E::instrumentButton, E::incognitoOnceSwitch, E::activityRow, E::readyCard,
                          E::readyStatusLine}});
    }
    {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        // With the same saved setting, a running recording hides the Incognito switch and puts the
        // delivery target strip and the recording row in its place.
        in.view.state = StateCase::recording;
        in.view.retention = OutboxJob::Retention::saved;
        cases.push_back({"recording with saved", in,
                         {E::brandBar, E::instrumentButton, E::deliveryTargetStrip, E::recordingRow, E::activityRow,
                          E::divider, E::statusLine}});
    }
    {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        in.view.state = StateCase::failed;
        // The conflict notice sits directly below the button whose shortcut is affected, while the
        // failure's card goes above the button.
        in.hotKeyConflict = true;
        cases.push_back({"failed with a conflict", in,
                         {E::brandBar, E::attentionCard, E::instrumentButton, E::shortcutConflictNotice,
                          E::activityRow, E::divider, E::statusLine}});
    }
    {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        // Turns on several optional entries at once to fix their relative order: the offer above
        // the button, the conflict notice right below it, and the recent list and paste card after
        // the activity row.
        in.shouldOfferLaunchAtLogin = true;
        in.hotKeyConflict = true;
        in.recentResultCount = 2;
        in.view.accessibilityEnabled = false;
        cases.push_back({"offer, conflict, recent and paste card together", in,
                         {E::brandBar, E::launchAtLoginOffer, E::instrumentButton, E::shortcutConflictNotice,
                          E::activityRow, E::recentList, E::pasteCard, E::divider, E::statusLine}});
    }
    // The offer flag is set in all three states, yet the offer must not appear in any of them.
    for (StateCase waiting : {StateCase::recording, StateCase::failed, StateCase::processing}) {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        in.shouldOfferLaunchAtLogin = true;
        in.view.state = waiting;
        // The expected list grows in display order. For failed it is brand bar, attention card,
        // button, activity row, divider, status line; recording instead adds its strip and row
        // after the button; processing adds nothing.
        std::vector<HomeEntry> expected{E::brandBar};
        if (waiting == StateCase::failed) expected.push_back(E::attentionCard);
        expected.push_back(E::instrumentButton);
        if (waiting == StateCase::recording) {
            expected.push_back(E::deliveryTargetStrip);
            expected.push_back(E::recordingRow);
        }
        expected.insert(expected.end(), {E::activityRow, E::divider, E::statusLine});
        cases.push_back({"start-at-login offer waits while not idle", in, expected});
    }
    {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        in.view.state = StateCase::permissionDenied;
        cases.push_back({"microphone refused", in,
                         {E::brandBar, E::microphoneCard, E::instrumentButton, E::activityRow, E::divider,
                          E::statusLine}});
    }
    // The outbox's notice keeps the attention card in every state but the two that have a card
    // of their own; the start-at-login offer waits for it.
    for (StateCase state : {StateCase::idle, StateCase::safeOnMac, StateCase::delivered, StateCase::processing,
                            StateCase::failed, StateCase::permissionDenied}) {
        HomeInput in = quietIdle();
        in.showsReadyOnly = false;
        in.shouldOfferLaunchAtLogin = true;
        in.outboxAttention = "The audio outbox needs attention.";
        in.view.state = state;
        // Only one card fills the place above the button. A refused microphone puts its own card
        // there, and in the failed state the failure and the outbox notice share a single
        // attention card instead of showing two.
        const HomeEntry card = state == StateCase::permissionDenied ? E::microphoneCard : E::attentionCard;
        cases.push_back({"outbox notice", in,
                         {E::brandBar, card, E::instrumentButton, E::activityRow, E::divider, E::statusLine}});
    }
    return cases;
}

// Compares whole lists, so order and duplicates count as much as presence.
TEST(HomePageTest, EntriesInOrderForEachScenario) {
    for (const auto& c : entriesCases()) {
        EXPECT_EQ(homeEntries(c.input), c.expected) << c.name;
    }
}

TEST(HomePageTest, CardFramesPlainOrCaution) {
    // The third value is the row spacing. The launch-at-login offer takes the plain colours but
    // the wider spacing of 7, so its row below is assembled from parts of this frame.
    const CardFrame plain{{BrandColor::surface}, {BrandColor::hairline}, 6};
    const CardFrame caution{{BrandColor::cautionWash}, {BrandColor::caution, 0.35}, 7};
    struct Case {
        HomeEntry card;
        CardFrame frame;
    };
    const Case cases[] = {
        {E::disclosureCard, plain},
        {E::launchAtLoginOffer, {plain.fill, plain.outline, 7}},
        {E::microphoneCard, caution},
        {E::attentionCard, caution},
    };
    for (const auto& c : cases) {
        // Fields are compared one by one so that a failure names the colour or spacing that
        // differs, along with the card.
        const CardFrame frame = cardFrame(c.card);
        EXPECT_EQ(frame.fill, c.frame.fill) << homeEntryName(c.card);
        EXPECT_EQ(frame.outline, c.frame.outline) << homeEntryName(c.card);
        EXPECT_EQ(frame.rowSpacing, c.frame.rowSpacing) << homeEntryName(c.card);
    }
}

// The first two functions take a whole instruction, such as "Press Alt+Space", and continue the
// sentence after it; the conflict notice takes the bare shortcut because it opens its sentence
// with it. The spoken hint words its ending differently from the visible one.
TEST(HomePageTest, ShortcutTextsFollowTheShortcut) {
    EXPECT_EQ(menuBarHint("Press Alt+Space"),
              "orvane lives in the tray. Press Alt+Space anywhere\u2014you don\u2019t need to open this panel.");
    EXPECT_EQ(menuBarHintAccessibilityLabel("Double-tap Super"),
              "orvane lives in the tray. Double-tap Super from any app to start or stop recording.");
    EXPECT_EQ(shortcutConflictNotice("Ctrl+Alt+Space"),
              "Ctrl+Alt+Space is already used. Choose another shortcut in Saving & settings.");
}

TEST(OnboardingCardsTest, DisclosureCardBeforeAndAfterAcceptance) {
    // Before acceptance the caller's disclosure becomes the body, and the card offers no button of
    // its own.
    const CardContent before = disclosureCard(false, "Audio is processed on this computer.");
    EXPECT_EQ(before.title, "Before your first recording");
    EXPECT_EQ(before.body, "Audio is processed on this computer.");
    EXPECT_EQ(before.emphasis, "Continue only if this works for you.");
    EXPECT_FALSE(before.button);

    // Once accepted, the passed text must not appear: the body is the fixed microphone
    // explanation, which is why any string will do here.
    const CardContent after = disclosureCard(true, "ignored");
    EXPECT_EQ(after.title, "Allow microphone access");
    EXPECT_EQ(after.body,
              "The system needs microphone access before orvane can write audio safely to this computer. Nothing is "
              "recording yet.");
    EXPECT_EQ(after.emphasis, "Continue to ask the system.");
    // Ends the test if the button is absent, because the lines below dereference the optional.
    ASSERT_TRUE(after.button);
    EXPECT_EQ(after.button->title, "Open Microphone Settings");
    EXPECT_TRUE(after.button->small);
    EXPECT_EQ(before.symbol, after.symbol);
}

// The argument tells which settings pane failed, if any. A failure of the accessibility pane must
// not put a caution line on the microphone card, since it concerns another permission.
TEST(OnboardingCardsTest, MicrophoneCardCautionOnlyForFailedMicrophonePane) {
    EXPECT_FALSE(microphoneCard(std::nullopt).cautionLine);
    EXPECT_FALSE(microphoneCard(PrivacyDestination::accessibility).cautionLine);
    const CardContent failed = microphoneCard(PrivacyDestination::microphone);
    EXPECT_EQ(failed.title, "Microphone access is off");
    ASSERT_TRUE(failed.cautionLine);
    ASSERT_TRUE(failed.button);
    EXPECT_EQ(failed.button->action, CardAction::openMicrophoneSettings);
}

// Waiting recordings come first, then the failed settings pane, then no button. With 1 pending and
// a failed microphone pane, the button still opens Activity; with 0 pending, the same failure
// leads to the microphone settings.
TEST(OnboardingCardsTest, AttentionCardButtonByFirstRuleThatApplies) {
    struct Case {
        int64_t pending;
        std::optional<PrivacyDestination> failed;
        CardAction expected;
        const char* title;
    };
    // The last row has a negative count, which is treated like zero rather than as something
    // waiting.
    const Case cases[] = {
        {1, PrivacyDestination::microphone, CardAction::openActivity, "Open Activity"},
        {4, std::nullopt, CardAction::openActivity, "Open Activity"},
        {0, PrivacyDestination::microphone, CardAction::openMicrophoneSettings, "Open Microphone Settings"},
        {0, PrivacyDestination::accessibility, CardAction::openAccessibilitySettings, "Open Accessibility Settings"},
        {0, std::nullopt, CardAction::none, ""},
        {-2, std::nullopt, CardAction::none, ""},
    };
    for (const auto& c : cases) {
        const CardContent card = attentionCard("Upload failed.", c.pending, c.failed);
        EXPECT_EQ(card.title, "Needs attention");
        EXPECT_EQ(card.body, "Upload failed.");
        // Turns a missing button into the none action, and below into an empty title, so rows with
        // and without a button share the same checks.
        EXPECT_EQ(card.button ? card.button->action : CardAction::none, c.expected) << c.pending;
        EXPECT_EQ(card.button ? card.button->title : "", c.title) << c.pending;
    }
}

// The failure text is used while the state is failed and then wins over the outbox notice. In the
// idle state the notice is what the card says.
TEST(OnboardingCardsTest, AttentionCardSaysTheLastFailureElseTheOutboxNotice) {
    HomeInput in = quietIdle();
    in.outboxAttention = "Look at the folder /x.";
    EXPECT_EQ(attentionMessage(in), "Look at the folder /x.");
    in.view.state = StateCase::failed;
    in.view.failureText = "Upload failed.";
    EXPECT_EQ(attentionMessage(in), "Upload failed.");
    // Clearing the notice must change nothing here, because the failure text was already chosen.
    in.outboxAttention.reset();
    EXPECT_EQ(attentionMessage(in), "Upload failed.");
}

TEST(OnboardingCardsTest, LaunchAtLoginOfferTexts) {
    const LaunchAtLoginOffer offer = launchAtLoginOffer();
    EXPECT_EQ(offer.title, "Keep orvane ready after sign-in?");
    EXPECT_EQ(offer.body, "Your shortcut works as soon as the computer starts. You can change this later.");
    EXPECT_EQ(offer.acceptTitle, "Start automatically");
    EXPECT_EQ(offer.declineTitle, "Not now");
}

// The title depends on the view input alone, while the detail also takes whether the disclosure
// was accepted. The two permission rows show this: same title, different detail.
TEST(RecordingControlsTest, InstrumentTitleAndDetail) {
    struct Case {
        const char* name;
        ViewInput in;
        bool accepted;
        const char* title;
        const char* detail;
    };
    ViewInput idle;
    ViewInput processing;
    // A running job is described by both a stage and an id, while the state stays at its default.
    // Recording another is therefore offered even though earlier work continues.
    processing.activeProcessingStage = OutboxJob::State::transcribing;
    processing.activeProcessingJobID = Uuid::random();
    ViewInput reduce;
    reduce.state = StateCase::recording;
    reduce.activeRequestedOutput = OutboxJob::RequestedOutput::reduce;
    // Copied from the Reduce input, so it is also recording and differs only in the requested
    // output. Only Reduce is named in the title; Clean shows plain "Listening".
    ViewInput clean = reduce;
    clean.activeRequestedOutput = OutboxJob::RequestedOutput::clean;
    ViewInput permission;
    permission.state = StateCase::permissionRequired;
    const Case cases[] = {
        {"idle", idle, true, "Start recording", "Clean text lands at cursor"},
        {"processing", processing, true, "Record another", "Work continues in Activity"},
        {"reduce", reduce, true, "Listening \u00b7 Reduce", "Stops safely"},
        {"clean", clean, true, "Listening", "Stops safely"},
        {"before acceptance", permission, false, "Continue", "Review once before recording"},
        {"after acceptance", permission, true, "Continue", "Ask the system for microphone access"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instrumentButtonTitle(c.in), c.title) << c.name;
        EXPECT_EQ(instrumentButtonDetail(c.in, c.accepted), c.detail) << c.name;
    }
}

// Without a prior result there is no label at all, so the optional is checked first and
// dereferenced only for the two real notices.
TEST(RecordingControlsTest, PriorNoticeAndIncognitoLabels) {
    EXPECT_FALSE(priorResultNoticeLabel(std::nullopt));
    EXPECT_EQ(priorResultNoticeLabel(PriorNotice::copied)->text, "Previous text copied");
    EXPECT_EQ(priorResultNoticeLabel(PriorNotice::copied)->symbol, "checkmark.circle.fill");
    EXPECT_EQ(priorResultNoticeLabel(PriorNotice::readyInActivity)->text, "Previous text ready");
    EXPECT_EQ(priorResultNoticeLabel(PriorNotice::readyInActivity)->symbol, "tray.full.fill");
    EXPECT_EQ(priorResultNoticeLabel(PriorNotice::copied)->foreground, TokenColor{BrandColor::success});

    // Pressing the switch changes the wording from an offer to a statement about the next
    // recording, and the colour from secondary to full ink.
    EXPECT_EQ(incognitoOnceLabel(false).text, "Use Incognito once");
    EXPECT_EQ(incognitoOnceLabel(false).foreground, TokenColor{BrandColor::inkSecondary});
    EXPECT_EQ(incognitoOnceLabel(true).text, "Next recording is Incognito");
    EXPECT_EQ(incognitoOnceLabel(true).symbol, "eye.slash.fill");
    EXPECT_EQ(incognitoOnceLabel(true).foreground, TokenColor{BrandColor::ink});
}

// The visible text stays short, while the accessibility label spells out the noun and so needs a
// singular: 1 gives "1 recording waiting", 3 gives "3 recordings waiting".
TEST(ActivityRowTest, CountTextsLabelsAndColours) {
    struct Case {
        int64_t pending;
        const char* text;
        const char* label;
        TokenColor foreground;
        TokenColor outline;
    };
    const TokenColor ink{BrandColor::ink};
    const TokenColor caution{BrandColor::caution};
    // Zero and negative counts both read as nothing waiting and keep the neutral colours. From 1
    // upwards the row turns to caution, with a faint outline of the same colour.
    const Case cases[] = {
        {0, "All recordings", "Open Activity, all recordings", ink, {BrandColor::hairline}},
        {-3, "All recordings", "Open Activity, all recordings", ink, {BrandColor::hairline}},
        {1, "1 waiting", "Open Activity, 1 recording waiting", caution, {BrandColor::caution, 0.18}},
        {3, "3 waiting", "Open Activity, 3 recordings waiting", caution, {BrandColor::caution, 0.18}},
        {12, "12 waiting", "Open Activity, 12 recordings waiting", caution, {BrandColor::caution, 0.18}},
    };
    for (const auto& c : cases) {
        const ActivityRowContent row = activityRow(c.pending);
        EXPECT_EQ(row.countText, c.text);
        EXPECT_EQ(row.accessibilityLabel, c.label);
        EXPECT_EQ(row.foreground, c.foreground) << c.pending;
        EXPECT_EQ(row.outline, c.outline) << c.pending;
    }
}

TEST(ActivityRowTest, RecentListShowsAtMostThree) {
    // Pairs of stored and shown counts: up to three pass through unchanged, and 5 is cut to 3.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1}, {3, 3}, {5, 3}};
    for (auto [count, shown] : cases) EXPECT_EQ(visibleRecentCount(count), shown) << count;
}

// Mirrors the microphone card: only a failure of the accessibility pane, the one this card is
// about, adds the caution line.
TEST(ActivityRowTest, PasteCardCautionOnlyForFailedAccessibilityPane) {
    EXPECT_FALSE(pasteCard(std::nullopt).cautionLine);
    EXPECT_FALSE(pasteCard(PrivacyDestination::microphone).cautionLine);
    EXPECT_TRUE(pasteCard(PrivacyDestination::accessibility).cautionLine);
    EXPECT_EQ(pasteCard(std::nullopt).title, "Paste at the cursor");
}

}  // namespace
}  // namespace orvane::panel::pages
