#pragma once
// A rounded plate that only changes with the look: a horizontal gradient (evenly spaced colours;
// one colour is flat), a second one laid over it, and an outline. Drawn once into a picture and
// kept until an input changes, so the frames of a field moving beneath or above it copy pixels
// instead of filling rounded, smoothed edges again. Display only.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "panel/views/ItemInputs.h"

namespace orvane::panel {

class PanelPlateItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PanelPlate)
    Q_PROPERTY(double radius MEMBER radius_ WRITE setRadius NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList fill MEMBER fill_ WRITE setFill NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList tint MEMBER tint_ WRITE setTint NOTIFY inputsChanged)
    Q_PROPERTY(QColor borderColor MEMBER borderColor_ WRITE setBorderColor NOTIFY inputsChanged)
    Q_PROPERTY(double borderWidth MEMBER borderWidth_ WRITE setBorderWidth NOTIFY inputsChanged)
public:
    explicit PanelPlateItem(QQuickItem* parent = nullptr);

    void setRadius(double value) { changeInput(*this, radius_, value); }
    void setFill(const QVariantList& value) { changeInput(*this, fill_, value); }
    void setTint(const QVariantList& value) { changeInput(*this, tint_, value); }
    void setBorderColor(const QColor& value) { changeInput(*this, borderColor_, value); }
    void setBorderWidth(double value) { changeInput(*this, borderWidth_, value); }

    void paint(QPainter* painter) override;

signals:
    void inputsChanged();

private:
    double radius_ = 0;
    QVariantList fill_;
    QVariantList tint_;
    QColor borderColor_ = Qt::transparent;
    double borderWidth_ = 0;
};

}  // namespace orvane::panel
