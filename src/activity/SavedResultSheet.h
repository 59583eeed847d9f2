/*
 * Shows, edits and transforms one Saved item while keeping two copies of it: item_, the last one
 * the creator handed in, and the state's current, which is what shows. An action passes copies of
 * current and the draft to the controller, and the item that comes back replaces current. The
 * state sits behind a shared pointer that the sheet owns, so a task resuming late can tell that
 * the sheet has gone. Closing, cancelling and discarding all go through the unsaved-changes check
 * or its dialog flags in that state.
 */
#pragma once
// The result sheet of a Saved history item: the twin of ResultSheet for an item handed in by
// value. It keeps its own copy (`current`), which follows the creator's copies only while the
// sheet is idle, and measures unsaved changes against the Clean text recorded when editing
// began. Generic over the Saved record and over the error the controller throws for an item
// already queued for deletion.
//
// As in ResultSheet, the action task holds the state weakly and writes only while the sheet
// exists and the task is still the sheet's current one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "activity/ActivityController.h"
#include "activity/ResultDocumentVersion.h"
#include "activity/ResultSheet.h"
#include "activity/SheetState.h"
#include "common/Cancellation.h"
#include "common/UnicodeText.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/HapticFeedback.h"

namespace orvane {

enum class SavedResultSheetAction { correction, reduce, moreLiteral };

std::string_view savedResultSheetProgressText(SavedResultSheetAction action);

inline constexpr std::string_view kSavedItemAlreadyDeleted = "This item was already deleted. Nothing was restored.";
inline constexpr std::string_view kSavedVersionFailed = "That version could not be saved. Your existing text is unchanged.";
inline constexpr std::string_view kSavedResultSheetDialogMessage =
    "Your existing Clean text stays safe until you save this correction.";

template <class SavedItem>
struct SavedResultSheetState : SheetState<SavedResultSheetAction> {
    SavedItem current;
    // Set by beginEditing and cleared when the edit is saved, discarded or cancelled without
    // changes. While it is empty, hasUnsavedChanges compares with the Clean text of current.
    std::optional<std::string> editBaseline;
};

template <class SavedItem, class QueuedForDeletionError>
class SavedResultSheet {
public:
    using Controller = ActivityController<SavedItem>;
    using State = SavedResultSheetState<SavedItem>;

    SavedResultSheet(SavedItem item, Controller& controller, ClipboardWriting& clipboard, HapticFeedback& haptics,
                     std::function<void()> close)
        : item_(item), controller_(controller), clipboard_(clipboard), haptics_(haptics), close_(std::move(close)),
          state_(std::make_shared<State>()) {
        state_->current = item;
        state_->draft = cleanText(item);
    }

    // Only asks the running action to stop. If it still finishes later, its weak pointer no longer
    // locks and the result is not written here.
    ~SavedResultSheet() { state_->cancelAction(); }

    static std::string cleanText(const SavedItem& item) {
        return item.latestText(OutboxTextVersion::Kind::correction).value_or(item.cleaned);
    }

    const State& state() const { return *state_; }
    void onChanged(std::function<void()> changed) { state_->changed = std::move(changed); }
    std::vector<ResultDocumentVersion> availableVersions() const {
        return orvane::availableVersions(ResultTexts::of(state_->current));
    }
    std::string text() const { return versionText(ResultTexts::of(state_->current), state_->selectedVersion); }
    bool hasUnsavedChanges() const {
        if (!state_->editing) return false;
        return !canonicallyEqual(state_->draft, state_->editBaseline.value_or(cleanText(state_->current)));
    }
    bool showsPendingUpload() const { return !state_->current.pendingVersionIDs.empty(); }
    // No count is needed, unlike in ResultSheet: the item is always at hand, so availableVersions
    // returns at least clean and raw.
    bool showsPicker() const { return !state_->editing; }
    bool actionsEnabled() const { return !state_->action; }
    bool reduceEnabled() const { return actionsEnabled() && state_->selectedVersion == ResultDocumentVersion::clean; }
    bool refusesInteractiveDismissal() const { return state_->action || hasUnsavedChanges(); }
    std::string_view dialogTitle() const { return state_->dialogTitle(); }
    bool isCopied(const std::optional<CopyReceipt>& receipt) const {
        return receipt == CopyReceipt{state_->current.id, copyVariant(state_->selectedVersion)};
    }

    void selectVersion(ResultDocumentVersion version) { state_->selectedVersion = version; }
    void setDraft(std::string draft) { state_->draft = std::move(draft); }

    // The draft is filled from the baseline just taken, so a fresh edit starts with no unsaved
    // changes.
    void beginEditing() {
        state_->selectedVersion = ResultDocumentVersion::clean;
        state_->editBaseline = cleanText(state_->current);
        state_->draft = *state_->editBaseline;
        state_->editing = true;
    }

    void cancelEdits() {
        if (hasUnsavedChanges()) {
            // The dialog was opened by cancelling the edit, not by closing, so saving or
            // discarding from it leaves the sheet open.
            state_->closeAfterResolvingChanges = false;
            state_->resolvingUnsavedChanges = true;
        } else {
            state_->editing = false;
            state_->draft = cleanText(state_->current);
            state_->editBaseline.reset();
        }
    }

    void requestClose() {
        // A running action blocks closing, so its outcome can still be shown here.
        if (state_->action) return;
        if (state_->askBeforeClosing(hasUnsavedChanges())) close_();
    }

