/*
 * Paints the plate from back to front, fill, tint and outline, working out corners and gradient
 * from the current size each time, which is why a resize asks for a repaint as a new input does.
 */
#include "panel/views/PanelPlateItem.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>

namespace orvane::panel {

namespace {

// Evenly spaced colours across the width; nothing for an empty list.
QBrush horizontalBrush(const QVariantList& colours, double width) {
    if (colours.isEmpty()) return Qt::NoBrush;
    if (colours.size() == 1) return qvariant_cast<QColor>(colours.front());
    QLinearGradient g(0, 0, width, 0);
    // Three colours stop at 0, 0.5 and 1. A single colour has returned above, since size - 1 would
    // make this divide by zero.
    for (qsizetype i = 0; i < colours.size(); ++i)
        g.setColorAt(double(i) / double(colours.size() - 1), qvariant_cast<QColor>(colours[i]));
    return g;
}

}  // namespace

PanelPlateItem::PanelPlateItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void PanelPlateItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    // Half the shorter side is the limit: a radius of 30 on a 40 by 20 plate becomes 10.
    const double radius = std::min({radius_, bounds.width() / 2, bounds.height() / 2});
    painter->setPen(Qt::NoPen);
    for (const QVariantList* layer : {&fill_, &tint_}) {
        const QBrush brush = horizontalBrush(*layer, bounds.width());
        if (brush.style() == Qt::NoBrush) continue;
        painter->setBrush(brush);
        painter->drawRoundedRect(bounds, radius, radius);
    }
    if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
        // The outline lies inside the bounds, as a rectangle's border does.
        const double half = borderWidth_ / 2;
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(borderColor_, borderWidth_));
        // A border of 2 on a radius of 10 is drawn 1 inside with radius 9, so its outer edge
        // follows the plate's corner. Where half the border exceeds the radius, the corner stays
        // at 0.
        painter->drawRoundedRect(bounds.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                                 std::max(0.0, radius - half));
    }
}

}  // namespace orvane::panel
