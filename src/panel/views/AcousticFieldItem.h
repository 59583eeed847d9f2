#pragma once
// The acoustic field's loops painted in C++: the field repaints on every frame of the clock
// while it moves, which is too often for a script canvas.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "panel/views/ItemInputs.h"

namespace orvane::panel {

class AcousticFieldItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double energy MEMBER energy_ WRITE setEnergy NOTIFY inputsChanged)
    Q_PROPERTY(int fieldState MEMBER state_ WRITE setFieldState NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_ WRITE setReduceMotion NOTIFY inputsChanged)
    Q_PROPERTY(double seconds MEMBER seconds_ WRITE setSeconds NOTIFY inputsChanged)
    Q_PROPERTY(QColor accent MEMBER accent_ WRITE setAccent NOTIFY inputsChanged)
public:
    explicit AcousticFieldItem(QQuickItem* parent = nullptr);

    void setEnergy(double value) { changeInput(*this, energy_, value); }
    void setFieldState(int value) { changeInput(*this, state_, value); }
    void setReduceMotion(bool value) { changeInput(*this, reduceMotion_, value); }
    void setSeconds(double value) { changeInput(*this, seconds_, value); }
    void setAccent(const QColor& value) { changeInput(*this, accent_, value); }

    void paint(QPainter* painter) override;

signals:
    void inputsChanged();

private:
    double energy_ = 0.08;
    int state_ = 0;
    bool reduceMotion_ = false;
    double seconds_ = 0;
    QColor accent_;
};

}  // namespace orvane::panel
