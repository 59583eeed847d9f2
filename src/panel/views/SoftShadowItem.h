#pragma once
// A soft shadow of the item's rounded rectangle, beneath it and reaching beyond its bounds:
// the rectangle blurred as a shadow of `blurRadius` (a Gaussian of half that radius), in one colour,
// moved down by `offsetY`. Its strength is the item's opacity.
//
// The blur is computed once per colour and radius and kept. A halo that follows the voice
// changes its radius many times a second; each change then costs a texture look-up, not a
// blur. Radii are taken in steps of two pixels, finer than the eye follows on a soft edge.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "panel/views/ItemInputs.h"

namespace orvane::panel {

class SoftShadowItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SoftShadow)
    Q_PROPERTY(QColor color MEMBER color_ WRITE setColor NOTIFY inputsChanged)
    Q_PROPERTY(double blurRadius MEMBER blurRadius_ WRITE setBlurRadius NOTIFY inputsChanged)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius_ WRITE setCornerRadius NOTIFY inputsChanged)
    Q_PROPERTY(double offsetY MEMBER offsetY_ WRITE setOffsetY NOTIFY inputsChanged)
public:
    explicit SoftShadowItem(QQuickItem* parent = nullptr);

    void setColor(const QColor& value) { changeInput(*this, color_, value); }
    void setBlurRadius(double value) { changeInput(*this, blurRadius_, value); }
    void setCornerRadius(double value) { changeInput(*this, cornerRadius_, value); }
    void setOffsetY(double value) { changeInput(*this, offsetY_, value); }

    // How far the shadow reaches beyond the rectangle, in pixels, for a radius in pixels.
    static int reach(int radiusPixels);

signals:
    void inputsChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QColor color_ = Qt::black;
    double blurRadius_ = 0;
    double cornerRadius_ = 0;
    double offsetY_ = 0;
};

}  // namespace orvane::panel
