#include "panel/views/AcousticFieldItem.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include "panel/BrandMotion.h"

namespace orvane::panel {

AcousticFieldItem::AcousticFieldItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

// Rows per band. QPainter hands a fill of about a hundred spans or more to its thread pool in
// pieces and waits for them; a loop crossing a band of this height makes fewer spans than that,
// so each band is filled on this thread alone. The pixels are the same either way.
constexpr int kBandRows = 12;

void AcousticFieldItem::paint(QPainter* painter) {
    if (state_ < 0 || state_ > 4) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const double phi = acousticPhase(seconds_, reduceMotion_);
    const auto tinted = [this](double alpha) {
        QColor c = accent_;
        c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
        return c;
    };
    struct Shape {
        QPainterPath path;
        QBrush brush;
        QPen pen = Qt::NoPen;  // a thin line, drawn as a line rather than filled as an outline
    };
    // A line no wider than a pixel is drawn by the painter's own thin-line stroker; a wider one
    // is turned into its outline once and filled band by band, as the painter would fill it.
    const double scale = std::max(std::abs(painter->transform().m11()), std::abs(painter->transform().m22()));
    std::vector<Shape> shapes;
    for (const AcousticLoop& loop : acousticLoops(width(), height(), energy_, FieldState(state_), reduceMotion_, phi)) {
        const std::vector<double> p = loopPoints(loop);
        if (p.size() < 4) continue;
        QPainterPath path(QPointF(p[0], p[1]));
        for (size_t i = 2; i + 1 < p.size(); i += 2) path.lineTo(p[i], p[i + 1]);
        path.closeSubpath();
        if (loop.paint == LoopPaint::stroke) {
            QPen pen(tinted(loop.opacity), loop.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            if (loop.lineWidth * scale <= 1) {
                shapes.push_back({path, Qt::NoBrush, pen});
                continue;
            }
            QPainterPathStroker stroker(pen);
            shapes.push_back({stroker.createStroke(path), pen.brush()});
        } else {
            // The focal circle of radius 2 at the centre, as the field was first drawn.
            QRadialGradient g(QPointF(loop.centreX, loop.centreY), loop.radius, QPointF(loop.centreX, loop.centreY), 2);
            g.setColorAt(0, tinted(loop.opacity));
            g.setColorAt(0.44, tinted(0.46 * loop.opacity));
            g.setColorAt(1, Qt::transparent);
            shapes.push_back({path, g});
        }
    }
    // Shapes are painted in their order: runs of filled shapes band by band, a thin line at once
    // and unclipped (inside a clip its edge pixels round differently).
    const int w = static_cast<int>(std::ceil(width()));
    const int h = static_cast<int>(std::ceil(height()));
    for (auto run = shapes.begin(); run != shapes.end();) {
        if (run->pen.style() != Qt::NoPen) {
            painter->setClipping(false);
            painter->strokePath(run->path, run->pen);
            ++run;
            continue;
        }
        const auto end = std::find_if(run, shapes.end(), [](const Shape& s) { return s.pen.style() != Qt::NoPen; });
        for (int top = 0; top < h; top += kBandRows) {
            painter->setClipRect(QRect(0, top, w, kBandRows));
            for (auto shape = run; shape != end; ++shape) painter->fillPath(shape->path, shape->brush);
        }
        painter->setClipping(false);
        run = end;
    }
}

}  // namespace orvane::panel
