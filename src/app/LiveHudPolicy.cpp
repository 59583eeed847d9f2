/*
 * Decides when the heads-up panel shows, computes its place and runs its timed dismissal. Each
 * update reads the input afresh, then hides the panel, or shows it and, for a delivery, starts a
 * new dismissal coroutine. The two share the identifier of the last dismissed delivery, which
 * stops later refreshes from bringing it back.
 */
#include "app/LiveHudPolicy.h"

#include "async/OwnerGuard.h"
#include "panel/PanelSurface.h"

namespace orvane::app {

using namespace std::chrono_literals;
using panel::StateCase;

bool shouldShowLiveHUD(const panel::ViewInput& in) {
    if (in.state == StateCase::recording) return true;
    // A running job keeps the panel up whatever the state, even after a delivery of another kind.
    if (in.activeProcessingJobID) return true;
    if (in.state == StateCase::processing) return true;
    if (in.state == StateCase::delivered)
        return in.delivery == panel::Delivery::copied || in.delivery == panel::Delivery::readyInActivity;
    return false;
}

std::optional<Rect> liveHudFrame(const std::vector<ScreenArea>& screens, std::optional<size_t> primary, int pointerX,
                                 int pointerY) {
    const ScreenArea* screen = nullptr;
    for (const auto& s : screens)
        if (s.frame.contains(pointerX, pointerY)) {
            screen = &s;
            break;
        }
    if (!screen && primary && *primary < screens.size()) screen = &screens[*primary];
    if (!screen) return std::nullopt;
    const Rect& a = screen->available;
    const int midX = a.x + a.width / 2;
    // With an available area of 1920 × 1040 at 0,0 the panel lands at x = 960 - 234 = 726 and y =
    // 1040 - 28 - 96 = 916.
    return Rect{midX - kLiveHudWidth / 2, a.y + a.height - kLiveHudBottomGap - kLiveHudHeight, kLiveHudWidth,
                kLiveHudHeight};
}

LiveHudController::LiveHudController(Scheduler& scheduler, Hooks hooks, QObject* parent)
    : QObject(parent), scheduler_(scheduler), hooks_(std::move(hooks)) {}

LiveHudController::~LiveHudController() { cancelDismissal(); }

void LiveHudController::cancelDismissal() {
    if (liveHUDDismissTask_) liveHUDDismissTask_->cancel();
    liveHUDDismissTask_.reset();
}

void LiveHudController::update() {
    const panel::ViewInput in = hooks_.input();
    const bool delivered = in.state == StateCase::delivered;
    // Forgotten once the state moves on, so a later delivery with the same identifier is shown
    // again.
    if (!delivered) dismissedDelivery_.reset();
    const bool alreadyDismissed = delivered && !in.activeProcessingJobID && dismissedDelivery_ &&
                                  *dismissedDelivery_ == panel::stateIdentifier(in);
    if (!shouldShowLiveHUD(in) || alreadyDismissed) {
        cancelDismissal();
        if (hooks_.isVisible()) hooks_.hide();
        return;
    }
    hooks_.show(!hooks_.isVisible());
    // Each refresh of a shown delivery restarts the wait, so the 2.6 s count from the latest
    // update.
    cancelDismissal();
    if (delivered) {
        liveHUDDismissTask_.emplace();
        dismissLater(liveHUDDismissTask_->token());
    }
}

QCoro::Task<> LiveHudController::dismissLater(CancellationToken token) {
    OwnerGuard self(this);
    auto& scheduler = scheduler_;
    co_await scheduler.sleepFor(2600ms, token);
    // The controller may have been destroyed during the sleep, so no member is touched before this
    // check.
    if (token.isCancelled() || !self) co_return;
    const panel::ViewInput in = self->hooks_.input();
    if (in.activeProcessingJobID || in.state != StateCase::delivered) co_return;
    self->dismissedDelivery_ = panel::stateIdentifier(in);
    self->hooks_.hide();
    self->liveHUDDismissTask_.reset();
}

}  // namespace orvane::app
