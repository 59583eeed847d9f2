#pragma once
// The primary instrument's look and the shapes that follow from it.

#include <array>
#include <string>

#include "panel/BrandTokens.h"
#include "panel/Presentation.h"

namespace orvane::panel::pages {

enum class InstrumentLook { recording, working, idle };

InstrumentLook instrumentLook(bool isRecording, bool isWorking);
LivingState livingState(InstrumentLook look);

// Heights of the seven level bars; the energy is used as given.
std::array<double, 7> levelBarHeights(double energy, bool reduceMotion);

struct InstrumentMarks {
    TokenColor discFill;
    double discDiameter = 52;
    bool ring = false;
    std::string trailingSymbol;
    TokenColor accentOrSecondary;  // shortcut chip and trailing mark
    TokenColor border;
};
InstrumentMarks instrumentMarks(InstrumentLook look);

// The card's background gradient, top-leading to bottom-trailing; reduce transparency firms up
// the first two stops of the working and idle looks only.
std::array<TokenColor, 3> instrumentGradient(InstrumentLook look, bool reduceTransparency);

}  // namespace orvane::panel::pages
