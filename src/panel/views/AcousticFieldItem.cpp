#include "panel/views/AcousticFieldItem.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "panel/BrandMotion.h"

namespace orvane::panel {

AcousticFieldItem::AcousticFieldItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void AcousticFieldItem::paint(QPainter* painter) {
    if (state_ < 0 || state_ > 4) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const double phi = acousticPhase(seconds_, reduceMotion_);
    const auto tinted = [this](double alpha) {
        QColor c = accent_;
        c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
        return c;
    };
    for (const AcousticLoop& loop : acousticLoops(width(), height(), energy_, FieldState(state_), reduceMotion_, phi)) {
        const std::vector<double> p = loopPoints(loop);
        if (p.size() < 4) continue;
        QPainterPath path(QPointF(p[0], p[1]));
        for (size_t i = 2; i + 1 < p.size(); i += 2) path.lineTo(p[i], p[i + 1]);
        path.closeSubpath();
        if (loop.paint == LoopPaint::stroke) {
            QPen pen(tinted(loop.opacity), loop.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter->strokePath(path, pen);
        } else {
            // The focal circle of radius 2 at the centre, as the field was first drawn.
            QRadialGradient g(QPointF(loop.centreX, loop.centreY), loop.radius, QPointF(loop.centreX, loop.centreY), 2);
            g.setColorAt(0, tinted(loop.opacity));
            g.setColorAt(0.44, tinted(0.46 * loop.opacity));
            g.setColorAt(1, Qt::transparent);
            painter->fillPath(path, g);
        }
    }
}

}  // namespace orvane::panel
