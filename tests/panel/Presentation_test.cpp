// The texts, tints and living states the panel and the heads-up view show, per controller value.

#include <gtest/gtest.h>

#include <limits>

#include "panel/Presentation.h"

namespace orvane::panel {
namespace {

using Stage = OutboxJob::State;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The other fields keep the ViewInput defaults, so a test states only the values its case depends
// on.
ViewInput inState(StateCase state) {
    ViewInput in;
    in.state = state;
    return in;
}

// This sets stage, which belongs to the processing state. The activeProcessingStage field is
// separate and describes a job running behind another state; tests that need it set it themselves.
ViewInput processing(Stage stage) {
    ViewInput in = inState(StateCase::processing);
    in.stage = stage;
    return in;
}

ViewInput delivered(Delivery delivery) {
    ViewInput in = inState(StateCase::delivered);
    in.delivery = delivery;
    in.deliveredJobID = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    return in;
}

// The order is recording, then an active job, then the state itself. A delivered result therefore
// shows as working while another job runs, and a running recording is never hidden by a job.
TEST(LivingState, FirstMatchingRuleWins) {
    ViewInput deliveredWhileWorking = delivered(Delivery::copied);
    deliveredWhileWorking.activeProcessingJobID = Uuid::random();
    ViewInput recordingWhileWorking = inState(StateCase::recording);
    recordingWhileWorking.activeProcessingJobID = Uuid::random();
    struct Case {
        const char* name;
        ViewInput in;
        LivingState expected;
    };
    for (const auto& c : std::vector<Case>{
             {"recording", inState(StateCase::recording), LivingState::listening},
             {"recording beats a job", recordingWhileWorking, LivingState::listening},
             {"a job beats delivered", deliveredWhileWorking, LivingState::working},
             {"processing", processing(Stage::uploading), LivingState::working},
             {"delivered", delivered(Delivery::insertedOnly), LivingState::delivered},
             {"failed", inState(StateCase::failed), LivingState::attention},
             {"idle", inState(StateCase::idle), LivingState::idle},
             {"permission required", inState(StateCase::permissionRequired), LivingState::idle},
             {"permission denied", inState(StateCase::permissionDenied), LivingState::idle},
             {"safe", inState(StateCase::safeOnMac), LivingState::idle},
         }) {
        EXPECT_EQ(livingState(c.in), c.expected) << c.name;
    }
}

TEST(ProcessingStageTitle, PanelWording) {
    struct Case {
        std::optional<Stage> stage;
        std::optional<ChunkProgress> progress;
        std::optional<double> model;
        std::string expected;
    };
    // A model progress value, when present, wins over the stage, so uploading at 0.0 reads
    // "Preparing 0%"; an empty optional and 0.0 are different inputs. Percentages round to the
    // nearest whole number with halves going up: 0.125 is 12.5 and gives 13, 0.994 gives 99. A
    // non-finite value drops the number. Chunk counts appear only while transcribing and only when
    // there is more than one chunk, so 1 of 1 reads plain "Transcribing".
    for (const auto& c : std::vector<Case>{
             {Stage::uploading, {}, 0.0, "Preparing 0%"},
             {Stage::uploading, {}, 0.005, "Preparing 1%"},
             {{}, {}, 0.42, "Preparing 42%"},
             {Stage::cleaning, {}, 0.994, "Preparing 99%"},
             {Stage::waitingForModel, {}, 1.0, "Preparing 100%"},
             {Stage::waitingForModel, {}, 0.125, "Preparing 13%"},
             {Stage::waitingForModel, {}, kNaN, "Preparing"},
             {Stage::waitingForModel, {}, kInf, "Preparing"},
             {Stage::waitingForModel, {}, -kInf, "Preparing"},
             {{}, {}, {}, "Working"},
             {Stage::transcribing, ChunkProgress{2, 5}, {}, "Transcribing 2/5"},
             {Stage::transcribing, ChunkProgress{1, 2}, {}, "Transcribing 1/2"},
             {Stage::transcribing, ChunkProgress{1, 1}, {}, "Transcribing"},
             {Stage::uploading, ChunkProgress{2, 5}, {}, "Sending"},
             {Stage::waitingForModel, {}, {}, "Preparing"},
             {Stage::cleaning, {}, {}, "Cleaning"},
             {Stage::retryScheduled, {}, {}, "Working"},
             {Stage::waitingForNetwork, {}, {}, "Working"},
         }) {
        EXPECT_EQ(processingStageTitle(c.stage, c.progress, c.model), c.expected) << c.expected;
    }
}

TEST(InstrumentTitle, HeadsUpWording) {
    ViewInput reduce = inState(StateCase::recording);
    reduce.activeRequestedOutput = OutboxJob::RequestedOutput::reduce;
    ViewInput preparing = inState(StateCase::idle);
    preparing.activeProcessingStage = Stage::waitingForModel;
    preparing.modelPreparationProgress = 0.125;
    ViewInput preparingUnknown = preparing;
    preparingUnknown.modelPreparationProgress = kNaN;
    // The heads-up title uses the model progress only for the stage that waits for the model. The
    // same pair of uploading and a progress value would read "Preparing" with a percentage in the
    // panel's processingStageTitle.
    ViewInput progressElsewhere = inState(StateCase::idle);
    progressElsewhere.activeProcessingStage = Stage::uploading;
    progressElsewhere.modelPreparationProgress = 0.5;
    // A scheduled retry reads "Transcribing" here but "Working" in the panel, so the two wordings
    // cannot share one table.
    ViewInput retry = inState(StateCase::idle);
    retry.activeProcessingStage = Stage::retryScheduled;
    // The title lets the active stage win over the delivered state, while the detail line tested
    // further down does so through activeProcessingJobID. An input meant to drive both needs both
    // fields.
    ViewInput jobOverDelivered = delivered(Delivery::copied);
    jobOverDelivered.activeProcessingStage = Stage::cleaning;
    struct Case {
        ViewInput in;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {inState(StateCase::recording), "Listening"},
             {reduce, "Listening \u00B7 Reduce"},
             {preparing, "Preparing 13%"},
             {preparingUnknown, "Preparing"},
             {progressElsewhere, "Sending"},
             {retry, "Transcribing"},
             {jobOverDelivered, "Cleaning"},
             {processing(Stage::waitingForNetwork), "Transcribing"},
             {processing(Stage::cleaning), "Cleaning"},
             {delivered(Delivery::insertedAtCursor), "Pasted"},
             {delivered(Delivery::insertedOnly), "Pasted"},
             {delivered(Delivery::copied), "Copied"},
             {delivered(Delivery::readyInActivity), "Ready"},
             {inState(StateCase::safeOnMac), "Starting processing"},
             {inState(StateCase::idle), "Working"},
             {inState(StateCase::failed), "Working"},
             {inState(StateCase::permissionDenied), "Working"},
         }) {
        EXPECT_EQ(instrumentTitle(c.in), c.expected) << c.expected;
    }
}

TEST(InstrumentDetail, RecordingLines) {
    struct Case {
        bool paste;
        bool accessibility;
        std::optional<std::string> target;
        std::string expected;
    };
    // With pasting on, a known target name settles the line even when Accessibility is off.
    // Without a name, Accessibility decides between the promise to paste and the copy with its
    // hint. With pasting off the line is always a plain copy, and the target is ignored.
    for (const auto& c : std::vector<Case>{
             {true, false, "Editor", "Will paste into Editor"},
             {true, true, "Editor", "Will paste into Editor"},
             {true, true, {}, "Will paste when done"},
             {true, false, {}, "Will copy when done \u00B7 enable Accessibility to paste"},
             {false, true, "Editor", "Will copy when done"},
         }) {
        ViewInput in = inState(StateCase::recording);
        in.pasteAtCursorEnabled = c.paste;
        in.accessibilityEnabled = c.accessibility;
        in.activeDeliveryTargetName = c.target;
        EXPECT_EQ(instrumentDetail(in), c.expected);
    }
}

TEST(InstrumentDetail, OtherLines) {
    ViewInput chunks = processing(Stage::transcribing);
    chunks.processingProgress = ChunkProgress{1, 2};
    // A total of one chunk does not produce the chunk line, so the active job's background line
    // shows instead.
    ViewInput oneChunk = inState(StateCase::idle);
    oneChunk.activeProcessingJobID = Uuid::random();
    oneChunk.processingProgress = ChunkProgress{0, 1};
    ViewInput jobOverDelivered = delivered(Delivery::copied);
    jobOverDelivered.activeProcessingJobID = Uuid::random();
    struct Case {
        ViewInput in;
        std::string expected;
    };
    // Chunk progress comes first, then an active job, then the state. States without a line of
    // their own, such as idle and failed, share the last text.
    for (const auto& c : std::vector<Case>{
             {chunks, "Chunk 1 of 2 \u00B7 audio remains safe"},
             {oneChunk, "Finishing in the background"},
             {jobOverDelivered, "Finishing in the background"},
             {delivered(Delivery::insertedAtCursor), "Text landed at the cursor"},
             {delivered(Delivery::insertedOnly), "Text landed at the cursor"},
             {delivered(Delivery::copied), "Paste was unavailable, so clean text is on the clipboard"},
             {delivered(Delivery::readyInActivity), "Open Activity to copy clean text"},
             {inState(StateCase::safeOnMac), "Starting automatically"},
             {inState(StateCase::idle), "Audio remains safe on this computer"},
             {inState(StateCase::failed), "Audio remains safe on this computer"},
             {inState(StateCase::permissionRequired), "Audio remains safe on this computer"},
         }) {
        EXPECT_EQ(instrumentDetail(c.in), c.expected) << c.expected;
    }
}

TEST(ElapsedTime, Formatting) {
    struct Case {
        double seconds;
        std::string expected;
    };
    // Fractions are cut off, not rounded, so 59.9 stays at 0:59. Minutes run on past an hour: 754
    // is 12 * 60 + 34 and 7200 gives 120:00. Negative and non-finite values give 0:00; they have
    // to be caught before any conversion to an integer, which C++ leaves undefined for NaN and
    // infinity.
    for (const auto& c : std::vector<Case>{{5, "0:05"}, {59.9, "0:59"}, {60, "1:00"}, {754, "12:34"},
                                           {3600, "60:00"}, {7200, "120:00"}, {-3, "0:00"}, {0, "0:00"},
                                           {kNaN, "0:00"}, {kInf, "0:00"}, {-kInf, "0:00"}}) {
        EXPECT_EQ(formatElapsedTime(c.seconds), c.expected) << c.seconds;
    }
}

TEST(ElapsedTime, OnlyWhileRecording) {
    ViewInput in = inState(StateCase::recording);
    in.elapsedTime = 61;
    EXPECT_EQ(elapsedTimeText(in), "1:01");
    // The elapsed value is still 61, so it is the state alone that removes the text.
    in.state = StateCase::processing;
    EXPECT_EQ(elapsedTimeText(in), std::nullopt);
}

TEST(Retention, LabelAndChipColours) {
    using R = OutboxJob::Retention;
    struct Case {
        R setting;
        std::optional<R> active;
        std::string label;
    };
    // The running recording's choice wins over the setting, in both directions. Incognito is named
    // only when it is the active choice; as a mere setting it reads "Not saved".
    for (const auto& c : std::vector<Case>{{R::saved, R::notSaved, "Not saved"},
                                           {R::notSaved, R::saved, "Saved"},
                                           {R::saved, R::incognito, "Incognito"},
                                           {R::saved, {}, "Saved"},
                                           {R::notSaved, {}, "Not saved"},
                                           {R::incognito, {}, "Not saved"}}) {
        ViewInput in;
        in.retention = c.setting;
        in.activeRetention = c.active;
        EXPECT_EQ(retentionLabel(in), c.label);
    }
    struct Chip {
        std::string label;
        BrandColor fg, bg;
    };
    // The chip colours are chosen by the label's exact text, case included: "saved" falls through
    // to the muted pair that "Not saved" also uses. Changing a label's wording therefore means
    // changing the colour lookup with it.
    for (const auto& c : std::vector<Chip>{{"Incognito", BrandColor::canvas, BrandColor::ink},
                                           {"Saved", BrandColor::success, BrandColor::successWash},
                                           {"Not saved", BrandColor::inkSecondary, BrandColor::surfaceMuted},
                                           {"", BrandColor::inkSecondary, BrandColor::surfaceMuted},
                                           {"saved", BrandColor::inkSecondary, BrandColor::surfaceMuted}}) {
        EXPECT_EQ(retentionForeground(c.label), (TokenColor{c.fg, 1})) << c.label;
        EXPECT_EQ(retentionBackground(c.label), (TokenColor{c.bg, 1})) << c.label;
    }
}

TEST(LivingTints, OutlineAndGlowPerState) {
    struct Case {
        ViewInput in;
        TokenColor color, glow;
    };
    ViewInput loud = inState(StateCase::recording);
    loud.acousticEnvelope = 1;
    ViewInput quiet = inState(StateCase::recording);
    quiet.acousticEnvelope = 0.08;
    ViewInput broken = inState(StateCase::recording);
    broken.acousticEnvelope = kNaN;
    ViewInput overdriven = inState(StateCase::recording);
    overdriven.acousticEnvelope = kInf;
    // While recording, the glow's opacity is 0.22 + 0.14 * level, with the level held between 0.08
    // and 1: 0.36 when loud and 0.2312 when quiet. Infinity ends at the top, but NaN must be sent
    // to the bottom explicitly, because std::clamp would hand it back unchanged. The outline stays
    // at 0.38 whatever the level.
    for (const auto& c : std::vector<Case>{
             {inState(StateCase::idle), {BrandColor::hairline, 1}, {BrandColor::clear, 0}},
             {loud, {BrandColor::accent, 0.38}, {BrandColor::accent, 0.22 + 0.14}},
             {quiet, {BrandColor::accent, 0.38}, {BrandColor::accent, 0.22 + 0.14 * 0.08}},
             {broken, {BrandColor::accent, 0.38}, {BrandColor::accent, 0.22 + 0.14 * 0.08}},
             {overdriven, {BrandColor::accent, 0.38}, {BrandColor::accent, 0.22 + 0.14}},
             {processing(Stage::uploading), {BrandColor::caution, 0.24}, {BrandColor::caution, 0.13}},
             {delivered(Delivery::copied), {BrandColor::success, 0.28}, {BrandColor::success, 0.15}},
             {inState(StateCase::failed), {BrandColor::caution, 0.38}, {BrandColor::caution, 0.18}},
         }) {
        EXPECT_EQ(livingStateColor(c.in), c.color);
        const auto glow = livingStateGlow(c.in);
        // The glow is compared in two parts because its opacity is computed and needs a tolerance,
        // whereas the outline's values are constants and can be matched exactly.
        EXPECT_EQ(glow.token, c.glow.token);
        EXPECT_NEAR(glow.opacity, c.glow.opacity, 1e-12);
    }
}

}  // namespace
}  // namespace orvane::panel
