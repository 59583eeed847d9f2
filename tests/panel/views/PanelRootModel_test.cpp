// The panel root tells the open panel only what changed: while recording, the controller
// publishes its level and running time many times a second, and a signal for nothing new makes
// every binding on the root's values run again.

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panel/views/PanelRootModel.h"

namespace orvane::panel {
namespace {

// The recovered-outbox flag is set in each input made here, so it never differs between a case's
// two inputs.
PanelInput recordingAt(double elapsed, double envelope) {
    PanelInput in;
    in.view.state = StateCase::recording;
    in.view.elapsedTime = elapsed;
    in.view.acousticEnvelope = envelope;
    in.hasRecoveredOutbox = true;
    return in;
}

// The root's values whose change signal fired during `change`, by name.
std::set<std::string> notifiedProperties(PanelRootModel& model, const std::function<void()>& change) {
    // Goes through the meta-object instead of a list of names, so a property added to the model
    // later is watched too, and a case that does not expect it fails.
    const QMetaObject* meta = model.metaObject();
    std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;
    // Starting at the offset leaves out the properties inherited from base classes.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Each property gets its own spy, even where several share one notify signal; such
        // properties are then reported together. One without a signal cannot be watched.
        if (property.hasNotifySignal())
            spies.emplace_back(property.name(), std::make_unique<QSignalSpy>(&model, property.notifySignal()));
    }
    // The spies must be connected by now, since a signal sent earlier would be lost.
    change();
    std::set<std::string> names;
    for (const auto& [name, spy] : spies)
        if (!spy->isEmpty()) names.insert(name);
    return names;
}

TEST(PanelRootModel, SignalsOnlyWhatChanged) {
    using Names = std::set<std::string>;
    // Turns an edit of the input into a change of the model. It starts from the model's current
    // input, so only the edit differs, and captures `edit` by value because the returned function
    // outlives this call.
    const auto with = [](std::function<void(PanelInput&)> edit) {
        return [edit](PanelRootModel& model) {
            PanelInput next = model.input();
            edit(next);
            model.setInput(next);
        };
    };
    // What the page, the background's state, the width and the open sheet notify together.
    const Names shown = {"page", "livingState", "surfaceWidth", "reviewedResultID"};
    struct Case {
        const char* name;
        std::function<void(PanelRootModel&)> change;
        Names notified;
    };
    // Going from 3.2 to 9.5 seconds crosses several whole seconds and still notifies nothing here,
    // unlike in the heads-up model.
    const Case cases[] = {
        {"the same values again", with([](PanelInput&) {}), {}},
        {"a new level", with([](PanelInput& in) { in.view.acousticEnvelope = 0.7; }), {"envelope"}},
        {"the running time", with([](PanelInput& in) { in.view.elapsedTime = 9.5; }), {}},
        {"a count the root does not show", with([](PanelInput& in) { in.view.pendingCount = 2; }), {}},
        {"recording ends: the background's state changes",
         with([](PanelInput& in) { in.view.state = StateCase::processing; }), shown},
        {"Activity opens", [](PanelRootModel& model) { model.openActivity(); }, shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRootModel model;
        model.setInput(recordingAt(3.2, 0.4));
        model.setHomeContentHeight(300);
        // Taken after the setup, so the later comparison shows only what the case itself did to
        // the height.
        const double heightBefore = model.surfaceHeight();
        int sizeReports = 0;
        QObject::connect(&model, &PanelRootModel::surfaceSizeReported, [&] { ++sizeReports; });
        Names notified = notifiedProperties(model, [&] { c.change(model); });
        Names expected = c.notified;
        // The table does not list the height. It is expected exactly when its value moved, so a
        // signal without a change fails, and so does a change without a signal.
        if (model.surfaceHeight() != heightBefore) expected.insert("surfaceHeight");
        EXPECT_EQ(notified, expected);
        // Size reports are checked only for cases that notify nothing; the others may report a
        // size.
        if (c.notified.empty()) {
            EXPECT_EQ(sizeReports, 0);
        }
    }
}

TEST(PanelRootModel, ReadsTheValuesOfTheLatestInput) {
    PanelRootModel model;
    model.setInput(recordingAt(3.2, 0.4));
    model.setInput(recordingAt(3.3, 0.9));
    EXPECT_DOUBLE_EQ(model.envelope(), 0.9);
    EXPECT_EQ(model.page(), QStringLiteral("main"));
    model.openSettings();
    EXPECT_EQ(model.page(), QStringLiteral("settings"));
}

}  // namespace
}  // namespace orvane::panel