    void saveFromDialog() {
        state_->resolvingUnsavedChanges = false;
        startAction(SavedResultSheetAction::correction, state_->closeAfterResolvingChanges);
    }

    void discardChanges() {
        state_->resolvingUnsavedChanges = false;
        // A copy that arrived during editing went into item_ alone; discarding the draft is where
        // it reaches current.
        state_->current = item_;
        state_->draft = cleanText(item_);
        state_->editBaseline.reset();
        state_->editing = false;
        // The flag is read and cleared first because close_ comes last: nothing of the sheet is
        // touched once it has been called.
        const bool closing = state_->closeAfterResolvingChanges;
        state_->closeAfterResolvingChanges = false;
        if (closing) close_();
    }

    void keepEditing() { state_->keepEditing(); }

    void startAction(SavedResultSheetAction action, bool closeWhenDone) {
        // beginAction must come first, as it gives the generation and sets up the cancellation
        // source whose token is passed below. The QCoro task starts at once and runs on after its
        // handle is dropped, so it takes the item, the draft and close_ by value.
        const uint64_t generation = state_->beginAction(action);
        (void)runAction(state_, generation, controller_, action, state_->current, state_->draft, closeWhenDone, close_,
                        state_->actionCancel->token());
    }

    void cancelAction() { state_->cancelAction(); }

    bool copyShownText() {
        // A failed copy returns before the receipt is set, so the button does not claim "Copied".
        if (!clipboard_.copy(text())) return false;
        controller_.setCopyReceipt(state_->current.id, copyVariant(state_->selectedVersion));
        haptics_.perform(HapticPattern::alignment);
        return true;
    }

    // The creator hands in a new copy of the item.
    void itemChanged(SavedItem item) {
        // Kept even when the sheet is busy and ignores the rest, so that discardChanges can fall
        // back on the newest copy.
        item_ = item;
        if (item.id == state_->current.id) {
            // Replacing current during an edit or action would change the text under the user or
            // be overwritten by the action's own result.
            if (!state_->editing && !state_->action) {
                // The draft is read before the move, which leaves item without dependable
                // contents.
                state_->draft = cleanText(item);
                state_->current = std::move(item);
            }
            return;
        }
        // A different item: the restart comes first, so the draft and current set afterwards
        // belong to the new item.
        restartSheet(*state_);
        state_->draft = cleanText(item);
        state_->current = std::move(item);
    }

private:
    static QCoro::Task<> runAction(std::weak_ptr<State> sheet, uint64_t generation, Controller& controller,
                                   SavedResultSheetAction action, SavedItem current, std::string draft,
                                   bool closeWhenDone, std::function<void()> close, CancellationToken cancel) {
        std::optional<SavedItem> updated;
        bool copied = true;
        std::optional<std::string> error;
        // Kept apart from error because a cancelled action fails without a message.
        bool failed = false;
        try {
            switch (action) {
                case SavedResultSheetAction::correction: {
                    // didCopy is false when the correction was saved but the clipboard was not
                    // updated; that is still a success, with a notice.
                    auto [item, didCopy] =
                        co_await controller.saveManualEditForHistoryItem(std::move(current), std::move(draft), cancel);
                    updated = std::move(item);
                    copied = didCopy;
                    break;
                }
                case SavedResultSheetAction::reduce:
                    updated = co_await controller.reduceHistoryItem(std::move(current), cancel);
                    break;
                case SavedResultSheetAction::moreLiteral:
                    updated = co_await controller.moreLiteralHistoryItem(std::move(current), cancel);
                    break;
            }
        } catch (const CancellationError&) {
            failed = true;
        } catch (const QueuedForDeletionError&) {
            // Stands before the std::exception handler, which would otherwise take an error
            // derived from it and show the general message.
            failed = true;
            error = std::string(kSavedItemAlreadyDeleted);
        } catch (const std::exception&) {
            failed = true;
            error = std::string(kSavedVersionFailed);
        }
        const auto state = sheet.lock();
        if (!state || state->generation != generation) co_return;  // the sheet moved on: leave it be
        if (failed) {
            // After a cancellation error is empty, so this also clears an older message.
            state->actionError = error;
        } else {
            if (action == SavedResultSheetAction::reduce) state->selectedVersion = ResultDocumentVersion::reduced;
            if (action == SavedResultSheetAction::moreLiteral)
                state->selectedVersion = ResultDocumentVersion::moreLiteral;
            // updated holds a value here, since each branch of the switch sets it unless it
            // throws. The draft below is then read from the new current.
            state->current = std::move(*updated);
            state->draft = cleanText(state->current);
            state->editBaseline.reset();
            state->editing = false;
            if (action == SavedResultSheetAction::correction && !copied)
                state->actionError = std::string(kCorrectionSavedClipboardFailed);
        }
        state->endAction();
        // Closes only after endAction, and not when the clipboard failed, so that the notice stays
        // readable. The local state pointer keeps the state alive even if close destroys the
        // sheet.
        if (!failed && closeWhenDone && (action != SavedResultSheetAction::correction || copied)) close();
    }

    SavedItem item_;
    Controller& controller_;
    ClipboardWriting& clipboard_;
    HapticFeedback& haptics_;
    std::function<void()> close_;
    std::shared_ptr<State> state_;
};

}  // namespace orvane
