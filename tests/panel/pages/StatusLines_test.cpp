/*
 * Pins the short status texts of the panel and the look of its activity pill. statusText describes
 * the view's state, but an active processing stage is worded as in progressText instead.
 * activityPill condenses counts, flags and a progress text into one value, from which the symbol,
 * colours and accessibility label follow. The retention label and the processing disclosure are
 * checked on their own.
 */
#include "panel/pages/StatusLines.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

using S = OutboxJob::State;

TEST(StatusLinesTest, ProgressTextByStage) {
    // Cleaning ignores both the part counts and the model fraction, although both are given.
    EXPECT_EQ(progressText(S::cleaning, ChunkProgress{1, 5}, 0.5), "Cleaning");
    EXPECT_EQ(progressText(S::waitingForModel, std::nullopt, std::nullopt), "Getting on-device processing ready");
    EXPECT_EQ(progressText(S::waitingForModel, std::nullopt, 0.42), "Preparing on device 42%");
    // Half a percent shows as 1%, so a preparation that has begun does not read as 0%.
    EXPECT_EQ(progressText(S::waitingForModel, std::nullopt, 0.005), "Preparing on device 1%");
    EXPECT_EQ(progressText(S::uploading, ChunkProgress{2, 5}, std::nullopt), "Transcribing 2 of 5");
    // An upload that is still at 0 of 1 names no parts, while 2 of 5 above is already worded as
    // transcription.
    EXPECT_EQ(progressText(S::uploading, ChunkProgress{0, 1}, std::nullopt), "Sending securely");
    EXPECT_EQ(progressText(S::transcribing, std::nullopt, std::nullopt), "Transcribing");
}

TEST(StatusLinesTest, StatusTextByState) {
    struct Case {
        StateCase state;
        Delivery delivery;
        const char* text;
    };
    // The delivery matters only in the delivered rows. Elsewhere copied is a filler and must not
    // influence the text: idle with copied still says "Ready".
    const Case cases[] = {
        {StateCase::recording, Delivery::copied, "Audio is writing to this computer"},
        {StateCase::delivered, Delivery::insertedAtCursor, "Pasted"},
        {StateCase::delivered, Delivery::insertedOnly, "Pasted"},
        {StateCase::delivered, Delivery::copied, "Copied because paste was unavailable"},
        {StateCase::delivered, Delivery::readyInActivity, "Text is ready \u00b7 open Activity to copy"},
        {StateCase::failed, Delivery::copied, "Needs attention \u00b7 audio stays safe"},
        {StateCase::idle, Delivery::copied, "Ready"},
        {StateCase::permissionRequired, Delivery::copied, "Review processing and microphone access"},
        {StateCase::permissionDenied, Delivery::copied, "Microphone access is off"},
        {StateCase::safeOnMac, Delivery::copied, "Starting processing"},
    };
    for (const auto& c : cases) {
        ViewInput in;
        in.state = c.state;
        in.delivery = c.delivery;
        EXPECT_EQ(statusText(in), c.text);
    }
    ViewInput busy;
    // The state alone would give "Ready"; the running stage has to win, so that work after a
    // recording stays visible.
    busy.state = StateCase::idle;
    busy.activeProcessingStage = S::cleaning;
    EXPECT_EQ(statusText(busy), "Cleaning");
}

TEST(StatusLinesTest, ActivityPillAndItsLabel) {
    ViewInput idle;
    // With nothing waiting and nothing running the pill stays collapsed, and its label is the bare
    // word without a colon.
    ActivityPill quiet = activityPill(idle, false, false, "");
    EXPECT_FALSE(isExpanded(quiet));
    EXPECT_EQ(quiet.symbol, "tray");
    EXPECT_EQ(activityPillAccessibilityLabel(quiet), "Activity");

    ViewInput waiting;
    waiting.pendingCount = 1;
    EXPECT_EQ(activityPillAccessibilityLabel(activityPill(waiting, false, false, "")), "Activity: 1 recording waiting");
    waiting.pendingCount = 3;
    // Here the first flag makes the pill require action; in the busy case below that flag is off
    // and the repair flag does the same.
    const ActivityPill three = activityPill(waiting, true, false, "");
    EXPECT_TRUE(isExpanded(three));
    EXPECT_TRUE(three.requiresAction);
    EXPECT_EQ(three.symbol, "tray.full.fill");
    EXPECT_EQ(activityPillAccessibilityLabel(three), "Activity: 3 recordings waiting");

    // Keeps the 3 waiting recordings and adds a job. Work takes over the pill: the count is
    // absent, and the label repeats the progress text passed in.
    ViewInput working = waiting;
    working.activeProcessingJobID = Uuid::random();
    const ActivityPill busy = activityPill(working, false, true, "Transcribing 2/5");
    EXPECT_TRUE(busy.isWorking);
    EXPECT_TRUE(busy.requiresAction);
    EXPECT_FALSE(busy.count);
    EXPECT_EQ(activityPillAccessibilityLabel(busy), "Activity: Transcribing 2/5");
}

