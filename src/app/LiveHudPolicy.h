#pragma once
// When the heads-up panel is on screen, where it goes, and its dismissal after a delivery.

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "async/Scheduler.h"
#include "common/Cancellation.h"
#include "panel/ViewInput.h"

namespace orvane::app {

bool shouldShowLiveHUD(const panel::ViewInput& in);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScreenArea {
    Rect frame;      // the whole screen
    Rect available;  // without panels and docks
};

inline constexpr int kLiveHudWidth = 468;
inline constexpr int kLiveHudHeight = 96;
inline constexpr int kLiveHudBottomGap = 28;
// Room round the panel for its halo and drop shadow: the window is this much larger on every
// side, and the panel keeps its place on the screen.
inline constexpr int kLiveHudMargin = 56;

// The panel's frame on the first screen (in the given order) whose frame holds the pointer,
// else on `primary`; none when there is no screen (the panel keeps its place). Coordinates grow
// downwards, so the bottom gap is taken from the available area's bottom edge.
std::optional<Rect> liveHudFrame(const std::vector<ScreenArea>& screens, std::optional<size_t> primary, int pointerX,
                                 int pointerY);

// Shows, refreshes and hides the panel as the controller's values change. A delivery by copy or
// to Activity shows the panel once; after its dismissal later refreshes of the same delivery
// leave it hidden.
class LiveHudController : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<panel::ViewInput()> input;
        std::function<void(bool fadeIn)> show;          // placed at the pointer; fade only when hidden
        std::function<void()> hide;
        std::function<bool()> isVisible;
    };

    LiveHudController(Scheduler& scheduler, Hooks hooks, QObject* parent = nullptr);
    ~LiveHudController() override;

    void update();

private:
    QCoro::Task<> dismissLater(CancellationToken token);
    void cancelDismissal();

    Scheduler& scheduler_;
    Hooks hooks_;
    std::optional<CancellationSource> liveHUDDismissTask_;
    std::optional<std::string> dismissedDelivery_;
};

}  // namespace orvane::app
