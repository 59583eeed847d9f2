#pragma once
// The motion curves and field geometry for QML: each frame of an animated view asks here.

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace orvane::panel {

class PanelMotion : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON
public:
    using QObject::QObject;

    // {bars: [h0, h1, h2], dot: scale} of the settle mark at the clock's seconds.
    Q_INVOKABLE QVariantMap settleFrame(double seconds, bool reduceMotion) const;
    // The loops to paint, lowest first: {stroke, cx, cy, radius, opacity, lineWidth, points}.
    // `state` is the LivingState's index.
    Q_INVOKABLE QVariantList acousticLoops(double width, double height, double energy, int state, bool reduceMotion,
                                           double seconds) const;
    Q_INVOKABLE double surfaceDrift(double seconds, bool reduceMotion) const;
};

}  // namespace orvane::panel