TEST(StatusLinesTest, ActivityPillTintsFollowNeedAndExpansion) {
    struct Case {
        const char* name;
        int64_t pending;
        bool needsAction;
        bool repair;
        ActivityPillColours expected;
    };
    const TokenColor secondary{BrandColor::inkSecondary};
    const TokenColor caution{BrandColor::caution};
    // Expansion decides the backdrop and need decides the tint. Two waiting recordings give a
    // muted backdrop without caution, while a repair with none waiting gives a caution glyph that
    // stays without a backdrop. Empty braces mean no fill.
    const Case cases[] = {
        {"nothing waiting: bare glyph", 0, false, false, {secondary, {}, secondary}},
        {"two waiting: muted backdrop", 2, false, false, {secondary, {BrandColor::surfaceMuted}, secondary}},
        {"one needing action: caution", 1, true, false, {caution, {BrandColor::cautionWash}, caution}},
        {"repair with nothing waiting: caution glyph, no backdrop", 0, false, true, {caution, {}, caution}},
    };
    for (const auto& c : cases) {
        ViewInput in;
        in.pendingCount = c.pending;
        const ActivityPillColours colours = activityPillColours(activityPill(in, c.needsAction, c.repair, ""));
        EXPECT_EQ(colours.foreground, c.expected.foreground) << c.name;
        EXPECT_EQ(colours.fill, c.expected.fill) << c.name;
        EXPECT_EQ(colours.badgeFill, c.expected.badgeFill) << c.name;
    }
}

// The match is exact and case-sensitive, so "incognito" in lower case gets no symbol.
TEST(StatusLinesTest, RetentionChipSymbolOnlyForIncognito) {
    EXPECT_EQ(retentionChipSymbol("Incognito"), "eye.slash");
    EXPECT_EQ(retentionChipSymbol("Saved"), std::nullopt);
    EXPECT_EQ(retentionChipSymbol("incognito"), std::nullopt);
    EXPECT_EQ(retentionChipAccessibilityLabel("Not saved"), "Retention: Not saved");
}

// The rules are tried in order: the active retention, but only during a recording or a job; then
// the Incognito-once flag; then the general setting. The input is changed step by step, so each
// check builds on the lines before it.
TEST(StatusLinesTest, PanelRetentionLabelFirstRuleThatGivesAText) {
    ViewInput in;
    EXPECT_EQ(panelRetentionLabel(in, false), "Not saved");
    in.retention = OutboxJob::Retention::saved;
    EXPECT_EQ(panelRetentionLabel(in, false), "Saved");
    EXPECT_EQ(panelRetentionLabel(in, true), "Incognito");
    in.activeRetention = OutboxJob::Retention::notSaved;
    EXPECT_EQ(panelRetentionLabel(in, true), "Incognito");  // no recording or job: the active value waits
    // Recording makes the active value count, and "Not saved" now beats the Incognito flag that
    // won a moment ago.
    in.state = StateCase::recording;
    EXPECT_EQ(panelRetentionLabel(in, true), "Not saved");
    in.state = StateCase::idle;
    // A job id alone is enough to make the active value count, even when the state is idle again.
    in.activeProcessingJobID = Uuid::random();
    in.activeRetention = OutboxJob::Retention::incognito;
    EXPECT_EQ(panelRetentionLabel(in, false), "Incognito");
}

TEST(StatusLinesTest, DisclosureByProcessingChoice) {
    EXPECT_EQ(processingDisclosure(ProcessingPrivacy::onDeviceOnly),
              "Audio writes safely to this computer only after you continue. On device only keeps audio and "
              "transcript processing on this computer.");
    // Only the joins between sentences are checked here: each search text spans a full stop, so a
    // missing space or a changed order of the pieces fails.
    const std::string automatic = processingDisclosure(ProcessingPrivacy::automatic);
    EXPECT_NE(automatic.find("orvane\u2019s service. Not saved to your history."), std::string::npos);
    EXPECT_NE(automatic.find("provider policy. Incognito uses"), std::string::npos);
}

}  // namespace
}  // namespace orvane::panel::pages
