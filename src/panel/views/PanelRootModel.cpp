#include "panel/views/PanelRootModel.h"

#include <algorithm>
#include <cmath>

namespace orvane::panel {

void PanelRootModel::setInput(PanelInput input) {
    input.showingOutbox = input_.showingOutbox;
    input.showingSettings = input_.showingSettings;
    input.reviewedResultID = input_.reviewedResultID;
    update(std::move(input));
}

void PanelRootModel::update(PanelInput next) {
    const Shown shownBefore = shown();
    const double envelopeBefore = envelope();
    const double heightBefore = fittedHeight();
    input_ = std::move(next);
    std::string identity = surfaceIdentity(input_);
    const bool first = identity_.empty();
    const bool identityChanged = identity != identity_;
    identity_ = std::move(identity);
    if (first || !(shown() == shownBefore)) emit changed();
    if (first || envelope() != envelopeBefore) emit levelChanged();
    if (first || fittedHeight() != heightBefore) emit surfaceHeightChanged();
    if (identityChanged && !first) reportSurfaceSize();
}

void PanelRootModel::openActivity() {
    PanelInput next = input_;
    next.showingOutbox = true;
    update(std::move(next));
}

void PanelRootModel::openSettings() {
    PanelInput next = input_;
    next.reviewedResultID.reset();
    next.showingOutbox = false;
    next.showingSettings = true;
    update(std::move(next));
}

void PanelRootModel::returnHome() {
    PanelInput next = input_;
    next.reviewedResultID.reset();
    next.showingOutbox = false;
    next.showingSettings = false;
    update(std::move(next));
}

void PanelRootModel::openResult(const QString& resultID) {
    const auto id = Uuid::parse(resultID.toStdString());
    if (!id) return;
    PanelInput next = input_;
    next.reviewedResultID = *id;
    update(std::move(next));
}

void PanelRootModel::dismissMenuBarCoach() {
    PanelInput next = input_;
    next.didShowMenuBarCoach = true;
    update(std::move(next));
}

void PanelRootModel::reportSurfaceSize() {
    emit surfaceSizeReported(surfaceSize(input_).width, fittedHeight());
}

// The home page's quiet forms do not scroll. Where their column, in this desktop's fonts, is
// taller than the height meant for them, the panel grows to hold all of it (up to its greatest
// height) rather than cutting the ready card and Quit off at the bottom.
// The Activity page and the result sheets lay out their list or text for up to the greatest
// height; the panel grows with them so their end is never below its edge.
double PanelRootModel::fittedHeight() const {
    const SurfaceSize size = surfaceSize(input_);
    switch (panelPage(input_)) {
        case PanelPage::home:
            if (homeShowsScroll(input_)) return size.idealHeight;
            return std::clamp(std::ceil(homeContentHeight_), size.idealHeight, size.maxHeight);
        case PanelPage::activity:
        case PanelPage::detail: return std::clamp(std::ceil(pageContentHeight_), size.idealHeight, size.maxHeight);
        case PanelPage::settings: break;
    }
    return size.idealHeight;
}

void PanelRootModel::setHomeContentHeight(double height) {
    if (height == homeContentHeight_) return;
    const double before = fittedHeight();
    homeContentHeight_ = height;
    emit homeContentHeightChanged();
    if (fittedHeight() == before) return;
    emit surfaceHeightChanged();
    if (!identity_.empty()) reportSurfaceSize();
}

void PanelRootModel::setPageContentHeight(double height) {
    if (height == pageContentHeight_) return;
    const double before = fittedHeight();
    pageContentHeight_ = height;
    emit pageContentHeightChanged();
    if (fittedHeight() == before) return;
    emit surfaceHeightChanged();
    if (!identity_.empty()) reportSurfaceSize();
}

}  // namespace orvane::panel
