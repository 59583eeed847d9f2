/*
 * Turns the clock's seconds into frames QML can read as plain maps and lists, keeping no state of
 * its own between calls, so the caller moves the animation by asking again with a later time.
 */
#include "panel/views/PanelMotion.h"

#include "panel/BrandMotion.h"

namespace orvane::panel {

QVariantMap PanelMotion::settleFrame(double seconds, bool reduceMotion) const {
    const SettleFrame frame = reduceMotion ? stillSettleFrame() : panel::settleFrame(settlePhase(seconds));
    return {{"bars", QVariantList{frame.barHeights[0], frame.barHeights[1], frame.barHeights[2]}},
            {"dot", frame.dotScale}};
}

QVariantList PanelMotion::acousticLoops(double width, double height, double energy, int state, bool reduceMotion,
                                        double seconds) const {
    // The index arrives from QML as a bare int: only 0 to 4 reach the cast below, and -1 or 5
    // gives an empty list.
    if (state < 0 || state > 4) return {};
    const double phi = acousticPhase(seconds, reduceMotion);
    QVariantList out;
    for (const auto& loop : panel::acousticLoops(width, height, energy, FieldState(state), reduceMotion, phi)) {
        QVariantList points;
        for (double v : loopPoints(loop)) points.push_back(v);
        out.push_back(QVariantMap{{"stroke", loop.paint == LoopPaint::stroke},
                                  {"cx", loop.centreX},
                                  {"cy", loop.centreY},
                                  {"radius", loop.radius},
                                  {"opacity", loop.opacity},
                                  {"lineWidth", loop.lineWidth},
                                  {"points", points}});
    }
    return out;
}

double PanelMotion::surfaceDrift(double seconds, bool reduceMotion) const {
    // Without the qualifier the name would find this method, which would call itself without end.
    return panel::surfaceDrift(seconds, reduceMotion);
}

}  // namespace orvane::panel
