#pragma once
// What both result sheets keep alike: the correction editor's draft, the one action that may
// run at a time with its Cancel and the generation that owns the sheet's writes, and the
// unsaved-changes dialog.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "activity/ResultDocumentVersion.h"
#include "common/Cancellation.h"

namespace orvane {

inline constexpr std::string_view kUnsavedCloseTitle = "Save changes before closing?";
inline constexpr std::string_view kUnsavedDiscardTitle = "Discard these changes?";

template <class Action>
struct SheetState {
    bool editing = false;
    std::string draft;
    std::optional<Action> action;
    std::optional<std::string> actionError;
    ResultDocumentVersion selectedVersion = ResultDocumentVersion::clean;
    bool resolvingUnsavedChanges = false;
    bool closeAfterResolvingChanges = false;
    // The running action's Cancel and the generation that owns the sheet's writes.
    std::optional<CancellationSource> actionCancel;
    uint64_t generation = 0;
    // Told when a task changed the state after its await.
    std::function<void()> changed;

    // A new action replaces the running one, whose task then leaves the sheet alone. Answers the
    // new action's generation.
    uint64_t beginAction(Action started) {
        action = started;
        actionError.reset();
        cancelAction();
        actionCancel.emplace();
        return ++generation;
    }
    void cancelAction() {
        if (actionCancel) actionCancel->cancel();
    }
    // The action's task is done with the sheet.
    void endAction() {
        action.reset();
        actionCancel.reset();
        if (changed) changed();
    }

    // True when the sheet may close at once; otherwise the dialog asks first.
    bool askBeforeClosing(bool unsavedChanges) {
        if (!unsavedChanges) return true;
        closeAfterResolvingChanges = true;
        resolvingUnsavedChanges = true;
        return false;
    }
    void keepEditing() {
        resolvingUnsavedChanges = false;
        closeAfterResolvingChanges = false;
    }
    std::string_view dialogTitle() const { return closeAfterResolvingChanges ? kUnsavedCloseTitle : kUnsavedDiscardTitle; }
};

// Everything back to a fresh state of its kind, a running action cancelled; the listener stays
// and the generation moves on, so the old task writes nothing.
template <class State>
void restartSheet(State& state) {
    state.cancelAction();
    const uint64_t generation = state.generation + 1;
    auto changed = std::move(state.changed);
    state = State{};
    state.generation = generation;
    state.changed = std::move(changed);
}

}  // namespace orvane
