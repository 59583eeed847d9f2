#pragma once
// The controller's published values copied into the plain records the views' rules read.

#include "app/QuitGuard.h"
#include "panel/PanelSurface.h"
#include "panel/ViewInput.h"

namespace orvane {
class RecorderController;
}

namespace orvane::app {

panel::ViewInput viewInput(const RecorderController& recorder);
// `flags` carries the panel's own page flags and stored coach setting; the rest is refreshed.
panel::PanelInput panelInput(const RecorderController& recorder, const panel::PanelInput& flags);
QuitSnapshot quitSnapshot(const RecorderController& recorder);

}  // namespace orvane::app
