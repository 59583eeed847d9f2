#pragma once
// What the heads-up view shows, as QML properties: the shell sets the controller's current
// values, every text, tint and living state comes from the presentation rules.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "panel/ViewInput.h"

namespace orvane::panel {

class LiveHudModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the application")
    Q_PROPERTY(int livingState READ livingState NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString retentionLabel READ retentionLabel NOTIFY changed)
    Q_PROPERTY(QString chipForeground READ chipForeground NOTIFY changed)
    Q_PROPERTY(QString chipBackground READ chipBackground NOTIFY changed)
    Q_PROPERTY(QString outlineToken READ outlineToken NOTIFY changed)
    Q_PROPERTY(double outlineOpacity READ outlineOpacity NOTIFY changed)
    Q_PROPERTY(QString glowToken READ glowToken NOTIFY changed)
    Q_PROPERTY(double glowOpacity READ glowOpacity NOTIFY changed)
    Q_PROPERTY(double envelope READ envelope NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
public:
    using QObject::QObject;

    void setInput(const ViewInput& input);
    const ViewInput& input() const { return input_; }

    int livingState() const;
    QString title() const;
    QString detail() const;
    QString elapsedText() const;  // empty outside recording
    QString retentionLabel() const;
    QString chipForeground() const;
    QString chipBackground() const;
    QString outlineToken() const;
    double outlineOpacity() const;
    QString glowToken() const;
    double glowOpacity() const;
    double envelope() const;
    QString accessibleLabel() const;

signals:
    void changed();

private:
    ViewInput input_;
};

}  // namespace orvane::panel
