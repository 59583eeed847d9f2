#include "panel/views/PanelRootModel.h"

namespace orvane::panel {

void PanelRootModel::setInput(PanelInput input) {
    input.showingOutbox = input_.showingOutbox;
    input.showingSettings = input_.showingSettings;
    input.reviewedResultID = input_.reviewedResultID;
    update(std::move(input));
}

void PanelRootModel::update(PanelInput next) {
    input_ = std::move(next);
    std::string identity = surfaceIdentity(input_);
    const bool first = identity_.empty();
    const bool identityChanged = identity != identity_;
    identity_ = std::move(identity);
    emit changed();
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
    const SurfaceSize size = surfaceSize(input_);
    emit surfaceSizeReported(size.width, size.idealHeight);
}

}  // namespace orvane::panel
