// The heads-up model tells the view only what changed: the controller publishes its level many
// times a second, and a signal for nothing new would cost the view a frame.

#include <gtest/gtest.h>

#include <functional>

#include "panel/views/LiveHudModel.h"

namespace orvane::panel {
namespace {

// Leaves the other fields at their defaults, so two inputs built here differ only in time and
// level.
ViewInput recordingAt(double elapsed, double envelope) {
    ViewInput in;
    in.state = StateCase::recording;
    in.elapsedTime = elapsed;
    in.acousticEnvelope = envelope;
    return in;
}

TEST(LiveHudModel, SignalsOnlyWhatChanged) {
    struct Case {
        const char* name;
        ViewInput from;
        // Edits a copy of `from`, which becomes the model's second input, so the edit is the only
        // difference the model can see.
        std::function<void(ViewInput&)> change;
        bool changed;
        bool levelChanged;
    };
    // Time counts by the second shown: 3.2 and 3.9 both lie in second 3 and signal nothing, while
    // 4.1 moves to second 4 and signals `changed` alone.
    const Case cases[] = {
        {"the same values again", recordingAt(3.2, 0.4), [](ViewInput&) {}, false, false},
        {"a new level", recordingAt(3.2, 0.4), [](ViewInput& in) { in.acousticEnvelope = 0.7; }, false, true},
        {"time within the same second", recordingAt(3.2, 0.4), [](ViewInput& in) { in.elapsedTime = 3.9; }, false,
         false},
        {"the next second", recordingAt(3.2, 0.4), [](ViewInput& in) { in.elapsedTime = 4.1; }, true, false},
        {"a level outside recording (no glow follows it)", ViewInput{},
         [](ViewInput& in) { in.acousticEnvelope = 0.5; }, false, true},
        {"the pending count, which the heads-up does not show", recordingAt(3.2, 0.4),
         [](ViewInput& in) { in.pendingCount = 2; }, false, false},
        {"recording ends: the texts and the glow change", recordingAt(3.2, 0.4),
         [](ViewInput& in) { in.state = StateCase::processing; }, true, true},
    };
    for (const Case& c : cases) {
        LiveHudModel model;
        // The starting input goes in before the counters are connected, so signals it causes are
        // not counted.
        model.setInput(c.from);
        int changed = 0, levelChanged = 0;
        QObject::connect(&model, &LiveHudModel::changed, [&] { ++changed; });
        QObject::connect(&model, &LiveHudModel::levelChanged, [&] { ++levelChanged; });
        ViewInput next = c.from;
        c.change(next);
        model.setInput(next);
        // The exact count matters: a second signal for one input fails the case just as a missing
        // one does.
        EXPECT_EQ(changed, c.changed ? 1 : 0) << c.name;
        EXPECT_EQ(levelChanged, c.levelChanged ? 1 : 0) << c.name;
    }
}

TEST(LiveHudModel, ReadsTheValuesOfTheLatestInput) {
    LiveHudModel model;
    model.setInput(recordingAt(7.4, 0.08));
    model.setInput(recordingAt(8.0, 1.0));
    // The first input, at 7.4 seconds, must leave no trace in the text.
    EXPECT_EQ(model.elapsedText(), QStringLiteral("0:08"));
    EXPECT_DOUBLE_EQ(model.envelope(), 1.0);
    EXPECT_DOUBLE_EQ(model.glowOpacity(), 0.22 + 0.14);
    EXPECT_EQ(model.livingState(), 1);
    EXPECT_EQ(model.accessibleLabel(), model.title() + QStringLiteral(". ") + model.detail());

    // Time and level stay as they were, so the empty time text and the fixed opacity below can
    // come only from the state.
    ViewInput processing = recordingAt(8.0, 1.0);
    processing.state = StateCase::processing;
    model.setInput(processing);
    EXPECT_EQ(model.elapsedText(), QString());
    EXPECT_DOUBLE_EQ(model.glowOpacity(), 0.13);
}

}  // namespace
}  // namespace orvane::panel
