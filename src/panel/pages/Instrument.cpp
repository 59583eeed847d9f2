/*
 * Reduces two activity flags to one look, then derives the instrument's animation state, marks and
 * background gradient from it. instrumentLook comes first, and its result feeds the other
 * look-based functions so that they agree. The level bars depend on the energy and the motion
 * setting alone.
 */
#include "panel/pages/Instrument.h"

namespace orvane::panel::pages {

InstrumentLook instrumentLook(bool isRecording, bool isWorking) {
    // Recording wins when both flags are set, as when earlier work is still running.
    if (isRecording) return InstrumentLook::recording;
    return isWorking ? InstrumentLook::working : InstrumentLook::idle;
}

LivingState livingState(InstrumentLook look) {
    switch (look) {
        case InstrumentLook::recording:
            return LivingState::listening;
        case InstrumentLook::working:
            return LivingState::working;
        case InstrumentLook::idle:
            break;
    }
    return LivingState::idle;
}

std::array<double, 7> levelBarHeights(double energy, bool reduceMotion) {
    static constexpr std::array<double, 7> kBase{0, 2, 4, 5, 3, 6, 4};
    std::array<double, 7> heights{};
    for (size_t i = 0; i < heights.size(); ++i) {
        // Even-numbered bars rise by 16 per unit of energy and odd ones by 12, so they move
        // unevenly. At 0.5 the first two bars are 0+8+8=16 and 2+8+6=16; with reduced motion they
        // are 8.5 and 10.5. The energy is not clamped here.
        const double lift = reduceMotion ? energy : energy * (i % 2 == 0 ? 16 : 12);
        heights[i] = kBase[i] + 8 + lift;
    }
    return heights;
}

InstrumentMarks instrumentMarks(InstrumentLook look) {
    InstrumentMarks marks;
    if (look == InstrumentLook::recording) {
        marks.discFill = {BrandColor::accentWash};
        marks.discDiameter = 58;
        marks.ring = true;
        marks.trailingSymbol = "stop.fill";
        marks.accentOrSecondary = {BrandColor::accent};
        marks.border = {BrandColor::accent, 0.28};
        return marks;
    }
    // The diameter and the ring are not set on this path, so they keep the defaults of 52 and no
    // ring.
    marks.discFill = {look == InstrumentLook::working ? BrandColor::surfaceMuted : BrandColor::accent};
    marks.trailingSymbol = "arrow.up.right";
    marks.accentOrSecondary = {BrandColor::inkSecondary};
    marks.border = {BrandColor::hairline};
    return marks;
}

std::array<TokenColor, 3> instrumentGradient(InstrumentLook look, bool reduceTransparency) {
    if (look == InstrumentLook::recording) {
        return {TokenColor{BrandColor::accentWash, 0.58}, TokenColor{BrandColor::surface, 0.92},
                TokenColor{BrandColor::accent, 0.12}};
    }
    return {TokenColor{BrandColor::surface, reduceTransparency ? 1.0 : 0.96},
            TokenColor{BrandColor::surfaceMuted, reduceTransparency ? 0.88 : 0.74},
            TokenColor{BrandColor::accent, 0.055}};
}

}  // namespace orvane::panel::pages
