#pragma once
// The controller's published values as the plain records the panel's rules read.

#include <string>

#include "panel/PanelSurface.h"
#include "panel/ViewInput.h"
#include "panel/pages/HomePage.h"

namespace orvane {
class RecorderController;
}

namespace orvane::panel {

ViewInput viewInputOf(const RecorderController& recorder);
// `flags` carries the panel's own page flags and the stored coach setting; the rest is read.
PanelInput panelInputOf(const RecorderController& recorder, const PanelInput& flags);
// `disclosureAccepted` is the stored "processing-disclosure-v1".
pages::HomeInput homeInputOf(const RecorderController& recorder, const PanelInput& panel, bool disclosureAccepted);

// A waiting job that needs the user (action required or canceled).
bool anyJobNeedsAction(const RecorderController& recorder);

}  // namespace orvane::panel
