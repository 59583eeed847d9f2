#pragma once
// The result sheet of a dictation kept on this computer: which version shows, the correction
// editor with its unsaved-changes dialog, and the one action (save, reduce, more literal) that
// may run at a time. The sheet looks its result up afresh on every read.
//
// Its action task holds the sheet state weakly and carries the generation it was started in:
// when the sheet is gone, or another action or another result has replaced it, the task
// touches nothing of the sheet.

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
#include "activity/SheetState.h"
#include "common/Cancellation.h"
#include "common/UnicodeText.h"
#include "outbox/DeliveredResult.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/HapticFeedback.h"
#include "pipeline/records/PipelineProvenance.h"

namespace orvane {

enum class ResultSheetAction { saving, reducing, moreLiteral };

// "Saving correction…", "Making a shorter version…", "Keeping closer to your words…".
std::string_view resultSheetProgressText(ResultSheetAction action);

inline constexpr std::string_view kResultSheetSaveFailed =
    "The correction was not saved. Your original Clean text is unchanged.";
inline constexpr std::string_view kResultSheetVersionFailed =
    "That version could not be made. Your original Clean text is unchanged.";
inline constexpr std::string_view kCorrectionSavedClipboardFailed =
    "Correction saved, but the clipboard could not be updated. Use Copy to try again.";
inline constexpr std::string_view kResultSheetDialogMessage =
    "Your original Clean text stays safe until you save this correction.";

struct ResultSheetState : SheetState<ResultSheetAction> {};

// The notices above the local result's text.
struct ResultSheetNotices {
    bool pendingSavedSync = false;    // "Text ready · saved locally"
    bool cleanupUnverified = false;   // "Cleanup wasn’t verified; this is the original transcript."
    bool reduceUnavailable = false;   // "Clean text is ready. A shorter version couldn’t be made on this computer."

    friend bool operator==(const ResultSheetNotices&, const ResultSheetNotices&) = default;
};

template <class SavedItem>
class ResultSheet {
public:
    using Controller = ActivityController<SavedItem>;
    using Resolver = std::function<std::optional<DeliveredResult>(const Uuid&)>;

    // `controller`, `clipboard` and `haptics` outlive the sheet and its tasks.
    ResultSheet(Uuid resultID, Resolver resolve, Controller& controller, ClipboardWriting& clipboard,
                HapticFeedback& haptics, std::function<void()> close)
        : resultID_(resultID), resolve_(std::move(resolve)), controller_(controller), clipboard_(clipboard),
          haptics_(haptics), close_(std::move(close)), state_(std::make_shared<ResultSheetState>()) {}

    ~ResultSheet() { state_->cancelAction(); }

    const ResultSheetState& state() const { return *state_; }
    void onChanged(std::function<void()> changed) { state_->changed = std::move(changed); }
    const Uuid& resultID() const { return resultID_; }
    // A result whose texts could not be read has nothing to show or act on: unavailable, as one
    // that is gone.
    std::optional<DeliveredResult> result() const {
        std::optional<DeliveredResult> found = resolve_(resultID_);
        if (found && found->textsUnreadable) return std::nullopt;
        return found;
    }

    std::vector<ResultDocumentVersion> availableVersions() const {
        const auto r = result();
        return orvane::availableVersions(r ? std::optional(ResultTexts::of(*r)) : std::nullopt);
    }
    // The text of the selected version; empty when the result is gone.
    std::string text() const {
        const auto r = result();
        return r ? versionText(ResultTexts::of(*r), state_->selectedVersion) : std::string();
    }
    bool hasUnsavedChanges() const {
        if (!state_->editing) return false;
        const auto r = result();
        return r && !canonicallyEqual(state_->draft, ResultTexts::of(*r).cleanText());
    }
    bool showsPicker() const { return result() && !state_->editing && availableVersions().size() >= 2; }
    bool actionsEnabled() const { return !state_->action; }
    bool reduceEnabled() const { return actionsEnabled() && state_->selectedVersion == ResultDocumentVersion::clean; }
    bool refusesInteractiveDismissal() const { return state_->action || hasUnsavedChanges(); }
    std::string_view dialogTitle() const { return state_->dialogTitle(); }
    bool dialogOffersSave() const { return result().has_value(); }

    ResultSheetNotices notices() const {
        const auto r = result();
        if (!r) return {};
        const ResultTexts texts = ResultTexts::of(*r);
        const auto v = state_->selectedVersion;
        return {
            .pendingSavedSync = r->hasPendingSavedSync(),
            .cleanupUnverified = r->job.cleanupFallback == PipelineCleanupFallback::raw &&
                                 canonicallyEqual(texts.cleanText(), texts.raw) &&
                                 (v == ResultDocumentVersion::clean || v == ResultDocumentVersion::raw),
            .reduceUnavailable = r->job.requestedOutput == OutboxJob::RequestedOutput::reduce && !texts.reduced,
        };
    }

