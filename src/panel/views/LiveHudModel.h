#pragma once
// What the heads-up view shows, as QML properties: the shell sets the controller's current
// values, every text, tint and living state comes from the presentation rules.
//
// The controller publishes its level many times a second and most of those publications change
// nothing else: the level and the glow that follows it have a signal of their own, and each
// signal fires only when what it notifies changed, so an unchanged view costs no frame.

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
    Q_PROPERTY(double glowOpacity READ glowOpacity NOTIFY levelChanged)
    Q_PROPERTY(double envelope READ envelope NOTIFY levelChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
public:
    explicit LiveHudModel(QObject* parent = nullptr);

    void setInput(const ViewInput& input);
    const ViewInput& input() const { return input_; }

    int livingState() const { return shown_.livingState; }
    QString title() const { return shown_.title; }
    QString detail() const { return shown_.detail; }
    QString elapsedText() const { return shown_.elapsedText; }  // empty outside recording
    QString retentionLabel() const { return shown_.retentionLabel; }
    QString chipForeground() const { return shown_.chipForeground; }
    QString chipBackground() const { return shown_.chipBackground; }
    QString outlineToken() const { return shown_.outlineToken; }
    double outlineOpacity() const { return shown_.outlineOpacity; }
    QString glowToken() const { return shown_.glowToken; }
    double glowOpacity() const { return level_.glowOpacity; }
    double envelope() const { return level_.envelope; }
    QString accessibleLabel() const { return shown_.title + QStringLiteral(". ") + shown_.detail; }

signals:
    void changed();
    void levelChanged();

private:
    struct Shown {
        int livingState = 0;
        QString title, detail, elapsedText, retentionLabel, chipForeground, chipBackground, outlineToken, glowToken;
        double outlineOpacity = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    struct Level {
        double envelope = 0;
        double glowOpacity = 0;
        friend bool operator==(const Level&, const Level&) = default;
    };
    static Shown shownOf(const ViewInput& in);
    static Level levelOf(const ViewInput& in);

    ViewInput input_;
    Shown shown_;
    Level level_;
};

}  // namespace orvane::panel
