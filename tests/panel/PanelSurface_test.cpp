// The panel root's page, size reports and the identity that triggers them.

#include <gtest/gtest.h>

#include "panel/PanelSurface.h"

namespace orvane::panel {
namespace {

// Home, ready: idle, nothing waiting, Accessibility allowed, no conflict, no offer.
PanelInput readyHome() { return PanelInput{}; }

// The outbox flag is tested first, then settings, then a reviewed result, and home is what
// remains. The third case shows settings winning over a result that is still set.
TEST(PanelPage, FlagsDecideInOrder) {
    struct Case {
        bool outbox, settings, reviewed;
        PanelPage page;
    };
    for (const auto& c : std::vector<Case>{{true, true, true, PanelPage::activity},
                                           {true, false, false, PanelPage::activity},
                                           {false, true, true, PanelPage::settings},
                                           {false, false, false, PanelPage::home},
                                           {false, false, true, PanelPage::detail}}) {
        PanelInput in;
        in.showingOutbox = c.outbox;
        in.showingSettings = c.settings;
        if (c.reviewed) in.reviewedResultID = Uuid::random();
        EXPECT_EQ(panelPage(in), c.page);
    }
}

TEST(SurfaceSize, Table) {
    struct Case {
        const char* name;
        PanelInput in;
        double minimum, ideal;
    };
    // Cases within one block share a PanelInput that is changed step by step, while
    // cases.push_back stores a copy. A new step therefore inherits whatever the earlier ones set,
    // and the order of the assignments is part of the table.
    std::vector<Case> cases;
    {
        PanelInput in;
        // Both flags are set so that the result proves the precedence: settings alone would give
        // 340 and 420, not 220.
        in.showingOutbox = in.showingSettings = true;
        cases.push_back({"empty Activity wins over settings", in, 220, 220});
        in.waitingJobCount = 1;
        cases.push_back({"Activity with a waiting job", in, 320, 420});
        // The waiting job is cleared first, so the history error alone has to bring the larger
        // size.
        in.waitingJobCount = 0;
        in.historyError = "offline";
        cases.push_back({"Activity with a history error", in, 320, 420});
    }
    {
        PanelInput in;
        in.showingSettings = true;
        cases.push_back({"settings", in, 340, 420});
    }
    cases.push_back({"ready home, coach showing", readyHome(), 360, 360});
    {
        PanelInput in = readyHome();
        // An idle home measures 360 with or without the coach; the coach makes a difference only
        // in the safeOnMac cases that follow, where it lifts 285 to 430.
        in.didShowMenuBarCoach = true;
        cases.push_back({"ready home, coach retired", in, 360, 360});
        in.view.state = StateCase::safeOnMac;
        cases.push_back({"quiet safe home", in, 285, 285});
        in.didShowMenuBarCoach = false;
        cases.push_back({"safe home with the coach", in, 430, 430});
        in.didShowMenuBarCoach = true;
        // The coach is retired again just above, which leaves the active job as the only reason
        // for 430.
        in.view.activeProcessingJobID = Uuid::random();
        cases.push_back({"safe home with a job", in, 430, 430});
    }
    {
        // From here the input is reset to readyHome before each new condition, so a single
        // departure from the ready state is enough to give 430.
        PanelInput in = readyHome();
        in.view.pendingCount = 1;
        cases.push_back({"home with waiting work", in, 430, 430});
        in = readyHome();
        in.view.accessibilityEnabled = false;
        cases.push_back({"home without Accessibility", in, 430, 430});
        in = readyHome();
        in.hotKeyConflict = true;
        cases.push_back({"home with a conflict", in, 430, 430});
        in = readyHome();
        in.shouldOfferLaunchAtLogin = true;
        cases.push_back({"home with the login offer", in, 430, 430});
        in = readyHome();
        in.view.state = StateCase::recording;
        cases.push_back({"home recording", in, 430, 430});
        in = readyHome();
        in.outboxAttention = "The audio outbox needs attention.";
        cases.push_back({"home with the outbox's notice", in, 430, 430});
        // The safe home with a retired coach would be 285, so this case shows that the notice
        // alone takes it out of the compact size.
        in.didShowMenuBarCoach = true;
        in.view.state = StateCase::safeOnMac;
        cases.push_back({"safe home with the outbox's notice", in, 430, 430});
        in = readyHome();
        // A reviewed result replaces the home page, and its minimum drops to 320 while the ideal
        // stays at 430.
        in.reviewedResultID = Uuid::random();
        cases.push_back({"result sheet", in, 320, 430});
    }
    for (const auto& c : cases) {
        // The outer values 540 and 520 are the same for every page and state in the table; only
        // the minimum and the ideal between them vary.
        EXPECT_EQ(surfaceSize(c.in), (SurfaceSize{540, c.minimum, c.ideal, 520})) << c.name;
    }
}

TEST(SurfaceIdentity, DefaultHomeReadsAsDocumented) {
    // The identity is one string of parts joined by a bar, in a fixed order. Since it decides when
    // the size is reported again, a value that affects the size but is absent from the string
    // could change without a new report.
    EXPECT_EQ(surfaceIdentity(readyHome()),
              "main|0|0|0|0|ok|no-history-error|outbox-loading|history-loading|coach-visible|idle");
}

TEST(SurfaceIdentity, EveryPartCounts) {
    PanelInput in;
    in.showingOutbox = true;
    // The four counts differ from one another, so two of them swapped in the string would fail the
    // comparison: 3, 2, 40, 1 in the order waiting, recent, history, deletions.
    in.waitingJobCount = 3;
    in.recentResultCount = 2;
    in.historyItemCount = 40;
    in.pendingDeletionCount = 1;
    in.historyNeedsAuthorizationRepair = true;
    // The error goes into the string word for word, so replacing one message by another also
    // changes the identity.
    in.historyError = "The history could not load.";
    in.hasRecoveredOutbox = true;
    in.hasLoadedHistory = true;
    in.didShowMenuBarCoach = true;
    in.view.state = StateCase::processing;
    in.view.stage = OutboxJob::State::cleaning;
    EXPECT_EQ(surfaceIdentity(in),
              "activity|3|2|40|1|repair|The history could not load.|outbox-ready|history-ready|coach-seen|"
              "processing-cleaning");
}

TEST(StateIdentifier, PerState) {
    // The ID is parsed from lower case and expected in upper case, so the identifier depends on
    // the UUID's value and not on how it was typed.
    const auto job = *Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    struct Case {
        StateCase state;
        Delivery delivery;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {StateCase::delivered, Delivery::copied, "delivered-6F9619FF-8B86-D011-B42D-00C04FC964FF-copied"},
             {StateCase::delivered, Delivery::insertedOnly,
              "delivered-6F9619FF-8B86-D011-B42D-00C04FC964FF-insertedOnly"},
             {StateCase::failed, Delivery::copied, "failed-The microphone stopped."},
             {StateCase::idle, Delivery::copied, "idle"},
             {StateCase::permissionRequired, Delivery::copied, "permission-required"},
             {StateCase::permissionDenied, Delivery::copied, "permission-denied"},
             {StateCase::recording, Delivery::copied, "recording"},
             {StateCase::safeOnMac, Delivery::copied, "safe-on-mac"},
             {StateCase::processing, Delivery::copied, "processing-waitingForModel"},
         }) {
        // Every field is filled in for every case, which shows that each state picks up only its
        // own details: delivered takes the job and the delivery, failed takes the text, processing
        // takes the stage, and the others take nothing.
        ViewInput in;
        in.state = c.state;
        in.delivery = c.delivery;
        in.deliveredJobID = job;
        in.failureText = "The microphone stopped.";
        in.stage = OutboxJob::State::waitingForModel;
        EXPECT_EQ(stateIdentifier(in), c.expected);
    }
}

TEST(PanelLivingState, PermissionDeniedAsksForAttention) {
    struct Case {
        StateCase state;
        bool job;
        LivingState expected;
    };
    // Recording comes before an active job, and a job comes before delivered. Unlike livingState,
    // which gives idle for a denied permission, this one gives attention; the permission that is
    // merely required stays idle in both.
    for (const auto& c : std::vector<Case>{{StateCase::recording, true, LivingState::listening},
                                           {StateCase::delivered, true, LivingState::working},
                                           {StateCase::processing, false, LivingState::idle},
                                           {StateCase::delivered, false, LivingState::delivered},
                                           {StateCase::failed, false, LivingState::attention},
                                           {StateCase::permissionDenied, false, LivingState::attention},
                                           {StateCase::permissionRequired, false, LivingState::idle}}) {
        ViewInput in;
        in.state = c.state;
        if (c.job) in.activeProcessingJobID = Uuid::random();
        EXPECT_EQ(panelLivingState(in), c.expected);
    }
}

TEST(HomeShowsScroll, OnlyTheQuietHomeFollowsTheConflict) {
    // With the coach retired and nothing else to show, the idle home is the one case here without
    // a scroll view; the conflict, the coach, a denied permission or the outbox's notice each
    // bring it back.
    PanelInput quiet = readyHome();
    quiet.didShowMenuBarCoach = true;
    EXPECT_FALSE(homeShowsScroll(quiet));
    quiet.hotKeyConflict = true;
    EXPECT_TRUE(homeShowsScroll(quiet));
    PanelInput coach = readyHome();
    EXPECT_TRUE(homeShowsScroll(coach));
    // quiet has carried the conflict since the step above, so each copy clears it before setting
    // its own condition; otherwise the conflict alone would make the check pass.
    PanelInput denied = quiet;
    denied.hotKeyConflict = false;
    denied.view.state = StateCase::permissionDenied;
    EXPECT_TRUE(homeShowsScroll(denied));
    PanelInput notice = quiet;
    notice.hotKeyConflict = false;
    notice.outboxAttention = "The audio outbox needs attention.";
    EXPECT_TRUE(homeShowsScroll(notice));
    EXPECT_NE(surfaceIdentity(notice), surfaceIdentity(quiet));
}

// The flag tells whether a recording is running. That case offers to finish the recording first,
// while the other one promises that waiting work resumes later, so the two texts must not be
// exchanged.
TEST(Confirmations, QuitAndDiscardTexts) {
    const auto recording = quitConfirmation(true);
    EXPECT_EQ(recording.title, "Finish this recording before quitting?");
    EXPECT_EQ(recording.firstButton, "Finish recording and quit safely");
    const auto waiting = quitConfirmation(false);
    EXPECT_EQ(waiting.title, "Work is still finishing");
    EXPECT_EQ(waiting.firstButton, "Quit with work safely waiting");
    EXPECT_EQ(waiting.secondButton, "Keep orvane running");
    EXPECT_EQ(waiting.message,
              "Audio and text already on this computer stay safe. Unfinished work resumes automatically next time "
              "orvane opens.");
    EXPECT_EQ(discardConfirmation().firstButton, "Discard recording");
}

}  // namespace
}  // namespace orvane::panel