    bool isCopied(const std::optional<CopyReceipt>& receipt) const {
        return receipt == CopyReceipt{resultID_, copyVariant(state_->selectedVersion)};
    }

    void selectVersion(ResultDocumentVersion version) { state_->selectedVersion = version; }
    void setDraft(std::string draft) { state_->draft = std::move(draft); }

    void beginEditing() {
        const auto r = result();
        if (!r) return;
        state_->draft = ResultTexts::of(*r).cleanText();
        state_->selectedVersion = ResultDocumentVersion::clean;
        state_->editing = true;
    }

    void cancelEdits() {
        if (hasUnsavedChanges()) {
            state_->closeAfterResolvingChanges = false;
            state_->resolvingUnsavedChanges = true;
        } else {
            state_->editing = false;
        }
    }

    void requestClose() {
        if (state_->action) return;
        if (state_->askBeforeClosing(hasUnsavedChanges())) close_();
    }

    void saveFromDialog() {
        state_->resolvingUnsavedChanges = false;
        if (!result()) return;
        startAction(ResultSheetAction::saving, state_->closeAfterResolvingChanges);
    }

    void discardChanges() {
        state_->resolvingUnsavedChanges = false;
        if (const auto r = result()) state_->draft = ResultTexts::of(*r).cleanText();
        state_->editing = false;
        const bool closing = state_->closeAfterResolvingChanges;
        state_->closeAfterResolvingChanges = false;
        if (closing) close_();
    }

    void keepEditing() { state_->keepEditing(); }

    void startAction(ResultSheetAction action, bool closeWhenDone) {
        const auto r = result();
        if (!r) return;
        const uint64_t generation = state_->beginAction(action);
        (void)runAction(state_, generation, controller_, action, *r, state_->draft, closeWhenDone, close_,
                        state_->actionCancel->token());
    }

    void cancelAction() { state_->cancelAction(); }

    // Copy writes the clipboard itself; only a copy that took gets the receipt and the haptic.
    bool copyShownText() {
        const auto r = result();
        if (!r || !clipboard_.copy(versionText(ResultTexts::of(*r), state_->selectedVersion))) return false;
        controller_.setCopyReceipt(resultID_, copyVariant(state_->selectedVersion));
        haptics_.perform(HapticPattern::alignment);
        return true;
    }

    // Another result is shown: everything back to the start, a running action cancelled.
    void resetForResult(Uuid resultID) {
        restartSheet(*state_);
        resultID_ = resultID;
    }

private:
    static QCoro::Task<> runAction(std::weak_ptr<ResultSheetState> sheet, uint64_t generation, Controller& controller,
                                   ResultSheetAction action, DeliveredResult result, std::string draft,
                                   bool closeWhenDone, std::function<void()> close, CancellationToken cancel) {
        std::optional<std::string> failure;
        bool copied = true;
        try {
            switch (action) {
                case ResultSheetAction::saving:
                    copied = co_await controller.saveManualEdit(std::move(draft), std::move(result), cancel);
                    break;
                case ResultSheetAction::reducing: co_await controller.reduceResult(std::move(result), cancel); break;
                case ResultSheetAction::moreLiteral:
                    co_await controller.moreLiteralResult(std::move(result), cancel);
                    break;
            }
        } catch (const CancellationError&) {
            failure = "";
        } catch (const std::exception&) {
            failure = std::string(action == ResultSheetAction::saving ? kResultSheetSaveFailed : kResultSheetVersionFailed);
        }
        const auto state = sheet.lock();
        if (!state || state->generation != generation) co_return;  // the sheet moved on: leave it be
        if (failure) {
            if (failure->empty())
                state->actionError.reset();
            else
                state->actionError = *failure;
        } else {
            switch (action) {
                case ResultSheetAction::saving:
                    state->editing = false;
                    if (!copied) state->actionError = std::string(kCorrectionSavedClipboardFailed);
                    break;
                case ResultSheetAction::reducing: state->selectedVersion = ResultDocumentVersion::reduced; break;
                case ResultSheetAction::moreLiteral: state->selectedVersion = ResultDocumentVersion::moreLiteral; break;
            }
        }
        state->endAction();
        if (!failure && closeWhenDone && copied) close();
    }

    Uuid resultID_;
    Resolver resolve_;
    Controller& controller_;
    ClipboardWriting& clipboard_;
    HapticFeedback& haptics_;
    std::function<void()> close_;
    std::shared_ptr<ResultSheetState> state_;
};

}  // namespace orvane
