#pragma once
// What the quit guard reads of the controller. The views' records come from the panel's
// ControllerValues.

#include "app/QuitGuard.h"

namespace orvane {
class RecorderController;
}

namespace orvane::app {

QuitSnapshot quitSnapshot(const RecorderController& recorder);

}  // namespace orvane::app
